#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "pages/PageHost.h"
#include "windows/CmainDlg.h"

class Calls;
class CallsPage;
class Contacts;
class ContactsPage;
class Dialer;
class ProfileIni;
class QTimer;
class UsersDirectory;

// The three pages of the main window and what they ask of it: made by the program once the main
// window exists, put into its tabs, and answering the pages for the main window and the call
// windows. Calls and messages go to the stack until the call windows take them over.
class MainPages : public QObject, public PageHost
{
    Q_OBJECT

public:
    // Neither is owned; both outlive this object.
    MainPages(CmainDlg& mainDlg, Contacts& contacts, ProfileIni& ini);
    ~MainPages() override;

    Dialer* dialer() const;
    CallsPage* callsPage() const;
    ContactsPage* contactsPage() const;
    Calls& calls();
    UsersDirectory& usersDirectory();
    // What the main window asks of the keypad page (mute, levels, keys, dial history, redial and
    // the number box's call, the bottom buttons, the conversation's calls, the levels of a call
    // whose media started), put into its page hooks.
    void addKeypadHooks(CmainDlg::PageHooks& hooks);

    // CmainDlg::UsersDirectoryGet: builds the URL and starts the download; TIMER_USERS_DIRECTORY
    // (1316) schedules the next one.
    void UsersDirectoryGet(bool refresh);
    bool usersDirectoryTimerActive() const;
    int usersDirectoryTimerInterval() const;

    // PageHost.
    bool makeCall(const QString& number, bool video, bool raw, const QString& displayName) override;
    bool messagesOpen(const QString& number, bool inCall, bool raw, const QString& displayName) override;
    int currentCallId() override;
    int callsCount() override;
    void sendDtmfString(const QString& keys, int callId) override;
    void hangupWithConference(int callId) override;
    void hangupAllCalls() override;
    bool stackRunning() override;
    void applySpeakerLevel(int level) override;
    void applyMicrophoneLevel(int level, bool muted) override;
    void microphoneMuteChanged(bool muted) override;
    bool readLevels(int& microphone, int& speaker) override;
    void restartSaveSettingsTimer() override;
    void selectTab(int index) override;
    void hideMainWindow() override;
    void copyToClipboard(const QString& text) override;
    void openTransferDlg(int action, const Contact* contact) override;
    void callPickup(const QString& number) override;
    void runShortcut(int index, bool second) override;
    void presenceSubscribe(const QString& number) override;
    void holdCurrentCall() override;
    void conferenceMenu() override;
    void toggleDoNotDisturb() override;
    void toggleRecording() override;
    void refreshStatus() override;

protected:
    void customEvent(QEvent* event) override;

private:
    QPointer<CmainDlg> m_mainDlg; // not owned
    Contacts& m_contacts; // not owned
    std::unique_ptr<Calls> m_calls;
    std::unique_ptr<UsersDirectory> m_directory;
    QPointer<Dialer> m_dialer;
    QPointer<CallsPage> m_callsPage;
    QPointer<ContactsPage> m_contactsPage;
    QTimer* m_directoryTimer = nullptr;
};
