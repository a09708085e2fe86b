/*
 * Exercises the provisioning login end to end against a local HTTP server: a URL template and
 * typed credentials go in, one JSON-typed POST goes out, and the answer is turned into account
 * fields. The fixture gives each login test its own server and record, and a canned answer has to
 * be set with respond before Login is called. Parameterized cases pin down how text and JSON
 * answers are read, including partly filled failures. The remaining tests call GetField directly
 * on a hand-set response, and HttpPostJson against servers that stay silent or refuse the
 * connection.
 */
#include <gtest/gtest.h>
#include <ostream>

#include "foundation/HttpPostJson.h"
#include "foundation/ProvisioningData.h"
#include "support/LocalHttpServer.h"
#include "support/NamedCase.h"

namespace {

// Server and record are members, so gtest builds a new pair for each test and no request or field
// carries over. The default URL has no placeholders; tests that need some replace it.
class ProvisioningLoginTest : public ::testing::Test
{
protected:
    LocalHttpServer server;
    ProvisioningData data;

    void SetUp() override
    {
        data.url = QString::fromUtf8(server.url("/login"));
    }
};

// The same typed value is encoded in two ways. In the URL, reserved and non-ASCII characters
// become percent-encoded UTF-8, so * turns into %2A and é into %C3%A9. In the body, only quotes
// and backslashes are escaped, while *, % and é pass through unchanged.
TEST_F(ProvisioningLoginTest, SendsTheExactBodyWithEscapedValuesAndEncodedUrl)
{
    // With an empty body there are no account fields to read, so Login returns false even though
    // the status is 200. The request itself is what this test examines.
    server.respond(200, "");
    data.url = QString::fromUtf8(server.url("/login?u=${username}&p=${password}&again=${username}"));
    // The user name contains the text of the other placeholder. It must arrive as typed, so a
    // value already inserted must not be searched for placeholders again; otherwise the password
    // would show up inside the user name.
    const QString user = QStringLiteral("a b&c${password}");
    const QString password = QStringLiteral("p'w\"d\\x*%\u00e9");
    EXPECT_FALSE(data.Login(user, password));

    const auto received = server.received();
    // The size is asserted, not just expected, because indexing an empty list below would be
    // undefined behaviour.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target,
              "/login?u=a%20b%26c%24%7Bpassword%7D&p=p%27w%22d%5Cx%2A%25%C3%A9&again=a%20b%26c%24%7Bpassword%7D");
    EXPECT_EQ(received[0].body,
              "{ 'Cmd':'LOGIN', 'LOGIN':'a b&c${password}', 'PASSWORD':'p\\u0027w\\u0022d\\\\x*%\xc3\xa9'}");
    EXPECT_TRUE(received[0].headers.contains("Content-Type: application/json"));
    // The template stays as it was; the typed values are kept for the pop-up templates.
    EXPECT_TRUE(data.url.contains("${username}"));
    EXPECT_EQ(data.loginUser, user);
    EXPECT_EQ(data.loginPassword, password);
}

// A URL without placeholders must reach the server with its own query untouched and without
// credentials added; they travel in the body only.
TEST_F(ProvisioningLoginTest, TemplateWithoutPlaceholdersIsPostedUnchanged)
{
    server.respond(200, "");
    data.url = QString::fromUtf8(server.url("/fixed?x=1"));
    data.Login("u", "p");
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].target, "/fixed?x=1");
    EXPECT_EQ(server.received()[0].body, "{ 'Cmd':'LOGIN', 'LOGIN':'u', 'PASSWORD':'p'}");
}

// One server answer and the record expected after it. The expected fields count for failed logins
// too, since a 200 answer that lacks a needed value still fills the ones it has.
struct LoginCase
{
    const char* name;
    int status;
    QByteArray answer;
    bool ok;
    QString server;
    QString extension;
    QString password;
    QString displayName;
    QString crmMode;
    bool personalBook;
};

VELMARODIN_NAMED_CASE_PRINTER(LoginCase);

class ProvisioningLoginAnswer : public ProvisioningLoginTest, public ::testing::WithParamInterface<LoginCase>
{
};

// All fields are compared whatever Login returns, so a case with ok false also fixes which values
// remain in the record.
TEST_P(ProvisioningLoginAnswer, FillsTheRecord)
{
    const LoginCase& c = GetParam();
    server.respond(c.status, c.answer);
    EXPECT_EQ(data.Login("user", "secret"), c.ok);
    EXPECT_EQ(data.server, c.server);
    EXPECT_EQ(data.extension, c.extension);
    EXPECT_EQ(data.password, c.password);
    EXPECT_EQ(data.displayName, c.displayName);
    EXPECT_EQ(data.crmMode, c.crmMode);
    EXPECT_EQ(data.personalBook, c.personalBook);
}

const QByteArray kTextAnswer = "sip.acc0000000000001.SERVER_ADDRESS=pbx.example.com\n"
                               "sip.acc0000000000001.USER_ID=201@pbx.example.com\n"
                               "sip.acc0000000000001.PASSWORD=pw1\n"
                               "sip.acc0000000000001.ACCOUNT_DISPLAY_NAME=Desk 201\n"
                               "CRM.SIMPLE.MODE=popup\n"
                               "FRUBRICAPERS=-1\n";

// The sip.acc key anywhere in the body selects text reading, even when the body looks like JSON. A
// missing extension or password fails the login; a missing display name or CRM mode does not. The
// extension is cut at its first @ unless that is the first character: a@b@c gives a, while @abc
// stays whole. Note personalBook: a 200 answer without the field expects false, but the 500 case
// expects true.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProvisioningLoginAnswer,
    ::testing::Values(LoginCase{"TextModeCutsExtensionAtAt",
                                200,
                                kTextAnswer,
                                true,
                                "pbx.example.com",
                                "201",
                                "pw1",
                                "Desk 201",
                                "popup",
                                true},
                      LoginCase{"TextModeCrLfGivesNoCarriageReturn",
                                200,
                                QByteArray(kTextAnswer).replace("\n", "\r\n"),
                                true,
                                "pbx.example.com",
                                "201",
                                "pw1",
                                "Desk 201",
                                "popup",
                                true},
                      LoginCase{"TextModeKeyOnLastLineWithoutLineFeedIsEmpty",
                                200,
                                "sip.acc0000000000001.SERVER_ADDRESS=s\nsip.acc0000000000001.USER_ID=7\n"
                                "sip.acc0000000000001.PASSWORD=pw",
                                false,
                                "s",
                                "7",
                                "",
                                "",
                                "",
                                false},
                      LoginCase{
                          "JsonMode",
                          200,
                          R"({"CTSERVER":"10.0.0.1","EXTENSION":"300@x","PASSWORD":"pw","DESCRIZIONE":"Reception",)"
                          R"("CRM.SIMPLE.MODE":"tab","FRUBRICAPERS":"1"})",
                          true,
                          "10.0.0.1",
                          "300",
                          "pw",
                          "Reception",
                          "tab",
                          false},
                      LoginCase{"JsonExtensionAsNumberFails",
                                200,
                                R"({"CTSERVER":"10.0.0.1","EXTENSION":300,"PASSWORD":"pw"})",
                                false,
                                "10.0.0.1",
                                "",
                                "pw",
                                "",
                                "",
                                false},
                      LoginCase{"JsonHoldingTextKeyIsReadAsText",
                                200,
                                "{\"CTSERVER\":\"json\",\"x\":\"sip.acc0000000000001.SERVER_ADDRESS=text\n\"}",
                                false,
                                "text",
                                "",
                                "",
                                "",
                                "",
                                false},
                      LoginCase{"PersonalBookNeedsExactlyMinusOne",
                                200,
                                R"({"CTSERVER":"s","EXTENSION":"1","PASSWORD":"p","FRUBRICAPERS":" -1"})",
                                true,
                                "s",
                                "1",
                                "p",
                                "",
                                "",
                                false},
                      LoginCase{"ExtensionStartingWithAtStays",
                                200,
                                R"({"CTSERVER":"s","EXTENSION":"@abc","PASSWORD":"p"})",
                                true,
                                "s",
                                "@abc",
                                "p",
                                "",
                                "",
                                false},
                      LoginCase{"ExtensionWithTwoAtsIsCutAtTheFirst",
                                200,
                                R"({"CTSERVER":"s","EXTENSION":"a@b@c","PASSWORD":"p"})",
                                true,
                                "s",
                                "a",
                                "p",
                                "",
                                "",
                                false},
                      LoginCase{"NeitherTextNorJson", 200, "<html>hello</html>", false, "", "", "", "", "", false},
                      // Deeper than the JSON reader's limit of 1,000 levels: unreadable, not a crash.
                      LoginCase{"JsonNestedTooDeeplyFails",
                                200,
                                R"({"CTSERVER":"s","EXTENSION":"1","PASSWORD":"p","X":)" + QByteArray(1001, '[')
                                    + QByteArray(1001, ']') + "}",
                                false,
                                "",
                                "",
                                "",
                                "",
                                "",
                                false},
                      // An error page with valid keys is still a failed login, and fills nothing.
                      LoginCase{"HttpErrorStatusFails", 500, kTextAnswer, false, "", "", "", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The record is reused for two attempts. The first one fails yet leaves server and extension
// filled, and the second must clear them although its status stops it from filling anything new.
TEST_F(ProvisioningLoginTest, FailedAttemptLeavesNoValuesOfAnEarlierOne)
{
    server.respond(200,
                   "sip.acc0000000000001.SERVER_ADDRESS=pbx\nsip.acc0000000000001.USER_ID=201\n"
                   "CRM.SIMPLE.MODE=popup\nFRUBRICAPERS=-1\n");
    EXPECT_FALSE(data.Login("user", "wrong")); // no password in the answer
    // Without this precondition the checks for empty values below would pass on a record that was
    // never filled.
    ASSERT_EQ(data.extension, "201");
    // The error answer carries a full set of valid keys, so empty fields afterwards show that the
    // status was decisive and not a lack of data.
    server.respond(503, kTextAnswer);
    EXPECT_FALSE(data.Login("user", "again"));
    EXPECT_EQ(data.server, "");
    EXPECT_EQ(data.extension, "");
    EXPECT_EQ(data.password, "");
    EXPECT_EQ(data.crmMode, "");
}

// The second argument selects the reading: 1 searches for the name followed by an equals sign and
// takes the rest of the line, 2 looks up a member of a JSON object. Anything that cannot be read
// gives an empty string instead of an error.
TEST(ProvisioningGetField, ReadsByMode)
{
    ProvisioningData data;
    // This text matches in mode 1 only. KEY:two is skipped there because of its colon, and the
    // text as a whole is not JSON, so mode 2 finds nothing.
    data.response = "xKEY=one\nKEY:two\n{";
    EXPECT_EQ(data.GetField("KEY", 1), "one"); // first occurrence, anywhere in a line
    EXPECT_EQ(data.GetField("KEY", 2), "");
    EXPECT_EQ(data.GetField("KEY", 3), "");
    EXPECT_EQ(data.GetField("", 1), "");
    // Only string members are returned. Numbers, null and arrays read as empty, just like the
    // absent member E, so callers cannot tell a wrong type from a missing value.
    data.response = R"({"A":"1","B":2,"C":null,"D":["x"]})";
    EXPECT_EQ(data.GetField("A", 2), "1");
    EXPECT_EQ(data.GetField("B", 2), "");
    EXPECT_EQ(data.GetField("C", 2), "");
    EXPECT_EQ(data.GetField("D", 2), "");
    EXPECT_EQ(data.GetField("E", 2), "");
    // Valid JSON whose root is an array has no members to look up, even when an element equals the
    // name.
    data.response = R"(["A"])";
    EXPECT_EQ(data.GetField("A", 2), "");
    // Two inputs beyond the nesting limit: first unclosed brackets alone, then well-formed JSON.
    // In the second, A comes before the deep part and is still not returned, because the document
    // is rejected as a whole.
    data.response = QString(1001, u'[');
    EXPECT_EQ(data.GetField("A", 2), "");
    data.response = R"({"A":"1","B":)" + QString(1001, u'[') + QString(1001, u']') + "}";
    EXPECT_EQ(data.GetField("A", 2), "");
}

TEST(HttpPostJsonTest, ServerThatNeverAnswersTimesOut)
{
    LocalHttpServer server;
    server.neverAnswer();
    // Starting at -1 proves that the call writes the status itself: 0 means that no HTTP answer
    // arrived.
    long status = -1;
    EXPECT_EQ(HttpPostJson(QString::fromUtf8(server.url("/")), "{}", &status, 300), QString());
    EXPECT_EQ(status, 0);
}

// A refused connection reports the same as a timeout, an empty result and status 0, so callers
// need only one check for both. Port 1 on the loopback address is used on the assumption that
// nothing listens there.
TEST(HttpPostJsonTest, RefusedConnectionGivesNothing)
{
    long status = -1;
    EXPECT_EQ(HttpPostJson("http://127.0.0.1:1/", "{}", &status), QString());
    EXPECT_EQ(status, 0);
}

} // namespace
