/*
 * Runs the update check against a local HTTP server and compares the boxes shown and the links
 * opened with what the server sent. A test prepares the reply and the answer to an expected box,
 * then run() starts the checks and waits until all have signalled their end. The URL opener and
 * the queue of answers are global, so the fixture resets them after each test. One test queues no
 * answer, gets the real message box and closes it from a timer.
 */
#include "windows/UpdateCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "support/LocalHttpServer.h"
#include "support/NamedCase.h"
#include "support/PortableSettings.h"
#include "support/WaitFor.h"
#include "windows/MessageBox.h"

namespace {

// The first line of a notice is the download link; the tests append the version line and, where
// wanted, the notes.
const QByteArray kNotice = "https://dl.velmarodin.test/setup.tar.gz\r\n";

// The check against a local update server; the boxes take queued answers and the browser is a list.
class UpdateCheckFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the requests to the local server away from a proxy set in the environment.
        qputenv("no_proxy", "127.0.0.1");
        appSettings.updatesServer = QString::fromLatin1(server.url(""));
        appSettings.updatesDomain = QStringLiteral("velmarodin.test");
        // The opener captures the fixture, so TearDown() must remove it before the fixture is
        // gone. Returning true reports the link as opened.
        setUrlOpener([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        // An answer left in the queue would be taken by a box of this test.
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
        // The count runs on through the whole process; boxes() subtracts this start value.
        boxesBefore = MessageBox::shownCount();
    }

    void TearDown() override
    {
        setUrlOpener(nullptr);
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
    }

    // Runs checks and waits for each to end.
    void run(const QList<bool>& manual)
    {
        // Connected before the first check starts, so that an end signalled from inside
        // CheckUpdates() is counted too.
        QSignalSpy ended(&check, &UpdateCheck::checkEnded);
        // All checks are started before the wait, so several entries run at the same time.
        for (bool m : manual) {
            check.CheckUpdates(m);
        }
        // The ten seconds are for all checks together.
        ASSERT_TRUE(waitFor([&] { return ended.count() == manual.size(); }, 10000));
    }

    int boxes() const
    {
        return MessageBox::shownCount() - boxesBefore;
    }

    QApplication* app = offscreenApplication(); // before the widgets
    SavedSettings saved;
    LocalHttpServer server;
    QWidget window;
    // Built after the window it is given, and destroyed before it.
    UpdateCheck check{&window};
    QStringList opened;
    int boxesBefore = 0;
};

TEST_F(UpdateCheckFixture, AsksForTheNoticeWithVersionAndClient)
{
    // The same version as the running one, so no box appears and the request is all there is to
    // check.
    server.respond(200, kNotice + "3.22.4\r\n");
    run({false});
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].method, "GET");
    EXPECT_EQ(server.received()[0].target, "/downloads/softphone-update.txt?version=3.22.4&client=Velmarodin");
}

TEST_F(UpdateCheckFixture, NewerVersionAsksAndYesOpensTheDownload)
{
    server.respond(200, kNotice + "3.22.5\r\nFaster calls.\r\n");
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    run({false});
    ASSERT_EQ(boxes(), 1);
    const UserMessage::Box box = MessageBox::lastBox();
    EXPECT_EQ(box.caption, QStringLiteral("Velmarodin Update Available"));
    // The lines after the version are the notes. They follow the question after an empty line,
    // without their last line end.
    EXPECT_EQ(box.text, QStringLiteral("Do you want to update now?\n\nFaster calls."));
    EXPECT_EQ(box.buttons, UserMessage::Buttons::YesNo);
    // The link is opened without the carriage return that ended its line.
    EXPECT_EQ(opened, QStringList{"https://dl.velmarodin.test/setup.tar.gz"});
}

TEST_F(UpdateCheckFixture, NoOpensNothing)
{
    // A bare line feed ends the version line as well. Without notes the text stops after the
    // question.
    server.respond(200, kNotice + "3.22.5\n");
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    run({true});
    EXPECT_EQ(boxes(), 1);
    EXPECT_EQ(MessageBox::lastBox().text, QStringLiteral("Do you want to update now?"));
    EXPECT_TRUE(opened.isEmpty());
}

// One server reply with the outcome expected from it; the manual flag decides whether "nothing
// new" or a failure is reported at all.
struct OutcomeCase
{
    const char* name;
    int status;
    QByteArray body;
    bool manual;
    QString text; // the box shown; empty: none
};

VELMARODIN_NAMED_CASE_PRINTER(OutcomeCase);

class UpdateOutcome : public UpdateCheckFixture, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(UpdateOutcome, TellsTheUserOnlyWhatIsTrue)
{
    const OutcomeCase& c = GetParam();
    server.respond(c.status, c.body);
    // Queued for the cases without a box too; TearDown() drops it if it was not used.
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    run({c.manual});
    EXPECT_EQ(boxes(), c.text.isEmpty() ? 0 : 1);
    if (!c.text.isEmpty()) {
        EXPECT_EQ(MessageBox::lastBox().text, c.text);
    }
    EXPECT_TRUE(opened.isEmpty());
}

const QString kNoNew = QStringLiteral("No new version found");
const QString kFailed = QStringLiteral("Could not check for updates.");

// 3.22 counts as older than 3.22.4. Although 3.256.0 is the higher number, it is refused as
// malformed, and 3.22.5 without a line feed is not accepted as a complete version line. The link
// must use https and a host in the domain set by the fixture. A manual check reports these
// failures, an automatic one stays silent.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UpdateOutcome,
    ::testing::Values(OutcomeCase{"ManualSame", 200, kNotice + "3.22.4\n", true, kNoNew},
                      OutcomeCase{"ManualOlder", 200, kNotice + "3.22\n", true, kNoNew},
                      OutcomeCase{"AutomaticSame", 200, kNotice + "3.22.4\n", false, QString()},
                      OutcomeCase{"ManualNotFound", 404, "", true, kFailed},
                      OutcomeCase{"ManualMalformedVersion", 200, kNotice + "3.256.0\n", true, kFailed},
                      OutcomeCase{"ManualNoLineFeedAfterVersion", 200, kNotice + "3.22.5", true, kFailed},
                      OutcomeCase{"ManualForeignHost", 200, "https://dl.example.org/x\n3.22.5\n", true, kFailed},
                      OutcomeCase{"ManualPlainHttp", 200, "http://dl.velmarodin.test/x\n3.22.5\n", true, kFailed},
                      OutcomeCase{"AutomaticForeignHost", 200, "https://dl.example.org/x\n3.22.5\n", false, QString()},
                      OutcomeCase{"AutomaticFailure", 500, "", false, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckFixture, SilentServerMakesAManualCheckFail)
{
    server.neverAnswer();
    // One second lets the check give up well within the ten seconds that run() waits.
    check.silenceTimeoutMs = 1000;
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    run({true});
    ASSERT_EQ(boxes(), 1);
    EXPECT_EQ(MessageBox::lastBox().text, kFailed);
}

TEST_F(UpdateCheckFixture, NoServerMakesAManualCheckFail)
{
    appSettings.updatesServer.clear();
    // Without a server address no request goes out, yet both checks must signal their end. The
    // second answer is a spare: a wrong second box would be answered and counted instead of
    // waiting for a user.
    MessageBox::setNextAnswers({MessageBox::Answer::Ok, MessageBox::Answer::Ok});
    run({true, false});
    ASSERT_EQ(boxes(), 1);
    EXPECT_EQ(MessageBox::lastBox().text, kFailed);
    EXPECT_TRUE(server.received().empty());
}

// Each result is judged with the flag of its own request: of an automatic and a manual check
// running at once, only the manual one says so.
TEST_F(UpdateCheckFixture, TwoChecksAtOnceKeepTheirOwnFlag)
{
    server.respond(200, kNotice + "3.22.4\n");
    MessageBox::setNextAnswers({MessageBox::Answer::Ok, MessageBox::Answer::Ok});
    run({false, true, false});
    // Three requests show that a check started while another runs is neither dropped nor merged
    // with it.
    EXPECT_EQ(server.received().size(), 3u);
    EXPECT_EQ(boxes(), 1);
    EXPECT_EQ(MessageBox::lastBox().text, kNoNew);
}

// The notes are what a server sent: the real box shows them as text, markup and all.
TEST_F(UpdateCheckFixture, NotesWithMarkupShowAsPlainText)
{
    server.respond(200, kNotice + "3.22.5\n<b>bold</b> <a href=\"https://example.org\">link</a>\n");
    QString shownText;
    // Starts with a value other than the expected one, so the test fails if no box was seen.
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    // The real box is modal and runs its own event loop inside run(), so a timer is what can still
    // read and close it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            format = box->textFormat();
            box->button(QMessageBox::No)->click();
        }
    });
    poll.start(20);
    run({false});
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("<b>bold</b> <a href=\"https://example.org\">link</a>")))
        << shownText.toStdString();
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
