/*
 * Builds the settings dialog, fills it from appSettings and writes it back on Save. The tables of
 * SettingsForm link control ids to settings members, and the same tables drive creation, filling
 * and reading, while devices, codecs and a few special controls are handled one by one. Codec
 * edits go to m_codecs first and are then shown in the two list widgets. Save hides the dialog,
 * stops the SIP stack and queues OnApply, which reads the controls, saves, runs the remaining
 * hooks and closes. Cancel closes without reading anything.
 */
#include "config/SettingsDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include "config/AAOptionsDlg.h"
#include "config/ConfigTables.h"
#include "config/DeviceChoice.h"
#include "config/FeatureCodesDlg.h"
#include "engine/SipEngine.h"
#include "engine/UrlTemplates.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "platform/autostart/Autostart.h"
#include "windows/MessageBox.h"
#include "windows/WidgetTranslation.h"

namespace {

// Layout sizes in the units placeControl takes. The columns start at 7, 205 and 403, that is 198
// apart, which leaves a gap of 8 beside a width of 190.
constexpr int kColumnWidth = 190;
constexpr int kLabelWidth = 70;
constexpr int kRow = 14;
const QString kDefaultNameservers = QStringLiteral("1.1.1.1; 9.9.9.9");
const QString kDefaultStunServer = QStringLiteral("stun.l.google.com:19302");

// Places the rows of one column from top to bottom.
class Column
{
public:
    Column(CBaseDialog* dlg, int x, int y = 7)
        : m_dlg(dlg)
        , m_x(x)
        , m_y(y)
    {
    }

    // A box moves the column down by 12, not the 14 of a field row, so beside() does not line up
    // exactly after a box.
    QCheckBox* box(int id, const char* text)
    {
        auto* box =
            m_dlg->placeControl(new QCheckBox(QString::fromLatin1(text), m_dlg), id, m_x, m_y, kColumnWidth, 10);
        m_y += kRow - 2;
        return box;
    }
    // Leaves m_y where it is, so that the control placed next shares the row with its label. The
    // offset of 2 centres a label 8 high on a field 12 high.
    void label(const char* text, int width = kLabelWidth)
    {
        m_dlg->placeControl(new QLabel(QString::fromLatin1(text), m_dlg), 0, m_x, m_y + 2, width, 8);
    }
    QLineEdit* field(int id, const char* text, int width = kColumnWidth - kLabelWidth)
    {
        label(text);
        auto* edit = m_dlg->placeControl(new QLineEdit(m_dlg), id, m_x + kLabelWidth, m_y, width, 12);
        m_y += kRow;
        return edit;
    }
    QComboBox* combo(int id, const char* text, int width = kColumnWidth - kLabelWidth)
    {
        label(text);
        auto* combo = m_dlg->placeControl(new QComboBox(m_dlg), id, m_x + kLabelWidth, m_y, width, 12);
        m_y += kRow;
        return combo;
    }
    // A widget at the right end of the row just placed.
    template <typename Control> Control* beside(Control* control, int id, int width)
    {
        return m_dlg->placeControl(control, id, m_x + kColumnWidth - width, m_y - kRow, width, 12);
    }
    void skip(int units)
    {
        m_y += units;
    }
    int x() const
    {
        return m_x;
    }
    int y() const
    {
        return m_y;
    }

private:
    CBaseDialog* m_dlg;
    int m_x;
    int m_y;
};

QToolButton* arrow(QWidget* parent, Qt::ArrowType type, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(type);
    button->setObjectName(name);
    // Holding the button down moves a codec by one step only.
    button->setAutoRepeat(false);
    return button;
}

// The setting travels as item data, not as the shown text, and readControls takes it back from
// there. The selection is set last, since clear() and addItem() change the current index
// themselves.
void fillChoice(QComboBox* combo, const DeviceChoice& choice)
{
    combo->clear();
    for (const DeviceChoice::Item& item : choice.items) {
        combo->addItem(item.text, item.value);
    }
    combo->setCurrentIndex(choice.selected);
}

} // namespace

// Takes a snapshot, so the dialog does not follow devices that change while it is open. Without a
// running stack only the codec names are returned and filled stays false, which makes the dialog
// keep the stored codec list and show stored devices without the "not present" mark.
SettingsDlg::StackLists SettingsDlg::StackLists::fromEngine(const SipEngine& engine)
{
    StackLists lists;
    lists.codecNames = engine.codecNames;
    const SipStack* stack = engine.stack();
    if (!sipReady || stack == nullptr) {
        return lists;
    }
    lists.filled = true;
    lists.codecs = stack->audioCodecs();
    // Highest priority first. The stable sort keeps codecs of equal priority in the order the
    // stack gave them.
    std::stable_sort(lists.codecs.begin(), lists.codecs.end(), [](const CodecEntry& a, const CodecEntry& b) {
        return a.priority > b.priority;
    });
    // A device that can both record and play appears in both lists.
    for (const SoundDevice& device : stack->soundDevices()) {
        if (device.input) {
            lists.inputs.append(device.name);
        }
        if (device.output) {
            lists.outputs.append(device.name);
        }
    }
    lists.cameras = stack->videoCaptureDevices();
    lists.videoCodecs = stack->videoCodecs();
    return lists;
}

// The hooks hold the engine by reference, so it must outlive the dialog using them. Those not set
// here, such as openPreview and showMainWindow, are for the caller to add; the dialog tests each
// hook before calling it and skips an empty one.
SettingsDlg::Hooks SettingsDlg::engineHooks(SipEngine& engine)
{
    Hooks hooks;
    hooks.stopSip = [&engine] { engine.StopSip(); };
    hooks.startSip = [&engine] { engine.StartSip(); };
    hooks.accountRegister = [&engine] { engine.AccountRegister(); };
    hooks.videoDeviceIndexByName = [&engine](const QString& name) { return engine.VideoDeviceIndexByName(name); };
    return hooks;
}

SettingsDlg::SettingsDlg(const StackLists& lists, TonePlayer* player, QWidget* parent, Hooks hooks)
    : ConfigDialog(SettingsForm::IDD, parent, Qt::Window)
    , m_lists(lists)
    , m_preview(player, appSettings)
    , m_hooks(std::move(hooks))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Settings"));
    resize(dialogUnits().x(600), dialogUnits().y(369));
    // The order matters: the controls must exist with their English texts before TranslateDialog
    // runs, and fillControls looks them up by id. The texts it adds, such as combo entries, pass
    // through LookupTranslation one by one.
    buildControls();
    TranslateDialog(this);
    fillControls();
    OnInitDialog();
}

SettingsDlg::~SettingsDlg() = default;

// The cast is unchecked, so the id must be that of a combo box already placed.
QComboBox* SettingsDlg::combo(int id) const
{
    return static_cast<QComboBox*>(dlgItem(id));
}

// Creates the controls column by column and then connects them. No setting is read here except
// inside handlers that run later. The other methods find the controls by id, so each entry of the
// SettingsForm tables needs a control of the matching type by the end of this method.
void SettingsDlg::buildControls()
{
    using F = SettingsForm;
    Column c1(this, 7);
    c1.box(F::IDC_SINGLE_MODE, "Single Call Mode");
    auto* ringtone = c1.field(F::IDC_RINGTONE, "Ringtone", kColumnWidth - kLabelWidth - 30);
    auto* browse = c1.beside(new QPushButton(QStringLiteral("..."), this), F::IDC_RINGTONE_BROWSE, 14);
    // The ringtone row fits exactly: the field is 90 wide and spans 77 to 167, this button 168 to
    // 182, and the browse button 183 to 197, where the column ends.
    auto* clear = placeControl(
        new QPushButton(QStringLiteral("X"), this), F::IDC_RINGTONE_CLEAR, c1.x() + 161, c1.y() - kRow, 14, 12);
    c1.label("Ringtone Volume");
    auto* volume = placeControl(new QSlider(Qt::Horizontal, this),
                                F::IDC_VOLUME_RING,
                                c1.x() + kLabelWidth,
                                c1.y(),
                                kColumnWidth - kLabelWidth,
                                12);
    volume->setRange(0, 100);
    c1.skip(kRow);
    c1.combo(F::IDC_RING_DEVICE, "Ring Device");
    c1.combo(F::IDC_SPEAKER, "Speaker");
    c1.combo(F::IDC_MICROPHONE, "Microphone");
    c1.box(F::IDC_MIC_AMPLIFICATION, "Microphone Amplification");
    c1.box(F::IDC_SW_LEVEL_ADJUSTMENT, "Software Level Adjustment");
    c1.label("Available Codecs", 80);
    placeControl(new QLabel(QStringLiteral("Enabled Codecs"), this), 0, c1.x() + 100, c1.y() + 2, 80, 8);
    c1.skip(11);
    m_available = placeControl(new QListWidget(this), F::IDC_CODECS_AVAILABLE, c1.x(), c1.y(), 80, 84);
    auto* enable = placeControl(new QWidget(this), F::IDC_CODEC_ENABLE, c1.x() + 82, c1.y() + 30, 16, 24);
    m_enabled = placeControl(new QListWidget(this), F::IDC_CODECS_ENABLED, c1.x() + 100, c1.y(), 74, 84);
    auto* order = placeControl(new QWidget(this), F::IDC_CODEC_ORDER, c1.x() + 176, c1.y() + 30, 14, 24);
    // The arrows share a small holder widget, one half each. Their geometry is in pixels relative
    // to the holder, so it can be worked out only after placeControl has given the holder its
    // size.
    auto* right = arrow(enable, Qt::RightArrow, QStringLiteral("codecEnable"));
    auto* left = arrow(enable, Qt::LeftArrow, QStringLiteral("codecDisable"));
    right->setGeometry(0, 0, enable->width(), enable->height() / 2);
    left->setGeometry(0, enable->height() / 2, enable->width(), enable->height() / 2);
    auto* up = arrow(order, Qt::UpArrow, QStringLiteral("codecUp"));
    auto* down = arrow(order, Qt::DownArrow, QStringLiteral("codecDown"));
    up->setGeometry(0, 0, order->width(), order->height() / 2);
    down->setGeometry(0, order->height() / 2, order->width(), order->height() / 2);
    // The lists are 84 high, so 88 leaves a gap of 4 before the boxes.
    c1.skip(88);
    c1.box(F::IDC_VAD, "VAD");
    c1.box(F::IDC_EC, "EC");
    c1.box(F::IDC_OPUS_STEREO, "Opus 2ch");
    c1.box(F::IDC_FORCE_CODEC, "Force Codec for Incoming");

    Column c2(this, 205);
    c2.box(F::IDC_DISABLE_VIDEO, "Disable Video");
    c2.combo(F::IDC_CAMERA, "Camera", kColumnWidth - kLabelWidth - 16);
    auto* preview = c2.beside(new QPushButton(QStringLiteral("P"), this), F::IDC_PREVIEW, 14);
    c2.combo(F::IDC_VIDEO_CODEC, "Video Codec");
    c2.box(F::IDC_VIDEO_H264, "H.264");
    c2.box(F::IDC_VIDEO_H263, "H.263+");
    c2.box(F::IDC_VIDEO_VP8, "VP8");
    c2.box(F::IDC_VIDEO_VP9, "VP9");
    c2.field(F::IDC_VIDEO_BITRATE, "Video Bitrate", 40);
    c2.field(F::IDC_SOURCE_PORT, "Source Port", 40);
    placeControl(
        new QCheckBox(QStringLiteral("rport"), this), F::IDC_RPORT, c2.x() + kLabelWidth + 46, c2.y() - kRow, 50, 10);
    c2.field(F::IDC_RTP_PORT_MIN, "RTP Ports", 40);
    placeControl(new QLineEdit(this), F::IDC_RTP_PORT_MAX, c2.x() + kLabelWidth + 46, c2.y() - kRow, 40, 12);
    c2.field(F::IDC_DNS_SRV_NS, "Nameserver", kColumnWidth - kLabelWidth - 50);
    auto* dnsSrv = c2.beside(new QCheckBox(QStringLiteral("DNS SRV"), this), F::IDC_DNS_SRV, 48);
    // The box takes the place of a label in front of its field. It is placed directly instead of
    // through box(), which would move the column down before the field is set beside it.
    auto* stunBox = placeControl(
        new QCheckBox(QStringLiteral("STUN Server"), this), F::IDC_ENABLE_STUN, c2.x(), c2.y(), kLabelWidth, 10);
    placeControl(new QLineEdit(this), F::IDC_STUN, c2.x() + kLabelWidth, c2.y(), kColumnWidth - kLabelWidth, 12);
    c2.skip(kRow);
    placeControl(
        new QCheckBox(QStringLiteral("Call Recording"), this), F::IDC_AUTO_RECORDING, c2.x(), c2.y(), kLabelWidth, 10);
    auto* recording = placeControl(
        new QLineEdit(this), F::IDC_RECORDING_PATH, c2.x() + kLabelWidth, c2.y(), kColumnWidth - kLabelWidth - 32, 12);
    auto* recordingBrowse = placeControl(
        new QPushButton(QStringLiteral("..."), this), F::IDC_RECORDING_BROWSE, c2.x() + 160, c2.y(), 14, 12);
    auto* recordingClear =
        placeControl(new QPushButton(QStringLiteral("X"), this), F::IDC_RECORDING_CLEAR, c2.x() + 176, c2.y(), 14, 12);
    c2.skip(kRow);
    auto* mp3 = placeControl(
        new QRadioButton(QStringLiteral("MP3"), this), F::IDC_RECORDING_MP3, c2.x() + kLabelWidth, c2.y(), 36, 10);
    auto* wav = placeControl(
        new QRadioButton(QStringLiteral("WAV"), this), F::IDC_RECORDING_WAV, c2.x() + kLabelWidth + 38, c2.y(), 36, 10);
    // The group makes the two formats exclude each other without involving any other radio button
    // the dialog may get.
    auto* format = new QButtonGroup(this);
    format->addButton(mp3);
    format->addButton(wav);
    placeControl(
        new QCheckBox(QStringLiteral("REC"), this), F::IDC_RECORDING_BUTTON, c2.x() + kLabelWidth + 80, c2.y(), 40, 10);
    c2.skip(kRow);
    c2.combo(F::IDC_DTMF_METHOD, "DTMF Method");

    Column c3(this, 403);
    c3.combo(F::IDC_AUTO_ANSWER, "Auto Answer", kColumnWidth - kLabelWidth - 16);
    auto* aaOptions = c3.beside(new QPushButton(QStringLiteral("..."), this), F::IDC_AUTO_ANSWER_OPTIONS, 14);
    c3.combo(F::IDC_FORWARDING, "Call Forwarding");
    c3.field(F::IDC_FORWARDING_NUMBER, "");
    c3.field(F::IDC_FORWARDING_DELAY, "sec", 30);
    // Left empty here, because its text is markup built around the translated words, which
    // fillControls supplies.
    auto* featureCodes = placeControl(new QLabel(this), F::IDC_FEATURE_CODES, c3.x(), c3.y(), 80, 10);
    featureCodes->setTextFormat(Qt::RichText);
    featureCodes->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    c3.skip(kRow);
    c3.combo(F::IDC_DENY_INCOMING, "Deny Incoming");
    c3.field(F::IDC_USERS_DIRECTORY, "Directory of Users");
    c3.combo(F::IDC_DEFAULT_ACTION, "Default List Action");
    // This list decides the order on screen, and boxes() supplies the texts. An id without an
    // entry in boxes() gets no control and no message. An entry in boxes() that is placed neither
    // here nor above would break fillControls, which uses the looked-up control without a check.
    for (int id : {F::IDC_MEDIA_BUTTONS,
                   F::IDC_HEADSET_SUPPORT,
                   F::IDC_LOCAL_DTMF,
                   F::IDC_ENABLE_LOG,
                   F::IDC_BRING_TO_FRONT,
                   F::IDC_ENABLE_LOCAL_ACCOUNT,
                   F::IDC_RANDOM_POPUP,
                   F::IDC_CALL_WAITING,
                   F::IDC_DISABLE_MESSAGING,
                   F::IDC_MULTI_MONITOR,
                   F::IDC_NETWORK_CHANGES,
                   F::IDC_DISABLE_NAME_LOOKUP}) {
        for (const SettingsForm::Box& b : SettingsForm::boxes()) {
            if (b.id == id) {
                c3.box(id, b.text);
            }
        }
    }
    c3.field(F::IDC_PROVISIONING_URL, "Provisioning Url");
    c3.box(F::IDC_RUN_AT_STARTUP, "Run at System Startup");
    auto* save = placeControl(new QPushButton(QStringLiteral("Save"), this), F::IDOK, 489, 348, 50, 14);
    save->setDefault(true);
    auto* cancel = placeControl(new QPushButton(QStringLiteral("Cancel"), this), F::IDCANCEL, 543, 348, 50, 14);

    struct HelpLink
    {
        int id;
        int beside;
        const char* topic;
    };
    static const HelpLink helpLinks[] = {
        {2018, F::IDC_SINGLE_MODE, "singleMode"},
        {2000, F::IDC_RINGTONE_BROWSE, "ringtone"},
        {2001, F::IDC_MIC_AMPLIFICATION, "microphoneAmplification"},
        {2002, F::IDC_SW_LEVEL_ADJUSTMENT, "softwareLevelAdjustment"},
        {2003, F::IDC_CODEC_ORDER, "audioCodecs"},
        {2004, F::IDC_VAD, "vad"},
        {2005, F::IDC_EC, "ec"},
        {2006, F::IDC_FORCE_CODEC, "forceCodec"},
        {2008, F::IDC_VIDEO_CODEC, "video"},
        {2009, F::IDC_RTP_PORT_MAX, "ports"},
        {2014, F::IDC_DNS_SRV, "stunServer"},
        {2010, F::IDC_DTMF_METHOD, "DTMFMethod"},
        {2011, F::IDC_AUTO_ANSWER_OPTIONS, "autoAnswer"},
        {2023, F::IDC_FORWARDING, "forwarding"},
        {2024, F::IDC_FEATURE_CODES, "featureCodes"},
        {2012, F::IDC_DENY_INCOMING, "denyIncoming"},
        {2013, F::IDC_USERS_DIRECTORY, "directory"},
        {2015, F::IDC_MEDIA_BUTTONS, "handleMediaButtons"},
        {2016, F::IDC_LOCAL_DTMF, "soundEvents"},
        {2022, F::IDC_BRING_TO_FRONT, "bringToFrontOnIncoming"},
        {2020, F::IDC_RANDOM_POPUP, "randomAnswerBox"},
        {2017, F::IDC_ENABLE_LOG, "log"},
        {2019, F::IDC_ENABLE_LOCAL_ACCOUNT, "enableLocal"},
    };
    // Runs after all three columns are complete, because each link takes its position from a
    // control that must already exist.
    for (const HelpLink& help : helpLinks) {
        addHelpLinkBeside(help.id, QString::fromLatin1(help.topic), help.beside);
    }
    // Limits are set before fillControls puts in the texts, so they cut stored texts as well as
    // typed ones.
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        static_cast<QLineEdit*>(dlgItem(t.id))->setMaxLength(t.maxLength);
    }
    // Eleven characters are just enough for the longest int, -2147483648. Larger numbers that
    // still fit, such as 99999999999, are clamped by DecimalValue on reading.
    for (const SettingsForm::Number& n : SettingsForm::numbers()) {
        static_cast<QLineEdit*>(dlgItem(n.id))->setMaxLength(11);
    }

    connect(save, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnBnClickedCancel(); });
    connect(
        ringtone, &QLineEdit::textChanged, clear, [clear](const QString& text) { clear->setEnabled(!text.isEmpty()); });
    connect(clear, &QPushButton::clicked, ringtone, &QLineEdit::clear);
    connect(recording, &QLineEdit::textChanged, recordingClear, [recordingClear](const QString& text) {
        recordingClear->setEnabled(!text.isEmpty());
    });
    connect(recordingClear, &QPushButton::clicked, recording, &QLineEdit::clear);
    // Needed as a starting state: filling an empty field with an empty text emits no textChanged,
    // so the handlers above would leave the buttons enabled.
    clear->setEnabled(false);
    recordingClear->setEnabled(false);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QString(), appSettings.resourceDir, QStringLiteral("WAV Files (*.wav)"));
        // The path is empty when the user cancels, and the field then keeps its text.
        if (!path.isEmpty()) {
            OnRingToneChosen(path);
        }
    });
    connect(recordingBrowse, &QPushButton::clicked, this, [this, recording] {
        const QString text = recording->text();
        QString start = text;
        // A relative folder is taken from the program's folder: "rec" opens exeDir/rec, and an
        // empty field opens exeDir itself. A folder chosen in the dialog is written to the field
        // as returned.
        if (text.isEmpty() || QDir::isRelativePath(text)) {
            start = appSettings.exeDir + (text.isEmpty() ? QString() : u'/' + text);
        }
        const QString folder = QFileDialog::getExistingDirectory(this, QString(), start);
        if (!folder.isEmpty()) {
            recording->setText(folder);
        }
    });
    // Released, not changed, so that a drag gives one preview at the end instead of one per step.
    // Moving the slider with the keyboard plays nothing.
    connect(volume, &QSlider::sliderReleased, this, [this] { OnRingVolumeReleased(); });
    // The clicked signal comes from the user only, not from setChecked. Filling the dialog from
    // the settings therefore never inserts the default servers, and a server already entered is
    // left alone.
    connect(dnsSrv, &QCheckBox::clicked, this, [this](bool ticked) {
        auto* field = static_cast<QLineEdit*>(dlgItem(SettingsForm::IDC_DNS_SRV_NS));
        if (ticked && field->text().isEmpty()) {
            field->setText(kDefaultNameservers);
        }
    });
    connect(stunBox, &QCheckBox::clicked, this, [this](bool ticked) {
        auto* field = static_cast<QLineEdit*>(dlgItem(SettingsForm::IDC_STUN));
        if (ticked && field->text().isEmpty()) {
            field->setText(kDefaultStunServer);
        }
    });
    connect(preview, &QPushButton::clicked, this, [this] {
        // Uses the item's data, so an absent camera is looked up by its plain name and not with
        // the "not present" text. The default camera has an empty name and is passed on as -1, as
        // is any name when the lookup hook is not set.
        const QString name = combo(SettingsForm::IDC_CAMERA)->currentData().toString();
        const int index = m_hooks.videoDeviceIndexByName && !name.isEmpty() ? m_hooks.videoDeviceIndexByName(name) : -1;
        if (m_hooks.openPreview) {
            m_hooks.openPreview(index);
        }
    });
    connect(aaOptions, &QPushButton::clicked, this, [this] { OnAutoAnswerOptions(); });
    connect(featureCodes, &QLabel::linkActivated, this, [this] { OnFeatureCodes(); });
    // The sign follows the direction of the arrow pressed: -1 enables a codec or moves it up, 1
    // disables it or moves it down.
    connect(right, &QToolButton::clicked, this, [this] { OnDeltaposCodecEnable(-1); });
    connect(left, &QToolButton::clicked, this, [this] { OnDeltaposCodecEnable(1); });
    connect(up, &QToolButton::clicked, this, [this] { OnDeltaposCodecOrder(-1); });
    connect(down, &QToolButton::clicked, this, [this] { OnDeltaposCodecOrder(1); });
    // Keeps the selections in m_codecs equal to those on screen, with -1 for none, because the
    // move methods work on m_codecs and not on the widgets. Refilling the lists fires these too,
    // which showCodecLists has to undo.
    connect(m_available, &QListWidget::currentRowChanged, this, [this](int row) { m_codecs.availableSelection = row; });
    connect(m_enabled, &QListWidget::currentRowChanged, this, [this](int row) { m_codecs.enabledSelection = row; });
    m_available->installEventFilter(this);
    m_enabled->installEventFilter(this);
}

void SettingsDlg::fillControls()
{
    using F = SettingsForm;
    AppSettings& s = appSettings;
    // The label shows rich text, so the translation is escaped; a "<" or "&" in it would otherwise
    // be read as markup.
    static_cast<QLabel*>(dlgItem(F::IDC_FEATURE_CODES))
        ->setText(QStringLiteral("<a href=\"#\">%1</a>")
                      .arg(LookupTranslation(QStringLiteral("Feature Codes")).toHtmlEscaped()));
    for (const SettingsForm::Box& b : SettingsForm::boxes()) {
        static_cast<QCheckBox*>(dlgItem(b.id))->setChecked(s.*b.member);
    }
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        static_cast<QLineEdit*>(dlgItem(t.id))->setText(s.*t.member);
    }
    for (const SettingsForm::Number& n : SettingsForm::numbers()) {
        static_cast<QLineEdit*>(dlgItem(n.id))->setText(QString::number(s.*n.member));
    }
    for (const SettingsForm::Choice& c : SettingsForm::choices()) {
        QComboBox* box = combo(c.id);
        for (const QString& label : c.labels) {
            box->addItem(LookupTranslation(label));
        }
        // A stored value that is not in the table shows as the first entry, and Save then stores
        // that entry's value.
        box->setCurrentIndex(IndexOfValue(c.values, s.*c.member));
    }
    for (const QString& label : SettingsForm::dtmfLabels()) {
        combo(F::IDC_DTMF_METHOD)->addItem(LookupTranslation(label));
    }
    // The setting is the row number itself. Anything outside 0 to 3 shows as row 0, so the order
    // of dtmfLabels() must not change.
    combo(F::IDC_DTMF_METHOD)->setCurrentIndex(s.DTMFMethod >= 0 && s.DTMFMethod <= 3 ? s.DTMFMethod : 0);
    static_cast<QSlider*>(dlgItem(F::IDC_VOLUME_RING))->setValue(s.volumeRing);
    const bool wav = SettingsForm::wavSelected(s.recordingFormat);
    static_cast<QRadioButton*>(dlgItem(wav ? F::IDC_RECORDING_WAV : F::IDC_RECORDING_MP3))->setChecked(true);

    const QString defaultText = LookupTranslation(QStringLiteral("Default"));
    const QString notPresent = LookupTranslation(QStringLiteral("not present"));
    const bool filled = m_lists.filled;
    fillChoice(combo(F::IDC_MICROPHONE),
               DeviceChoice::make(m_lists.inputs, s.audioInputDevice, filled, defaultText, notPresent));
    fillChoice(combo(F::IDC_SPEAKER),
               DeviceChoice::make(m_lists.outputs, s.audioOutputDevice, filled, defaultText, notPresent));
    // The ring device picks from the same outputs as the speaker but has its own setting, so the
    // two can differ.
    fillChoice(combo(F::IDC_RING_DEVICE),
               DeviceChoice::make(m_lists.outputs, s.audioRingDevice, filled, defaultText, notPresent));
    fillChoice(combo(F::IDC_CAMERA),
               DeviceChoice::make(m_lists.cameras, s.videoCaptureDevice, filled, defaultText, notPresent));
    fillChoice(combo(F::IDC_VIDEO_CODEC),
               DeviceChoice::make(m_lists.videoCodecs, s.videoCodec, filled, defaultText, notPresent));
    fillCodecLists();

    // Asked from the autostart code each time the dialog opens, not taken from appSettings, and
    // written back the same way in OnApply.
    static_cast<QCheckBox*>(dlgItem(F::IDC_RUN_AT_STARTUP))->setChecked(RunAtStartupStartsThisCopy());
}

// Splits the stack's codecs into available and enabled according to the stored setting, then shows
// both lists. The arrows' holder widgets are disabled with the lists, which disables the buttons
// inside them too.
void SettingsDlg::fillCodecLists()
{
    if (m_lists.filled) {
        m_codecs.fill(m_lists.codecs, m_lists.codecNames, appSettings.audioCodecs);
    }
    // With the stack down there is nothing to choose from: the stored list stays as it is.
    for (int id : {SettingsForm::IDC_CODECS_AVAILABLE,
                   SettingsForm::IDC_CODECS_ENABLED,
                   SettingsForm::IDC_CODEC_ENABLE,
                   SettingsForm::IDC_CODEC_ORDER}) {
        dlgItem(id)->setEnabled(m_lists.filled);
    }
    showCodecLists();
}

void SettingsDlg::showCodecLists()
{
    // Clearing a list reports row -1, which would wipe the selection held in m_codecs. With row 2
    // selected, the copy still says 2 after the refill, so that row can be selected again. The
    // last assignment makes m_codecs match the copy whatever the signals wrote in between.
    const CodecLists state = m_codecs; // the lists' signals write the selections back
    m_available->clear();
    m_available->addItems(state.available);
    m_enabled->clear();
    m_enabled->addItems(state.enabled);
    m_codecs = state;
    m_available->setCurrentRow(state.availableSelection);
    m_enabled->setCurrentRow(state.enabledSelection);
    m_codecs = state;
}

// The change is made in m_codecs, and the widgets are refilled only if something moved. When
// nothing is selected or the move is impossible, the lists stay untouched.
void SettingsDlg::OnDeltaposCodecEnable(int delta)
{
    const bool moved = delta < 0 ? m_codecs.enableSelected() : m_codecs.disableSelected();
    if (moved) {
        showCodecLists();
    }
}

void SettingsDlg::OnDeltaposCodecOrder(int delta)
{
    const bool moved = delta < 0 ? m_codecs.moveUp() : m_codecs.moveDown();
    if (moved) {
        showCodecLists();
    }
}

// Gives the lists keyboard equivalents of the arrows: Space enables the selected available codec
// and Delete disables the selected enabled one. Returning true keeps the key from the list widget.
// Without a selection, the key goes on to the base class like any other event.
bool SettingsDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == m_available && key == Qt::Key_Space && m_codecs.availableSelection >= 0) {
            OnDeltaposCodecEnable(-1);
            return true;
        }
        if (watched == m_enabled && key == Qt::Key_Delete && m_codecs.enabledSelection >= 0) {
            OnDeltaposCodecEnable(1);
            return true;
        }
    }
    return CBaseDialog::eventFilter(watched, event);
}

void SettingsDlg::OnRingToneChosen(const QString& path)
{
    // Setting the text also fires textChanged, which enables the clear button. Nothing is stored
    // until Save.
    static_cast<QLineEdit*>(dlgItem(SettingsForm::IDC_RINGTONE))
        ->setText(SettingsForm::ringToneSetting(path, appSettings.resourceDir));
}

void SettingsDlg::OnRingVolumeReleased()
{
    // Takes the tone and volume from the controls, so the user hears the choice before saving it.
    // If another sound is playing, play() refuses and the release has no audible effect.
    const int volume = static_cast<QSlider*>(dlgItem(SettingsForm::IDC_VOLUME_RING))->value();
    m_preview.play(static_cast<QLineEdit*>(dlgItem(SettingsForm::IDC_RINGTONE))->text(), volume);
}

void SettingsDlg::OnAutoAnswerOptions()
{
    // A second click brings the open dialog forward instead of creating another one.
    if (m_aaOptionsDlg) {
        m_aaOptionsDlg->raise();
        m_aaOptionsDlg->activateWindow();
        return;
    }
    m_aaOptionsDlg = new AAOptionsDlg(this);
    m_aaOptionsDlg->show();
}

void SettingsDlg::OnFeatureCodes()
{
    if (m_featureCodesDlg) {
        m_featureCodesDlg->raise();
        m_featureCodesDlg->activateWindow();
        return;
    }
    // FeatureCodesDlg deletes itself when closed, so this pointer has to become null at that
    // moment for the test above to hold.
    m_featureCodesDlg = new FeatureCodesDlg(this);
    m_featureCodesDlg->show();
}

AAOptionsDlg* SettingsDlg::aaOptionsDlg() const
{
    return m_aaOptionsDlg;
}

FeatureCodesDlg* SettingsDlg::featureCodesDlg() const
{
    return m_featureCodesDlg;
}

// The reverse of fillControls, writing straight into the live appSettings. There is no way back
// afterwards, so it runs only from OnApply, once the user has chosen Save.
void SettingsDlg::readControls()
{
    using F = SettingsForm;
    AppSettings& s = appSettings;
    for (const SettingsForm::Box& b : SettingsForm::boxes()) {
        s.*b.member = static_cast<QCheckBox*>(dlgItem(b.id))->isChecked();
    }
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        const QString text = static_cast<QLineEdit*>(dlgItem(t.id))->text();
        // Each table entry says whether outer blanks are dropped. Where they are not, the text is
        // stored exactly as typed.
        s.*t.member = t.trimmed ? text.trimmed() : text;
    }
    for (const SettingsForm::Number& n : SettingsForm::numbers()) {
        // Text that is not a number does not stop the save: "40x" is stored as 40 and an empty
        // field as 0.
        s.*n.member = DecimalValue(static_cast<QLineEdit*>(dlgItem(n.id))->text());
    }
    for (const SettingsForm::Choice& c : SettingsForm::choices()) {
        // An index without a value, such as -1 for no selection, yields an empty string instead of
        // reading outside the list.
        s.*c.member = c.values.value(combo(c.id)->currentIndex());
    }
    // These two boxes go in as arguments, after the boxes, texts, numbers and choices of the
    // tables have already reached s.
    SettingsForm::deriveFlags(s,
                              static_cast<QCheckBox*>(dlgItem(F::IDC_DNS_SRV))->isChecked(),
                              static_cast<QCheckBox*>(dlgItem(F::IDC_ENABLE_STUN))->isChecked());
    s.DTMFMethod = combo(F::IDC_DTMF_METHOD)->currentIndex();
    s.volumeRing = static_cast<QSlider*>(dlgItem(F::IDC_VOLUME_RING))->value();
    s.recordingFormat = static_cast<QRadioButton*>(dlgItem(F::IDC_RECORDING_MP3))->isChecked() ? QStringLiteral("mp3")
                                                                                               : QStringLiteral("wav");
    s.audioInputDevice = combo(F::IDC_MICROPHONE)->currentData().toString();
    s.audioOutputDevice = combo(F::IDC_SPEAKER)->currentData().toString();
    s.audioRingDevice = combo(F::IDC_RING_DEVICE)->currentData().toString();
    // With the stack down the widgets are empty, and reading them would erase the stored codec
    // list.
    if (m_lists.filled) {
        bool stereo = false;
        s.audioCodecs = CodecLists::audioCodecs(m_codecs.enabled, m_lists.codecNames, &stereo);
        // Only informs the user; the codec list just stored and the echo canceller setting both
        // stay as chosen.
        if (stereo && s.EC) {
            UserMessage::Box box;
            box.text = QStringLiteral("Echo Canceler enabled. Stereo will be converted to Mono.");
            MessageBox::show(box, this);
        }
    }
    s.videoCaptureDevice = combo(F::IDC_CAMERA)->currentData().toString();
    s.videoCodec = combo(F::IDC_VIDEO_CODEC)->currentData().toString();
}

// The first half of saving. The flag drops a second click or Enter while OnApply is pending, and
// nothing here clears it again, since the dialog closes once the changes are applied.
void SettingsDlg::OnBnClickedOk()
{
    if (m_applying) {
        return;
    }
    m_applying = true;
    hide();
    if (m_hooks.stopSip) {
        m_hooks.stopSip();
    }
    // Queued so that this handler returns first and OnApply starts from the event loop, after the
    // stack was told to stop. Qt drops the call if the dialog is destroyed before it runs.
    QMetaObject::invokeMethod(this, &SettingsDlg::OnApply, Qt::QueuedConnection);
}

// The second half of saving. The controls are read first, so the file and all the hooks after it
// see the new settings. A failed save does not end the method, because the stack is stopped by now
// and has to be started again either way.
void SettingsDlg::OnApply()
{
    readControls();
    SetRunAtStartup(static_cast<QCheckBox*>(dlgItem(SettingsForm::IDC_RUN_AT_STARTUP))->isChecked());
    if (!appSettings.Save()) {
        // The changes hold for this run only: the user must know before relying on them.
        UserMessage::Box box;
        box.text = LookupTranslation(QStringLiteral("The settings could not be saved:")) + u' '
                   + QDir::toNativeSeparators(appSettings.iniFile);
        box.icon = UserMessage::Icon::Error;
        MessageBox::show(box, this);
    }
    if (appSettings.singleMode && m_hooks.showMainWindow) {
        m_hooks.showMainWindow();
    }
    // The windows are brought up to date before the stack starts, so they already follow the new
    // settings when calls can come in.
    if (m_hooks.updateConversationWindow) {
        m_hooks.updateConversationWindow();
    }
    if (m_hooks.rebuildKeypadButtons) {
        m_hooks.rebuildKeypadButtons();
    }
    if (m_hooks.startSip) {
        m_hooks.startSip();
    }
    if (m_hooks.trayIconUpdateTip) {
        m_hooks.trayIconUpdateTip();
    }
    // Comes after startSip, because an account can register only with a stack that has been
    // started.
    if (m_hooks.accountRegister) {
        m_hooks.accountRegister();
    }
    // The dialog has been hidden since Save was pressed. Closing it runs closeEvent and, through
    // WA_DeleteOnClose, deletes it, so nothing may be added that uses the dialog later.
    close();
}

// The controls were never copied to appSettings, so their changes vanish with the dialog. Feature
// codes confirmed with OK in their own dialog stay, as that dialog has already saved them.
void SettingsDlg::OnBnClickedCancel()
{
    close();
}

void SettingsDlg::closeEvent(QCloseEvent* event)
{
    // Only the dialog's own preview: a ringing call's tone plays on.
    m_preview.stop();
    event->accept();
}
