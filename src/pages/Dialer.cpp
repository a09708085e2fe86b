/*
 * Builds the dialling page and turns key presses, clicks and typed characters into number text,
 * DTMF tones, calls and messages. Keypad clicks and characters typed outside the number box meet
 * in onKeyClicked, while characters typed inside the box are entered by the box itself and only
 * sent as tones here. DialerRules decides whether keys go to the current call or into the box, and
 * the host carries out calls, messages and hangups. createControls has to run before OnInitDialog,
 * which finds the controls by id to give them texts, anchors and values.
 */
#include "pages/Dialer.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "pages/PageHost.h"
#include "pages/PageIcons.h"
#include "pages/PresenceImages.h"
#include "phonebook/DialedHistory.h"
#include "phonebook/DialerRules.h"
#include "windows/StatusIcons.h"
#include "windows/controls/CButtonDialer.h"
#include "windows/controls/CButtonEx.h"
#include "windows/controls/CButtonRound.h"
#include "windows/controls/CLevelsSliderCtrl.h"
#include "windows/controls/DialogUnits.h"
#include "windows/controls/IconButton.h"

Q_LOGGING_CATEGORY(lcDialer, "velmarodin.pages.dialer")

namespace {

// The pictures of the icon buttons.
constexpr int VideoIcon = 157;
constexpr int MessageIcon = 146;
constexpr int TransferIcon = 170;
// Text heights at 96 pixels per inch.
constexpr int NumberFontPixels = 19;
constexpr int KeyFontPixels = 19;
constexpr int CallFontPixels = 13;

const QColor kBackground(190, 213, 228);
const QColor kEndFace(255, 59, 48);

// One key of the pad: its control id, its face text and its top left corner. The size, 51 by 23
// units, is the same for each key and is given where the keys are created.
struct KeyRow
{
    int id;
    const char* text;
    int x;
    int y;
};

// The keypad in dialog units; the keys 0 to 9, "*" and "#" append their text with DTMF.
const KeyRow kKeys[] = {{1061, "1", 4, 26},
                        {1062, "2", 55, 26},
                        {1063, "3", 106, 26},
                        {1064, "4", 4, 49},
                        {1065, "5", 55, 49},
                        {1066, "6", 106, 49},
                        {1067, "7", 4, 72},
                        {1068, "8", 55, 72},
                        {1069, "9", 106, 72},
                        {1072, "*", 4, 95},
                        {1060, "0", 55, 95},
                        {1070, "#", 106, 95},
                        {1071, "+", 55, 118},
                        {1035, "<", 4, 118},
                        {1200, "R", 4, 118},
                        {1028, "C", 106, 118}};

// The key a typed character presses (keypad focus), or 0.
int keyForCharacter(QChar c)
{
    if (c >= u'1' && c <= u'9') {
        // The ids of the keys 1 to 9 follow each other from 1061, so "5" gives 1061 + 4 = 1065.
        // The 0 key lies outside this run and is handled below.
        return 1061 + (c.unicode() - u'1');
    }
    // Some characters stand in for others: "/" presses the # key, and "-" presses the backspace
    // key.
    switch (c.unicode()) {
    case u'0':
        return 1060;
    case u'*':
        return 1072;
    case u'#':
    case u'/':
        return 1070;
    case u'+':
        return 1071;
    case u'\b':
    case u'-':
        return 1035;
    default:
        return 0;
    }
}

// The "_" and "+" labels of the sliders act as buttons.
class ClickLabel : public QLabel
{
public:
    ClickLabel(const QString& text, std::function<void()> onClick, QWidget* parent)
        : QLabel(parent)
        , m_onClick(std::move(onClick))
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor(127, 127, 127));
        setPalette(p);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release and only inside the label, so moving off it before letting go cancels
        // the click, as with a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onClick();
        }
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

const QColor Dialer::CallFace(76, 217, 100);

Dialer::Dialer(PageHost& host, ProfileIni& ini, QWidget* parent)
    : CBaseDialog(IDD, parent)
    , m_host(host)
    , m_history(std::make_unique<DialedHistory>(ini))
    , m_numberToSipUri([](const QString& number) { return number; })
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kBackground);
    setPalette(p);
    // Everything after this uses the controls, starting with the layout directions and ending with
    // OnInitDialog.
    createControls();
    if (langRtl) {
        // The keypad keeps its left-to-right arrangement; the number box and the sliders read right to left.
        setLayoutDirection(Qt::LeftToRight);
        for (QWidget* w : std::initializer_list<QWidget*>{m_volumeOutput, m_volumeInput, m_number}) {
            w->setLayoutDirection(Qt::RightToLeft);
        }
    }
    // Both timers exist before OnInitDialog runs, so whatever it calls finds valid pointers.
    // Neither is started here.
    m_levelsTimer = new QTimer(this);
    m_levelsTimer->setInterval(LevelsIntervalMs);
    connect(m_levelsTimer, &QTimer::timeout, this, &Dialer::onLevelsTimer);
    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setInterval(BlinkIntervalMs);
    connect(m_blinkTimer, &QTimer::timeout, this, &Dialer::BlinkShortcuts);
    OnInitDialog();
}

// Defined here because the unique_ptr needs the complete DialedHistory type to delete it, and this
// file includes it.
Dialer::~Dialer() = default;

// Creates the controls at positions in dialog units. Some pairs share one place and are shown in
// turn: Video Call and Hold, Call and End, Message and Transfer, redial and backspace, and the two
// voicemail buttons.
void Dialer::createControls()
{
    const QRect page = dialogUnits().rect(0, 0, 162, 296);
    // Room for the shortcut buttons beside or below the keypad, as the main window made it.
    resize(page.size() + shortcutPanel());

    // Falls back to 96 if no usable resolution is reported. Font heights scale with it: 19 pixels
    // become 38 at 192 dots per inch.
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    auto sized = [this, dpi](int pixels) {
        QFont f = font();
        f.setPixelSize(DialogUnits::mulDiv(pixels, dpi, 96));
        return f;
    };
    m_number = placeControl(new QComboBox(this), IDC_NUMBER, 4, 4, 154, 23);
    m_number->setEditable(true);
    m_number->setFont(sized(NumberFontPixels));
    // The template's height holds the drop-down list too; the field is as high as its font needs,
    // so that it ends above the keys.
    m_number->resize(m_number->width(), qMin(m_number->height(), m_number->sizeHint().height()));
    // The list comes from the dialled history. Without this, pressing Enter in the box could add
    // the typed text to the list behind the history's back.
    m_number->setInsertPolicy(QComboBox::NoInsert);
    // The filter sees key presses before the edit field does, which lets typed digits be sent as
    // tones as well.
    m_number->lineEdit()->installEventFilter(this);
    // Earlier numbers are offered below the box, never written into it: what was typed is what
    // Enter dials until the user picks another.
    if (QCompleter* completer = m_number->completer()) {
        completer->setCompletionMode(QCompleter::PopupCompletion);
        completer->popup()->installEventFilter(this);
    }
    // textEdited reports only the user's own typing, not setText or setEditText, so the methods
    // that change the box in code call UpdateCallButtons themselves.
    connect(m_number->lineEdit(), &QLineEdit::textEdited, this, [this] { UpdateCallButtons(false, -1); });
    connect(m_number, &QComboBox::activated, this, [this] { UpdateCallButtons(true, -1); });

    m_send = placeControl(new QPushButton(QStringLiteral("Send"), this), IDC_SEND, 113, 4, 45, 23);
    m_send->resize(m_send->width(), m_number->height());
    m_send->hide();
    connect(m_send, &QPushButton::clicked, this, [this] {
        const QString text = m_number->currentText().trimmed();
        if (!text.isEmpty()) {
            // Hands over the whole text with force set. Emptying the box afterwards also hides
            // this button and gives the box its width back.
            OnKey(text, true);
            SetNumberText(QString());
        }
    });

    for (const KeyRow& k : kKeys) {
        auto* key = placeControl(new CButtonDialer(QString::fromLatin1(k.text), this), k.id, k.x, k.y, 51, 23);
        key->setFont(sized(KeyFontPixels));
        key->setFocusPolicy(Qt::StrongFocus);
        // With the focus on a key, typed characters and Enter pass through eventFilter too, so the
        // keyboard works wherever the focus is on the pad.
        key->installEventFilter(this);
        const int id = k.id;
        connect(key, &QPushButton::clicked, this, [this, id] { onKeyClicked(id); });
    }
    // Backspace and redial lie on the same spot, so one of them has to be hidden; the page starts
    // with redial showing.
    keyButton(IDC_DELETE)->hide();

    m_call = placeControl(new CButtonEx(QStringLiteral("Call"), this), IDC_CALL, 32, 145, 98, 23);
    // The narrow buttons beside Call and End show icons; their texts are their tool tips.
    m_video = placeControl(new IconButton(QStringLiteral("Video Call"), StatusIcons::icon(VideoIcon), this),
                           IDC_VIDEO_CALL,
                           4,
                           145,
                           28,
                           23);
    m_message = placeControl(new CButtonRound(QStringLiteral("Message"), this), IDC_MESSAGE, 130, 145, 28, 23);
    m_message->setIcon(StatusIcons::icon(MessageIcon));
    m_end = placeControl(new CButtonEx(QStringLiteral("End"), this), IDC_END, 32, 145, 98, 23);
    m_call->setFont(sized(CallFontPixels));
    m_end->setFont(sized(CallFontPixels));
    m_hold = placeControl(IconButton::holdButton(QStringLiteral("Hold"), this), IDC_HOLD, 4, 145, 28, 23);
    m_transfer = placeControl(new IconButton(QStringLiteral("Call Transfer"), StatusIcons::icon(TransferIcon), this),
                              IDC_TRANSFER,
                              130,
                              145,
                              28,
                              23);
    m_video->setEnabled(false);
    m_message->setEnabled(false);
    m_hold->hide();
    m_hold->setEnabled(false);
    m_transfer->hide();
    m_transfer->setEnabled(false);
    m_end->hide();
    // The argument tells MakeCallFromBox what to do with the number: 0 is a call, 1 a video call,
    // 2 a message.
    connect(m_call, &QPushButton::clicked, this, [this] { MakeCallFromBox(0); });
    connect(m_video, &QPushButton::clicked, this, [this] { MakeCallFromBox(1); });
    connect(m_message, &QPushButton::clicked, this, [this] { MakeCallFromBox(2); });
    connect(m_end, &QPushButton::clicked, this, &Dialer::onEnd);
    connect(m_hold, &QPushButton::clicked, this, [this] {
        // The tick follows the call's media, set by the conversation window; not the click.
        m_hold->setChecked(!m_hold->isChecked());
        m_host.holdCurrentCall();
    });
    connect(m_transfer, &QPushButton::clicked, this, [this] { m_host.openTransferDlg(0, nullptr); });

    m_muteOutput = placeControl(new QPushButton(QStringLiteral("Mute Speaker"), this), IDC_MUTE_OUTPUT, 4, 173, 16, 16);
    m_muteInput =
        placeControl(new QPushButton(QStringLiteral("Mute Microphone"), this), IDC_MUTE_INPUT, 4, 193, 16, 16);
    m_muteOutput->setIcon(PresenceImages::muteIcon(false, false));
    m_muteInput->setIcon(PresenceImages::muteIcon(true, false));
    // The check state means muted; the handlers set it themselves.
    for (QPushButton* box : {m_muteOutput, m_muteInput}) {
        box->setCheckable(true);
        box->setText(QString());
    }
    m_muteOutput->setIcon(PageIcons::icon(149));
    m_muteInput->setIcon(PageIcons::icon(148));
    connect(m_muteOutput, &QPushButton::clicked, this, [this] {
        m_muteOutput->setChecked(!m_muteOutput->isChecked()); // undo the automatic toggle
        OnBnClickedMuteSpeaker();
    });
    connect(m_muteInput, &QPushButton::clicked, this, [this] {
        m_muteInput->setChecked(!m_muteInput->isChecked());
        OnBnClickedMuteMicrophone();
    });

    m_volumeOutput = placeControl(new CLevelsSliderCtrl(Qt::Horizontal, this), IDC_VOLUME_OUTPUT, 29, 172, 121, 19);
    m_volumeInput = placeControl(new CLevelsSliderCtrl(Qt::Horizontal, this), IDC_VOLUME_INPUT, 29, 192, 121, 19);
    for (CLevelsSliderCtrl* slider : {m_volumeOutput, m_volumeInput}) {
        slider->setRange(0, 100);
        connect(slider, &QSlider::sliderMoved, this, [this, slider] { OnHScroll(slider); });
        // Covers the wheel, the arrow keys and clicks beside the handle. Dragging is left out
        // because sliderMoved already reports it.
        connect(slider, &QSlider::actionTriggered, this, [this, slider](int action) {
            if (action != QAbstractSlider::SliderMove) {
                // actionTriggered is emitted before value() takes the new position, so the handler
                // is put off to the next turn of the event loop; run directly, it would read the
                // old value.
                QTimer::singleShot(0, this, [this, slider] { OnHScroll(slider); });
            }
        });
    }
    // The labels at both ends of each slider ask for a step of 5 down or up on the scale of 0 to
    // 100.
    placeControl(new ClickLabel(
                     QStringLiteral("_"), [this] { stepSlider(m_volumeOutput, -5); }, this),
                 IDC_OUTPUT_DOWN,
                 21,
                 173,
                 8,
                 8);
    placeControl(new ClickLabel(
                     QStringLiteral("+"), [this] { stepSlider(m_volumeOutput, 5); }, this),
                 IDC_OUTPUT_UP,
                 150,
                 176,
                 8,
                 8);
    placeControl(new ClickLabel(
                     QStringLiteral("_"), [this] { stepSlider(m_volumeInput, -5); }, this),
                 IDC_INPUT_DOWN,
                 21,
                 193,
                 8,
                 8);
    placeControl(new ClickLabel(
                     QStringLiteral("+"), [this] { stepSlider(m_volumeInput, 5); }, this),
                 IDC_INPUT_UP,
                 150,
                 196,
                 8,
                 8);

    m_voicemailWaiting = placeControl(new QPushButton(this), IDC_VOICEMAIL_WAITING, 135, 216, 21, 11);
    m_voicemail = placeControl(new QPushButton(this), IDC_VOICEMAIL, 135, 216, 21, 11);
    for (QPushButton* vm : {m_voicemailWaiting, m_voicemail}) {
        vm->setFlat(true);
        const QPixmap picture = PageIcons::voicemail(vm == m_voicemailWaiting, vm->size());
        vm->setIcon(picture);
        vm->setIconSize(picture.size());
        vm->hide();
        vm->setCursor(Qt::PointingHandCursor);
        connect(vm, &QPushButton::clicked, this, [this] {
            // Account and number are read at the click, so a change in the settings applies
            // without rebuilding the page. Without an account or a voicemail number the click does
            // nothing.
            if (appSettings.accountId != 0 && !appSettings.account.voicemailNumber.isEmpty()) {
                m_host.makeCall(appSettings.account.voicemailNumber, false, false, QString());
            }
        });
    }
    // An empty widget that only marks a height: logoRect reads its bottom edge to know where the
    // room for the logo begins.
    m_marker = placeControl(new QWidget(this), IDC_MARKER, 0, 235, 0, 0);
}

void Dialer::OnInitDialog()
{
    m_initialSize = size();
    // findChildren also returns nested widgets such as the edit field in the number box. The
    // parent test limits the reset to the page's direct children.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->parent() == this) {
            w->setToolTip(QString());
        }
    }
    keyButton(IDC_REDIAL)->setToolTip(LookupTranslation(QStringLiteral("Redial")));
    keyButton(IDC_DELETE)->setToolTip(LookupTranslation(QStringLiteral("Backspace")));
    keyButton(IDC_CLEAR)->setToolTip(LookupTranslation(QStringLiteral("Clear")));
    m_voicemail->setToolTip(LookupTranslation(QStringLiteral("Voicemail Number")));
    m_voicemailWaiting->setToolTip(m_voicemail->toolTip());
    for (QPushButton* b : std::initializer_list<QPushButton*>{m_send, m_call, m_end}) {
        // The English text set at creation is the lookup key, so this works only while the buttons
        // still carry it; a second pass would look up a translated text.
        b->setText(LookupTranslation(b->text()));
    }
    RebuildShortcutButtons(true);
    RebuildBottomButtons(true);

    AddAnchor(IDC_NUMBER, 0, 0, 100, 0);
    AddAnchor(IDC_SEND, 100, 0, 0, 0);
    // Anchors for the grid, in hundredths. The five key rows start at 0, 17, 34, 51 and 68 and the
    // call row takes the last 15 from 85, while the columns are 33 + 34 + 33 wide. The left column
    // has four ids here because redial and backspace share its fifth row and are added separately.
    const int col0[] = {1061, 1064, 1067, 1072};
    for (int i = 0; i < 4; ++i) {
        AddAnchor(col0[i], 0, 17 * i, 33, 17);
    }
    AddAnchor(IDC_REDIAL, 0, 68, 33, 17);
    AddAnchor(IDC_DELETE, 0, 68, 33, 17);
    const int col1[] = {1062, 1065, 1068, 1060, 1071};
    const int col2[] = {1063, 1066, 1069, 1070, 1028};
    for (int i = 0; i < 5; ++i) {
        AddAnchor(col1[i], 33, 17 * i, 34, 17);
        AddAnchor(col2[i], 67, 17 * i, 33, 17);
    }
    // The call row divides its width as 14 + 72 + 14. Both buttons of a pair get the same anchor,
    // so they still cover the same spot after a resize.
    for (int id : {IDC_VIDEO_CALL, IDC_HOLD}) {
        AddAnchor(id, 0, 85, 14, 15);
    }
    for (int id : {IDC_CALL, IDC_END}) {
        AddAnchor(id, 14, 85, 72, 15);
    }
    for (int id : {IDC_MESSAGE, IDC_TRANSFER}) {
        AddAnchor(id, 86, 85, 14, 15);
    }
    for (int id : {IDC_MUTE_OUTPUT, IDC_MUTE_INPUT, IDC_INPUT_DOWN, IDC_OUTPUT_DOWN}) {
        AddAnchor(id, 0, 100, 0, 0);
    }
    for (int id : {IDC_VOLUME_INPUT, IDC_VOLUME_OUTPUT}) {
        AddAnchor(id, 0, 100, 100, 0);
    }
    for (int id : {IDC_INPUT_UP, IDC_OUTPUT_UP, IDC_VOICEMAIL_WAITING, IDC_VOICEMAIL}) {
        AddAnchor(id, 100, 100, 0, 0);
    }

    loadDialedHistory();

    m_call->setFaceColor(CallFace);
    m_call->setTextColor(Qt::white);
    m_end->setFaceColor(kEndFace);
    m_end->setTextColor(Qt::white);
    m_end->hide();
    m_end->setEnabled(true);

    // Stored values outside the slider's range are clamped: 140 becomes 100 and -5 becomes 0.
    m_volumeOutput->setValue(qBound(0, appSettings.volumeOutput, 100));
    m_volumeInput->setValue(qBound(0, appSettings.volumeInput, 100));
    // Loading the history emptied the box with its signals blocked, so the buttons are brought
    // into line with the empty box here.
    UpdateCallButtons(false, -1);
    CBaseDialog::OnInitDialog();
}

void Dialer::FocusCurrentTab()
{
}

bool Dialer::GotoTab(int index)
{
    Q_UNUSED(index)
    return false;
}

// Returns nullptr when no control has the id or when it is not a push button. onKeyClicked and
// onCharacter test for that before using the result.
QPushButton* Dialer::keyButton(int id) const
{
    return qobject_cast<QPushButton*>(dlgItem(id));
}

const DialedHistory& Dialer::dialedHistory() const
{
    return *m_history;
}

QString Dialer::numberText() const
{
    return m_number->currentText();
}

void Dialer::setNumberToSipUri(std::function<QString(const QString&)> convert)
{
    m_numberToSipUri = std::move(convert);
}

// --- keypad and dialling ---

void Dialer::onKeyClicked(int id)
{
    // Backspace, clear, redial and plus send no tone. The remaining keys use their face text both
    // as the tone and as the text to append.
    switch (id) {
    case IDC_DELETE: {
        QLineEdit* edit = m_number->lineEdit();
        QString text = edit->text();
        if (!text.isEmpty()) {
            text.chop(1);
            edit->setText(text);
        }
        UpdateCallButtons(false, -1);
        return;
    }
    case IDC_CLEAR:
        // Drops the index as well as the text, so that no history entry stays selected behind an
        // empty box.
        m_number->setCurrentIndex(-1);
        m_number->setEditText(QString());
        UpdateCallButtons(false, -1);
        return;
    case IDC_REDIAL:
        redial();
        return;
    case IDC_KEY_PLUS:
        AppendText(QStringLiteral("+"), true);
        return;
    default:
        if (QPushButton* key = keyButton(id)) {
            AppendText(key->text(), false);
        }
    }
}

void Dialer::OnKey(const QString& keys, bool force)
{
    // The rules get the force flag, whether Send is showing and the current call. They answer with
    // one of three results: put the keys into the box, send them to the call they name, or do
    // nothing.
    const DialerRules::DtmfAction action = DialerRules::OnKey(keys, force, m_send->isVisible(), m_host.currentCallId());
    if (action.showInBox) {
        SetNumberText(action.keys);
    } else if (action.send) {
        m_host.sendDtmfString(action.keys, action.callId);
    }
}

void Dialer::AppendText(const QString& text, bool noDtmf)
{
    // The key is offered as a tone before it is added to the box. Callers pass true for characters
    // that are meant for the box only, such as "+" and ".".
    if (!noDtmf) {
        OnKey(text, false);
    }
    QLineEdit* edit = m_number->lineEdit();
    edit->setText(edit->text() + text);
    edit->end(false);
    UpdateCallButtons(false, -1);
}

void Dialer::SetNumberText(const QString& text)
{
    const int d = dialogUnits().rect(0, 0, 0, 45).bottom() + 1;
    if (!text.isEmpty()) {
        SetNumber(text, -1);
        // isHidden reports the button's own state even when the page is not on screen, where
        // isVisible would be false. The box is therefore narrowed once when Send appears and
        // widened once when it goes, and repeated calls do not add up.
        if (m_send->isHidden()) {
            m_send->show();
            m_number->resize(m_number->width() - d, m_number->height());
        }
    } else {
        if (!m_number->currentText().isEmpty()) {
            SetNumber(QString(), -1);
        }
        if (!m_send->isHidden()) {
            m_send->hide();
            m_number->resize(m_number->width() + d, m_number->height());
        }
    }
}

void Dialer::SetNumber(const QString& text, int callCount)
{
    // A box that already holds the start of the text keeps it (the digits typed so far).
    const QString current = m_number->currentText();
    // With "12" in the box, "123" changes nothing but "45" replaces it. An empty text does not
    // start with "12", so it clears the box.
    if (current.isEmpty() || !text.startsWith(current)) {
        m_number->setEditText(text);
    }
    UpdateCallButtons(false, callCount);
}

void Dialer::MakeCallFromBox(int kind)
{
    const QString text = m_number->currentText().trimmed();
    if (text.isEmpty()) {
        return;
    }
    // Kind 2 opens a message; otherwise a call is made, with video for kind 1.
    const bool ok = kind == 2 ? m_host.messagesOpen(text, false, false, QString())
                              : m_host.makeCall(text, kind == 1, false, QString());
    // When the host refuses, the text stays in the box for another try and does not enter the
    // history.
    if (!ok) {
        return;
    }
    AddDialedHistory(text);
    // In single mode the number stays in the box after dialling; otherwise the box is emptied for
    // the next one.
    if (!appSettings.singleMode) {
        m_number->setCurrentIndex(-1);
        m_number->setEditText(QString());
        UpdateCallButtons(false, -1);
    }
}

void Dialer::redial()
{
    if (!appSettings.lastCallNumber.isEmpty()) {
        // Repeats the last call with its video choice. The third argument asks for the number to
        // be dialled as stored.
        m_host.makeCall(appSettings.lastCallNumber, appSettings.lastCallHasVideo, true, QString());
    }
}

bool Dialer::callButtonReady() const
{
    // isVisible is also false while the whole page is hidden, so the answer is yes only when the
    // user can see the button.
    return m_call->isVisible() && m_call->isEnabled();
}

void Dialer::loadDialedHistory()
{
    m_history->LoadDialedHistory();
    const QSignalBlocker block(m_number);
    m_number->clear();
    m_number->addItems(m_history->entries());
    // Adding items to an empty combo box makes the first one current, so index and text are reset
    // last; otherwise an old number would stand in the box at the start.
    m_number->setCurrentIndex(-1);
    m_number->setEditText(QString());
}

void Dialer::AddDialedHistory(const QString& number)
{
    m_history->AddDialedHistory(number);
    // Refilling the list changes the current index several times. The block keeps these steps from
    // being reported as if the user had chosen something.
    const QSignalBlocker block(m_number);
    m_number->clear();
    m_number->addItems(m_history->entries());
    // Shows the entry the history names as selected. Outside single mode MakeCallFromBox empties
    // the box right after this.
    m_number->setCurrentIndex(m_history->selected());
}

// --- keyboard ---

bool Dialer::eventFilter(QObject* watched, QEvent* event)
{
    // While the offered numbers show, the keys reach their list first and go on to the box
    // past the box's filter.
    if (const QCompleter* completer = m_number->completer();
        completer != nullptr && watched == completer->popup() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The box shows the number picked from the list, if any.
            completer->popup()->hide();
            onEnter();
            return true;
        }
        // Passing true only sends the tone. The false returned below lets the list handle the key,
        // which passes it to the box, and also lets Escape close the list.
        if (key->key() != Qt::Key_Escape && !key->text().isEmpty()) {
            onCharacter(key->text().at(0), true);
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The filter serves both the edit field and the keypad keys. Characters must still reach
        // the field, while on a key they stand for pressing a key of the pad.
        const bool inEdit = watched == m_number->lineEdit();
        if (key->key() == Qt::Key_Escape) {
            if (onEscape(inEdit)) {
                return true;
            }
        } else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            onEnter();
            return true;
        } else if (key->key() == Qt::Key_Backspace && !inEdit) {
            // On a keypad key Backspace is passed on as its character, which keyForCharacter maps
            // to the backspace key. In the edit field it is left to the field itself.
            return onCharacter(u'\b', false);
        } else if (!key->text().isEmpty()) {
            if (onCharacter(key->text().at(0), inEdit)) {
                return true;
            }
        }
    }
    return CBaseDialog::eventFilter(watched, event);
}

// Handles keys that reach the page itself, past the filtered widgets, so the number box does not
// have the focus and false is passed throughout.
void Dialer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && onEscape(false)) {
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        onEnter();
        return;
    }
    if (!event->text().isEmpty() && onCharacter(event->text().at(0), false)) {
        return;
    }
    CBaseDialog::keyPressEvent(event);
}

// Returns true when the character has been used up. With the focus in the edit field the answer is
// always false, because the field still has to insert the character.
bool Dialer::onCharacter(QChar c, bool editHasFocus)
{
    if (editHasFocus) {
        // The edit field gets the character; the DTMF keys also send.
        const QString dtmf = DialerRules::DtmfKeyForCharacter(c);
        if (!dtmf.isEmpty()) {
            OnKey(dtmf, false);
        }
        return false;
    }
    // The keypad has no key for a dot, so it is added to the box directly and without a tone.
    if (c == u'.') {
        AppendText(QStringLiteral("."), true);
        return true;
    }
    const int id = keyForCharacter(c);
    if (id == 0) {
        return false;
    }
    if (QPushButton* key = keyButton(id)) {
        // The focus moves to the matching key, so the following characters arrive through that
        // key's event filter.
        key->setFocus();
        onKeyClicked(id);
    }
    return true;
}

// In single mode Escape ends the call while End is showing. Otherwise it moves the focus to the
// number box and empties it. The result is false only if the box had the focus and was already
// empty, and then the key goes on to the base class.
bool Dialer::onEscape(bool editHasFocus)
{
    if (appSettings.singleMode && m_end->isVisible()) {
        onEnd();
        return true;
    }
    bool consumed = false;
    if (!editHasFocus) {
        m_number->setFocus();
        consumed = true;
    }
    if (!m_number->currentText().isEmpty()) {
        m_number->setCurrentIndex(-1);
        m_number->setEditText(QString());
        UpdateCallButtons(false, -1);
        consumed = true;
    }
    return consumed;
}

void Dialer::onEnter()
{
    // While End is showing in single mode, Enter never dials: it ends the call, or does nothing if
    // End is disabled.
    if (appSettings.singleMode && m_end->isVisible()) {
        if (m_end->isEnabled()) {
            onEnd();
        }
        return;
    }
    MakeCallFromBox(0);
}

void Dialer::onEnd()
{
    const int callId = m_host.currentCallId();
    // The id -1 means there is no current call; then all calls are hung up instead of one with its
    // conference.
    if (callId != -1) {
        m_host.hangupWithConference(callId);
    } else {
        m_host.hangupAllCalls();
    }
}

void Dialer::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the logo lies on top of the background.
    CBaseDialog::paintEvent(event);
    const QRect box = logoRect();
    if (!box.isEmpty()) {
        QPainter painter(this);
        PageIcons::paintLogo(painter, box);
    }
}

// Finds the largest centred place for the logo under the buttons, keeping a margin and the
// picture's proportions. An empty rectangle means there is no room, and paintEvent then draws
// nothing.
QRect Dialer::logoRect() const
{
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    const int m = DialogUnits::mulDiv(4, dpi, 96);
    // Below the bottom row; without one, below the row's place, so that no key covers the logo.
    int b = m_marker->geometry().bottom() + 1;
    for (const QPointer<QPushButton>& button : m_bottomButtons) {
        // The QPointer turns null when its button is deleted, so stale entries are skipped. Hidden
        // buttons take no room from the logo.
        if (button && button->isVisible()) {
            b = qMax(b, button->geometry().bottom() + 1);
        }
    }
    const QSize image = PageIcons::logoSize();
    // One margin is kept above the logo and one below. At 96 dots per inch, with height 700 and b
    // = 600, 700 - 8 - 600 = 92 pixels are free.
    const int freeHeight = qMax(0, height() - 2 * m - b);
    const int freeWidth = width() - 2 * m;
    if (freeWidth <= 0 || freeHeight <= 0) {
        return QRect();
    }
    // The width is limited to 150 pixels at 96 dots per inch, and the height follows from the
    // picture. A 300 by 100 picture becomes 150 by 50.
    int w = qMin(freeWidth, DialogUnits::mulDiv(150, dpi, 96));
    int h = DialogUnits::mulDiv(w, image.height(), image.width());
    // Too tall for the room, so the height sets the size instead: with 92 pixels free, a square
    // picture shrinks from 150 to 92 on both sides.
    if (freeHeight < h) {
        h = freeHeight;
        w = DialogUnits::mulDiv(freeHeight, image.width(), image.height());
    }
    // Centres the logo in the free area. On a page 300 wide with the numbers above, 150 by 50 goes
    // to x = 75 and y = 21 + 4 + 600 = 625.
    return QRect((width() - w) / 2, (freeHeight - h) / 2 + m + b, w, h);
}
