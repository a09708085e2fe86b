/*
 * Follows a downloaded phone directory from URL template to merged contacts and the delay before
 * the next download. The early tests feed plain values to the URL builder, the answer parser and
 * the header reader. The UsersDirectoryLoaded tests then hand answers to a directory whose contact
 * list already holds one user contact and one directory contact, and look at what the merge
 * leaves. A full load, UsersDirectoryGet with false, comes before those answers because it
 * restarts the counters that decide on messages and retries. The last tests send the request to a
 * local server and get the answer back as a window message.
 */
#include "phonebook/UsersDirectory.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/HttpRequest.h"
#include "foundation/Account.h"
#include "phonebook/Contacts.h"
#include "support/CoreApplication.h"
#include "support/LocalHttpServer.h"
#include "support/NamedCase.h"
#include "support/WaitFor.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

// Gives an empty array when the file cannot be opened, so a missing fixture shows up as a failed
// expectation on the parsed result and not as an error here.
QByteArray fixture(const char* name)
{
    QFile file(QString(VELMARODIN_FIXTURES_DIR "/phonebook/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Flattens each record to number|name|phone|mobile|info|presence|directory, so that whole lists
// compare as text. For example, "203|Cy Dee|||Lab|-|D" has no phone or mobile, has the info Lab,
// lacks the presence flag and carries the directory flag. The record's list of field names is left
// out.
QStringList summary(const std::vector<ContactWithFields>& records)
{
    QStringList out;
    for (const auto& r : records) {
        const Contact& c = r.contact;
        out << QStringList{c.number, c.name, c.phone, c.mobile, c.info, c.presence ? "P" : "-", c.directory ? "D" : "-"}
                   .join('|');
    }
    return out;
}

struct UrlCase
{
    const char* name;
    QString templ;
    QString username;
    QString password;
    QString server;
    QString url;
};

VELMARODIN_NAMED_CASE_PRINTER(UrlCase);

class UsersDirectoryUrl : public ::testing::TestWithParam<UrlCase>
{
};

// Each case gets a new UsersDirectory, which is why the expected URLs that are not empty end in
// sequence=0.
TEST_P(UsersDirectoryUrl, FillsTheSlotsSafely)
{
    const UrlCase& c = GetParam();
    Contacts contacts;
    UsersDirectory directory(contacts);
    Account account;
    account.username = c.username;
    account.password = c.password;
    account.server = c.server;
    EXPECT_EQ(directory.UsersDirectoryGet(false, c.templ, account), c.url);
}

// The %s slots take username, password and server in that order, and a fourth slot becomes empty.
// Values are escaped but the template's own text is not: the password p*%&x turns into p*%25%26x,
// while a%20b*c in a template stays as typed. A server keeps its colon and IPv6 brackets so that
// host:port works, but /, ? and # are escaped and cannot start a path, query or fragment. The
// sequence is joined with & if the template already has a ?, otherwise with ?. An empty template
// gives an empty URL.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UsersDirectoryUrl,
    ::testing::Values(
        UrlCase{"ThreeSlotsAndQuery",
                "https://dir.example.com/book?u=%s&p=%s&s=%s",
                "a b",
                "p*%&x",
                "pbx:5060",
                "https://dir.example.com/book?u=a%20b&p=p*%25%26x&s=pbx:5060&sequence=0"},
        UrlCase{"ServerAsHostKeepsItsPort",
                "http://%s%s%s/book.csv",
                "",
                "",
                "[2001:db8::1]:8080",
                "http://[2001:db8::1]:8080/book.csv?sequence=0"},
        UrlCase{"ServerCannotAddAPath",
                "http://%s%s%s/book.csv",
                "",
                "",
                "evil/x?y#z",
                "http://evil%2Fx%3Fy%23z/book.csv?sequence=0"},
        UrlCase{
            "OtherEscapesAndStarsStay", "http://h/a%20b*c?q=%s", "user", "", "", "http://h/a%20b*c?q=user&sequence=0"},
        UrlCase{"NoQueryGetsQuestionMark", "http://h/book.json", "", "", "", "http://h/book.json?sequence=0"},
        UrlCase{"FourthSlotIsEmpty", "http://h/%s/%s/%s/%s?x", "u", "p", "s", "http://h/u/p/s/?x&sequence=0"},
        UrlCase{
            "FormatDirectivesAreText", "http://h/?a=%d&b=%n&c=%s", "u", "", "", "http://h/?a=%d&b=%n&c=u&sequence=0"},
        UrlCase{"NoUrlNoRequest", "", "u", "p", "s", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument tells a full load (false) from a follow-up (true). The follow-up goes on to
// sequence 1; the next full load returns to 0 and also clears the refresh time to -1 and the
// failure count to 0, which the test sets beforehand to make the reset visible.
TEST(UsersDirectoryGetTest, SequenceCountsUpUntilTheNextFullLoad)
{
    Contacts contacts;
    UsersDirectory directory(contacts);
    Account account;
    EXPECT_TRUE(directory.UsersDirectoryGet(false, "http://h/?a=1", account).endsWith("&sequence=0"));
    EXPECT_TRUE(directory.UsersDirectoryGet(true, "http://h/?a=1", account).endsWith("&sequence=1"));
    directory.usersDirectoryRefresh = 30;
    directory.usersDirectoryFailures = 2;
    EXPECT_TRUE(directory.UsersDirectoryGet(false, "http://h/?a=1", account).endsWith("&sequence=0"));
    EXPECT_EQ(directory.usersDirectoryRefresh, -1);
    EXPECT_EQ(directory.usersDirectoryFailures, 0);
}

TEST(UsersDirectoryGetTest, FilledValuesAreNotExpandedAgain)
{
    Contacts contacts;
    UsersDirectory directory(contacts);
    UsersDirectory::Hooks hooks;
    // The hook sees the template before the slots are filled. The {username} in the path is
    // therefore replaced, while the same text arriving through the password is only escaped. With
    // no username set, the first slot is empty and the password lands in q.
    hooks.expandTemplateUrl = [](QString url) { return url.replace("{username}", "EXPANDED"); };
    directory.setHooks(hooks);
    Account account;
    account.password = "{username}";
    EXPECT_EQ(directory.UsersDirectoryGet(false, "http://h/{username}?p=%s&q=%s", account),
              "http://h/EXPANDED?p=&q=%7busername%7d&sequence=0");
}

// parsed separates a directory that lists nobody from a body that is no directory at all; both
// have no records, but only the second must leave the contacts alone. An empty refresh means the
// answer named no usable time.
struct AnswerCase
{
    const char* name;
    QByteArray body;
    QString headers;
    bool parsed;
    QStringList records;
    int presenceItems;
    std::optional<int> refresh;
};

VELMARODIN_NAMED_CASE_PRINTER(AnswerCase);

class UsersDirectoryAnswerShapes : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(UsersDirectoryAnswerShapes, Reads)
{
    const AnswerCase& c = GetParam();
    const UsersDirectoryAnswer answer = parseUsersDirectoryAnswer(c.body, c.headers);
    EXPECT_EQ(answer.parsed, c.parsed);
    EXPECT_EQ(summary(answer.records), c.records);
    EXPECT_EQ(static_cast<int>(answer.presence.size()), c.presenceItems);
    EXPECT_EQ(answer.refresh, c.refresh);
}

// The XML rows use these headers too, although they announce JSON, so those bodies have to be
// recognised by their content.
const QString kHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

// A record without a name takes its number, hence "1|1||||-|D", and an XML contact without a
// number is dropped. The JSON and XML rows come out with the directory flag, even where the
// contact says directory="0"; CSV takes it from the Directory column and has it off without one.
// An object lacking items is not parsed but still reports its refresh of 30, whereas a body nested
// too deeply loses the refresh as well, because nothing of it is read.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UsersDirectoryAnswerShapes,
    ::testing::Values(
        AnswerCase{"JsonObject",
                   fixture("directory.json"),
                   kHeaders,
                   true,
                   {"201|Ann Lee||||P|D", "202|Bob|202|0170||-|D", "203|Cy Dee|||Lab|-|D"},
                   2,
                   300},
        AnswerCase{"JsonEmptyArray", "[]", kHeaders, true, {}, 0, std::nullopt},
        AnswerCase{"JsonNull", "null", kHeaders, true, {}, 0, std::nullopt},
        AnswerCase{"JsonObjectWithoutItems", R"({"refresh":30,"presence":[]})", kHeaders, false, {}, 0, 30},
        AnswerCase{
            "JsonRefreshAsStringIgnored", R"({"refresh":"300","items":[]})", kHeaders, true, {}, 0, std::nullopt},
        AnswerCase{"JsonScalarRoot", R"("hello")", kHeaders, false, {}, 0, std::nullopt},
        // Deeper than the JSON reader's limit of 1,000 levels: the reader gives up, and so do we.
        AnswerCase{"JsonNestedTooDeeplyIsUnreadable", QByteArray(1001, '['), kHeaders, false, {}, 0, std::nullopt},
        AnswerCase{"JsonClosedButNestedTooDeeplyIsUnreadable",
                   R"({"refresh":30,"items":[)" + QByteArray(1001, '[') + QByteArray(1001, ']') + "]}",
                   kHeaders,
                   false,
                   {},
                   0,
                   std::nullopt},
        AnswerCase{"JsonNestedWithinTheLimitIsRead",
                   R"([{"number":"1"},)" + QByteArray(900, '[') + QByteArray(900, ']') + "]",
                   kHeaders,
                   true,
                   {"1|1||||-|D"},
                   0,
                   std::nullopt},
        AnswerCase{"XmlContactsRoot",
                   R"(<contacts refresh="120" silent="1"><contact name="A" number="1" presence="1" directory="0"/>)"
                   R"(<contact name="B"/></contacts>)",
                   kHeaders,
                   true,
                   {"1|A||||P|D"},
                   0,
                   120},
        AnswerCase{"XmlPhoneBook",
                   fixture("directory-yealink.xml"),
                   kHeaders,
                   true,
                   {"201|Ann Lee|0301|0170||-|D", "202|Bob||||-|D", "300|Lab||300||-|D"},
                   0,
                   std::nullopt},
        AnswerCase{"XmlEntries",
                   fixture("directory-entries.xml"),
                   kHeaders,
                   true,
                   {"201|Ann Lee|0301|0170|Sales|P|D", "300|Lab||||-|D"},
                   0,
                   std::nullopt},
        AnswerCase{"XhtmlErrorPageIsNoDirectory",
                   "<html><head><title>502</title></head><body>Bad Gateway</body></html>",
                   "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
                   false,
                   {},
                   0,
                   std::nullopt},
        AnswerCase{"BrokenHtmlIsNoDirectory", "<html><body><p>oops</body>", kHeaders, false, {}, 0, std::nullopt},
        AnswerCase{"Csv",
                   "Name,Number,Directory\nAnn,201,1\nBob,202,0\n",
                   "HTTP/1.1 200 OK\r\nContent-Type: text/csv; charset=utf-8\r\n\r\n",
                   true,
                   {"201|Ann||||-|D", "202|Bob||||-|-"},
                   0,
                   std::nullopt},
        AnswerCase{"CsvHeaderNameInLowerCase",
                   "Name,Number\nAnn,201\n",
                   "HTTP/2 200\r\ncontent-type: text/csv\r\n\r\n",
                   true,
                   {"201|Ann||||-|-"},
                   0,
                   std::nullopt},
        AnswerCase{"CsvWithoutNumberColumnIsNoDirectory",
                   "Name,City\nAnn,Rome\n",
                   "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n\r\n",
                   false,
                   {},
                   0,
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsersDirectoryAnswerTest, JsonPresenceItems)
{
    const UsersDirectoryAnswer answer = parseUsersDirectoryAnswer(fixture("directory.json"), kHeaders);
    // Stops the test here on a wrong size, since the lines below index into the list.
    ASSERT_EQ(answer.presence.size(), 2u);
    EXPECT_EQ(answer.presence[0].number, "201");
    EXPECT_EQ(answer.presence[0].image, 4);
    EXPECT_EQ(answer.presence[0].info, "In office");
    EXPECT_FALSE(answer.presence[0].ringing);
    EXPECT_EQ(answer.presence[1].image, 5);
    EXPECT_TRUE(answer.presence[1].ringing);
    // fields names what the answer supplied for Bob, in the order expected here; info is not among
    // them.
    EXPECT_EQ(answer.records[1].fields, (QStringList{"name", "number", "phone", "mobile"}));
}

// An empty seconds value means the headers give no time, which is a different result from 0.
struct CacheCase
{
    const char* name;
    QString headers;
    std::optional<int> seconds;
};

VELMARODIN_NAMED_CASE_PRINTER(CacheCase);

class UsersDirectoryCache : public ::testing::TestWithParam<CacheCase>
{
};

TEST_P(UsersDirectoryCache, ClampsMaxAge)
{
    EXPECT_EQ(UsersDirectory::refreshFromHeaders(GetParam().headers), GetParam().seconds);
}

// A positive max-age is held between 60 and 86400 seconds: 30 becomes 60 and 100000 becomes 86400.
// Zero is exempt and is not raised to 60. Header and directive names match in any case, and a
// max-age in some other header does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UsersDirectoryCache,
    ::testing::Values(CacheCase{"RaisedTo60", "HTTP/1.1 200 OK\r\nCache-Control: max-age=30\r\n\r\n", 60},
                      CacheCase{
                          "LoweredTo86400", "HTTP/1.1 200 OK\r\ncache-control: public, MAX-AGE=100000\r\n\r\n", 86400},
                      CacheCase{"InRange", "HTTP/1.1 200 OK\r\nCache-Control: max-age=600, private\r\n\r\n", 600},
                      CacheCase{"ZeroStaysZero", "HTTP/1.1 200 OK\r\nCache-Control: max-age=0\r\n\r\n", 0},
                      CacheCase{"NoMaxAge", "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\n\r\n", std::nullopt},
                      CacheCase{"MaxAgeOfAnotherHeader",
                                "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nX-Other: max-age=50\r\n\r\n",
                                std::nullopt},
                      CacheCase{"NoHeader", "HTTP/1.1 200 OK\r\n\r\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts each test with two contacts: 999, which belongs to the user, and 201, which came from an
// earlier directory. A merge may replace or remove the second but has to keep the first. contacts
// is declared before directory because directory is constructed from it.
class UsersDirectoryLoaded : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    Contacts contacts;
    UsersDirectory directory{contacts};
    QStringList shortcutUpdates;
    Account account;

    void SetUp() override
    {
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        UsersDirectory::Hooks hooks;
        // The brackets mark text that went through translation, so an expected "[Connection
        // Failed]" also proves that the hook was called.
        hooks.translate = [](const QString& text) -> QString { return "[" + text + "]"; };
        // Logs a call as number:image:ringing:byNumber, with the flags as 0 or 1, so that order
        // and arguments can be compared in one go.
        hooks.updateShortcutState = [this](const QString& number, int image, bool ringing, bool byNumber) {
            shortcutUpdates
                << QStringLiteral("%1:%2:%3:%4").arg(number).arg(image).arg(int(ringing)).arg(int(byNumber));
        };
        directory.setHooks(hooks);
        Contact mine;
        mine.number = "999";
        mine.name = "Mine";
        contacts.AddToList(mine, false);
        Contact old;
        old.number = "201";
        old.name = "Old Name";
        old.directory = true;
        contacts.AddToList(old, false);
    }

    // Passes the current generation, so these answers never count as stale. Status 0 is how a
    // request that got no answer is reported.
    UsersDirectory::Outcome answer(int status, const QByteArray& body, const QString& headers = kHeaders)
    {
        return directory.OnUsersDirectoryLoaded(status, headers, body, directory.generation());
    }

    // Drops the URL and sends nothing; the call is made for its resets, after which the next
    // answer counts as the first one.
    void fullLoad()
    {
        directory.UsersDirectoryGet(false, "http://h/", account);
    }
};

// The waits fit 10 * n * n * n seconds for the n-th failure in a row: 10, 80, 270. An answer with
// an error status still proves that the server is reachable, so it clears the count and sets no
// timer (-1), and the next failure waits 10 seconds again.
TEST_F(UsersDirectoryLoaded, RetriesAfter10And80And270SecondsAndAnErrorResetsTheCount)
{
    fullLoad();
    auto outcome = answer(0, {});
    EXPECT_EQ(outcome.timerMs, 10000);
    EXPECT_EQ(outcome.message, "[Connection Failed]");
    // A follow-up keeps the failure count, so the next wait is 80 seconds and not 10.
    directory.UsersDirectoryGet(true, "http://h/", account);
    outcome = answer(0, {});
    EXPECT_EQ(outcome.timerMs, 80000);
    EXPECT_TRUE(outcome.message.isEmpty()); // only the first answer after a full load reports
    outcome = answer(0, {});
    EXPECT_EQ(outcome.timerMs, 270000);
    outcome = answer(500, "oops");
    EXPECT_EQ(directory.usersDirectoryFailures, 0);
    EXPECT_EQ(outcome.timerMs, -1);
    outcome = answer(0, {});
    EXPECT_EQ(outcome.timerMs, 10000);
    // After so many failures the cubed wait no longer fits a 32-bit millisecond value, so it must
    // stop at the largest int instead of wrapping round.
    directory.usersDirectoryFailures = 5000;
    EXPECT_EQ(answer(0, {}).timerMs, 2147483647);
}

TEST_F(UsersDirectoryLoaded, ErrorStatusIsReportedOnceAndSilentHidesIt)
{
    fullLoad();
    EXPECT_EQ(answer(503, "busy").message, "[The server returned an error code:] 503");
    // Without a second full load the message would be empty anyway, as a later answer does not
    // report; this way the empty text comes from the silent flag.
    fullLoad();
    directory.usersDirectorySilent = 1;
    EXPECT_TRUE(answer(503, "busy").message.isEmpty());
}

TEST_F(UsersDirectoryLoaded, JsonRefreshWinsOverCacheControl)
{
    fullLoad();
    // The body asks for 300 seconds. The header's max-age of 30 would have been raised to 60 and
    // given 60000 ms, so the result shows which one was used.
    const auto outcome = answer(200, fixture("directory.json"), "HTTP/1.1 200 OK\r\nCache-Control: max-age=30\r\n\r\n");
    EXPECT_EQ(outcome.timerMs, 300000);
    EXPECT_TRUE(outcome.message.isEmpty());
    // The directory replaced the renamed entry and kept the user's contact.
    QStringList numbers;
    for (int i = 0; i < contacts.contactCount(); ++i) {
        numbers << contacts.contactAt(i).number + ' ' + contacts.contactAt(i).name;
    }
    EXPECT_EQ(numbers, (QStringList{"999 Mine", "201 Ann Lee", "202 Bob", "203 Cy Dee"}));
    // Presence by number reached the contacts and the shortcut buttons; "ring" makes 202 ring.
    const Contact* bob = contacts.FindByNumber("202", false);
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->ringing);
    // One ringing contact is enough to start the blink timer.
    EXPECT_EQ(contacts.contactsBlinkTimer, Contacts::kBlinkTimerId);
    EXPECT_EQ(shortcutUpdates, (QStringList{"201:4:0:1", "202:5:1:1"}));
}

// The 30 seconds are raised to 60 before they become milliseconds. The second full load clears the
// schedule, so an answer without any time ends with no timer.
TEST_F(UsersDirectoryLoaded, CacheControlSchedulesWhenTheAnswerGivesNoRefresh)
{
    fullLoad();
    EXPECT_EQ(answer(200, "[]", "HTTP/1.1 200 OK\r\nCache-Control: max-age=30\r\n\r\n").timerMs, 60000);
    fullLoad();
    EXPECT_EQ(answer(200, "[]", "HTTP/1.1 200 OK\r\n\r\n").timerMs, -1);
}

// An empty array is a valid directory with nobody in it, so 201 goes, while 999 stays because it
// lacks the directory flag.
TEST_F(UsersDirectoryLoaded, EmptyArrayRemovesDirectoryContactsOnly)
{
    fullLoad();
    answer(200, "[]");
    ASSERT_EQ(contacts.contactCount(), 1);
    EXPECT_EQ(contacts.contactAt(0).name, "Mine");
}

// The counterpart of the empty array: a body that is no directory is reported and must not be
// taken for an empty one, or an error page sent with status 200 would wipe the directory contacts.
TEST_F(UsersDirectoryLoaded, UnrecognisedAnswerDeletesNothing)
{
    fullLoad();
    const auto outcome = answer(200, "<html><body>Service Unavailable</body></html>");
    EXPECT_EQ(outcome.message, "[The received data cannot be recognized]");
    EXPECT_EQ(contacts.contactCount(), 2);
}

TEST_F(UsersDirectoryLoaded, JsonNestedTooDeeplyIsUnrecognisedAndDeletesNothing)
{
    fullLoad();
    const auto outcome = answer(200, QByteArray(5000, '['));
    EXPECT_EQ(outcome.message, "[The received data cannot be recognized]");
    EXPECT_EQ(contacts.contactCount(), 2);
}

TEST_F(UsersDirectoryLoaded, EmptyBodyReadsNothingButKeepsTheSchedule)
{
    fullLoad();
    // Set after fullLoad, which would otherwise put it back to -1. The empty answer then reuses
    // it: 120 seconds become 120000 ms.
    directory.usersDirectoryRefresh = 120;
    const auto outcome = answer(200, {});
    EXPECT_EQ(outcome.timerMs, 120000);
    EXPECT_EQ(contacts.contactCount(), 2);
}

// Called first in the tests that use the server, since Qt needs an application object before its
// event loop can deliver the finished request to the window.
void ensureApplication()
{
    ensureCoreApplication("unit_phonebook");
}

// Stands in for the main window: hands the finished request to the directory.
class Window : public QObject
{
public:
    explicit Window(UsersDirectory& directory)
        : m_directory(directory)
    {
    }
    bool done = false;
    UsersDirectory::Outcome outcome;

protected:
    // Takes the finished request out of the message and passes its tag on as the generation, which
    // lets the directory tell an old answer from a current one. Other events go to QObject.
    bool event(QEvent* e) override
    {
        if (e->type() == MainMessage::eventType() && static_cast<MainMessage*>(e)->message == UM_USERS_DIRECTORY) {
            const auto request = httpRequestOf(*static_cast<MainMessage*>(e));
            outcome =
                m_directory.OnUsersDirectoryLoaded(request->status, request->headers, request->response, request->tag);
            // Set after outcome, because the tests wait for this flag and then read the outcome.
            done = true;
            return true;
        }
        return QObject::event(e);
    }

private:
    UsersDirectory& m_directory;
};

TEST_F(UsersDirectoryLoaded, DownloadsFromAServer)
{
    ensureApplication();
    LocalHttpServer server;
    server.respond(200, fixture("directory-yealink.xml"), {"Content-Type: text/xml", "Cache-Control: max-age=3600"});
    account.username = "me";
    const QString url = directory.UsersDirectoryGet(false, QString::fromUtf8(server.url("/book?user=%s")), account);
    Window window(directory);
    // The last argument is the tag that comes back with the answer; without the current generation
    // the answer would be dropped as stale.
    StartHttpRequest(&window, UM_USERS_DIRECTORY, url, false, {}, {}, {}, {}, directory.generation());
    waitFor([&] { return window.done; }, 10000);
    ASSERT_TRUE(window.done);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].target, "/book?user=me&sequence=0");
    // An hour lies inside the allowed range, so 3600 seconds pass through unchanged.
    EXPECT_EQ(window.outcome.timerMs, 3600000);
    EXPECT_EQ(contacts.contactCount(), 4); // Mine, and the three entries of the book
}

TEST_F(UsersDirectoryLoaded, AStaleAnswerFromAServerIsDropped)
{
    // The first account's request is still out when the second account's full load starts.
    ensureApplication();
    LocalHttpServer server;
    server.respond(200, fixture("directory-yealink.xml"), {"Content-Type: text/xml", "Cache-Control: max-age=3600"});
    const QString url = directory.UsersDirectoryGet(false, QString::fromUtf8(server.url("/book")), account);
    // Has to be read between the two full loads, because the second one moves the generation on.
    const int firstLoad = directory.generation();
    // Its URL is never requested; the call is there only to make the first load out of date.
    directory.UsersDirectoryGet(false, QString::fromUtf8(server.url("/other")), account);
    Window window(directory);
    StartHttpRequest(&window, UM_USERS_DIRECTORY, url, false, {}, {}, {}, {}, firstLoad);
    waitFor([&] { return window.done; }, 10000);
    ASSERT_TRUE(window.done);
    EXPECT_TRUE(window.outcome.stale);
    EXPECT_EQ(window.outcome.timerMs, -1);
    EXPECT_EQ(contacts.contactCount(), 2); // Mine and the old directory entry: nothing merged, nothing removed
    // The second full load used sequence 0 and left 1 for the next request; the dropped answer has
    // not touched it.
    EXPECT_EQ(directory.usersDirectorySequence, 1);
}

TEST_F(UsersDirectoryLoaded, DirectoryMayBeLargerThanOtherAnswers)
{
    ensureApplication();
    LocalHttpServer server;
    // Over the 1 MiB that other answers may have.
    server.respond(200, R"([{"number":"300","name":"Big"}])" + QByteArray(2 * 1024 * 1024, ' '));
    Window window(directory);
    std::vector<UsersDirectory::Outcome> outcomes;
    // Both rounds download the same body, a one-entry array padded with 2 MiB of blanks that JSON
    // permits, so the cap is what differs.
    for (const qsizetype cap : {HttpClient::kDefaultMaxAnswerBytes, UsersDirectory::kMaxAnswerBytes}) {
        // The window is reused, so a flag left over from the first round would end the second wait
        // at once.
        window.done = false;
        auto request = std::make_unique<HttpRequest>();
        request->window = &window;
        request->message = UM_USERS_DIRECTORY;
        // A full load in each round makes its answer a first one, so the first round's failure is
        // reported and does not carry over into the second.
        request->url = directory.UsersDirectoryGet(false, QString::fromUtf8(server.url("/book")), account);
        request->tag = directory.generation();
        request->maxAnswerBytes = cap;
        // Hands over ownership, so the tag and the cap must be filled in before this call.
        StartHttpRequest(std::move(request));
        waitFor([&] { return window.done; }, 10000);
        ASSERT_TRUE(window.done);
        outcomes.push_back(window.outcome);
    }
    // With the usual cap the download counts as no answer; with the directory's own it is read.
    EXPECT_EQ(outcomes[0].message, "[Connection Failed]");
    EXPECT_EQ(outcomes[0].timerMs, 10000);
    EXPECT_EQ(outcomes[1].message, "");
    // The user's contact and 300 remain: the second download replaced the old 201 entry.
    ASSERT_EQ(contacts.contactCount(), 2);
    EXPECT_NE(contacts.FindByNumber("300", false), nullptr);
}

} // namespace
