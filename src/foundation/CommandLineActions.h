#pragma once

#include <QString>

// Where the program stands when a dial string arrives: which account calls, and whether it can.
struct DialReadiness
{
    int accountId = 0; // below 1: the local account
    bool stackAccountValid = false; // the stack holds the account
    bool serverEmpty = false; // the account has no registrar
    int registrationStatus = 0; // 200 registered
    bool localAccountValid = false;
    bool enableLocalAccount = false;
};

// What a command text can make the program do. The main window carries the actions out; tests
// record them.
class CommandSink
{
public:
    virtual ~CommandSink() = default;

    virtual void minimizeWindow() = 0;
    virtual void answerRingingCall() = 0;
    // Every call but the incoming ones still ringing, held calls included.
    virtual void hangupAllCalls() = 0;
    // Incoming calls still ringing; outgoing calls not yet confirmed.
    virtual void hangupIncomingCalls() = 0;
    virtual void hangupCallingCalls() = 0;
    virtual void holdCurrentCall() = 0;
    virtual void transferCurrentCall(const QString& number) = 0;
    virtual void setMicrophoneMute(bool mute) = 0;
    virtual void toggleMicrophoneMute() = 0;
    virtual void setSpeakerMute(bool mute) = 0;
    virtual void toggleSpeakerMute() = 0;
    virtual void stepMicrophoneLevel(int delta) = 0;
    virtual void stepSpeakerLevel(int delta) = 0;
    virtual void sendDtmf(const QString& digits) = 0;
    // The login password of this run.
    virtual void setCommandLinePassword(const QString& password) = 0;

    virtual int currentAccountId() = 0;
    virtual bool accountExists(int account) = 0;
    // Stores the account's password; the current account registers again with it.
    virtual void setAccountPassword(int account, const QString& password) = 0;
    // Makes the account the current one and registers it.
    virtual void switchAccount(int account) = 0;

    // The phone page, and the main window brought up as a click on the notification icon does.
    virtual void bringUpPhonePage() = 0;
    virtual DialReadiness dialReadiness() = 0;
    // Dialled once the account registers; an empty text clears it.
    virtual void setPendingDialString(const QString& text) = 0;
    virtual void sendInstantMessage(const QString& number, const QString& message) = 0;
    // Puts the number on top of the dial history and places an audio call.
    virtual void makeCall(const QString& number) = 0;
};

// Turns command texts (a start's own command line, a second start's, a link the desktop opened
// with the program) into actions on a sink. A text that came with a scheme (a link) is only ever
// a dial string or one of the scheme's own commands: no switch, password or account change is
// taken from it.
class CommandLineActions
{
public:
    // The longest command text taken, as a command line can be at most.
    static constexpr qsizetype MaxTextLength = 32767;

    enum class DialDecision
    {
        DialNow,
        Pending,
        Drop,
    };

    explicit CommandLineActions(CommandSink& sink);

    void RunUrlCommand(const QString& text);
    void ParseCommandLine(const QString& text);
    void DialFromCommandLine(const QString& text);

    static DialDecision decideDial(const DialReadiness& readiness);
    // The number and message of a dial string: "%20" and "%2B" in the number decoded.
    static void splitDialString(const QString& text, QString& number, QString& message);

private:
    void parse(QString text, bool fromLink);
    bool runSchemeCommand(const QString& command);
    // Takes "/account:" out of the text and acts on it; an unknown account or a stored password
    // empties the text.
    void takeAccountSwitch(QString& text);
    bool runSwitch(const QString& text);
    void dialString(const QString& text);

    CommandSink& m_sink; // not owned
};
