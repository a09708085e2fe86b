#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/SipEngine.h"
#include "engine/WavFile.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "pages/Dialer.h"
#include "pages/MainPages.h"
#include "phonebook/CallRecord.h"
#include "phonebook/Calls.h"
#include "phonebook/Contacts.h"
#include "phonebook/DialedHistory.h"
#include "sip/PrivateSoundServer.h"
#include "sip/SipPeers.h"
#include "sip/WindowSettings.h"
#include "support/NamedCase.h"
#include "windows/CmainDlg.h"
#include "windows/KeyboardShortcuts.h"
#include "windows/MessagesDlg.h"
#include "windows/controls/CLevelsSliderCtrl.h"

namespace {

// The real main window with its pages, calling peers by their addresses through its local account.
class KeypadDial : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr);
        // A private sound server whose one sink plays a steady tone; the sink's monitor is the
        // default source, so that the microphone hears the tone.
        if (withSoundServer) {
            ASSERT_TRUE(soundServer.start(QStringLiteral("load-module module-null-sink sink_name=line\n"
                                                         "load-module module-sine sink=line frequency=%1\n"
                                                         "set-default-sink line\n"
                                                         "set-default-source line.monitor\n")
                                              .arg(MicHz)))
                << "the sound server did not start";
        }
        loadLocalAccount(dir);
        appSettings.volumeInput = 100;
        appSettings.volumeOutput = 100;
        appSettings.singleMode = false;
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        dlg = new CmainDlg();
        dlg->engine().setBindAddress(SipPeers::freeLoopbackAddress());
        dlg->engine().setDataDir(stackDir.path());
        // Without a sound server the microphone plays a steady tone from a file.
        if (!withSoundServer) {
            // The microphone plays a steady tone, so the call's audio runs as with a sound card.
            std::vector<qint16> tone(8000 * 2);
            for (size_t i = 0; i < tone.size(); ++i) {
                tone[i] = qint16(8000 * std::sin(2 * std::numbers::pi * 1800.0 * double(i) / 8000));
            }
            const QString mic = stackDir.filePath(QStringLiteral("mic.wav"));
            ASSERT_TRUE(WriteWavFile(mic, tone, 8000, 1));
            dlg->engine().setUseFiles(mic, QString());
        }
        pages = std::make_unique<MainPages>(*dlg, contacts, appSettings.ini());
        CmainDlg::PageHooks hooks;
        pages->addKeypadHooks(hooks);
        dlg->setPageHooks(std::move(hooks));
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
    }
    void TearDown() override
    {
        pages.reset();
        delete dlg;
        appSettings = saved;
        appCommandLine.clear();
        soundServer.stop();
    }

    // Peer 1003 (sipp) answers and hangs up after 300 ms.
    static bool startAnsweringPeer(SipPeers::Sipp& peer)
    {
        return peer.start(
            QStringLiteral("uas_answer_bye.xml"), QString(), {"-s", "1003", "-d", "300", "-key", "hdr1", "X-Dummy: 1"});
    }
    QLineEdit* numberBox() const
    {
        return pages->dialer()->findChild<QComboBox*>(QString::number(Dialer::IDC_NUMBER))->lineEdit();
    }
    // Types the text into the number box and presses Enter.
    void dial(const QString& text)
    {
        QLineEdit* box = numberBox();
        box->setFocus();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    QAbstractButton* keypadButton(int id) const
    {
        return pages->dialer()->findChild<QAbstractButton*>(QString::number(id));
    }
    // The conversation window's current tab once its call is connected; null when it is not.
    ConversationTab* connectedTab()
    {
        ConversationTab* tab = nullptr;
        const bool up = SipPeers::waitUntil([&] {
            tab = dlg->messagesDlg()->GetTab();
            CallInfo info;
            SipStack* stack = dlg->engine().stack();
            return tab != nullptr && tab->callId != -1 && stack != nullptr
                   && stack->callInfo(tab->callId, info) == Status::Success && info.state == CallState::Confirmed
                   && info.mediaStatus == MediaStatus::Active;
        });
        return up ? tab : nullptr;
    }

    static constexpr int MicHz = 1800;
    bool withSoundServer = false;
    PrivateSoundServer soundServer;
    AppSettings saved{appSettings};
    QTemporaryDir dir;
    QTemporaryDir stackDir;
    Contacts contacts;
    CmainDlg* dlg = nullptr;
    std::unique_ptr<MainPages> pages;
};

TEST_F(KeypadDial, EnterInTheNumberBoxCallsThePeer)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(startAnsweringPeer(peer)) << peer.log().toStdString();
    Dialer* dialer = pages->dialer();
    QLineEdit* box = numberBox();
    const QString number = QStringLiteral("sip:1003@%1").arg(peer.address());
    dial(number);
    EXPECT_TRUE(peer.finish(10000)) << peer.log().toStdString();
    EXPECT_EQ(dialer->dialedHistory().entries(), QStringList{number});
    EXPECT_TRUE(box->text().isEmpty());
}

// With the media keys on and no ringing window, play is the keypad's Call button while it can be
// pressed; with the keys off it does nothing.
TEST_F(KeypadDial, PlayMediaKeyCallsTheNumberInTheBox)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(startAnsweringPeer(peer)) << peer.log().toStdString();
    Dialer* dialer = pages->dialer();
    QLineEdit* box = numberBox();
    const QString number = QStringLiteral("sip:1003@%1").arg(peer.address());
    dlg->show();
    dlg->SelectTab(0);
    box->setFocus();
    QTest::keyClicks(box, number);
    appSettings.enableMediaButtons = false;
    dlg->onMediaCommand(KeyboardShortcuts::MediaPlay);
    EXPECT_EQ(box->text(), number);
    appSettings.enableMediaButtons = true;
    dlg->onMediaCommand(KeyboardShortcuts::MediaPlay);
    EXPECT_TRUE(peer.finish(10000)) << peer.log().toStdString();
    EXPECT_EQ(dialer->dialedHistory().entries(), QStringList{number});
}

// Digits after a comma go out as DTMF once the call is connected, group by group, each comma a pause.
TEST_F(KeypadDial, PostDialDigitsFollowTheAnswerAsDtmf)
{
    appSettings.DTMFMethod = 2; // RFC 2833 events, which the peer reports one by one
    SipPeers::Baresip peer;
    ASSERT_TRUE(peer.start(SipPeers::Baresip::Options())) << peer.log().toStdString();
    dial(peer.uri() + QStringLiteral(",,12,3"));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ConversationTab* tab = connectedTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->postDial, QStringLiteral(",,12,3"));
    // The number itself went out without them.
    EXPECT_EQ(tab->number, QStringLiteral("peer@") + peer.address());
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_DTMF_START"), QStringLiteral("\"param\":\"3\""), 8000))
        << peer.events().join(u'\n').toStdString();
    QStringList digits;
    for (const QString& event : peer.events()) {
        if (event.contains(QLatin1String("CALL_DTMF_START"))) {
            static const QRegularExpression param(QStringLiteral("\"param\":\"([^\"]*)\""));
            digits.append(param.match(event).captured(1));
        }
    }
    EXPECT_EQ(digits, (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(dlg->engine().callRecord(tab->callId)->postDialDigits.isEmpty());
    // Redial dials them again: they are part of the last number.
    EXPECT_EQ(appSettings.lastCallNumber, QStringLiteral("peer@") + peer.address() + QStringLiteral(",,12,3"));
}

// The keypad mirrors the conversation's current call: its record toggle, hold, transfer and
// conference buttons follow a real call from start to end.
TEST_F(KeypadDial, RecordToggleAndCallButtonsFollowTheCall)
{
    appSettings.recordingButton = true;
    appSettings.buttonCONF = true;
    appSettings.recordingPath = dir.filePath(QStringLiteral("recordings"));
    pages->dialer()->RebuildBottomButtons(false);
    QAbstractButton* rec = keypadButton(Dialer::IDC_REC);
    QAbstractButton* conf = keypadButton(Dialer::IDC_CONF);
    QAbstractButton* hold = keypadButton(Dialer::IDC_HOLD);
    QAbstractButton* transfer = keypadButton(Dialer::IDC_TRANSFER);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(conf, nullptr);
    EXPECT_FALSE(rec->isEnabled());
    EXPECT_FALSE(conf->isEnabled());

    SipPeers::Baresip peer;
    ASSERT_TRUE(peer.start(SipPeers::Baresip::Options())) << peer.log().toStdString();
    dial(peer.uri());
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ConversationTab* tab = connectedTab();
    ASSERT_NE(tab, nullptr);
    const int callId = tab->callId;
    ASSERT_TRUE(SipPeers::waitUntil([&] { return rec->isEnabled() && hold->isEnabled(); }));
    EXPECT_TRUE(conf->isEnabled());
    EXPECT_TRUE(transfer->isEnabled());
    EXPECT_FALSE(rec->isChecked());
    EXPECT_FALSE(hold->isChecked());

    // REC starts the call's recording and shows it; a second press stops it.
    rec->click();
    EXPECT_NE(dlg->engine().callRecord(callId)->recorderId, -1);
    EXPECT_TRUE(rec->isChecked());
    rec->click();
    EXPECT_EQ(dlg->engine().callRecord(callId)->recorderId, -1);
    EXPECT_FALSE(rec->isChecked());
    rec->click();
    EXPECT_TRUE(rec->isChecked());

    // Held from the conversation window: the keypad's Hold is ticked.
    dlg->messagesDlg()->OnBnClickedHold();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return hold->isChecked(); }));
    EXPECT_TRUE(hold->isEnabled());
    dlg->messagesDlg()->OnBnClickedHold();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !hold->isChecked(); }));

    // The peer hangs up: nothing to record, hold or transfer any more.
    ASSERT_TRUE(peer.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return tab->callId == -1; }));
    EXPECT_FALSE(rec->isEnabled());
    EXPECT_FALSE(rec->isChecked());
    EXPECT_FALSE(hold->isEnabled());
    EXPECT_FALSE(transfer->isEnabled());
    EXPECT_FALSE(conf->isEnabled());
}

// In single call mode the keypad takes the call's place: its box shows the peer, End replaces Call,
// and the end of the call brings Call back.
TEST_F(KeypadDial, SingleModeBoxShowsThePeerOfTheCall)
{
    appSettings.singleMode = true;
    SipPeers::Baresip peer;
    ASSERT_TRUE(peer.start(SipPeers::Baresip::Options())) << peer.log().toStdString();
    dial(peer.uri());
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_NE(connectedTab(), nullptr);
    EXPECT_TRUE(SipPeers::waitUntil([&] { return numberBox()->text() == QLatin1String("peer"); }))
        << numberBox()->text().toStdString();
    QAbstractButton* end = keypadButton(Dialer::IDC_END);
    QAbstractButton* call = keypadButton(Dialer::IDC_CALL);
    EXPECT_FALSE(end->isHidden());
    EXPECT_TRUE(call->isHidden());
    // Holdable once the window has taken the confirmed call's report; the keypad's Hold holds it.
    QAbstractButton* hold = keypadButton(Dialer::IDC_HOLD);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return hold->isEnabled(); }));
    hold->click();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return hold->isChecked(); }));
    EXPECT_EQ(dlg->messagesDlg()->GetTab()->lastMediaStatus, int(MediaStatus::LocalHold));

    ASSERT_TRUE(peer.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return end->isHidden(); }));
    EXPECT_FALSE(call->isHidden());
    EXPECT_FALSE(keypadButton(Dialer::IDC_HOLD)->isEnabled());
}

// The history takes a placed call once: the row made when it is placed is the row that ends.
TEST_F(KeypadDial, PlacedCallLeavesOneHistoryRowThatEnds)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(startAnsweringPeer(peer)) << peer.log().toStdString();
    dial(QStringLiteral("sip:1003@%1").arg(peer.address()));
    EXPECT_TRUE(peer.finish(10000)) << peer.log().toStdString();
    const Calls& history = dlg->callHistory();
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] { return history.rowCount() > 0 && history.rowRecord(0).info == QLatin1String("Call Ended"); }));
    EXPECT_EQ(history.rowCount(), 1);
    EXPECT_FALSE(history.rowRecord(0).callId.isEmpty());
    EXPECT_EQ(history.rowRecord(0).type, 0);
}

// An earlier, longer number that begins with what is typed: the box offers it and keeps what was
// typed, and Enter dials what the box shows, the typed number or the one the user picked.
struct Completion
{
    const char* name;
    bool pick; // Down in the list of offered numbers, before Enter
    bool dialsLonger;
};

VELMARODIN_NAMED_CASE_PRINTER(Completion);

class KeypadCompletion : public KeypadDial, public ::testing::WithParamInterface<Completion>
{
};

TEST_P(KeypadCompletion, EnterDialsWhatTheBoxShows)
{
    const Completion& c = GetParam();
    SipPeers::Sipp peer;
    ASSERT_TRUE(startAnsweringPeer(peer)) << peer.log().toStdString();
    const QString typed = QStringLiteral("sip:1003@%1").arg(peer.address());
    const QString longer = typed + QStringLiteral(";transport=udp");
    Dialer* dialer = pages->dialer();
    dialer->AddDialedHistory(typed);
    dialer->AddDialedHistory(longer); // newest, so offered first
    dlg->show();
    dlg->SelectTab(0);
    QLineEdit* box = numberBox();
    box->clear();
    box->setFocus();
    // The keys go where a user's keys go: to the list of offered numbers while it shows.
    const auto target = [&]() -> QWidget* {
        QWidget* popup = QApplication::activePopupWidget();
        return popup != nullptr ? popup : box;
    };
    for (const QChar ch : typed) {
        QTest::keyClick(target(), ch.toLatin1());
    }
    EXPECT_EQ(box->text(), typed);
    if (c.pick) {
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        QTest::keyClick(target(), Qt::Key_Down);
        EXPECT_EQ(box->text(), longer);
    }
    // One Enter dials.
    QTest::keyClick(target(), Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    const QString dialled = c.dialsLonger ? longer : typed;
    EXPECT_TRUE(peer.finish(10000)) << peer.log().toStdString();
    EXPECT_EQ(dialer->dialedHistory().entries().value(0), dialled);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         KeypadCompletion,
                         ::testing::Values(Completion{"TypedNumber", false, false},
                                           Completion{"PickedNumber", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The seconds of audio a WAV file holds while its writer still adds to it (its header's lengths
// are filled in only at the end): from its size and the format in its header.
double growingWavSeconds(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 44) {
        return 0;
    }
    const QByteArray header = file.read(44);
    const auto le16 = [&](int at) { return quint8(header[at]) | quint8(header[at + 1]) << 8; };
    const auto le32 = [&](int at) { return quint32(le16(at)) | quint32(le16(at + 2)) << 16; };
    const double bytesPerSecond = double(le32(24)) * le16(22) * le16(34) / 8;
    return bytesPerSecond > 0 ? double(file.size() - 44) / bytesPerSecond : 0;
}

// The same window over a sound server: levels and meters need a sound card.
class KeypadLevels : public KeypadDial
{
protected:
    void SetUp() override
    {
        withSoundServer = true;
        KeypadDial::SetUp();
    }
};

TEST_F(KeypadLevels, TheMicrophoneSliderSetsWhatThePeerHears)
{
    SipPeers::Baresip peer;
    SipPeers::Baresip::Options options;
    options.record = true;
    ASSERT_TRUE(peer.start(options)) << peer.log().toStdString();
    dial(peer.uri());
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"), QString(), 10000)) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !peer.recordings().isEmpty(); }));
    const QString heard = peer.recordings().first();
    // A stretch at full level, then the slider taken down to 0 on the page, then a stretch at 0.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return growingWavSeconds(heard) >= 1.5; }, 10000));
    auto* microphone = pages->dialer()->findChild<CLevelsSliderCtrl*>(QString::number(Dialer::IDC_VOLUME_INPUT));
    ASSERT_NE(microphone, nullptr);
    // The call's media started the live level display; the tone shows on the microphone's meter.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return pages->dialer()->levelsTimerActive(); }));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return microphone->levelDisplay && microphone->selEnd() > 0; }));
    microphone->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return appSettings.volumeInput == 0; }));
    const double movedAt = growingWavSeconds(heard);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return growingWavSeconds(heard) >= movedAt + 2.0; }, 10000));
    dlg->engine().calls().HangupAllCalls(false);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return SipPeers::ClosedWavSeconds(heard) > 0; }, 10000));
    const double total = SipPeers::ClosedWavSeconds(heard);
    // With the call gone the meters stop.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !pages->dialer()->levelsTimerActive(); }));
    EXPECT_FALSE(microphone->levelDisplay);
    EXPECT_GT(SipPeers::SoxToneLevel(heard, MicHz, 0.5, 1.0), 0.03) << heard.toStdString();
    EXPECT_LT(SipPeers::SoxToneLevel(heard, MicHz, total - 1.0, 1.0), 0.005) << heard.toStdString();
}

} // namespace
