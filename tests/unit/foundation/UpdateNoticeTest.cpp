/*
 * Checks how an update answer is judged from HTTP status, body, running version and download
 * domain. The body holds the download address on its first line, the version on the second and
 * free notes after that. UpdateNotice::read turns this into Newer, NotNewer or Failed, and three
 * tables drive it through one test body: version numbers, the form of the answer, and addresses.
 * The helpers trustedDownload and versionNumber are also tested directly. Nothing here touches the
 * network or keeps state between tests.
 */
#include "foundation/UpdateNotice.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/NamedCase.h"

namespace {

const QString kDomain = QStringLiteral("velmarodin.test");
// The host is a subdomain of kDomain, so rows that use this address can fail only for some other
// reason.
const QByteArray kUrl = "https://dl.velmarodin.test/setup-3.22.5.tar.gz";

struct NoticeCase
{
    const char* name;
    int status;
    QByteArray body;
    UpdateNotice::Result result;
    // Compared just for Newer, so rows with another result can leave it out.
    QString notes = QString();
    // The running version. Rows override it where the comparison needs another starting point.
    QString program = QStringLiteral("3.22.4");
};

VELMARODIN_NAMED_CASE_PRINTER(NoticeCase);

class Notice : public ::testing::TestWithParam<NoticeCase>
{
};

TEST_P(Notice, IsJudged)
{
    const NoticeCase& c = GetParam();
    const UpdateNotice notice = UpdateNotice::read(c.status, c.body, c.program, kDomain);
    // Prints the notice's own problem text on a mismatch, which tells which check turned the
    // answer down.
    EXPECT_EQ(notice.result, c.result) << notice.problem.toStdString();
    if (c.result == UpdateNotice::Result::Newer) {
        EXPECT_EQ(notice.notes.toStdString(), c.notes.toStdString());
        // With CRLF line ends the carriage return stands before the line feed that ends the
        // address and must not stay attached to it.
        EXPECT_FALSE(notice.url.contains(u'\r'));
    }
}

using R = UpdateNotice::Result;

INSTANTIATE_TEST_SUITE_P(
    Versions,
    Notice,
    ::testing::Values(NoticeCase{"Newer", 200, kUrl + "\n3.22.5\n", R::Newer},
                      NoticeCase{"Same", 200, kUrl + "\n3.22.4\n", R::NotNewer},
                      NoticeCase{"ShorterIsPadded", 200, kUrl + "\n3.22\n", R::NotNewer},
                      NoticeCase{"FourthPartIsNewer", 200, kUrl + "\n3.22.4.1\n", R::Newer},
                      NoticeCase{"PartOver255", 200, kUrl + "\n3.256.0\n", R::Failed},
                      NoticeCase{"FiveParts", 200, kUrl + "\n3.22.4.1.1\n", R::Failed},
                      NoticeCase{"LeadingZeroIsDecimal", 200, kUrl + "\n3.22.010\n", R::Newer, "", "3.22.9"},
                      NoticeCase{"EightWithLeadingZero", 200, kUrl + "\n3.22.08\n", R::Newer},
                      NoticeCase{"Older", 200, kUrl + "\n3.21.255.255\n", R::NotNewer},
                      NoticeCase{"EmptyPart", 200, kUrl + "\n3..5\n", R::Failed},
                      NoticeCase{"Letters", 200, kUrl + "\n3.22.x\n", R::Failed},
                      NoticeCase{"Signed", 200, kUrl + "\n+3.22.5\n", R::Failed},
                      NoticeCase{"Empty", 200, kUrl + "\n\n", R::Failed},
                      NoticeCase{"Huge", 200, kUrl + "\n4294967296\n", R::Failed},
                      NoticeCase{"BlanksAround", 200, kUrl + "\n  3.22.5 \t\nnotes", R::Newer, "notes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line feed must end the version line even when no notes follow; one without it counts as a
// cut-off answer. Statuses 0 and 404 fail although the body is good. In the notes the final line
// break goes, while inner ones and markup stay as they came. Bytes that are not valid UTF-8, such
// as a lone E9, are read in a legacy code page.
INSTANTIATE_TEST_SUITE_P(
    Form,
    Notice,
    ::testing::Values(
        NoticeCase{"CrLf", 200, kUrl + "\r\n3.22.5\r\nFixes.\r\nMore fixes.\r\n", R::Newer, "Fixes.\r\nMore fixes."},
        NoticeCase{"NoSecondLineFeed", 200, kUrl + "\n3.22.5", R::Failed},
        NoticeCase{"NoLineFeed", 200, kUrl, R::Failed},
        NoticeCase{"EmptyFirstLine", 200, "\n3.22.5\n", R::Failed},
        NoticeCase{"NotAWebAddress", 200, "ftp://dl.velmarodin.test/x\n3.22.5\n", R::Failed},
        NoticeCase{"EmptyBody", 200, "", R::Failed},
        NoticeCase{"NoAnswer", 0, kUrl + "\n3.22.5\n", R::Failed},
        NoticeCase{"NotFound", 404, kUrl + "\n3.22.5\n", R::Failed},
        NoticeCase{"MarkupKeptAsText",
                   200,
                   kUrl + "\n3.22.5\n<b>bold</b> & <a href=x>y</a>",
                   R::Newer,
                   "<b>bold</b> & <a href=x>y</a>"},
        NoticeCase{
            "LegacyCodePage", 200, kUrl + "\n3.22.5\ncaf\xe9 cr\xe8me", R::Newer, QString::fromUtf8("café crème")},
        NoticeCase{"Utf8",
                   200,
                   kUrl + "\n3.22.5\n" + QString::fromUtf8("Grüße").toUtf8(),
                   R::Newer,
                   QString::fromUtf8("Grüße")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Addresses,
    Notice,
    ::testing::Values(
        NoticeCase{"PlainHttp", 200, "http://dl.velmarodin.test/x\n3.22.5\n", R::Failed},
        NoticeCase{"SchemeInCapitals", 200, "HTTPS://dl.velmarodin.test/x\n3.22.5\n", R::Newer},
        NoticeCase{"ForeignHost", 200, "https://dl.example.org/x\n3.22.5\n", R::Failed},
        NoticeCase{
            "DomainAsPrefixOfAForeignHost", 200, "https://dl.velmarodin.test.example.org/x\n3.22.5\n", R::Failed},
        NoticeCase{"DomainWithoutDot", 200, "https://evilvelmarodin.test/x\n3.22.5\n", R::Failed},
        NoticeCase{"DomainItself", 200, "https://velmarodin.test/x\n3.22.5\n", R::Failed},
        NoticeCase{"UserPartLooksTrusted", 200, "https://dl.velmarodin.test@example.org/x\n3.22.5\n", R::Failed},
        NoticeCase{"HostInCapitals", 200, "https://DL.Velmarodin.Test/x\n3.22.5\n", R::Newer},
        NoticeCase{"NotAnAddress", 200, "https://\n3.22.5\n", R::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoticeForeignHost, OlderVersionIsNotNewerWherever)
{
    // The version decides before the address does: nothing would be downloaded for 3.0, so the
    // http scheme and foreign host do not turn the result into Failed.
    EXPECT_EQ(UpdateNotice::read(200, "http://example.org/\n3.0\n", "3.22.4", kDomain).result, R::NotNewer);
}

TEST(NoticeNotes, LongNotesAreCut)
{
    const UpdateNotice notice =
        UpdateNotice::read(200, kUrl + "\n3.22.5\n" + QByteArray(100000, 'n'), "3.22.4", kDomain);
    // Overlong notes are shortened to the limit; the 100000 bytes sent are ASCII, so bytes and
    // characters count alike.
    EXPECT_EQ(notice.notes.size(), UpdateNotice::MaxNotesLength);
}

TEST(NoticeDomain, EmptyOrDottedDomainTrustsNothing)
{
    // This same address is accepted with the proper domain, so the refusal comes from the empty
    // domain alone. Without a special case, an empty suffix would fit any host.
    EXPECT_FALSE(UpdateNotice::trustedDownload(QString::fromLatin1(kUrl), QString()));
    // A leading dot is not stripped; the domain has to be given without it.
    EXPECT_FALSE(UpdateNotice::trustedDownload(QString::fromLatin1(kUrl), ".velmarodin.test"));
    // Blanks around the domain and its case are ignored.
    EXPECT_TRUE(UpdateNotice::trustedDownload(QString::fromLatin1(kUrl), " Velmarodin.Test "));
}

struct VersionCase
{
    const char* name;
    QString text;
    // One byte per part, the first part highest, so plain integer comparison orders versions. Text
    // that is no version gives nullopt, which keeps it apart from the valid number 0.
    std::optional<quint32> number;
};

VELMARODIN_NAMED_CASE_PRINTER(VersionCase);

class Version : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(Version, ReadsAsDottedQuad)
{
    EXPECT_EQ(UpdateNotice::versionNumber(GetParam().text), GetParam().number);
}

// 3.22.4 packs as 03, 16, 04, 00 in hexadecimal, the missing fourth part being zero. Leading zeros
// neither switch to octal nor count towards a length limit: "010" is 0x0a in the top byte, and a
// part of thirteen digits that amounts to 3 is accepted.
INSTANTIATE_TEST_SUITE_P(Cases,
                         Version,
                         ::testing::Values(VersionCase{"Program", "3.22.4", 0x03160400u},
                                           VersionCase{"TwoParts", "3.22", 0x03160000u},
                                           VersionCase{"OnePartDecimal", "010", 0x0a000000u},
                                           VersionCase{"Full", "255.255.255.255", 0xffffffffu},
                                           VersionCase{"Zero", "0", 0u},
                                           VersionCase{"Empty", "", std::nullopt},
                                           VersionCase{"TrailingDot", "3.22.", std::nullopt},
                                           VersionCase{"Blank", "3. 22", std::nullopt},
                                           VersionCase{"Hex", "0x3.1", std::nullopt},
                                           VersionCase{"ManyZeros", "0000000000003.1", 0x03010000u}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
