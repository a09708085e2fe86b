/*
 * Joins the headset and the host's change watchers to the main window through callbacks. The
 * constructor only links them; start() creates the device monitor and sets the watchers going, and
 * stop() ends both. Headset events become calls on the window or the engine, while host changes
 * reopen the headset or reach the window as power events.
 */
#include "windows/SystemWatch.h"

#include "engine/CallServices.h"
#include "engine/HidHeadset.h"
#include "engine/HostChanges.h"
#include "platform/hid/HidrawMonitor.h"
#include "platform/session/LogindWatcher.h"
#include "windows/CmainDlg.h"

namespace {

// Power events of CmainDlg::OnPowerBroadcast.
constexpr int PBT_APMSUSPEND = 4;
// Both values are the Win32 power broadcast numbers, so the window's handler is told of sleep and
// wake in those terms.
constexpr int PBT_APMRESUMEAUTOMATIC = 18;

} // namespace

SystemWatch::SystemWatch(CmainDlg& window)
    : QObject(&window)
    , m_window(window)
    , m_headset(std::make_unique<HidHeadset>(CreateHidrawBackend()))
    , m_changes(std::make_unique<HostChanges>(window.engine()))
{
    SipEngine& engine = window.engine();
    HidHeadsetActions actions;
    actions.log = [&engine](const QString& line) {
        // The stack is looked up for each line, as there may be none at that moment; the line is
        // then dropped.
        if (SipStack* stack = engine.stack()) {
            stack->log(QStringLiteral("Hid"), line);
        }
    };
    actions.hangupAllCalls = [&engine] { (void)engine.calls().HangupAllCalls(true); };
    actions.redial = [&window] { window.headsetRedial(); };
    actions.callKeypadNumber = [&window] { window.headsetCallKeypadNumber(); };
    actions.setMicrophoneMuted = [&window](bool muted) { window.setMicrophoneMute(muted); };
    actions.answerRingingCall = [&window] { window.headsetAnswer(); };
    actions.declineNewestRingingCall = [&window] { (void)window.DeclineLastRinging(); };
    actions.unavailable = [&window](const QString& path, const QString& reason) {
        // The reason is the system's text: never read as markup.
        window.ShowBalloon(
            QStringLiteral("Headset"), QStringLiteral("%1: %2").arg(path.toHtmlEscaped(), reason.toHtmlEscaped()), 2);
    };
    m_headset->setActions(std::move(actions));

    // These callbacks use this object's own members, which is why the watchers must be stopped
    // before it goes.
    m_changes->openHeadset = [this] { m_headset->HidOpenDevice(); };
    m_changes->suspend = [this] { m_window.OnPowerBroadcast(PBT_APMSUSPEND); };
    m_changes->resume = [this] { m_window.OnPowerBroadcast(PBT_APMRESUMEAUTOMATIC); };
}

// Stops the watchers while the headset they call into still exists, even if the window did not
// call stop() itself.
SystemWatch::~SystemWatch()
{
    stop();
}

void SystemWatch::start()
{
    m_hidraw = std::make_unique<HidrawMonitor>();
    // Qt drops this connection when stop() destroys the monitor, so a later start() does not leave
    // two of them.
    connect(m_hidraw.get(), &HidrawMonitor::added, m_headset.get(), &HidHeadset::deviceAdded);
    m_changes->startWatchers();
    m_changes->startLogind(std::make_unique<LogindWatcher>());
}

void SystemWatch::stop()
{
    m_changes->stopWatchers();
    m_hidraw.reset();
}

HidHeadset& SystemWatch::headset() const
{
    return *m_headset;
}

HostChanges& SystemWatch::changes() const
{
    return *m_changes;
}
