/*
 * Feeds language packs to the loader, as byte arrays or as files, and checks the return code, the
 * layout direction and what lookups then return. Loading fills global state (langTable, langRtl,
 * langLcid, langPackPath) that LookupTranslation reads, so the order is load, look up, then
 * FreeLanguageTable. The fixtures free in TearDown, while the plain tests do it themselves. Text
 * without a translation comes back unchanged, which is how failed loads and dropped entries show
 * up. Separate tables cover the code page chosen for a locale.
 */
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "foundation/LanguagePack.h"
#include "support/NamedCase.h"

namespace {

QByteArray cp1251(const QString& text)
{
    // This encoding is not built into QStringEncoder, so the name has to be resolved by Qt's ICU
    // support.
    QStringEncoder encoder("windows-1251");
    // encode returns a lazy object tied to the encoder; the conversion to QByteArray happens in
    // this return, while the encoder is still alive.
    return encoder.encode(text);
}

struct PackCase
{
    const char* name;
    // Raw bytes as they would be on disk, because byte order mark, code page and line ends are
    // part of what is tested.
    QByteArray pack;
    // 0 means loaded, 2 that the first line does not name a language pack, and 3 that a header
    // line has no colon. Code 1, for a file that cannot be opened, cannot arise from data in
    // memory.
    int result;
    // Compared after failed loads too: a header read before the faulty line keeps its effect, so
    // one row expects code 3 together with true.
    bool rtl;
    // English text and the expected result of the lookup (the text itself when untranslated).
    std::vector<std::pair<QString, QString>> lookups;
};

VELMARODIN_NAMED_CASE_PRINTER(PackCase);

class LanguagePackLoad : public ::testing::TestWithParam<PackCase>
{
protected:
    // Runs even when an assertion failed, so no case sees the table or direction left by another.
    void TearDown() override
    {
        FreeLanguageTable();
    }
};

TEST_P(LanguagePackLoad, TranslatesAsThePackSays)
{
    const PackCase& c = GetParam();
    EXPECT_EQ(LoadLanguagePackData(c.pack), c.result);
    EXPECT_EQ(langRtl, c.rtl);
    for (const auto& [english, expected] : c.lookups) {
        EXPECT_EQ(LookupTranslation(english), expected) << english.toStdString();
    }
}

const QByteArray kHead = "Language Pack\nLanguage: Test\n";

// Entries without a translation are dropped, several translation lines are joined by a line feed,
// and the first of two equal entries wins. Escapes turn "a\tb\\c\qd\re" into a, tab, b, backslash,
// c, q, d, carriage return, e: an unknown escape just loses its backslash. The Locale value is
// hexadecimal, with or without a leading zero, and yields to a UTF-8 mark. "RTL : 1" has no effect
// because the blank belongs to the key, yet the line is accepted since it has a colon.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    LanguagePackLoad,
    ::testing::Values(
        PackCase{"OneEntry", kHead + "[Phone]\nTelefon\n", 0, false, {{"Phone", "Telefon"}, {"Logs", "Logs"}}},
        PackCase{"CrLfLines", "Language Pack\r\n[Phone]\r\nTelefon\r\n", 0, false, {{"Phone", "Telefon"}}},
        PackCase{"Utf8MarkWinsOverLocale",
                 "\xEF\xBB\xBFLanguage Pack\nLocale: 0419\n[Logs]\n" + QStringLiteral("Журнал").toUtf8() + "\n",
                 0,
                 false,
                 {{"Logs", QStringLiteral("Журнал")}}},
        PackCase{"LocaleGivesCodePage",
                 "Language Pack\nLocale: 419\n[Logs]\n" + cp1251(QStringLiteral("Журнал")) + "\n",
                 0,
                 false,
                 {{"Logs", QStringLiteral("Журнал")}}},
        PackCase{"TwoTranslationLinesJoined", kHead + "[Exit]\nfirst\nsecond\n", 0, false, {{"Exit", "first\nsecond"}}},
        PackCase{"UntranslatedEntryInTheMiddleDropped", kHead + "[A]\n[B]\nb\n", 0, false, {{"A", "A"}, {"B", "b"}}},
        PackCase{"UntranslatedEntryAtTheEndDropped", kHead + "[B]\nb\n[C]\n", 0, false, {{"B", "b"}, {"C", "C"}}},
        PackCase{"EscapedNewline", kHead + "[X]\nfirst\\nsecond\n", 0, false, {{"X", "first\nsecond"}}},
        PackCase{"OtherEscapes", kHead + "[T]\na\\tb\\\\c\\qd\\re\n", 0, false, {{"T", "a\tb\\cqd\re"}}},
        PackCase{"EscapedBracketLineStartsAnEntry", kHead + "[X]\nx\n\\[Y]\ny\n", 0, false, {{"X", "x"}, {"Y", "y"}}},
        PackCase{"FirstEntryWins", kHead + "[Same]\none\n[Same]\ntwo\n", 0, false, {{"Same", "one"}}},
        PackCase{"CommentsAndBlankLinesSkipped",
                 kHead + "; header comment\n\n[A]\n; comment\n   \r\na\n",
                 0,
                 false,
                 {{"A", "a"}}},
        PackCase{"LinesBeforeTheFirstEntryIgnored",
                 kHead + "[open\nstray\n[A]\na\n",
                 0,
                 false,
                 {{"A", "a"}, {"open", "open"}}},
        PackCase{"RtlHeader", "Language Pack\nRTL: 1\n[A]\na\n", 0, true, {{"A", "a"}}},
        PackCase{"RtlOnlyForOne", "Language Pack\nRTL: 2\n[A]\na\n", 0, false, {{"A", "a"}}},
        PackCase{"KeyIsNotTrimmedBeforeTheColon", "Language Pack\nRTL : 1\n", 0, false, {}},
        PackCase{"HeaderLineWithoutColonRejectsTheRest",
                 "Language Pack\nRTL: 1\nno colon here\n[A]\na\n",
                 3,
                 true,
                 {{"A", "A"}}},
        PackCase{"FirstLineMustNameThePack", "Language Pak\n[A]\na\n", 2, false, {{"A", "A"}}},
        PackCase{"EmptyFile", "", 2, false, {}},
        PackCase{"NonAsciiEnglishNeverMatches",
                 kHead + "[Caf" + QStringLiteral("é").toUtf8() + "]\nx\n",
                 0,
                 false,
                 {{QStringLiteral("Café"), QStringLiteral("Café")}}}),
    [](const auto& info) { return std::string(info.param.name); });

class LanguagePackFile : public ::testing::Test
{
protected:
    void TearDown() override
    {
        FreeLanguageTable();
    }

    void write(const QString& name, const QByteArray& bytes)
    {
        // The destructor closes the file on return, so the bytes are on disk before a test loads
        // it. A failed ASSERT leaves just this helper, not the calling test.
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // gtest builds a new fixture object per test, so each test starts with an empty folder, which
    // is deleted afterwards.
    QTemporaryDir dir;
};

TEST_F(LanguagePackFile, MissingFileCannotBeOpened)
{
    EXPECT_EQ(LoadLanguagePack(dir.filePath("langpack_none.txt")), 1);
    EXPECT_EQ(LookupTranslation("Phone"), "Phone");
}

TEST_F(LanguagePackFile, FindsThePackInTheProgramFolder)
{
    write("langpack_de.txt", "Language Pack\nRTL: 1\n[Phone]\nTelefon\n");
    // Also a valid pack, so the search has to choose by file name; picking this one would give
    // "Wrong".
    write("other.txt", "Language Pack\n[Phone]\nWrong\n");
    FindLanguagePack(dir.path());
    EXPECT_EQ(LookupTranslation("Phone"), "Telefon");
    EXPECT_TRUE(langRtl);
    EXPECT_EQ(langPackPath, dir.filePath("langpack_de.txt"));
}

TEST_F(LanguagePackFile, NoPackMeansEnglish)
{
    FindLanguagePack(dir.path());
    EXPECT_TRUE(langTable.empty());
    EXPECT_FALSE(langRtl);
    EXPECT_EQ(LookupTranslation("Phone"), "Phone");
}

TEST(LanguagePack, LongLineIsReadInPieces)
{
    const QByteArray longLine(5000, 'x');
    ASSERT_EQ(LoadLanguagePackData("Language Pack\n[K]\n" + longLine + "\n"), 0);
    // A line is taken in pieces of at most 4095 bytes, and the next piece counts as a further
    // translation line. 5000 bytes thus become 4095 and 905, joined by a line feed.
    EXPECT_EQ(LookupTranslation("K"), QString(4095, u'x') + u'\n' + QString(905, u'x'));
    FreeLanguageTable();
}

TEST(LanguagePack, DroppedEntriesLeaveGapsInTheIndex)
{
    // [A] has no translation and is dropped, but it has already used index 1, so B and C keep 2
    // and 3.
    ASSERT_EQ(LoadLanguagePackData("Language Pack\n[A]\n[B]\nb\n[C]\nc\n"), 0);
    ASSERT_EQ(langTable.size(), 2u);
    std::vector<quint32> indexes;
    for (const TranslationEntry& e : langTable) {
        indexes.push_back(e.index);
    }
    // Sorted first, so that the check does not depend on the order in which the table holds its
    // entries.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<quint32>{2, 3}));
    FreeLanguageTable();
}

TEST(LanguagePack, FreeingClearsTableAndLayout)
{
    ASSERT_EQ(LoadLanguagePackData("Language Pack\nRTL: 1\n[A]\na\n"), 0);
    FreeLanguageTable();
    EXPECT_TRUE(langTable.empty());
    // Freeing must reset the direction as well, or a right-to-left pack would leave English text
    // mirrored.
    EXPECT_FALSE(langRtl);
    EXPECT_EQ(LookupTranslation("A"), "A");
}

TEST(LanguagePack, NullTextStaysNull)
{
    ASSERT_EQ(LoadLanguagePackData("Language Pack\n[A]\na\n"), 0);
    // isNull is stricter than isEmpty: a null string must not come back as an empty one.
    EXPECT_TRUE(LookupTranslation(QString()).isNull());
    FreeLanguageTable();
}

struct LocaleCase
{
    const char* name;
    quint32 lcid;
    // 0 stands for a locale without an ANSI code page, such as Hindi, and for no locale at all.
    int codePage;
};

VELMARODIN_NAMED_CASE_PRINTER(LocaleCase);

class LocaleCodePage : public ::testing::TestWithParam<LocaleCase>
{
};

TEST_P(LocaleCodePage, IsTheLocalesAnsiCodePage)
{
    EXPECT_EQ(DefaultAnsiCodePage(GetParam().lcid), GetParam().codePage);
}

// The full identifier matters, not just its language part: 0x0804 and 0x0404 are both Chinese but
// need 936 and 950.
INSTANTIATE_TEST_SUITE_P(Cases,
                         LocaleCodePage,
                         ::testing::Values(LocaleCase{"German", 0x0407, 1252},
                                           LocaleCase{"Russian", 0x0419, 1251},
                                           LocaleCase{"Polish", 0x0415, 1250},
                                           LocaleCase{"Hebrew", 0x040D, 1255},
                                           LocaleCase{"Arabic", 0x0401, 1256},
                                           LocaleCase{"Japanese", 0x0411, 932},
                                           LocaleCase{"ChineseSimplified", 0x0804, 936},
                                           LocaleCase{"ChineseTraditional", 0x0404, 950},
                                           LocaleCase{"SerbianCyrillic", 0x0C1A, 1251},
                                           LocaleCase{"Hindi", 0x0439, 0},
                                           LocaleCase{"None", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LanguagePack, DoubleByteTrailByteIsNoEscape)
{
    // Shift-JIS "ソ" is 83 5C: its second byte is a backslash, which must not escape the "n" after it.
    QByteArray pack = "Language Pack\nLocale: 411\n[S]\n";
    // Locale 411 selects code page 932. Unescaping has to respect character boundaries: taken byte
    // by byte, 5C 6E would become a line feed and leave a lone 83.
    pack += QByteArray("\x83\x5cn", 3);
    pack += "\n";
    ASSERT_EQ(LoadLanguagePackData(pack), 0);
    EXPECT_EQ(LookupTranslation("S"), QStringLiteral("ソn"));
    FreeLanguageTable();
}

TEST(TrimAscii, RemovesControlBytesAndBlanksAtBothEnds)
{
    // Control bytes such as 01 go together with the blanks, while the blank between the two words
    // stays.
    QByteArray text("\t\x01 Language Pack \r\n");
    TrimAsciiInPlace(text);
    EXPECT_EQ(text, "Language Pack");
}

} // namespace

namespace {

TEST(LanguagePackSample, LoadsAsUtf8)
{
    // The macro is a string literal that the compiler joins with the relative path, so the shipped
    // sample is found whatever the working directory, provided the macro holds an absolute path.
    ASSERT_EQ(LoadLanguagePack(QStringLiteral(VELMARODIN_FIXTURES_DIR "/../../res/langpack_example.txt")), 0);
    EXPECT_EQ(LookupTranslation("Menu"), QStringLiteral("Menü"));
    EXPECT_EQ(LookupTranslation("Are you sure you want to delete?"), QStringLiteral("Wirklich löschen?"));
    EXPECT_EQ(langLcid, 0x0407u);
    EXPECT_FALSE(langRtl);
    FreeLanguageTable();
}

} // namespace
