/*
 * Covers the path of a shortcut between its ini text and the record in memory. ParseShortcut
 * splits one semicolon-separated value, LoadShortcuts applies it to the numbered keys of a section
 * and appends to the global list shortcuts, and SaveShortcuts writes that list back. Since the
 * list is shared by the whole process and loading never clears it, the ini fixture empties it
 * before and after each test. The order of fields in the text is label, number, type, second
 * number, presence.
 */
#include "foundation/Shortcut.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"
#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"

// Internal linkage: gtest finds it by argument-dependent lookup in this file only.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The first string is the stored text, the rest are the fields expected from it. Image and ringing
// are absent because parsing must leave them alone, which the test checks with fixed values.
struct ParseCase
{
    const char* name;
    const char16_t* value;
    const char16_t* label;
    const char16_t* number;
    const char16_t* type;
    const char16_t* number2;
    bool presence;
};

VELMARODIN_NAMED_CASE_PRINTER(ParseCase);

class ParseShortcutCases : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseShortcutCases, FillsStoredFields)
{
    const ParseCase& c = GetParam();
    // Start from a record full of other values: parsing resets every stored field.
    Shortcut shortcut;
    // Leftover values make a field that parsing forgets to reset visible; with a fresh record it
    // would pass unnoticed.
    shortcut.label = QStringLiteral("old");
    shortcut.number = QStringLiteral("old");
    shortcut.number2 = QStringLiteral("old");
    shortcut.type = QStringLiteral("old");
    shortcut.presence = true;
    shortcut.ringing = true;
    shortcut.image = 5;

    ParseShortcut(QString::fromUtf16(c.value), shortcut);
    EXPECT_EQ(shortcut.label, QString::fromUtf16(c.label));
    EXPECT_EQ(shortcut.number, QString::fromUtf16(c.number));
    EXPECT_EQ(shortcut.type, QString::fromUtf16(c.type));
    EXPECT_EQ(shortcut.number2, QString::fromUtf16(c.number2));
    EXPECT_EQ(shortcut.presence, c.presence);
    // Run-time fields are not stored and not touched.
    EXPECT_TRUE(shortcut.ringing);
    EXPECT_EQ(shortcut.image, 5);
}

// Label and number count only when a semicolon closes them, while type and second number may run
// to the end. So Carol;1003 yields no number and the type falls back to dtmf, but Carol;1003;
// yields 1003 and an empty type. The single digits 0 to 4 become call, video, message, dtmf and
// transfer; other types, such as 5 or 10, are kept. In A;B;1004;call;;1 the extra semicolon shifts
// everything: the type is 1004, the second number call, and the 1 falls outside the five fields.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ParseShortcutCases,
    ::testing::Values(ParseCase{"AllFiveFields", u"Alice;1001;call;;0", u"Alice", u"1001", u"call", u"", false},
                      ParseCase{"LegacyVideoWithPresence", u"Bob;1002;1;;1", u"Bob", u"1002", u"video", u"", true},
                      ParseCase{"SecondNumber", u"Park;701;call;702;1", u"Park", u"701", u"call", u"702", true},
                      ParseCase{"NumberNeedsItsSemicolon", u"Carol;1003", u"Carol", u"", u"dtmf", u"", false},
                      ParseCase{"NumberThenSemicolonEmptyType", u"Carol;1003;", u"Carol", u"1003", u"", u"", false},
                      ParseCase{"LabelSemicolonOnly", u"Label;", u"Label", u"", u"dtmf", u"", false},
                      ParseCase{"NoSemicolonTakesNothing", u"Label", u"", u"", u"dtmf", u"", false},
                      ParseCase{"Empty", u"", u"", u"", u"dtmf", u"", false},
                      ParseCase{"TypeToEndWithoutNumber2", u"x;1;transfer", u"x", u"1", u"transfer", u"", false},
                      ParseCase{"Number2ToEndWithoutPresence", u"x;1;call;2", u"x", u"1", u"call", u"2", false},
                      ParseCase{
                          "SemicolonInLabelShiftsFields", u"A;B;1004;call;;1", u"A", u"B", u"1004", u"call", false},
                      ParseCase{"PresenceUpToFifthSemicolon", u"x;1;call;;1;extra", u"x", u"1", u"call", u"", true},
                      ParseCase{"PresenceMustBeExactlyOne", u"x;1;call;;yes", u"x", u"1", u"call", u"", false},
                      ParseCase{"PresenceWithBlankIsNotOne", u"x;1;call;; 1", u"x", u"1", u"call", u"", false},
                      ParseCase{"LegacyCall", u"x;1;0", u"x", u"1", u"call", u"", false},
                      ParseCase{"LegacyMessage", u"x;1;2", u"x", u"1", u"message", u"", false},
                      ParseCase{"LegacyDtmf", u"x;1;3", u"x", u"1", u"dtmf", u"", false},
                      ParseCase{"LegacyTransfer", u"x;1;4", u"x", u"1", u"transfer", u"", false},
                      ParseCase{"UnlistedNumberKept", u"x;1;5", u"x", u"1", u"5", u"", false},
                      ParseCase{"TwoDigitNumberKept", u"x;1;10", u"x", u"1", u"10", u"", false},
                      ParseCase{"OtherWordKept", u"x;1;popURL", u"x", u"1", u"popURL", u"", false},
                      ParseCase{"UnknownWordKept", u"x;1;fly", u"x", u"1", u"fly", u"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The default type is dtmf, not empty, and parsing falls back to the same value when the text ends
// before the type.
TEST(ShortcutRecord, ConstructedEmptyWithDtmf)
{
    const Shortcut shortcut;
    EXPECT_TRUE(shortcut.label.isEmpty());
    EXPECT_TRUE(shortcut.number.isEmpty());
    EXPECT_TRUE(shortcut.number2.isEmpty());
    EXPECT_EQ(shortcut.type, QStringLiteral("dtmf"));
    EXPECT_FALSE(shortcut.presence);
    EXPECT_FALSE(shortcut.ringing);
    EXPECT_EQ(shortcut.image, 0);
}

// Each test gets its own ini file in a temporary folder, plus the emptied global list.
class ShortcutsIni : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ini = ProfileIni::open(m_dir.filePath(QStringLiteral("velmarodin.ini")));
        shortcuts.clear();
    }
    void TearDown() override
    {
        shortcuts.clear();
    }
    // Keys are plain decimal numbers starting at 0, the form LoadShortcuts looks for. An assertion
    // that fails here does not stop the calling test.
    void store(int key, const QString& value)
    {
        ASSERT_TRUE(m_ini->writeString(QStringLiteral("Shortcuts"), QString::number(key), value));
    }
    QStringList labels() const
    {
        QStringList list;
        for (const Shortcut& shortcut : shortcuts) {
            list.append(shortcut.label);
        }
        return list;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<ProfileIni> m_ini;
};

// Key 2 is missing, so loading ends there and the entry under key 3 is never reached. Keys
// therefore have to be stored without gaps.
TEST_F(ShortcutsIni, StopsAtFirstMissingKey)
{
    store(0, QStringLiteral("A;1;call;;0"));
    store(1, QStringLiteral("B;2;call;;0"));
    store(3, QStringLiteral("D;4;call;;0"));
    LoadShortcuts(*m_ini);
    EXPECT_EQ(labels(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// A key that is present but empty ends the list in the same way as a missing one.
TEST_F(ShortcutsIni, StopsAtFirstEmptyValue)
{
    store(0, QStringLiteral("A;1;call;;0"));
    store(1, QString());
    store(2, QStringLiteral("C;3;call;;0"));
    LoadShortcuts(*m_ini);
    EXPECT_EQ(labels(), QStringList{QStringLiteral("A")});
}

// Nine entries are stored under keys 0 to 8 and the last is ignored. Since arg replaces both
// markers, key 7 holds B7;7;call;;0.
TEST_F(ShortcutsIni, LoadsAtMostEight)
{
    for (int n = 0; n <= 8; ++n) {
        store(n, QStringLiteral("B%1;%1;call;;0").arg(n));
    }
    LoadShortcuts(*m_ini);
    ASSERT_EQ(shortcuts.size(), 8);
    EXPECT_EQ(shortcuts.last().label, QStringLiteral("B7"));
}

TEST_F(ShortcutsIni, NoSectionLoadsNothing)
{
    LoadShortcuts(*m_ini);
    EXPECT_TRUE(shortcuts.isEmpty());
}

// Loading adds to the list, so a caller that wants to reload has to clear it first or gets
// duplicates.
TEST_F(ShortcutsIni, AppendsToWhatIsThere)
{
    shortcuts.append(Shortcut());
    store(0, QStringLiteral("A;1;call;;0"));
    LoadShortcuts(*m_ini);
    ASSERT_EQ(shortcuts.size(), 2);
    EXPECT_EQ(shortcuts[1].label, QStringLiteral("A"));
}

TEST_F(ShortcutsIni, EachEntryParsedFresh)
{
    // One working record serves all keys: a short value must not keep fields of the one before.
    store(0, QStringLiteral("A;1;video;9;1"));
    store(1, QStringLiteral("B;"));
    LoadShortcuts(*m_ini);
    ASSERT_EQ(shortcuts.size(), 2);
    EXPECT_EQ(shortcuts[1].label, QStringLiteral("B"));
    EXPECT_TRUE(shortcuts[1].number.isEmpty());
    EXPECT_TRUE(shortcuts[1].number2.isEmpty());
    EXPECT_EQ(shortcuts[1].type, QStringLiteral("dtmf"));
    EXPECT_FALSE(shortcuts[1].presence);
    EXPECT_FALSE(shortcuts[1].ringing);
    EXPECT_EQ(shortcuts[1].image, 0);
}

TEST_F(ShortcutsIni, ValueCutAt1023Characters)
{
    // The second ";" lies beyond the limit, so the number is not taken.
    store(0, QStringLiteral("L;") + QString(1021, u'5') + QStringLiteral(";call"));
    // With one digit fewer the semicolon is character 1023 and survives. The number is taken, and
    // nothing remains for the type, which is therefore empty rather than dtmf.
    store(1, QStringLiteral("L;") + QString(1020, u'5') + QStringLiteral(";call"));
    LoadShortcuts(*m_ini);
    ASSERT_EQ(shortcuts.size(), 2);
    EXPECT_TRUE(shortcuts[0].number.isEmpty());
    EXPECT_EQ(shortcuts[1].number, QString(1020, u'5'));
    EXPECT_TRUE(shortcuts[1].type.isEmpty());
}

TEST_F(ShortcutsIni, LoadsFromSettingsIniFile)
{
    store(0, QStringLiteral("A;1;call;;0"));
    // The overload without arguments reads the path from the global appSettings. The old path is
    // put back before the check, so later tests do not see a file in a deleted temporary folder.
    const QString previous = appSettings.iniFile;
    appSettings.iniFile = m_ini->path();
    LoadShortcuts();
    appSettings.iniFile = previous;
    EXPECT_EQ(labels(), QStringList{QStringLiteral("A")});
}

// A save followed by a load has to reproduce the stored fields. Key 5 from an earlier, longer list
// must vanish, which shows that the section is replaced and not merged.
TEST_F(ShortcutsIni, SaveReplacesSectionAndReadsBack)
{
    store(5, QStringLiteral("Stale;5;call;;0"));
    Shortcut first;
    first.label = QStringLiteral("Alice");
    first.number = QStringLiteral("1001");
    first.type = QStringLiteral("call");
    Shortcut second;
    second.label = QStringLiteral("Park");
    second.number = QStringLiteral("701");
    second.number2 = QStringLiteral("702");
    second.type = QStringLiteral("attendedTransfer");
    second.presence = true;
    // Ringing and image are set only to show that they are lost: the saved line for Park ends
    // after the presence flag.
    second.ringing = true;
    second.image = 4;
    shortcuts = {first, second};

    ASSERT_TRUE(SaveShortcuts(*m_ini));
    const QString section = QStringLiteral("Shortcuts");
    EXPECT_EQ(m_ini->keys(section), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(m_ini->readString(section, QStringLiteral("0")), QStringLiteral("Alice;1001;call;;0"));
    EXPECT_EQ(m_ini->readString(section, QStringLiteral("1")), QStringLiteral("Park;701;attendedTransfer;702;1"));

    // Because loading appends, the old records have to go first; otherwise the list would hold
    // four entries and the checks would look at the unsaved originals.
    shortcuts.clear();
    m_ini->invalidate();
    LoadShortcuts(*m_ini);
    ASSERT_EQ(shortcuts.size(), 2);
    EXPECT_EQ(shortcuts[1].number2, QStringLiteral("702"));
    EXPECT_EQ(shortcuts[1].type, QStringLiteral("attendedTransfer"));
    EXPECT_TRUE(shortcuts[1].presence);
    EXPECT_FALSE(shortcuts[1].ringing);
}

} // namespace
