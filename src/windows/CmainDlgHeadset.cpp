// The main window's side of the USB telephony headset: what its buttons do to the keypad and the
// ringing windows, and the lamps that follow the calls and the microphone mute. The device, its
// reports and its lamp reports belong to HidHeadset.
#include "engine/CallServices.h"
#include "engine/HidHeadset.h"
#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"
#include "windows/SystemWatch.h"

void CmainDlg::headsetRedial()
{
    if (m_pageHooks.redial) {
        m_pageHooks.redial();
        return;
    }
    stubDialer(QStringLiteral("redial"));
}

void CmainDlg::headsetCallKeypadNumber()
{
    if (m_pageHooks.callKeypadNumber) {
        m_pageHooks.callKeypadNumber();
        return;
    }
    stubDialer(QStringLiteral("call the number box"));
}

void CmainDlg::headsetAnswer()
{
    if (!ringinDlgs.isEmpty()) {
        postMainMessage(CallAnswerMessage{ringinDlgs.first()->callId(), 0});
        return;
    }
    // A call whose ringing window was closed to ignore it rings on and can still be taken here.
    (void)m_engine->calls().AnswerRingingCall();
}

void CmainDlg::updateHeadsetLamps(const CallInfo& info)
{
    if (!appSettings.headsetSupport || m_messagesDlg == nullptr) {
        return;
    }
    HidHeadset& headset = m_systemWatch->headset();
    // A call's first report comes before its ringing window: while it rings it keeps the lamp.
    const bool stillRinging =
        !info.outgoing && (info.state == CallState::Incoming || info.state == CallState::Early) && headset.hidRing;
    headset.setCallLamps(m_messagesDlg->CallsCount() > 0, !ringinDlgs.isEmpty() || stillRinging);
}

void CmainDlg::headsetRinging()
{
    if (!appSettings.headsetSupport) {
        return;
    }
    HidHeadset& headset = m_systemWatch->headset();
    headset.setCallLamps(headset.hidOffHook, true);
}

void CmainDlg::headsetMuteChanged(bool muted)
{
    if (!appSettings.headsetSupport) {
        return;
    }
    m_systemWatch->headset().setMuteLamp(muted);
}
