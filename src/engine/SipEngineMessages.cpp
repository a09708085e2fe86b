/*
 * Dispatches main-window messages by the type of their payload. Registration, buddy, voicemail,
 * incoming-call, tone and level messages pass through a SipEngine method, while the others go
 * straight to m_host. When the handler has returned, mainMessageHandled reports the message and
 * whether it was handled. The methods below prepare what the host, the tone player or the
 * microphone code needs.
 */
#include "engine/CallUserData.h"
#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/SipEngineInternal.h"
#include "foundation/AppSettings.h"
#include "foundation/MicrophoneLevel.h"
#include "foundation/StackState.h"
#include "platform/audio/SourceVolume.h"

namespace {

// Inherits from each lambda and pulls their call operators into one overload set, so std::visit
// picks the handler by the payload's type.
template <class... Handlers> struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};
// Older clang (the fuzz build) deduces no aggregate's template arguments by itself.
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

// One handler per kind of message: a kind without one does not compile.
void SipEngine::handleMainMessage(const MainMessage& message)
{
    // Stays true for each kind except HttpResultMessage, whose handler just logs a warning and
    // clears it.
    bool handled = true;
    std::visit(Overloaded{
                   [&](const HttpResultMessage&) {
                       // The request thread hands its result to the object that asked for it.
                       qCWarning(lcEngine) << "main-window message" << message.message << "not handled";
                       handled = false;
                   },
                   [this](const RegStartedMessage&) { OnRegStarted(); },
                   [this](const RegStateMessage& m) { OnRegState(m.code, m.registrarError.value_or(QString())); },
                   [this](const BuddyStateMessage& m) { OnBuddyState(m.buddyId); },
                   [this](const MwiInfoMessage& m) { m_host->ShowVoicemailIndicator(OnMWIInfo(m.waiting) != 0); },
                   [this](const PagerMessage& m) { m_host->OnPager(m); },
                   [this](const PagerStatusMessage& m) { m_host->OnPagerStatus(m); },
                   [this](const CallStateMessage& m) { m_host->OnCallState(m); },
                   [this](const IncomingCallMessage& m) { OnIncomingCall(m); },
                   [this](const CallMediaStateMessage& m) { m_host->OnCallMediaState(m); },
                   [this](const CallTransferMessage& m) { m_host->OnCallTransfer(m); },
                   [this](const StopToneMessage& m) { OnStopTone(m.token); },
                   [this](const UpdateLevelsMessage&) { OnUpdateVolume(); },
                   [this](const CallAnswerMessage& m) { m_host->OnCallAnswer(m.callId, m.mode); },
                   [this](const CallTabUpdateMessage& m) { m_host->OnCallTabUpdate(m.callId); },
                   [this](const CreateRingingDlgMessage& m) { m_host->OnCreateRingingDlg(m.callId); },
                   [this](const TrayNotifyMessage& m) { m_host->OnTrayNotify(m.iconId, m.mouseMessage); },
                   [this](const AccountDialogMessage& m) { m_host->OnAccountDialog(m.focusPassword); },
                   [this](const CommandLineMessage& m) { m_host->OnCommandLineMessage(m.text); },
                   [this](const RestartMessage&) { m_host->OnRestartApp(); },
               },
               message.payload);
    // Emitted after the visit, so a listener runs once the handler's changes are made.
    Q_EMIT mainMessageHandled(message.message, handled);
}

void SipEngine::OnIncomingCall(const IncomingCallMessage& message)
{
    // A message may come without a record. Both flags are then false, and the host treats the call
    // as neither to forward nor to answer at once.
    const bool forwardNow = message.record && message.record->forwardNow;
    const bool autoAnswerNow = message.record && message.record->autoAnswerNow;
    m_host->OnIncomingCall(message, forwardNow, autoAnswerNow);
}

void SipEngine::OnStopTone(quint64 token)
{
    // The token goes on as it came with the message; whether it still matters is left to the
    // player.
    tonePlayer.OnStopTone(token);
}

void SipEngine::OnUpdateVolume()
{
    const bool mute = m_host->microphoneMuted();
    // Without a running stack there is no transmit level to set, so the device volume is left
    // alone too.
    if (!sipReady || !m_stack) {
        return;
    }
    // ApplyMicrophoneLevel gets two outlets to work with: the device volume as a percentage and
    // the stack's transmit level as a float. It decides from the volume setting, the mute state
    // and the other settings what to send to them. The device name is copied into the first
    // lambda, while the second reaches the engine through this.
    MicrophoneOutput output;
    // The stack keeps no device volume of its own: the sound server sets the microphone's.
    output.setInputVolume = [device = m_settings.audioInputDevice](int percent) {
        return SetSourceVolume(device, percent);
    };
    output.setTransmitLevel = [this](float level) { setTransmitLevel(level); };
    ApplyMicrophoneLevel(m_settings.volumeInput, mute, m_settings, output);
}
