#pragma once

#include <QObject>
#include <memory>

class CmainDlg;
class HidHeadset;
class HidrawMonitor;
class HostChanges;

// The main window's headset and its watchers of outside changes (addresses, audio devices, sleep
// and session), linked to the window: sleep and wake run its power handler, device refreshes
// reopen the headset, headset lines go to the stack's log. Lives as long as the window.
class SystemWatch : public QObject
{
    Q_OBJECT

public:
    explicit SystemWatch(CmainDlg& window);
    ~SystemWatch() override;

    // Starts the watchers (the window's initialisation); stop() joins their threads (its destruction).
    void start();
    void stop();

    HidHeadset& headset() const;
    HostChanges& changes() const;

private:
    CmainDlg& m_window;
    std::unique_ptr<HidHeadset> m_headset;
    std::unique_ptr<HidrawMonitor> m_hidraw;
    std::unique_ptr<HostChanges> m_changes;
};
