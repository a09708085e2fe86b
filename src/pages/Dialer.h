#pragma once

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

#include "windows/KeypadMirror.h"
#include "windows/controls/CBaseDialog.h"

class CButtonEx;
class CButtonRound;
class CButtonSafe;
class CLevelsSliderCtrl;
class DialedHistory;
class PageHost;
class ProfileIni;
class QAbstractButton;
class QColor;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The main window's first page ("Phone"): the number box with the dial history, the keypad, the
// call buttons, the level sliders with their mute boxes, the voicemail buttons, the bottom toggles
// and the shortcut buttons. The rules live in DialerRules and DialedHistory; this page wires them.
class Dialer : public CBaseDialog, public KeypadMirror
{
    Q_OBJECT

public:
    static constexpr int IDD = 103;
    enum Id
    {
        IDC_NUMBER = 1078,
        IDC_SEND = 1012,
        IDC_KEY_0 = 1060,
        IDC_KEY_1 = 1061, // to 1069 for "9"
        IDC_KEY_STAR = 1072,
        IDC_KEY_GRATE = 1070,
        IDC_KEY_PLUS = 1071,
        IDC_DELETE = 1035,
        IDC_REDIAL = 1200,
        IDC_CLEAR = 1028,
        IDC_CALL = 1022,
        IDC_VIDEO_CALL = 1141,
        IDC_MESSAGE = 1076,
        IDC_END = 1055,
        IDC_HOLD = 1057,
        IDC_TRANSFER = 1135,
        IDC_MUTE_OUTPUT = 1019,
        IDC_MUTE_INPUT = 1018,
        IDC_VOLUME_OUTPUT = 1144,
        IDC_VOLUME_INPUT = 1143,
        IDC_OUTPUT_DOWN = 1177,
        IDC_OUTPUT_UP = 1176,
        IDC_INPUT_DOWN = 1175,
        IDC_INPUT_UP = 1174,
        IDC_VOICEMAIL_WAITING = 1000,
        IDC_VOICEMAIL = 1013,
        IDC_MARKER = 1017,
        IDC_REC = 1005,
        IDC_CONF = 1011,
        IDC_AA = 1001,
        IDC_AC = 1010,
        IDC_FWD = 1014,
        IDC_DND = 1002,
        IDC_CALLCENTER = 9999,
        IDC_SHORTCUT_FIRST = 40500,
    };
    static constexpr int TIMER_LEVELS = 1315;
    static constexpr int LevelsIntervalMs = 100;
    static constexpr int TIMER_SHORTCUT_BLINK = 1317;
    static constexpr int BlinkIntervalMs = 500;

    // ini holds [Dialed]; host is not owned and outlives the page.
    Dialer(PageHost& host, ProfileIni& ini, QWidget* parent = nullptr);
    ~Dialer() override;

    void FocusCurrentTab() override;
    bool GotoTab(int index) override;

    // Keypad and dialling.
    void OnKey(const QString& keys, bool force);
    void AppendText(const QString& text, bool noDtmf = false);
    void SetNumberText(const QString& text);
    void SetNumber(const QString& text, int callCount) override;
    void MakeCallFromBox(int kind);
    // The Call button is shown and can be pressed.
    bool callButtonReady() const;
    // The redial key: calls the last call's number again.
    void redial();
    void AddDialedHistory(const QString& number);
    const DialedHistory& dialedHistory() const;
    QString numberText() const;

    // Call buttons, toggles, sliders and voicemail.
    void UpdateCallButtons(bool hasText, int callCount) override;
    void RebuildBottomButtons(bool firstBuild);
    void ShowVoicemailIndicator(bool waiting);
    // A bottom button's check or enabled state set from outside (DND, the call-centre button).
    void setBottomButtonChecked(int id, bool checked);
    void setBottomButtonEnabled(int id, bool enabled);
    // The call-centre button's icon: 130 logged in to the queues, 183 logged out.
    void setQueueLoggedIn(bool loggedIn);
    void SetSpeakerMute(bool mute);
    void SetMicrophoneMute(bool mute);
    void OnBnClickedMuteSpeaker();
    void OnBnClickedMuteMicrophone();
    // slider: the one that moved, or null for both.
    void OnHScroll(CLevelsSliderCtrl* slider);
    // Down (-5) or up (+5) on a slider, as its "_" and "+" labels do.
    void stepSlider(CLevelsSliderCtrl* slider, int delta);
    void stepMicrophoneLevel(int delta);
    void stepSpeakerLevel(int delta);
    // TIMER_LEVELS: started when a call's media becomes active, stopped here when no call remains.
    void startLevelsTimer() override;
    bool levelsTimerActive() const;
    void onLevelsTimer();

    // The conversation's current call as the keypad shows it (KeypadMirror).
    void clearNumber() override;
    void clearNumberSelection() override;
    void setHoldState(bool enabled, bool held) override;
    void setTransferEnabled(bool enabled) override;
    void setRecordingEnabled(bool enabled) override;
    void setRecordingChecked(bool checked) override;
    void applyLevels() override;

    // Shortcut buttons and their blinking.
    void RebuildShortcutButtons(bool firstBuild);
    void SubscribeShortcutPresence();
    void UpdateShortcutState(const QString& address, int image, bool ringing, bool rawMatch);
    void BlinkShortcuts();
    bool blinkTimerActive() const;
    int shortcutButtonCount() const;
    // The status image a shortcut button shows now (for its icon), -1 without a button.
    int shortcutButtonImage(int index) const;
    // Where the logo is drawn now (empty when there is no room).
    QRect logoRect() const;
    // The address a presence shortcut's number is watched under (NumberToSipUri); the number itself
    // until set.
    void setNumberToSipUri(std::function<QString(const QString&)> convert);

    bool speakerMuted = false;
    bool microphoneMuted = false;
    bool voicemailAvailable = false;
    bool messagesWaiting = false;
    bool shortcutsBlinkPhase = false;

protected:
    void OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The Call button's face while it can be pressed.
    static const QColor CallFace;
    // The extra size for the shortcut buttons, as the main window sized itself (pixels).
    QSize shortcutPanel() const;
    void createControls();
    QPushButton* keyButton(int id) const;
    void onKeyClicked(int id);
    bool onCharacter(QChar c, bool editHasFocus);
    bool onEscape(bool editHasFocus);
    void onEnter();
    void onEnd();
    void onBottomButton(int id);
    void loadDialedHistory();
    void setShortcutImage(int index, int image);

    PageHost& m_host; // not owned
    std::unique_ptr<DialedHistory> m_history;
    QComboBox* m_number = nullptr;
    QPushButton* m_send = nullptr;
    CButtonEx* m_call = nullptr;
    QPushButton* m_video = nullptr;
    CButtonRound* m_message = nullptr;
    CButtonEx* m_end = nullptr;
    QPushButton* m_hold = nullptr;
    QPushButton* m_transfer = nullptr;
    QPushButton* m_muteOutput = nullptr;
    QPushButton* m_muteInput = nullptr;
    CLevelsSliderCtrl* m_volumeOutput = nullptr;
    CLevelsSliderCtrl* m_volumeInput = nullptr;
    QPushButton* m_voicemailWaiting = nullptr;
    QPushButton* m_voicemail = nullptr;
    QWidget* m_marker = nullptr;
    QList<QPointer<QPushButton>> m_bottomButtons;
    QList<QPointer<CButtonSafe>> m_shortcutButtons;
    QList<int> m_shortcutImages;
    QTimer* m_levelsTimer = nullptr;
    QTimer* m_blinkTimer = nullptr;
    QSize m_initialSize;
    std::function<QString(const QString&)> m_numberToSipUri;
};
