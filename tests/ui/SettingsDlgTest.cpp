/*
 * Drives the settings dialog the way a user would and checks what reaches the INI file. A test
 * writes keys to the file, reloads the settings, opens the dialog, works its controls and clicks
 * OK; it then compares the file, the loaded settings or the order in which the dialog called its
 * hooks. The codecs and devices come from a made-up table, so no SIP stack has to run, and tones
 * go to a device that only counts. Most of the mapping between keys and controls is checked by one
 * table of rows, built partly from the form's own lists, so a control added there is covered
 * without a new test.
 */
#include "config/SettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <ostream>

#include "ConfigFixture.h"
#include "config/AAOptionsDlg.h"
#include "config/FeatureCodesDlg.h"
#include "engine/SipEngine.h"
#include "engine/TonePlayer.h"
#include "platform/autostart/Autostart.h"
#include "support/NamedCase.h"

namespace {

using F = SettingsForm;

// A file that cannot be opened reads as empty; the test goes on.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's text, for readable differences.
std::string textOf(const QByteArray& bytes)
{
    // The bytes are taken as UTF-16, two to a unit, hence half the size. A byte order mark at the
    // start decides the order; without one it is the machine's.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2).toStdString();
}

// The file's text but for the one key that Save always writes: an unchosen recording format
// ("") is stored as "mp3", as the radio buttons show it.
std::string textApartFromFormat(const QByteArray& bytes)
{
    QString text = QString::fromStdString(textOf(bytes));
    // The carriage return in the pattern pins the end of the value, so only a line that is exactly
    // mp3 changes and a stored wav still counts as a difference. Both sides of a comparison go
    // through this, which makes a file with an empty format equal to the one saved from it.
    text.replace(QStringLiteral("recordingFormat=mp3\r"), QStringLiteral("recordingFormat=\r"));
    return text.toStdString();
}

// A part of the stack's codec table and codecs: two enabled, the rest not, one the table lacks.
SettingsDlg::StackLists runningStack()
{
    SettingsDlg::StackLists lists;
    // False would mean the lists say nothing about the stack, as with an engine that was never
    // started; the dialog then has to keep the stored values.
    lists.filled = true;
    // Pairs laid flat: the id that is stored, then the name that is shown. An odd number of
    // entries would shift every pair after it.
    lists.codecNames = {"opus/48000/2",
                        "Opus 24 kHz",
                        "PCMA/8000/1",
                        "G.711 A-law",
                        "PCMU/8000/1",
                        "G.711 u-law",
                        "G722/16000/1",
                        "G.722 16 kHz",
                        "L16/16000/2",
                        "LPCM 16 kHz Stereo",
                        "X-CODEC/8000/1",
                        "X-CODEC/8000/1~"};
    // Id and priority, where 0 is not enabled. The order differs from the table's above, so a test
    // can tell which of the two a list follows.
    lists.codecs = {{"PCMU/8000/1", 128},
                    {"PCMA/8000/1", 127},
                    {"L16/16000/2", 0},
                    {"Y-UNKNOWN/8000/1", 0},
                    {"G722/16000/1", 0},
                    {"X-CODEC/8000/1", 0},
                    {"opus/48000/2", 0}};
    lists.inputs = {"Mic A", "Mic B"};
    lists.outputs = {"Speaker A", "Speaker B"};
    lists.cameras = {"Cam 1"};
    lists.videoCodecs = {"H264/99", "VP8/100"};
    return lists;
}

// A sound device that plays nothing but keeps count.
class SilentDevice : public ToneDevice
{
public:
    int created = 0;
    int destroyed = 0;
    int createPlayer(const QString&, bool) override
    {
        // The id is the count before this player, so players get 0, 1, 2 and so on. A tone that
        // was started anew can be told from one still playing by its id.
        return created++;
    }
    bool watchEnd(int) override
    {
        return true;
    }
    bool callAudioActive() override
    {
        return false;
    }
    void selectPlayback(bool) override
    {
    }
    void connectPlayer(int, float) override
    {
    }
    void destroyPlayer(int) override
    {
        ++destroyed;
    }
};

class SettingsDlgTest : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // A file as the program writes it.
        appSettings.Save();
    }
    void TearDown() override
    {
        // Frees a dialog the test left open; after a save or cancel the pointer is already null
        // and the delete does nothing. It comes before the base class tears down and while this
        // object lives, as the dialog's hooks point to it.
        delete dlg.data();
        ConfigFixture::TearDown();
    }

    // Writes to the file only. The loaded settings do not change until reload(), so a test calls
    // that before open().
    void setKey(const char* key, const QString& value)
    {
        ini().writeString(QStringLiteral("Settings"), QString::fromLatin1(key), value);
    }
    QString key(const char* key)
    {
        return read(QStringLiteral("Settings"), QString::fromLatin1(key));
    }

    // Nothing here owns the dialog: OK and Cancel make it delete itself later, and TearDown frees
    // one left open. Opening a second one is for after the first has gone, since dlg is
    // overwritten.
    SettingsDlg* open(const SettingsDlg::StackLists& lists = runningStack(), TonePlayer* player = nullptr)
    {
        SettingsDlg::Hooks hooks;
        hooks.stopSip = [this] { calls += QStringLiteral("stop "); };
        hooks.startSip = [this] { calls += QStringLiteral("start "); };
        hooks.accountRegister = [this] { calls += QStringLiteral("register "); };
        hooks.showMainWindow = [this] { calls += QStringLiteral("main "); };
        dlg = new SettingsDlg(lists, player, nullptr, hooks);
        return dlg;
    }
    void save()
    {
        dlg->findChild<QPushButton*>(QString::number(F::IDOK))->click();
        // Apply runs from the event loop, after the stack stopped.
        QCoreApplication::sendPostedEvents();
        // With no event loop running, the plain call above leaves deferred deletes in the queue;
        // they are carried out only when asked for by type. After this the dialog is gone and dlg
        // is null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Controls have their number as object name. The result is null when no child has both that
    // number and the type asked for.
    template <typename T> T* item(int id)
    {
        return dlg->findChild<T*>(QString::number(id));
    }
    QStringList texts(int listId)
    {
        QStringList list;
        auto* widget = item<QListWidget>(listId);
        for (int i = 0; i < widget->count(); ++i) {
            list << widget->item(i)->text();
        }
        return list;
    }

    // Turns null by itself when the dialog is destroyed, which is how a test sees that it closed.
    QPointer<SettingsDlg> dlg;
    // The hooks in the order they ran, each followed by a space, so one comparison checks both
    // which ran and when.
    QString calls;
};

// INI value -> control -> (changed) -> Save -> INI value, one row per control.
struct RoundTrip
{
    // Also the name of the test, so it must be unique in the table and made of letters, digits and
    // underscores. The row keeps only the pointer, so the text must outlive it.
    const char* name;
    const char* key;
    QString stored; // written to the file before the dialog opens
    std::function<void(SettingsDlg&)> change; // may be empty
    // What the file must hold after the save, also when nothing was changed: an empty
    // recordingFormat comes back as "mp3".
    QString saved;
};

VELMARODIN_NAMED_CASE_PRINTER(RoundTrip);

// Like item(), but for the rows: they are built before there is a fixture, so their changes are
// handed the dialog.
template <typename T> T* find(SettingsDlg& d, int id)
{
    return d.findChild<T*>(QString::number(id));
}

// Sends the text key by key, as setText() would go round a validator. An empty text just clears
// the field. The returned function holds copies, as it runs long after this call.
std::function<void(SettingsDlg&)> typeInto(int id, const QString& text)
{
    return [id, text](SettingsDlg& d) {
        auto* edit = find<QLineEdit>(d, id);
        edit->clear();
        QTest::keyClicks(edit, text);
    };
}

std::function<void(SettingsDlg&)> pick(int id, int index)
{
    return [id, index](SettingsDlg& d) { find<QComboBox>(d, id)->setCurrentIndex(index); };
}

// Looks for the common base class, so it serves check boxes and radio buttons alike.
std::function<void(SettingsDlg&)> click(int id)
{
    return [id](SettingsDlg& d) { find<QAbstractButton>(d, id)->click(); };
}

std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> rows;
    // Every box both ways: shown from the file, toggled, written back.
    for (const SettingsForm::Box& b : SettingsForm::boxes()) {
        // What these two save also hangs on a server field: with "1" stored, emptying the field
        // saves "0" without a click on the box. A plain toggle row would not cover that.
        if (b.id == F::IDC_DNS_SRV || b.id == F::IDC_ENABLE_STUN) {
            continue; // derived, below
        }
        // The box must start ticked for the click to untick it. Had it not shown the stored "1",
        // the click would tick it, "1" would be saved and the row would fail.
        rows.push_back({b.key, b.key, "1", click(b.id), "0"});
    }
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        // A trimmed field gets spaces on both sides, which must be gone from the file; the others
        // are typed without any. Either way "new value" is expected.
        rows.push_back(
            {t.key, t.key, "old value", typeInto(t.id, t.trimmed ? "  new value " : "new value"), "new value"});
    }
    for (const SettingsForm::Number& n : SettingsForm::numbers()) {
        // The space in front is skipped and reading stops at the first letter, so " 42abc" is
        // saved as 42.
        rows.push_back({n.key, n.key, "7", typeInto(n.id, " 42abc"), "42"});
    }
    // Every item of every list, chosen over another stored value.
    static std::vector<std::string> names; // the rows keep pointers to these
    // All names are made before the first pointer to one is taken: a vector that grows moves its
    // strings and would leave earlier rows pointing at freed memory. For the same reason a second
    // call must not add to it.
    if (names.empty()) {
        for (const SettingsForm::Choice& c : SettingsForm::choices()) {
            for (int i = 0; i < c.values.size(); ++i) {
                // The key alone would repeat for every item of a list, and test names must differ;
                // the item's number makes them so.
                names.push_back(std::string(c.key) + "Item" + std::to_string(i));
            }
        }
    }
    // Walks through the names in step with the loops below. They must visit choices and values in
    // the same order as the loops that made the names.
    std::size_t n = 0;
    for (const SettingsForm::Choice& c : SettingsForm::choices()) {
        for (int i = 0; i < c.values.size(); ++i) {
            // The next value, wrapping at the end: of three values, picking item 2 starts from
            // value 0. In a list of two or more the stored value differs from the picked one, so a
            // save that wrote nothing would fail.
            const QString other = c.values[(i + 1) % c.values.size()];
            rows.push_back({names[n++].c_str(), c.key, other, pick(c.id, i), c.values[i]});
        }
    }
    for (int i = 0; i < 4; ++i) {
        static const char* dtmf[] = {"DtmfAuto", "DtmfInBand", "DtmfRfc2833", "DtmfSipInfo"};
        // This key holds the list position itself. The stored one is again the next: for i = 3 the
        // file starts with 0 and must end with 3.
        rows.push_back(
            {dtmf[i], "DTMFMethod", QString::number((i + 1) % 4), pick(F::IDC_DTMF_METHOD, i), QString::number(i)});
    }
    // The letter is not dropped, which would give 1. Reading stops at it before any digit, and
    // that counts as 0.
    rows.push_back({"NumberWithoutDigitsIsZero", "sourcePort", "5060", typeInto(F::IDC_SOURCE_PORT, "x1"), "0"});
    rows.push_back({"DnsSrvTickedWithServers", "dnsSrv", "0", typeInto(F::IDC_DNS_SRV_NS, "10.0.0.1"), "0"});
    rows.push_back({"DnsSrvTickingFillsServers", "dnsSrv", "0", click(F::IDC_DNS_SRV), "1"});
    rows.push_back({"DnsSrvWithEmptiedServers", "dnsSrv", "1", typeInto(F::IDC_DNS_SRV_NS, "  "), "0"});
    rows.push_back({"StunTickingFillsServer", "enableSTUN", "0", click(F::IDC_ENABLE_STUN), "1"});
    rows.push_back({"StunWithEmptiedServer", "enableSTUN", "1", typeInto(F::IDC_STUN, ""), "0"});
    rows.push_back({"AutoAnswerHeader", "autoAnswer", "button", pick(F::IDC_AUTO_ANSWER, 2), "header"});
    // The match is case sensitive: the unknown "BUTTON" is not taken for "button", and a save
    // without a change replaces it with the empty value.
    rows.push_back({"AutoAnswerUnknownShowsNo", "autoAnswer", "BUTTON", {}, ""});
    rows.push_back({"ForwardingAll", "forwarding", "", pick(F::IDC_FORWARDING, 2), "all"});
    rows.push_back({"DenyRemoteDomain", "denyIncoming", "button", pick(F::IDC_DENY_INCOMING, 5), "remotedomain"});
    rows.push_back({"DenyUserDomainKept", "denyIncoming", "userdomain", {}, "userdomain"});
    rows.push_back({"DefaultActionVideo", "defaultAction", "", pick(F::IDC_DEFAULT_ACTION, 2), "video"});
    rows.push_back({"RecordingEmptyShowsMp3", "recordingFormat", "", {}, "mp3"});
    rows.push_back({"RecordingWavKept", "recordingFormat", "wav", {}, "wav"});
    rows.push_back({"RecordingWavChosen", "recordingFormat", "mp3", click(F::IDC_RECORDING_WAV), "wav"});
    rows.push_back({"RingVolume",
                    "volumeRing",
                    "40",
                    [](SettingsDlg& d) { find<QSlider>(d, F::IDC_VOLUME_RING)->setValue(65); },
                    "65"});
    // Item 0 of a device list is the default, stored as empty, so "Mic A" is 1 and "Mic B" is 2.
    // The name is put in the file with quotes and read back without.
    rows.push_back({"MicrophoneChosen", "audioInputDevice", "\"Mic A\"", pick(F::IDC_MICROPHONE, 2), "Mic B"});
    rows.push_back({"SpeakerDefault", "audioOutputDevice", "\"Speaker B\"", pick(F::IDC_SPEAKER, 0), ""});
    rows.push_back({"RingDeviceKept", "audioRingDevice", "\"Speaker A\"", {}, "Speaker A"});
    rows.push_back({"CameraNotPresentKept", "videoCaptureDevice", "\"USB Cam\"", {}, "USB Cam"});
    rows.push_back({"VideoCodecChosen", "videoCodec", "", pick(F::IDC_VIDEO_CODEC, 2), "VP8/100"});
    rows.push_back({"CodecsReordered",
                    "audioCodecs",
                    "PCMU/8000/1 PCMA/8000/1",
                    [](SettingsDlg& d) {
                        // Selects PCMA in the second row; a step of -1 moves it up past PCMU.
                        find<QListWidget>(d, F::IDC_CODECS_ENABLED)->setCurrentRow(1);
                        d.OnDeltaposCodecOrder(-1);
                    },
                    "PCMA/8000/1 PCMU/8000/1"});
    return rows;
}

class SettingsRoundTrip : public SettingsDlgTest, public ::testing::WithParamInterface<RoundTrip>
{
};

TEST_P(SettingsRoundTrip, ShowsTheStoredValueAndWritesTheControlBack)
{
    const RoundTrip& c = GetParam();
    setKey(c.key, c.stored);
    reload();
    open();
    // A row without a change still saves, which checks that an untouched control keeps or
    // normalises its value.
    if (c.change) {
        c.change(*dlg);
    }
    save();
    // Guards the helper as well: a dialog that is still there has not finished its save.
    EXPECT_TRUE(dlg.isNull());
    reload();
    EXPECT_EQ(key(c.key).toStdString(), c.saved.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsRoundTrip, ::testing::ValuesIn(roundTrips()), [](const auto& info) {
    return std::string(info.param.name);
});

TEST_F(SettingsDlgTest, BoxesAndFieldsShowTheLoadedValues)
{
    for (const SettingsForm::Box& b : SettingsForm::boxes()) {
        // Ticks by odd and even id, so the boxes do not all look alike and one tied to the wrong
        // key can show up.
        setKey(b.key, (b.id % 2) ? "1" : "0");
    }
    setKey("dnsSrvNs", "10.1.1.1");
    setKey("STUN", "stun.example.org");
    reload();
    open();
    for (const SettingsForm::Box& b : SettingsForm::boxes()) {
        EXPECT_EQ(item<QCheckBox>(b.id)->isChecked(), (b.id % 2) != 0) << b.key;
    }
    EXPECT_EQ(item<QLineEdit>(F::IDC_DNS_SRV_NS)->text(), QStringLiteral("10.1.1.1"));
}

TEST_F(SettingsDlgTest, UnchangedSaveLeavesTheFileAsItWasAndRestartsTheStack)
{
    setKey("audioCodecs", "PCMU/8000/1 PCMA/8000/1");
    setKey("audioInputDevice", "\"Mic B\"");
    setKey("videoCaptureDevice", "\"Gone Cam\"");
    reload();
    // Writes the keys set by hand once more in the program's own form. Without it the comparison
    // would also see differences in notation that have nothing to do with the dialog.
    appSettings.Save();
    const QByteArray before = fileBytes(appSettings.iniFile);
    open();
    save();
    EXPECT_EQ(textApartFromFormat(fileBytes(appSettings.iniFile)), textApartFromFormat(before));
    // The stack must be down before the settings change and come up with the new ones; registering
    // needs it running, so it is last.
    EXPECT_EQ(calls, QStringLiteral("stop main start register ")); // single call mode is on by default
}

TEST_F(SettingsDlgTest, StackDownKeepsEveryStoredListValue)
{
    setKey("audioCodecs", "G722/16000/1 PCMA/8000/1");
    setKey("audioInputDevice", "\"Mic B\"");
    setKey("audioOutputDevice", "\"Speaker B\"");
    setKey("audioRingDevice", "\"Speaker A\"");
    setKey("videoCaptureDevice", "\"Cam 1\"");
    setKey("videoCodec", "VP8/100");
    reload();
    appSettings.Save();
    const QByteArray before = fileBytes(appSettings.iniFile);
    SipEngine engine(appSettings); // never started
    const SettingsDlg::StackLists lists = SettingsDlg::StackLists::fromEngine(engine);
    EXPECT_FALSE(lists.filled);
    open(lists);
    // The list is empty and disabled because nothing is known, not because the user removed the
    // codecs. The save must not take it for a choice, or the stored codecs would be lost.
    EXPECT_EQ(texts(F::IDC_CODECS_ENABLED), QStringList());
    EXPECT_FALSE(item<QListWidget>(F::IDC_CODECS_ENABLED)->isEnabled());
    // With no device list to compare with, the stored name is shown plainly, without the "(not
    // present)" mark.
    EXPECT_EQ(item<QComboBox>(F::IDC_MICROPHONE)->currentText(), QStringLiteral("Mic B"));
    save();
    EXPECT_EQ(textApartFromFormat(fileBytes(appSettings.iniFile)), textApartFromFormat(before));
}

TEST_F(SettingsDlgTest, AbsentDeviceStaysChosenAsNotPresent)
{
    setKey("audioInputDevice", "\"USB Headset\"");
    reload();
    open();
    auto* mic = item<QComboBox>(F::IDC_MICROPHONE);
    EXPECT_EQ(mic->currentText(), QStringLiteral("USB Headset (not present)"));
    // The default, the two inputs of the stack and the absent headset as an item of its own.
    EXPECT_EQ(mic->count(), 4);
    save();
    // The mark is for display only; storing it would make the name match no device when it is
    // plugged in again.
    EXPECT_EQ(appSettings.audioInputDevice, QStringLiteral("USB Headset"));
}

TEST_F(SettingsDlgTest, CodecListsFollowPriorityAndTableOrder)
{
    setKey("audioCodecs", "PCMU/8000/1 PCMA/8000/1");
    reload();
    open();
    // The order stored in the setting: PCMU comes first although the name table has PCMA before
    // it.
    EXPECT_EQ(texts(F::IDC_CODECS_ENABLED), (QStringList{"G.711 u-law", "G.711 A-law"}));
    // Table order, and the codec the table lacks in neither list.
    EXPECT_EQ(texts(F::IDC_CODECS_AVAILABLE),
              (QStringList{"Opus 24 kHz", "G.722 16 kHz", "LPCM 16 kHz Stereo", "X-CODEC/8000/1~"}));
}

TEST_F(SettingsDlgTest, EmptyCodecSettingShowsOnlyTheG711CodecsEnabled)
{
    setKey("audioCodecs", "");
    reload();
    // Makes the setting empty whatever the reload made of an empty key.
    appSettings.audioCodecs.clear();
    SettingsDlg::StackLists lists = runningStack();
    // Here the stack has all four enabled, and G722 even has the highest priority. Still only the
    // two G.711 codecs may be shown as enabled, PCMU (128) before PCMA (127).
    lists.codecs = {{"G722/16000/1", 130}, {"PCMU/8000/1", 128}, {"PCMA/8000/1", 127}, {"opus/48000/2", 120}};
    open(lists);
    EXPECT_EQ(texts(F::IDC_CODECS_ENABLED), (QStringList{"G.711 u-law", "G.711 A-law"}));
    EXPECT_EQ(texts(F::IDC_CODECS_AVAILABLE), (QStringList{"Opus 24 kHz", "G.722 16 kHz"}));
}

TEST_F(SettingsDlgTest, MovingEveryCodecOutStoresAnEmptyList)
{
    open();
    auto* enabled = item<QListWidget>(F::IDC_CODECS_ENABLED);
    enabled->setCurrentRow(0);
    QTest::keyClick(enabled, Qt::Key_Delete);
    EXPECT_EQ(enabled->currentRow(), 0); // the next item took its place
    // No row is selected again: this works only because the selection moved to the next item.
    QTest::keyClick(enabled, Qt::Key_Delete);
    EXPECT_EQ(enabled->count(), 0);
    // The first four are those available from the start. Codecs moved out are added behind them in
    // the order they left.
    EXPECT_EQ(texts(F::IDC_CODECS_AVAILABLE).mid(4), (QStringList{"G.711 u-law", "G.711 A-law"}));
    save();
    EXPECT_EQ(appSettings.audioCodecs, QString());
}

TEST_F(SettingsDlgTest, EnablingStereoWithEchoCancellerWarnsOnceAndStoresIds)
{
    setKey("EC", "1");
    reload();
    open();
    auto* available = item<QListWidget>(F::IDC_CODECS_AVAILABLE);
    available->setCurrentRow(2); // LPCM 16 kHz Stereo
    QTest::keyClick(available, Qt::Key_Space);
    // With LPCM gone three rows are left, so the last is now row 2. Counting from the end avoids
    // relying on that shift.
    available->setCurrentRow(available->count() - 1); // the "~" codec
    dlg->OnDeltaposCodecEnable(-1);
    available->setCurrentRow(0); // Opus: not counted as stereo
    dlg->OnDeltaposCodecEnable(-1);
    // One answer queued, a second box would wait for a click.
    MessageBox::setNextAnswers(QList<MessageBox::Answer>{MessageBox::Answer::Ok});
    save();
    // Ids are stored, not shown names, and in the order they were enabled, after the two that
    // already were. The "~" belongs to the name and must not reach the file.
    EXPECT_EQ(appSettings.audioCodecs,
              QStringLiteral("PCMU/8000/1 PCMA/8000/1 L16/16000/2 X-CODEC/8000/1 opus/48000/2"));
    // Starts as true so that the false below has to come from the function.
    bool stereo = true;
    CodecLists::audioCodecs({"Opus 24 kHz"}, runningStack().codecNames, &stereo);
    EXPECT_FALSE(stereo);
}

// Settings that cannot be written are told when the dialog saves them: they hold for this run
// only, and the user must know before relying on them.
TEST_F(SettingsDlgTest, SaveThatCannotBeWrittenIsTold)
{
    open();
    // A folder in the file's place: not even root can write the file.
    ASSERT_TRUE(QFile::remove(appSettings.iniFile));
    ASSERT_TRUE(QDir().mkdir(appSettings.iniFile));
    // The count runs on across tests, so only its growth by one means something here.
    const int shown = MessageBox::shownCount();
    MessageBox::setNextAnswers(QList<MessageBox::Answer>{MessageBox::Answer::Ok});
    save();
    // Removed before the checks, so that nothing later meets a folder where the file belongs.
    QDir().rmdir(appSettings.iniFile);
    EXPECT_EQ(MessageBox::shownCount(), shown + 1);
    const QString text = MessageBox::lastBox().text;
    // Only the start and the path at the end are compared. What stands between them may depend on
    // the system.
    EXPECT_TRUE(text.startsWith(QStringLiteral("The settings could not be saved:"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QDir::toNativeSeparators(appSettings.iniFile))) << text.toStdString();
}

TEST_F(SettingsDlgTest, SpaceWithoutSelectionIsTheListsOwn)
{
    open();
    auto* available = item<QListWidget>(F::IDC_CODECS_AVAILABLE);
    available->setCurrentRow(-1);
    QTest::keyClick(available, Qt::Key_Space);
    // With no row selected there is nothing to move: the two codecs enabled at the start are still
    // the only ones.
    EXPECT_EQ(texts(F::IDC_CODECS_ENABLED).size(), 2);
}

struct RingToneCase
{
    const char* name;
    const char* file; // below the sound folder's parent
    // True when the field is to show the file name alone, which holds only for a file directly in
    // the sound folder.
    bool bare;
};

VELMARODIN_NAMED_CASE_PRINTER(RingToneCase);

class RingTonePicker : public SettingsDlgTest, public ::testing::WithParamInterface<RingToneCase>
{
};

TEST_P(RingTonePicker, StoresABareNameOnlyForTheSoundFolder)
{
    const QString base = root.filePath(QStringLiteral("share"));
    appSettings.resourceDir = base + QStringLiteral("/sounds");
    open();
    const QString path = base + u'/' + QString::fromUtf8(GetParam().file);
    dlg->OnRingToneChosen(path);
    const QString shown = item<QLineEdit>(F::IDC_RINGTONE)->text();
    // "sounds/bell.wav" becomes "bell.wav". "sounds/more/bell.wav" keeps its path, as the bare
    // name would lose the subfolder, and so does "sounds2/bell.wav", which a mere comparison of
    // the path's beginning would take for the sound folder.
    EXPECT_EQ(shown, GetParam().bare ? QFileInfo(path).fileName() : path);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         RingTonePicker,
                         ::testing::Values(RingToneCase{"InSoundFolder", "sounds/bell.wav", true},
                                           RingToneCase{"InSubfolder", "sounds/more/bell.wav", false},
                                           RingToneCase{"Elsewhere", "music/bell.wav", false},
                                           RingToneCase{"SimilarFolderName", "sounds2/bell.wav", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDlgTest, CancelStopsOnlyItsOwnPreview)
{
    // Declared before the player, so it is destroyed after it.
    SilentDevice device;
    TonePlayer player(appSettings);
    player.setDevice(&device);

    open(runningStack(), &player);
    item<QSlider>(F::IDC_VOLUME_RING)->setValue(30);
    // Letting go of the slider starts the preview; one player is created for it.
    dlg->OnRingVolumeReleased();
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(device.created, 1);
    item<QPushButton>(F::IDCANCEL)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(appSettings.volumeRing, 100); // only Save stores the slider

    // A call rings: no preview over it, and Cancel leaves it ringing.
    player.PlayTone(SoundRingtone);
    ASSERT_TRUE(player.playing());
    // A preview played over the ringing would need a new player and so bring another id. The same
    // id after each step shows that the ring tone was left alone.
    const int ringing = player.playerId();
    open(runningStack(), &player);
    dlg->OnRingVolumeReleased();
    EXPECT_EQ(player.playerId(), ringing);
    item<QPushButton>(F::IDCANCEL)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.playerId(), ringing);
    player.StopTone();
    player.setDevice(nullptr);
}

TEST_F(SettingsDlgTest, RunAtStartupTouchesOnlyThisCopysEntry)
{
    open();
    EXPECT_FALSE(item<QCheckBox>(F::IDC_RUN_AT_STARTUP)->isChecked());
    item<QCheckBox>(F::IDC_RUN_AT_STARTUP)->setChecked(true);
    save();
    EXPECT_TRUE(RunAtStartupStartsThisCopy());

    // The first dialog went with its save, so this one reads the entry afresh.
    open();
    EXPECT_TRUE(item<QCheckBox>(F::IDC_RUN_AT_STARTUP)->isChecked());
    item<QCheckBox>(F::IDC_RUN_AT_STARTUP)->setChecked(false);
    save();
    EXPECT_FALSE(IsRunAtStartup());

    // Another copy's entry: shown unticked, and left alone by a save.
    QFile other(AutostartEntryPath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // An entry that exists but starts another program. The box must follow whether this copy is
    // started, not whether there is an entry at all.
    other.write("[Desktop Entry]\nExec=\"/opt/other/velmarodin\" /minimized\n");
    other.close();
    open();
    EXPECT_FALSE(item<QCheckBox>(F::IDC_RUN_AT_STARTUP)->isChecked());
    save();
    EXPECT_TRUE(IsRunAtStartup());
}

TEST_F(SettingsDlgTest, EveryTextFieldHoldsOnlyWhatTheNextLoadReadsBack)
{
    open();
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        // Longer than a field takes: setText() cuts the text to the field's maximum length. What
        // is left is read back below, so the test needs no lengths of its own.
        item<QLineEdit>(t.id)->setText(QString(400, QChar(u'a')));
    }
    QMap<QString, QString> typed;
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        typed[t.key] = item<QLineEdit>(t.id)->text();
    }
    save();
    reload();
    for (const SettingsForm::Text& t : SettingsForm::texts()) {
        // Compares through the pointer to the setting's member. A field that let in more than the
        // loader reads would come back shorter.
        EXPECT_EQ(appSettings.*t.member, typed[t.key]) << t.key;
    }
}

TEST_F(SettingsDlgTest, SingleCallModeOnShowsTheMainWindow)
{
    setKey("singleMode", "0");
    reload();
    open();
    item<QCheckBox>(F::IDC_SINGLE_MODE)->setChecked(true);
    save();
    // The mode was off when loaded, so the main window is shown because of the tick just saved.
    EXPECT_EQ(calls, QStringLiteral("stop main start register "));
}

TEST_F(SettingsDlgTest, ChildDialogsOpenOnceAndSaveThemselves)
{
    open();
    dlg->OnFeatureCodes();
    FeatureCodesDlg* codes = dlg->featureCodesDlg();
    ASSERT_NE(codes, nullptr);
    dlg->OnFeatureCodes();
    EXPECT_EQ(dlg->featureCodesDlg(), codes);
    EXPECT_EQ(dlg->findChildren<FeatureCodesDlg*>().size(), 1);
    dlg->OnAutoAnswerOptions();
    dlg->OnAutoAnswerOptions();
    // Counted among the children, so a second dialog would be found. Being children, they are
    // freed with the settings dialog in TearDown.
    EXPECT_EQ(dlg->findChildren<AAOptionsDlg*>().size(), 1);
}

} // namespace
