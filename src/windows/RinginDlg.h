#pragma once

#include "windows/controls/CBaseDialog.h"

class CmainDlg;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The ringing window (dialog 112) of one incoming call: answer, answer with video, decline,
// redirect, or close it to ignore the call.
class RinginDlg : public CBaseDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 112;
    static constexpr int IDC_ANSWER = 1000;
    static constexpr int IDC_CALLER = 1002;
    static constexpr int IDC_INFO = 1025;
    static constexpr int IDC_NAME = 1026;
    static constexpr int IDC_DECLINE = 1032;
    static constexpr int IDC_HINT = 1059;
    static constexpr int IDC_TRANSFER = 1135;
    static constexpr int IDC_ANSWER_VIDEO = 1140;

    explicit RinginDlg(CmainDlg* main);

    void setCall(int callId, bool video);
    int callId() const;
    bool video() const;
    void setCallerName(const QString& name);
    // Empty: the details control is disabled.
    void setInfoText(const QString& text);
    // Places and shows the window as the settings say; last is the newest other ringing window.
    void Place(const RinginDlg* last);

    void OnBnClickedAnswer();
    void OnBnClickedAnswerVideo();
    void OnBnClickedDecline();
    void OnBnClickedTransfer();
    void OnCancel();
    // Takes the window out of the main window's list and destroys it.
    void CloseRinging();

    bool GotoTab(int index) override;
    void FocusCurrentTab() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    CmainDlg* m_main;
    int m_callId = -1;
    bool m_video = false;
    bool m_closing = false;
    QPlainTextEdit* m_name = nullptr;
    QPlainTextEdit* m_info = nullptr;
    QLabel* m_caller = nullptr;
    QPushButton* m_answer = nullptr;
    QPushButton* m_answerVideo = nullptr;
    QPushButton* m_decline = nullptr;
    QPushButton* m_transfer = nullptr;
    QLabel* m_hint = nullptr;
};
