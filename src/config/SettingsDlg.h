#pragma once

#include <QPointer>
#include <QStringList>
#include <functional>

#include "config/CodecLists.h"
#include "config/ConfigDialog.h"
#include "config/RingPreview.h"
#include "config/SettingsForm.h"

class AAOptionsDlg;
class FeatureCodesDlg;
class QComboBox;
class QListWidget;
class SipEngine;
class TonePlayer;

// The settings dialog (108): every [Settings] key that has a control. Save stops the stack,
// stores the values, updates the autostart entry, saves the file and starts the stack again.
// Modeless; deletes itself when closed.
class SettingsDlg : public ConfigDialog
{
    Q_OBJECT

public:
    // What the running stack lists; nothing while it is down (filled false).
    struct StackLists
    {
        bool filled = false;
        QList<CodecEntry> codecs; // in priority order
        QStringList codecNames; // id, display name, ...
        QStringList inputs;
        QStringList outputs;
        QStringList cameras;
        QStringList videoCodecs;

        static StackLists fromEngine(const SipEngine& engine);
    };

    // What Save and the buttons ask of the engine and of other windows; each may be left empty.
    struct Hooks
    {
        std::function<void()> stopSip;
        std::function<void()> startSip;
        std::function<void()> accountRegister;
        std::function<void()> trayIconUpdateTip;
        // Single Call Mode turned on: the conversation window hides and the main window shows.
        std::function<void()> showMainWindow;
        // The conversation window's call button, and its message input following disableMessaging.
        std::function<void()> updateConversationWindow;
        // The keypad page's bottom buttons and call buttons.
        std::function<void()> rebuildKeypadButtons;
        // The video preview window on the camera of that stack index (-1 the default one).
        std::function<void(int deviceIndex)> openPreview;
        std::function<int(const QString& name)> videoDeviceIndexByName;
    };
    static Hooks engineHooks(SipEngine& engine);

    // player: the program's tone player, for the ring-volume preview (may be null).
    SettingsDlg(const StackLists& lists, TonePlayer* player, QWidget* parent = nullptr, Hooks hooks = {});
    ~SettingsDlg() override;

    // Save: hides the dialog, stops the stack and applies once the event loop runs.
    void OnBnClickedOk();
    // Stores every control, the autostart entry and the file, then restarts the stack.
    void OnApply();
    void OnBnClickedCancel();

    void OnDeltaposCodecEnable(int delta); // -1 enables the selected codec, +1 disables
    void OnDeltaposCodecOrder(int delta); // -1 up, +1 down
    // The ring-tone picker's choice.
    void OnRingToneChosen(const QString& path);
    // End of a drag of the ring-volume slider.
    void OnRingVolumeReleased();
    void OnAutoAnswerOptions();
    void OnFeatureCodes();

    AAOptionsDlg* aaOptionsDlg() const;
    FeatureCodesDlg* featureCodesDlg() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void fillControls();
    void fillCodecLists();
    void showCodecLists();
    void readControls();
    QComboBox* combo(int id) const;

    StackLists m_lists;
    CodecLists m_codecs;
    RingPreview m_preview;
    Hooks m_hooks;
    QPointer<AAOptionsDlg> m_aaOptionsDlg;
    QPointer<FeatureCodesDlg> m_featureCodesDlg;
    QListWidget* m_available = nullptr;
    QListWidget* m_enabled = nullptr;
    bool m_applying = false;
};
