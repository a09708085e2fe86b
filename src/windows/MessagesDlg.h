#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "engine/stack/CallInfo.h"
#include "foundation/Status.h"
#include "windows/ConversationRules.h"
#include "windows/controls/CBaseDialog.h"

class CClosableTabCtrl;
class CallUserData;
class CmainDlg;
class QLineEdit;
class QPushButton;
class IconButton;
class QTextBrowser;
class QMenu;

// The conversation window (dialog 102): one closable tab per peer with its chat log and, while a
// call with the peer exists, that call's controls.
class MessagesDlg : public CBaseDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 102;
    static constexpr int IDC_TAB = 1000;
    static constexpr int IDC_LAST_CALL = 1073;
    static constexpr int IDC_CLOSE_ALL = 1029;
    static constexpr int IDC_CALL = 1023;
    static constexpr int IDC_VIDEO_CALL = 1141;
    static constexpr int IDC_HOLD = 1057;
    static constexpr int IDC_TRANSFER = 1135;
    static constexpr int IDC_CONFERENCE = 1159;
    static constexpr int IDC_END = 1055;
    static constexpr int IDC_LOG = 1004;
    static constexpr int IDC_INPUT = 1076;

    explicit MessagesDlg(CmainDlg* main);
    ~MessagesDlg() override;

    // Finds or makes the tab of a peer (see ConversationTabKey); none when refused.
    ConversationTab* AddTab(const QString& number,
                            bool activate,
                            const CallInfo* info,
                            const std::shared_ptr<CallUserData>& record,
                            bool stayHidden,
                            bool onlyIfExists,
                            const QString& dialString,
                            const QString& name);
    // -1 the current tab.
    ConversationTab* GetTab(int index = -1) const;
    int tabCount() const;
    int indexOfTab(const ConversationTab* tab) const;
    ConversationTab* tabOfCall(int callId) const;
    void AddMessage(ConversationTab* tab,
                    const QString& text,
                    MessageKind kind,
                    bool noForeground = false,
                    std::optional<qint64> time = std::nullopt);
    bool SendInstantMessage(ConversationTab* tab, const QString& text, const QString& number = QString());
    void OnChangeTab(const CallInfo* info = nullptr, const std::shared_ptr<CallUserData>& record = nullptr);
    bool CloseTab(int index, bool keepIfCall);
    bool GotoTab(int index) override;
    void FocusCurrentTab() override;
    void UpdateTabIcon(ConversationTab* tab,
                       int index,
                       const CallInfo* info,
                       const std::shared_ptr<CallUserData>& record = nullptr);
    int CallsCount(bool activeOnly = false) const;
    void OnMenuLastCall();
    void OnMenuCloseAll();
    // The log's selection to the clipboard; the whole log selected.
    void OnMenuCopy();
    void OnMenuSelectAll();
    // Menu 203 ("Last Call", "Close All") at a global position; the one shown last is kept for
    // tests until the next one.
    void OnContextMenu(const QPoint& globalPos);
    QMenu* contextMenu() const;

    // Calls: placing, the end of a call, the controls.
    int MakeCall(const QString& number, bool video, Status* status, std::shared_ptr<CallUserData> record);
    void CallStart(bool video, std::shared_ptr<CallUserData> record = nullptr);
    void OnEndCall(const CallInfo& info, const std::shared_ptr<CallUserData>& record);
    void UpdateCallButton(bool hasCall, const CallInfo* info, const std::shared_ptr<CallUserData>& record);
    void UpdateHoldButton(const CallInfo* info);
    // The keypad's record toggle: ticked while the current tab's call records (record, or the
    // call's own when none is given).
    void UpdateMediaButtons(const std::shared_ptr<CallUserData>& record = nullptr);
    // 0 blind, 1 attended transfer, 2 conference invitation, 3 redirect of a ringing call.
    bool CallAction(int action, const QString& number, int callId);
    void MergeCall(int callId);
    void OnMergeAll();
    void OnBnClickedCall();
    void OnBnClickedVideoCall();
    void OnBnClickedHold();
    void OnBnClickedTransfer();
    void OnBnClickedConference();
    void OnBnClickedEnd();
    void OnTabClose(int index);
    // Menu 204 (false) or 205 (true) for the current call at the pointer; the menu shown last is
    // kept for tests until the next one.
    void ShowCallMenu(bool conference);
    QMenu* callMenu() const;
    // Esc, the close box: the End command, Last Call, or hide with every call ended.
    void OnCancel();

    ConversationTab* lastCallTab = nullptr;
    // The link handler of the log (OpenInBrowser by default), for tests.
    std::function<bool(const QUrl&)> openLink;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Where the user leaves the window and how large, for the next start.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectTab(int index);
    void saveDraft();
    void showLog(const ConversationTab* tab);
    // Posted, so after the layout.
    void scrollLogToEnd();
    void onInputReturn();
    void onLinkClicked(const QUrl& url);
    void hideAndShowMain();
    void rememberGeometry();
    // Single call mode: the keypad's number box shows the current tab's peer, or is cleared.
    void mirrorNumberOnKeypad(const ConversationTab& tab, const CallInfo* info);
    bool callFromOwnServer(int callId) const;
    bool callInfo(int callId, CallInfo& info) const;
    std::shared_ptr<CallUserData> recordOf(int callId) const;

    CmainDlg* m_main;
    CClosableTabCtrl* m_tabCtrl = nullptr;
    QPushButton* m_lastCall = nullptr;
    QPushButton* m_closeAll = nullptr;
    QPushButton* m_call = nullptr;
    QPushButton* m_videoCall = nullptr;
    IconButton* m_hold = nullptr;
    QPushButton* m_transfer = nullptr;
    QPushButton* m_conference = nullptr;
    QPushButton* m_end = nullptr;
    QTextBrowser* m_log = nullptr;
    const ConversationTab* m_logShown = nullptr; // the tab whose log the control holds
    QLineEdit* m_input = nullptr;
    std::vector<std::unique_ptr<ConversationTab>> m_tabs; // in the order of the tab control
    QPointer<QMenu> m_callMenu;
    QPointer<QMenu> m_contextMenu;
};
