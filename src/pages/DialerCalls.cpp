// The keypad page's call buttons, its view of the current call, the bottom row, voicemail, mute and levels.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "pages/Dialer.h"
#include "pages/PageHost.h"
#include "pages/PageIcons.h"
#include "phonebook/DialerRules.h"
#include "windows/StatusIcons.h"
#include "windows/controls/CButtonBottom.h"
#include "windows/controls/CButtonEx.h"
#include "windows/controls/CButtonRound.h"
#include "windows/controls/CLevelsSliderCtrl.h"

namespace {

// Call's face when it can't be pressed; UpdateCallButtons pairs it with black text, and the
// enabled face with white.
const QColor kDisabledFace(222, 222, 222);

} // namespace

// --- call buttons ---

void Dialer::UpdateCallButtons(bool hasText, int callCount)
{
    // The method decides nothing itself: it gathers settings and page state, lets DialerRules work
    // out the result, then applies it to the widgets.
    DialerRules::ButtonsInput in;
    in.singleMode = appSettings.singleMode;
    // The argument can only add to what the box says: passing false still counts as text while the
    // box is filled.
    in.hasText = hasText || !m_number->currentText().isEmpty();
    // -1 asks the host for the count; any other value is taken as given.
    in.callCount = callCount == -1 ? m_host.callsCount() : callCount;
    // isHidden() looks at End's own flag, so End still counts as shown while the whole page is
    // hidden; isVisible() would be false then.
    in.endVisible = !m_end->isHidden();
    in.disableVideo = appSettings.disableVideo;
    in.disableMessaging = appSettings.disableMessaging;
    const DialerRules::Buttons out = DialerRules::UpdateCallButtons(in);

    m_call->setVisible(out.callVisible);
    m_video->setVisible(out.callVisible);
    m_message->setVisible(out.callVisible);
    m_end->setVisible(out.endVisible);
    m_hold->setVisible(out.endVisible);
    m_transfer->setVisible(out.endVisible);
    if (out.focusEnd) {
        m_end->setFocus();
    }
    m_call->setEnabled(out.callEnabled);
    m_call->setFaceColor(out.callEnabled ? CallFace : kDisabledFace);
    m_call->setTextColor(out.callEnabled ? QColor(Qt::white) : QColor(Qt::black));
    m_video->setEnabled(out.videoEnabled);
    m_message->setEnabled(out.messageEnabled);
    // Redial and Delete follow the same flag in opposite senses, so one replaces the other.
    keyButton(IDC_REDIAL)->setVisible(!out.backspaceVisible);
    keyButton(IDC_DELETE)->setVisible(out.backspaceVisible);
    if (!hasText && m_number->currentText().isEmpty()) {
        SetNumberText(QString());
    }
}

// --- the conversation's current call ---

void Dialer::clearNumber()
{
    // Takes the Clear key's own path, so both ways of clearing behave alike.
    onKeyClicked(IDC_CLEAR);
}

void Dialer::clearNumberSelection()
{
    m_number->lineEdit()->deselect();
}

void Dialer::setHoldState(bool enabled, bool held)
{
    m_hold->setEnabled(enabled);
    m_hold->setChecked(held);
}

void Dialer::setTransferEnabled(bool enabled)
{
    m_transfer->setEnabled(enabled);
    // CONF exists only when its setting shows it, and RebuildBottomButtons replaces it, so it is
    // looked up by id each time and may be null. It is enabled together with Transfer.
    if (auto* conference = qobject_cast<QPushButton*>(dlgItem(IDC_CONF))) {
        conference->setEnabled(enabled);
    }
}

void Dialer::setRecordingEnabled(bool enabled)
{
    if (auto* rec = qobject_cast<QPushButton*>(dlgItem(IDC_REC))) {
        rec->setEnabled(enabled);
    }
}

void Dialer::setRecordingChecked(bool checked)
{
    if (auto* rec = qobject_cast<QPushButton*>(dlgItem(IDC_REC))) {
        rec->setChecked(checked);
    }
}

void Dialer::applyLevels()
{
    // Null pushes both slider positions to the host; OnHScroll ignores the call while the stack
    // isn't running.
    OnHScroll(nullptr);
}

// --- bottom row and voicemail ---

void Dialer::RebuildBottomButtons(bool firstBuild)
{
    // Must be set before ShowVoicemailIndicator, which reads it; messagesWaiting then reapplies
    // the last known state.
    voicemailAvailable = appSettings.accountId != 0 && !appSettings.account.voicemailNumber.isEmpty();
    ShowVoicemailIndicator(messagesWaiting);
    for (const QPointer<QPushButton>& b : m_bottomButtons) {
        // A QPointer turns null if its button is already gone, and deleting null does nothing. The
        // old buttons go first because the new ones reuse their ids.
        delete b.data();
    }
    m_bottomButtons.clear();

    struct Bottom
    {
        int id;
        const char* caption;
        bool shown;
        bool checkable;
        bool checked;
        bool enabled;
        const char* tip;
    };
    // Row order is placement order, from right to left. REC and CONF start disabled until
    // setRecordingEnabled and setTransferEnabled turn them on.
    const Bottom table[] = {
        {IDC_REC, "REC", appSettings.recordingButton, true, false, false, "Call Recording"},
        {IDC_CONF, "CONF", appSettings.buttonCONF, false, false, false, "Conference"},
        {IDC_AA, "AA", appSettings.autoAnswer == u"button", true, appSettings.AA, true, "Auto Answer"},
        {IDC_AC, "AC", appSettings.buttonAC && !appSettings.singleMode, true, appSettings.AC, true, "Auto Conference"},
        {IDC_FWD,
         "FWD",
         appSettings.forwarding == u"button" && !appSettings.forwardingNumber.isEmpty(),
         true,
         appSettings.FWD,
         true,
         "Call Forwarding"},
        {IDC_DND, "DND", appSettings.denyIncoming == u"button", true, appSettings.DND, true, "Do Not Disturb"},
        {IDC_CALLCENTER, "", !appSettings.queuesCode.isEmpty(), false, false, true, "CallCenter Enable/Disable"},
    };
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        any = any || table[i].shown;
    }
    if (!any) {
        return;
    }
    // On a rebuild the slots are worked out at the page's initial size; resizing back at the end
    // lets the anchors carry the new buttons to their places.
    const QSize current = size();
    if (!firstBuild) {
        resize(m_initialSize);
    }
    QRect slot = m_voicemailWaiting->geometry().adjusted(0, -1, 0, 1);
    const QRect units = dialogUnits().rect(0, 5, 0, 2);
    const int t = units.top();
    // QRect::bottom() is top + height - 1, so adding 1 gives the full height: top 8 and bottom 10
    // give a gap of 3.
    const int g = units.bottom() + 1 - units.top();
    const int step = slot.width() + g;
    // One button plus the gap: width 30 and gap 3 move each following slot 33 pixels left.
    if (voicemailAvailable) {
        // The first slot is the voicemail button's own place, so it is skipped when that button is
        // in use.
        slot.translate(-step, 0);
    }
    for (const Bottom& b : table) {
        if (!b.shown) {
            continue;
        }
        auto* button = new CButtonBottom(LookupTranslation(QString::fromLatin1(b.caption)), this);
        setControlId(button, b.id);
        QRect r = slot;
        if (b.id == IDC_CONF) {
            // CONF grows to the left only, and the slot shifts by the same amount to keep the gap.
            // With left 100, width 30, t 8 and g 3, CONF covers 92 to 129 and the next button 59
            // to 88.
            r.setLeft(r.left() - t);
            slot.translate(-t, 0);
        }
        button->setGeometry(r);
        button->setCheckable(b.checkable);
        button->setChecked(b.checked);
        button->setEnabled(b.enabled);
        button->setToolTip(LookupTranslation(QString::fromLatin1(b.tip)));
        button->show();
        // Copied because the table is gone by the time the click arrives.
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { onBottomButton(id); });
        AddAnchorWnd(button, 100, 100, 0, 0);
        m_bottomButtons.append(button);
        slot.translate(-step, 0);
    }
    if (!firstBuild) {
        resize(current);
    }
}

void Dialer::onBottomButton(int id)
{
    auto* button = qobject_cast<QPushButton*>(dlgItem(id));
    switch (id) {
    case IDC_AA:
    case IDC_AC:
    case IDC_FWD: {
        bool& setting = id == IDC_AA ? appSettings.AA : id == IDC_AC ? appSettings.AC : appSettings.FWD;
        // clicked comes after Qt has flipped a checkable button, so isChecked() is already the new
        // state.
        setting = button != nullptr && button->isChecked();
        m_host.refreshStatus();
        m_host.restartSaveSettingsTimer();
        break;
    }
    case IDC_DND:
        m_host.toggleDoNotDisturb();
        if (button != nullptr) {
            // The click has flipped the tick, but the setting after the host's toggle decides, so
            // the tick is copied from it.
            button->setChecked(appSettings.DND);
        }
        break;
    case IDC_REC:
        // Not automatic: the tick follows the call's recorder, set by the conversation window.
        if (button != nullptr) {
            // Undoes the flip that the click itself made.
            button->setChecked(!button->isChecked());
        }
        m_host.toggleRecording();
        break;
    case IDC_CONF:
        if (appSettings.singleMode) {
            m_host.openTransferDlg(2, nullptr);
        } else {
            m_host.conferenceMenu();
        }
        break;
    case IDC_CALLCENTER:
        // Dials the code with the user name appended: "*55" and "200" give "*55200".
        m_host.makeCall(appSettings.queuesCode + appSettings.account.username, false, false, QString());
        break;
    default:
        break;
    }
}

void Dialer::ShowVoicemailIndicator(bool waiting)
{
    // Kept so that RebuildBottomButtons can show the right button when availability changes.
    // Without voicemail both stay hidden.
    messagesWaiting = waiting;
    m_voicemailWaiting->setVisible(voicemailAvailable && waiting);
    m_voicemail->setVisible(voicemailAvailable && !waiting);
}

void Dialer::setBottomButtonChecked(int id, bool checked)
{
    if (auto* button = qobject_cast<QPushButton*>(dlgItem(id))) {
        button->setChecked(checked);
    }
}

void Dialer::setBottomButtonEnabled(int id, bool enabled)
{
    if (auto* button = qobject_cast<QPushButton*>(dlgItem(id))) {
        button->setEnabled(enabled);
    }
}

void Dialer::setQueueLoggedIn(bool loggedIn)
{
    if (auto* button = qobject_cast<QPushButton*>(dlgItem(IDC_CALLCENTER))) {
        button->setIcon(StatusIcons::icon(loggedIn ? 130 : 183));
    }
}

// --- mute and levels ---

void Dialer::OnBnClickedMuteSpeaker()
{
    // Works from the tick as it was before the change: unticked means mute now. The flag must be
    // set before OnHScroll, which reads it, and the tick is flipped last.
    speakerMuted = !m_muteOutput->isChecked();
    m_muteOutput->setIcon(PageIcons::icon(speakerMuted ? 152 : 149));
    OnHScroll(nullptr);
    m_muteOutput->setChecked(!m_muteOutput->isChecked());
}

void Dialer::OnBnClickedMuteMicrophone()
{
    microphoneMuted = !m_muteInput->isChecked();
    m_muteInput->setIcon(PageIcons::icon(microphoneMuted ? 151 : 148));
    OnHScroll(nullptr);
    m_muteInput->setChecked(!m_muteInput->isChecked());
    m_host.microphoneMuteChanged(microphoneMuted);
}

void Dialer::SetSpeakerMute(bool mute)
{
    // Sets the opposite tick so that the toggle lands on the wanted state: for true, the box is
    // unticked, the handler mutes and ticks it. Repeating a call keeps the same state.
    m_muteOutput->setChecked(!mute);
    OnBnClickedMuteSpeaker();
}

void Dialer::SetMicrophoneMute(bool mute)
{
    m_muteInput->setChecked(!mute);
    OnBnClickedMuteMicrophone();
}

void Dialer::OnHScroll(CLevelsSliderCtrl* slider)
{
    if (!m_host.stackRunning()) {
        return;
    }
    if (slider == nullptr || slider == m_volumeOutput) {
        // Moving a muted slider unmutes it. The handler comes back here with null, which skips
        // this test, so the recursion ends after one level and has already applied both levels.
        if (slider == m_volumeOutput && speakerMuted) {
            m_muteOutput->setChecked(true);
            OnBnClickedMuteSpeaker();
            return;
        }
        const int p = m_volumeOutput->value();
        // Muting sends 0 but the setting keeps the slider's position, so unmuting brings the old
        // level back.
        m_host.applySpeakerLevel(speakerMuted ? 0 : p);
        appSettings.volumeOutput = p;
        m_host.restartSaveSettingsTimer();
        // Null carries on to the microphone part.
        if (slider != nullptr) {
            return;
        }
    }
    if (slider == m_volumeInput && microphoneMuted) {
        m_muteInput->setChecked(true);
        OnBnClickedMuteMicrophone();
        return;
    }
    const int p = m_volumeInput->value();
    // Unlike the speaker, the microphone's position and mute flag go to the host separately.
    m_host.applyMicrophoneLevel(p, microphoneMuted);
    appSettings.volumeInput = p;
    m_host.restartSaveSettingsTimer();
}

void Dialer::stepSlider(CLevelsSliderCtrl* slider, int delta)
{
    const int p = slider->value();
    // At the end of the range nothing is applied, so such a step doesn't unmute either.
    if ((delta < 0 && p == 0) || (delta > 0 && p > 99)) {
        return;
    }
    // A step may overshoot: 98 + 5 is cut to 100, 3 - 5 to 0.
    slider->setValue(qBound(0, p + delta, 100));
    OnHScroll(slider);
}

void Dialer::stepMicrophoneLevel(int delta)
{
    stepSlider(m_volumeInput, delta);
}

void Dialer::stepSpeakerLevel(int delta)
{
    stepSlider(m_volumeOutput, delta);
}

void Dialer::startLevelsTimer()
{
    m_levelsTimer->start();
}

bool Dialer::levelsTimerActive() const
{
    return m_levelsTimer->isActive();
}

void Dialer::onLevelsTimer()
{
    int microphone = 0;
    int speaker = 0;
    // The order matters: levels are read only with the stack running and a call present.
    const bool live = m_host.stackRunning() && m_host.callsCount() > 0 && m_host.readLevels(microphone, speaker);
    if (!live) {
        // The timer stops itself, but this last tick still goes on to empty both bars. The zeroing
        // also drops anything a failed read left behind.
        m_levelsTimer->stop();
        microphone = 0;
        speaker = 0;
    }
    m_volumeInput->levelDisplay = live;
    m_volumeOutput->levelDisplay = live;
    // The bars are scaled differently and truncated: a reading of 50 draws 52 for the microphone
    // and 43 for the speaker.
    m_volumeInput->setSelection(0, static_cast<int>(microphone / 0.95));
    m_volumeOutput->setSelection(0, static_cast<int>(speaker / 1.15));
    m_volumeInput->update();
    m_volumeOutput->update();
}
