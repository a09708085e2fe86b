// Runs an arbitrary command text, as a link or a second start hands it over.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/CommandLineActions.h"

namespace {

// Aborts by itself rather than through assert, so the checks also work in builds with NDEBUG.
void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Checks what the actions receive instead of doing anything.
class CheckingSink : public CommandSink
{
public:
    bool link = false; // the text came with a scheme
    // Length of the whole input before trimming, the upper bound for a number taken from it.
    qsizetype limit = 0;

    void minimizeWindow() override
    {
    }
    void answerRingingCall() override
    {
    }
    void hangupAllCalls() override
    {
    }
    void hangupIncomingCalls() override
    {
    }
    void hangupCallingCalls() override
    {
        // Like the other checks on link, this one holds that text with a scheme never reaches the
        // action.
        check(!link);
    }
    void holdCurrentCall() override
    {
    }
    void transferCurrentCall(const QString& number) override
    {
        check(!number.isEmpty() && number.size() <= limit);
    }
    void setMicrophoneMute(bool) override
    {
    }
    void toggleMicrophoneMute() override
    {
    }
    void setSpeakerMute(bool) override
    {
    }
    void toggleSpeakerMute() override
    {
    }
    void stepMicrophoneLevel(int delta) override
    {
        check(delta == 5 || delta == -5);
    }
    void stepSpeakerLevel(int delta) override
    {
        check(delta == 5 || delta == -5);
    }
    void sendDtmf(const QString& digits) override
    {
        check(!link && !digits.isEmpty());
    }
    void setCommandLinePassword(const QString&) override
    {
        check(!link);
    }
    int currentAccountId() override
    {
        // Account 1 is the current one, so switchAccount() accepts only 2 and 3: a switch to the
        // account in use must not arrive.
        return 1;
    }
    bool accountExists(int account) override
    {
        // Numbers of 0 and below must be turned away before this question is asked.
        check(!link && account > 0);
        return account <= 3;
    }
    void setAccountPassword(int account, const QString&) override
    {
        // Only accounts that accountExists() confirms, 1 to 3, may get a password.
        check(!link && account > 0 && account <= 3);
    }
    void switchAccount(int account) override
    {
        check(!link && account > 1 && account <= 3);
    }
    void bringUpPhonePage() override
    {
    }
    DialReadiness dialReadiness() override
    {
        // Describes an account ready to dial, registered with the SIP success code 200, so a
        // number has no reason to wait.
        DialReadiness r;
        r.accountId = 1;
        r.stackAccountValid = true;
        r.registrationStatus = 200;
        return r;
    }
    void setPendingDialString(const QString&) override
    {
        // With the readiness reported above, a number must never be put aside for later.
        check(false);
    }
    void sendInstantMessage(const QString& number, const QString& message) override
    {
        // Strictly less, as something must separate number and message: from 10 characters of
        // input the two may take 9 together.
        check(!number.isEmpty() && !message.isEmpty() && number.size() + message.size() < limit);
    }
    void makeCall(const QString& number) override
    {
        check(!number.isEmpty() && number.size() <= limit && number == number.trimmed());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckingSink sink;
    sink.limit = text.size();
    // This copy only serves to find the scheme. Its outer quotes come off first, so that "tel:12"
    // in quotes counts as a link as well.
    QString trimmed = text.trimmed();
    if (trimmed.size() >= 2 && trimmed.startsWith(u'"') && trimmed.endsWith(u'"')) {
        trimmed = trimmed.mid(1, trimmed.size() - 2);
    }
    for (const char* scheme : {"tvnx:", "tel:", "sip:", "callto:", "dialpad:", "dial:"}) {
        // Case does not matter: TEL:5 is a link too. The flag must be set before the command runs,
        // because the sink's checks read it.
        sink.link = sink.link || trimmed.startsWith(QLatin1String(scheme), Qt::CaseInsensitive);
    }
    CommandLineActions actions(sink);
    // The text goes in untouched, with its blanks and quotes.
    actions.RunUrlCommand(text);
    return 0;
}
