#pragma once

#include <QString>

// The keypad page's decisions, apart from its widgets: which call buttons show and work, and what
// a key string does with DTMF.
namespace DialerRules {

// What UpdateCallButtons looks at.
struct ButtonsInput
{
    bool singleMode = false;
    int callCount = 0; // conversation tabs with a call
    bool hasText = false; // the number box holds text (or its list just changed the selection)
    bool endVisible = false; // End shows now (single-call mode with a call)
    bool disableVideo = false;
    bool disableMessaging = false;
};

// What the call buttons become.
struct Buttons
{
    bool callVisible = true; // Call, Video Call and Message
    bool endVisible = false; // End, Hold and Call Transfer
    bool focusEnd = false; // End just appeared
    bool callEnabled = false;
    bool videoEnabled = false;
    bool messageEnabled = false;
    bool backspaceVisible = false; // "<" instead of "R"
};

Buttons UpdateCallButtons(const ButtonsInput& in);

// What OnKey does with a key string.
struct DtmfAction
{
    bool send = false; // pass keys to SendDtmfString with callId
    int callId = -1;
    bool showInBox = false; // a prompt during a call: the keys go into the number box instead
    QString keys; // without the trailing "?"
};

// keys as given (a trailing "?" makes a prompt); currentCallId the conversation's current call or
// -1; sendVisible: the Send button shows.
DtmfAction OnKey(const QString& keys, bool force, bool sendVisible, int currentCallId);

// "/" presses "#"; the key texts the keyboard's characters send as DTMF, or empty.
QString DtmfKeyForCharacter(QChar c);

} // namespace DialerRules
