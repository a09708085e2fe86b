/*
 * Exercises ProfileIni, a store for INI files, by comparing what it reads and writes with exact
 * file contents in a temporary folder. The usual path is raw bytes put on disk, a store opened on
 * them, a call, and then a look at the answer, the serialized text or the bytes now on disk.
 * Table-driven suites cover value parsing, source encodings and the copy kept before a first
 * write, while fixture tests cover editing, batching, failed writes and several stores on one
 * file. Every test gets its own folder, so no file carries over from one to the next.
 */
#include "platform/ini/ProfileIni.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/NamedCase.h"

namespace {

// Expected bytes come from the class's own encoder, so a byte order mark wrong in both places
// would still compare equal. The FF FE check at the end of BeforeTheFirstWrite pins the mark
// itself.
QByteArray utf16(const QString& text)
{
    return ProfileIni::encodeUtf16(text);
}

// The ASSERT needs a void function and leaves only this helper when it fails, so the calling test
// runs on. The QFile closes on return, which puts all bytes on disk before a store opens the path.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A missing file and an empty one both come back as an empty array, so comparing with non-empty
// expected bytes also proves that the file exists.
QByteArray readRaw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// GoogleTest builds a new fixture for each test, so the folder starts out empty. path() only names
// the file; a test that skips writeRaw starts with no file at all.
class ProfileIniTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const
    {
        return dir.filePath(QStringLiteral("test.ini"));
    }
};

struct ReadCase
{
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits or underscores.
    const char* name;
    const char* line; // the line as it stands in [S]
    const char* key;
    // Upper limit on the characters returned, with no place counted for a terminator: "abcdef"
    // with 3 gives "abc".
    int maxChars;
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(ReadCase);

class ProfileIniRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ProfileIniRead, FollowsProfileStringRules)
{
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.ini"));
    // The [Other] section is a decoy holding the same key. A lookup that ignored section limits
    // would return "other", which shows up in MissingKeyGivesDefault, where [S] has no k and DEF
    // is expected.
    writeRaw(path, utf16(QStringLiteral("[Other]\r\nk=other\r\n[S]\r\n") + QString::fromUtf8(c.line) + u"\r\n"));
    ProfileIni ini(path);
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QString::fromUtf8(c.key), QStringLiteral("DEF"), c.maxChars),
              QString::fromUtf8(c.expected));
}

// Blanks around key and value go first, and one pair of quotes after that, which is why the blanks
// inside " padded " survive. A pair needs two characters, so a lone quote stays although the value
// both starts and ends with it. The split is at the first equals sign: k=a=b gives a=b. An empty
// value is an answer of its own and must not fall back to the default.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ProfileIniRead,
                         ::testing::Values(ReadCase{"Plain", "k=value", "k", 255, "value"},
                                           ReadCase{
                                               "OuterBlanksDropped", "  k  =   two words \t", "k", 255, "two words"},
                                           ReadCase{"OnePairOfQuotesRemoved", "k=\" padded \"", "k", 255, " padded "},
                                           ReadCase{"OnlyOnePair", "k=\"\"x\"\"", "k", 255, "\"x\""},
                                           ReadCase{"LoneQuoteKept", "k=\"", "k", 255, "\""},
                                           ReadCase{"QuoteOnOneSideKept", "k=\"abc", "k", 255, "\"abc"},
                                           ReadCase{"EmptyValueIsNotMissing", "k=", "k", 255, ""},
                                           ReadCase{"MissingKeyGivesDefault", "other=1", "k", 255, "DEF"},
                                           ReadCase{"KeyAnyCase", "SingleMode=1", "singlemode", 255, "1"},
                                           ReadCase{"CutAtLength", "k=abcdef", "k", 3, "abc"},
                                           ReadCase{"EqualsInValueKept", "k=a=b", "k", 255, "a=b"},
                                           ReadCase{"NonAscii", "k=Zoë ☎", "k", 255, "Zoë ☎"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both the section and the key are asked for in another case than the file uses. Of the two lines
// for a, the earlier one answers, so the result is 1 and not 2.
TEST_F(ProfileIniTest, SectionNamesAnyCaseAndFirstDuplicateWins)
{
    writeRaw(path(), utf16(QStringLiteral("[Settings]\r\na=1\r\na=2\r\n")));
    ProfileIni ini(path());
    EXPECT_EQ(ini.readString(QStringLiteral("SETTINGS"), QStringLiteral("A")), QStringLiteral("1"));
    EXPECT_TRUE(ini.hasSection(QStringLiteral("settings")));
    EXPECT_FALSE(ini.hasSection(QStringLiteral("Account1")));
}

TEST_F(ProfileIniTest, WritesUtf16WithByteOrderMarkAndKeepsOrder)
{
    ProfileIni ini(path());
    ASSERT_TRUE(ini.writeString(QStringLiteral("Settings"), QStringLiteral("b"), QStringLiteral("2")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("Settings"), QStringLiteral("a"), QStringLiteral("1")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("Account1"), QStringLiteral("x"), QStringLiteral("ü")));
    // Matches the existing section and key despite the different case, so b changes from 2 to 3 in
    // place. The first spelling of both names stays, and no second section or key appears.
    ASSERT_TRUE(ini.writeString(QStringLiteral("settings"), QStringLiteral("B"), QStringLiteral("3")));
    EXPECT_EQ(readRaw(path()), utf16(QStringLiteral("[Settings]\r\nb=3\r\na=1\r\n[Account1]\r\nx=ü\r\n")));
    // Keys and sections are listed in file order, not sorted: b was written before a.
    EXPECT_EQ(ini.keys(QStringLiteral("SETTINGS")), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(ini.sections(), (QStringList{QStringLiteral("Settings"), QStringLiteral("Account1")}));
}

// The new z=3 lands straight after x=1, so the blank line still separates [A] from [B]. The
// comment ahead of the first section belongs to no section and has to come through a rewrite
// unchanged.
TEST_F(ProfileIniTest, NewKeyGoesBeforeTrailingBlankLinesAndForeignLinesSurvive)
{
    writeRaw(path(), utf16(QStringLiteral("; kept comment\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n")));
    ProfileIni ini(path());
    ASSERT_TRUE(ini.writeString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("3")));
    EXPECT_EQ(ini.serialize(), QStringLiteral("; kept comment\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"));
}

TEST_F(ProfileIniTest, DeletesKeysAndSections)
{
    writeRaw(path(), utf16(QStringLiteral("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n[C]\r\nw=4\r\n")));
    ProfileIni ini(path());
    ASSERT_TRUE(ini.deleteKey(QStringLiteral("a"), QStringLiteral("X")));
    ASSERT_TRUE(ini.deleteSection(QStringLiteral("b")));
    // Deleting from a section that does not exist counts as success, since the key is absent
    // afterwards either way.
    ASSERT_TRUE(ini.deleteKey(QStringLiteral("Missing"), QStringLiteral("k")));
    EXPECT_EQ(ini.serialize(), QStringLiteral("[A]\r\ny=2\r\n[C]\r\nw=4\r\n"));
    // [C] stood behind the removed lines, so this read fails if positions remembered from before
    // the deletions are still used.
    EXPECT_EQ(ini.readString(QStringLiteral("C"), QStringLiteral("w")), QStringLiteral("4"));
    // No explicit save is called: the deletions have already reached the disk.
    EXPECT_EQ(readRaw(path()), utf16(ini.serialize()));
}

TEST_F(ProfileIniTest, LineBreaksInAValueNeverStartANewLine)
{
    ProfileIni ini(path());
    // QStringLiteral takes the literal's full length, so the value really contains the NUL and the
    // y after it. Written as it stands, it would add an [Account1] section with a password key to
    // the file.
    const QString hostile = QStringLiteral("Bob\r\n[Account1]\r\npassword=stolen\nx\0y");
    ASSERT_TRUE(ini.writeString(QStringLiteral("Calls"), QStringLiteral("0"), hostile));
    // A second store parses the file from disk, so the checks see what was written and not the
    // first store's memory. What replaces the line breaks is left open; only the absence of a
    // newline, of extra keys and of extra sections is fixed.
    ProfileIni reread(path());
    EXPECT_EQ(reread.sections(), QStringList{QStringLiteral("Calls")});
    EXPECT_EQ(reread.keys(QStringLiteral("Calls")), QStringList{QStringLiteral("0")});
    EXPECT_FALSE(reread.readString(QStringLiteral("Calls"), QStringLiteral("0")).contains(u'\n'));
}

// Batches nest: the end of the inner one leaves the file unwritten, and the end of the outer one
// writes both changes together. Until then reads must already see the pending values, as the
// lookup of b shows.
TEST_F(ProfileIniTest, BatchWritesTheFileOnceAtTheEnd)
{
    ProfileIni ini(path());
    {
        ProfileIni::Batch outer(ini);
        ini.writeString(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("1"));
        {
            ProfileIni::Batch inner(ini);
            ini.writeString(QStringLiteral("S"), QStringLiteral("b"), QStringLiteral("2"));
        }
        EXPECT_FALSE(QFile::exists(path())) << "an inner batch must not write";
        EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("b")), QStringLiteral("2"));
    }
    EXPECT_EQ(readRaw(path()), utf16(QStringLiteral("[S]\r\na=1\r\nb=2\r\n")));
}

TEST_F(ProfileIniTest, ReplacesAtomicallyWithOwnerOnlyFileAndNoLeftovers)
{
    ProfileIni ini(path());
    for (int i = 0; i < 5; ++i) {
        // Five separate replacements, so a temporary file left behind by one of them would appear
        // in the folder listing below.
        ASSERT_TRUE(ini.writeString(QStringLiteral("S"), QString::number(i), QStringLiteral("v")));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("test.ini")});
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // The mask strips the file type bits from st_mode. No file existed beforehand, so 0600 is the
    // mode of a file that the store created itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileIniTest, FailedWriteReportsFalseAndLeavesTheFile)
{
    writeRaw(path(), utf16(QStringLiteral("[S]\r\na=1\r\n")));
    ProfileIni ini(path());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0500);
    // With mode 0500 the folder can be searched and read, but no entry can be created or renamed
    // in it. Writing by replacement therefore fails even though the file itself is writable. The
    // result is stored first because the folder must be writable again before the temporary
    // directory is removed.
    const bool written = ini.writeString(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("2"));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    if (::geteuid() != 0) { // root ignores the folder's permissions
        EXPECT_FALSE(written);
        EXPECT_EQ(readRaw(path()), utf16(QStringLiteral("[S]\r\na=1\r\n")));
    }
}

// Both stores are constructed directly and so are separate objects; the first has already read the
// file when the second changes it. Going from 1 to 22 also makes the file two bytes longer, so a
// check by size would notice it even if the timestamps were equal.
TEST_F(ProfileIniTest, SeesAChangeMadeByAnotherWriter)
{
    writeRaw(path(), utf16(QStringLiteral("[S]\r\na=1\r\n")));
    ProfileIni ini(path());
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("a")), QStringLiteral("1"));
    ProfileIni other(path());
    other.writeString(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("22"));
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("a")), QStringLiteral("22"));
}

TEST_F(ProfileIniTest, OpenSharesOneStorePerFile)
{
    // Both handles are held at once, so equal pointers mean one shared object and not an address
    // used again. The second path differs only by a "/./" part, and no file has been written
    // before either call.
    auto a = ProfileIni::open(path());
    auto b = ProfileIni::open(dir.path() + QStringLiteral("/./test.ini"));
    EXPECT_EQ(a.get(), b.get());
}

struct EncodingCase
{
    const char* name;
    // A QByteArray and not a C string, because the UTF-16 cases contain zero bytes. Those cases
    // pass their length explicitly, as the constructor would otherwise stop at the first zero.
    QByteArray bytes;
    const char* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(EncodingCase);

class ProfileIniEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(ProfileIniEncoding, ReadsEightBitFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("e.ini"));
    writeRaw(path, GetParam().bytes);
    ProfileIni ini(path);
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("name")), QString::fromUtf8(GetParam().expected));
}

// One stray byte in a comment must not turn the whole file into Windows-1252, or the name would
// read JÃ¼rgen. In the Windows1252 case, FC followed by a plain letter is not valid UTF-8. Files
// without a mark are recognised in both byte orders, and their last line has no line break: 11
// code units make the 22 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProfileIniEncoding,
    ::testing::Values(
        EncodingCase{"Utf8", QByteArray("[S]\nname=M\xC3\xBCller\n"), "Müller"},
        EncodingCase{"Utf8WithMark", QByteArray("\xEF\xBB\xBF[S]\r\nname=\xE2\x82\xAC\r\n"), "€"},
        EncodingCase{"Windows1252", QByteArray("[S]\r\nname=M\xFCller \x80\r\n"), "Müller €"},
        EncodingCase{"Utf8WithAStrayByte", QByteArray("[S]\nname=J\xC3\xBCrgen\n; caf\xE9\n"), "Jürgen"},
        EncodingCase{"Utf16LeWithoutMark", QByteArray("[\0S\0]\0\n\0n\0a\0m\0e\0=\0\xFC\0\xAC\x20", 22), "ü€"},
        EncodingCase{"Utf16BeWithoutMark", QByteArray("\0[\0S\0]\0\n\0n\0a\0m\0e\0=\0\xFC\x20\xAC", 22), "ü€"},
        EncodingCase{"Utf16BeWithMark", QByteArray("\xFE\xFF\0[\0S\0]\0\n\0n\0a\0m\0e\0=\0\xFC\x20\xAC", 24), "ü€"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file not read cleanly (its encoding guessed, or bytes repaired) is kept beside itself before
// the first write replaces it; a clean one is not.
struct KeepAsideCase
{
    const char* name;
    QByteArray bytes;
    bool kept;
};

VELMARODIN_NAMED_CASE_PRINTER(KeepAsideCase);

class ProfileIniKeepAside : public ::testing::TestWithParam<KeepAsideCase>
{
};

TEST_P(ProfileIniKeepAside, BeforeTheFirstWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("e.ini"));
    writeRaw(path, GetParam().bytes);
    ProfileIni ini(path);
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("name")), QStringLiteral("J\u00fcrgen"));
    ASSERT_TRUE(ini.writeString(QStringLiteral("S"), QStringLiteral("other"), QStringLiteral("1")));
    // The second write must not add another copy: exactly one is expected below, and it holds the
    // bytes from before the first write.
    ASSERT_TRUE(ini.writeString(QStringLiteral("S"), QStringLiteral("other"), QStringLiteral("2")));
    const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("e-backup-*.ini")}, QDir::Files);
    if (!GetParam().kept) {
        EXPECT_TRUE(kept.isEmpty());
    } else {
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(readRaw(dir.filePath(kept[0])), GetParam().bytes);
        // It may hold credentials, as the file does.
        EXPECT_EQ(QFile::permissions(dir.filePath(kept[0])) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    }
    // A fresh store reads the rewritten file, which is now UTF-16 with a mark whatever the source
    // encoding was, and the name must have survived the conversion.
    ProfileIni again(path);
    EXPECT_EQ(again.readString(QStringLiteral("S"), QStringLiteral("name")), QStringLiteral("J\u00fcrgen"));
    EXPECT_EQ(again.readString(QStringLiteral("S"), QStringLiteral("other")), QStringLiteral("2"));
    EXPECT_TRUE(readRaw(path).startsWith("\xFF\xFE"));
}

// sliced(2) cuts off the byte order mark. The text then still reads correctly, but its encoding
// had to be guessed, so a copy is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProfileIniKeepAside,
    ::testing::Values(KeepAsideCase{"Utf16WithMark", utf16(QStringLiteral("[S]\r\nname=J\u00fcrgen\r\n")), false},
                      KeepAsideCase{"Utf8", QByteArray("[S]\nname=J\xC3\xBCrgen\n"), false},
                      KeepAsideCase{"Utf8WithAStrayByte", QByteArray("[S]\nname=J\xC3\xBCrgen\n; caf\xE9\n"), true},
                      KeepAsideCase{"Windows1252", QByteArray("[S]\nname=J\xFCrgen\n"), true},
                      KeepAsideCase{
                          "Utf16LeWithoutMark", utf16(QStringLiteral("[S]\r\nname=J\u00fcrgen\r\n")).sliced(2), true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
