/*
 * Computes the keypad's button states and DTMF handling from plain values, keeping no state
 * between calls.
 */
#include "phonebook/DialerRules.h"

namespace DialerRules {

Buttons UpdateCallButtons(const ButtonsInput& in)
{
    Buttons out;
    bool enabled = in.hasText;
    out.endVisible = in.endVisible;
    if (in.singleMode) {
        if (in.callCount != 0) {
            // Set only on the change from hidden to shown, so later updates during the call do not
            // take the focus again.
            out.focusEnd = !in.endVisible;
            out.endVisible = true;
            enabled = true;
        } else {
            out.endVisible = false;
        }
    } else {
        out.endVisible = false;
    }
    out.callVisible = !out.endVisible;
    out.callEnabled = enabled;
    out.videoEnabled = enabled && !in.disableVideo;
    out.messageEnabled = enabled && !in.disableMessaging;
    out.backspaceVisible = enabled;
    return out;
}

DtmfAction OnKey(const QString& keys, bool force, bool sendVisible, int currentCallId)
{
    DtmfAction out;
    out.keys = keys;
    const bool prompt = keys.endsWith(u'?');
    if (prompt) {
        out.keys.chop(1);
    }
    out.callId = currentCallId;
    // A prompt is never sent, even with force: "12?" during call 5 gives the keys "12" for the
    // number box, and without a call it does nothing.
    if (prompt) {
        out.showInBox = currentCallId != -1;
        return out;
    }
    out.send = !sendVisible || force;
    return out;
}

QString DtmfKeyForCharacter(QChar c)
{
    // QChar::isDigit also accepts the digits of other scripts, so the range is limited to ASCII.
    if (c.isDigit() && c.unicode() < 0x80) {
        return QString(c);
    }
    if (c == u'*' || c == u'#') {
        return QString(c);
    }
    if (c == u'/') {
        return QStringLiteral("#");
    }
    return {};
}

} // namespace DialerRules
