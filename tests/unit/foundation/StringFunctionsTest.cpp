/*
 * Checks the free string helpers, from wildcard matching, address tests and time formatting to
 * environment expansion and QString/byte conversions. The first half is table-driven: a row holds
 * a name, inputs and the expected result, a parameterized fixture hands it to a test body, and
 * caseName turns the row's name into the test's name. Inputs stay UTF-16 literals in the tables
 * and become QString inside the test bodies. The expansion cases share process-wide environment
 * variables, set before their suite and removed after it. Conversion tests that receive a raw
 * buffer own it and release it with std::free.
 */
#include "foundation/StringFunctions.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "support/NamedCase.h"

// Internal linkage: gtest finds it by argument-dependent lookup in this file only.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The result becomes the last part of the test name, as in
// Cases/WildcardMatchCases.Matches/StarAbsorbsOne. gtest accepts only letters, digits and
// underscores there and wants no duplicates within one instantiation, so a new row needs a name
// that keeps to this.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.name);
}

// WildcardMatch

struct MatchCase
{
    const char* name;
    // The pattern language: '*' takes characters up to the first one that fits what follows it,
    // '?' takes exactly one character, and '^' makes the character after it optional. Other
    // characters stand for themselves, with case respected.
    const char16_t* pattern;
    const char16_t* text;
    bool expected;
};

VELMARODIN_NAMED_CASE_PRINTER(MatchCase);

class WildcardMatchCases : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(WildcardMatchCases, Matches)
{
    const MatchCase& c = GetParam();
    // Both literals end in a zero unit, which is where fromUtf16 stops when it gets no length.
    EXPECT_EQ(WildcardMatch(QString::fromUtf16(c.pattern), QString::fromUtf16(c.text)), c.expected);
}

// The whole text must be used up. For "1*5" on "1255" the star takes the 2, the first 5 satisfies
// the pattern, and the second 5 is left over, so the result is false; a backtracking matcher would
// say true. When the text ends early, only stars and optional characters may remain in the
// pattern: "12^3^4" accepts "12", while "12^34" still needs its 4.
INSTANTIATE_TEST_SUITE_P(Cases,
                         WildcardMatchCases,
                         ::testing::Values(MatchCase{"StarAbsorbsOne", u"1*5", u"125", true},
                                           MatchCase{"StarAbsorbsTwo", u"1*5", u"1235", true},
                                           MatchCase{"StarStopsAtFirstMatch", u"1*5", u"1255", false},
                                           MatchCase{"StarAbsorbsNothing", u"1*5", u"15", true},
                                           MatchCase{"NoBacktracking", u"*5", u"155", false},
                                           MatchCase{"OptionalPresent", u"^0123", u"0123", true},
                                           MatchCase{"OptionalAbsent", u"^0123", u"123", true},
                                           MatchCase{"OptionalOnlyOnce", u"^0123", u"00123", false},
                                           MatchCase{"TrailingOptional", u"12^3", u"12", true},
                                           MatchCase{"TwoTrailingOptionals", u"12^3^4", u"12", true},
                                           MatchCase{"TrailingRequiredAfterOptional", u"12^34", u"12", false},
                                           MatchCase{"QuestionAnyOne", u"12?4", u"12x4", true},
                                           MatchCase{"QuestionNeedsACharacter", u"12?4", u"124", false},
                                           MatchCase{"TrailingStarMatchesRest", u"+49*", u"+4930123", true},
                                           MatchCase{"TrailingStarMatchesNothing", u"1*", u"1", true},
                                           MatchCase{"StarAloneMatchesEmpty", u"*", u"", true},
                                           MatchCase{"EmptyPatternEmptyText", u"", u"", true},
                                           MatchCase{"EmptyPatternText", u"", u"1", false},
                                           MatchCase{"PatternLeftOver", u"1234", u"123", false},
                                           MatchCase{"TextLeftOver", u"123", u"1234", false},
                                           MatchCase{"CaseSensitive", u"abc", u"ABC", false},
                                           MatchCase{"Literal", u"1001", u"1001", true}),
                         caseName<MatchCase>);

// StripPort, IsIpAddress, IsPhoneNumber

struct TextCase
{
    const char* name;
    const char16_t* input;
    // Holds the complete text wanted back, also when the helper should leave its input unchanged.
    // The expansion cases further down use the same row type.
    const char16_t* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(TextCase);

class StripPortCases : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(StripPortCases, CutsAtFirstColon)
{
    EXPECT_EQ(StripPort(QString::fromUtf16(GetParam().input)), QString::fromUtf16(GetParam().expected));
}

// Brackets have no meaning for the cut, so "[2001:db8::1]:5060" ends at the colon after 2001 and
// gives "[2001". Text without a colon comes back whole.
INSTANTIATE_TEST_SUITE_P(Cases,
                         StripPortCases,
                         ::testing::Values(TextCase{"HostWithPort", u"pbx.example.com:5060", u"pbx.example.com"},
                                           TextCase{"HostOnly", u"pbx.example.com", u"pbx.example.com"},
                                           TextCase{"Ipv6CutAtFirstColon", u"[2001:db8::1]:5060", u"[2001"},
                                           TextCase{"Empty", u"", u""}),
                         caseName<TextCase>);

struct TestCase
{
    const char* name;
    const char16_t* input;
    // The verdict of a yes/no check; the address and the phone number tables share this row type.
    bool expected;
};

VELMARODIN_NAMED_CASE_PRINTER(TestCase);

class IsIpAddressCases : public ::testing::TestWithParam<TestCase>
{
};

TEST_P(IsIpAddressCases, AcceptsOnlyStandardDottedForm)
{
    EXPECT_EQ(IsIpAddress(QString::fromUtf16(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         IsIpAddressCases,
                         ::testing::Values(TestCase{"Private", u"192.168.1.10", true},
                                           TestCase{"Loopback", u"127.0.0.1", true},
                                           TestCase{"LowestHost", u"0.0.0.1", true},
                                           TestCase{"AnyAddress", u"0.0.0.0", false},
                                           TestCase{"Broadcast", u"255.255.255.255", false},
                                           TestCase{"ThreeParts", u"1.2.3", false},
                                           TestCase{"LeadingZero", u"01.2.3.4", false},
                                           TestCase{"Hexadecimal", u"0x7f.0.0.1", false},
                                           TestCase{"PartTooLarge", u"256.1.1.1", false},
                                           TestCase{"LeadingBlank", u" 1.2.3.4", false},
                                           TestCase{"TrailingBlank", u"1.2.3.4 ", false},
                                           TestCase{"WithPort", u"1.2.3.4:5060", false},
                                           TestCase{"HostName", u"pbx.local", false},
                                           TestCase{"Ipv6", u"::1", false},
                                           TestCase{"Empty", u"", false}),
                         caseName<TestCase>);

TEST(IsIpAddress, TextAfterEmbeddedNulFails)
{
    // The explicit length of 9 covers seven address characters, the NUL and the x. Without it
    // fromUtf16 would stop at the NUL, and the helper would see the valid address 1.2.3.4.
    EXPECT_FALSE(IsIpAddress(QString::fromUtf16(u"1.2.3.4\0x", 9)));
}

class IsPhoneNumberCases : public ::testing::TestWithParam<TestCase>
{
};

TEST_P(IsPhoneNumberCases, Decides)
{
    EXPECT_EQ(IsPhoneNumber(QString::fromUtf16(GetParam().input)), GetParam().expected);
}

// Empty text counts as a number. A leading plus settles the matter whatever follows, hence
// "+alice@host" passes, but a plus further inside fails. The digits U+0661 and U+0662 are digits
// to Unicode, so a test built on QChar::isDigit would wrongly let them through.
INSTANTIATE_TEST_SUITE_P(Cases,
                         IsPhoneNumberCases,
                         ::testing::Values(TestCase{"Empty", u"", true},
                                           TestCase{"DigitsBlanksParenthesesHyphen", u"(030) 123-45 67", true},
                                           TestCase{"FeatureCode", u"*21#", true},
                                           TestCase{"DotsAndSlash", u"030/12.34", true},
                                           TestCase{"Letter", u"12a3", false},
                                           TestCase{"PlusInside", u"12+3", false},
                                           TestCase{"Underscore", u"1_2", false},
                                           TestCase{"OtherScriptDigits", u"\u0661\u0662", false},
                                           TestCase{"LeadingPlusDigits", u"+49 30 1234", true},
                                           TestCase{"LeadingPlusAnything", u"+alice@host", true}),
                         caseName<TestCase>);

// FormatDuration

struct DurationCase
{
    const char* name;
    int seconds;
    // Makes a duration of zero visible as "0:00"; without it zero gives empty text.
    bool force;
    const char16_t* expected;
};

VELMARODIN_NAMED_CASE_PRINTER(DurationCase);

class FormatDurationCases : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(FormatDurationCases, Formats)
{
    EXPECT_EQ(FormatDuration(GetParam().seconds, GetParam().force), QString::fromUtf16(GetParam().expected));
}

// 3725 seconds are 1 hour, 2 minutes and 5 seconds, giving "1:02:05". The leading unit is not
// padded and later ones have two digits. Hours appear from 3600 on and do not wrap at a day, so
// 360000 gives "100:00:00". Minutes stay even when they are zero, as in "0:59".
INSTANTIATE_TEST_SUITE_P(Cases,
                         FormatDurationCases,
                         ::testing::Values(DurationCase{"HoursMinutesSeconds", 3725, false, u"1:02:05"},
                                           DurationCase{"MinutesSeconds", 65, false, u"1:05"},
                                           DurationCase{"ZeroForced", 0, true, u"0:00"},
                                           DurationCase{"ZeroNotForced", 0, false, u""},
                                           DurationCase{"UnderOneMinute", 59, false, u"0:59"},
                                           DurationCase{"ExactlyOneHour", 3600, false, u"1:00:00"},
                                           DurationCase{"JustUnderOneHour", 3599, false, u"59:59"},
                                           DurationCase{"HundredHours", 360000, false, u"100:00:00"},
                                           DurationCase{"NegativeIsNone", -5, false, u""}),
                         caseName<DurationCase>);

// FormatStampTime

std::string strftimeOf(std::time_t time, const char* format)
{
    std::tm local{};
    // Converts to local time, as the expected texts depend on the machine's time zone.
    localtime_r(&time, &local);
    char buffer[256];
    // strftime returns 0 and leaves the buffer undefined if the text does not fit, so the string
    // is built from the returned length and not from the buffer as a C string.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

TEST(FormatStampTime, TodayShowsTimeOnly)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // One second past local midnight is the same calendar day as now, whatever the hour at which
    // the test runs.
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 1;
    // Lets mktime work out daylight saving for the new hour. The flag copied from the current time
    // may not hold just after midnight on a changeover day: read as summer time before the clocks
    // went forward, 00:00:01 would become 23:00:01 of the day before.
    local.tm_isdst = -1;
    const std::time_t earlyToday = std::mktime(&local);
    EXPECT_EQ(FormatStampTime(earlyToday).toStdString(), strftimeOf(earlyToday, "%X"));
}

TEST(FormatStampTime, OtherDayShowsDateAndTime)
{
    // A clock change within the week moves the result by about an hour, far too little to bring it
    // back to today.
    const std::time_t lastWeek = std::time(nullptr) - 7 * 24 * 3600;
    const QString text = FormatStampTime(lastWeek);
    EXPECT_EQ(text.toStdString(), strftimeOf(lastWeek, "%c"));
    // Also shows that the two formats differ in the current locale; if they did not, the check
    // above could not tell them apart.
    EXPECT_NE(text.toStdString(), strftimeOf(lastWeek, "%X"));
}

// ExpandEnvironment

class ExpandEnvironmentCases : public ::testing::TestWithParam<TextCase>
{
protected:
    // Runs once, before the first case of the suite. The third variable is removed on purpose,
    // since a value inherited from the calling shell would break the rows that expect an unknown
    // name to stay.
    static void SetUpTestSuite()
    {
        qputenv("VELMA_TEST_HOME", "/home/velma");
        // Set but empty is not the same as unset: the reference is replaced by nothing, so
        // "a%VELMA_TEST_EMPTY%b" becomes "ab".
        qputenv("VELMA_TEST_EMPTY", "");
        qunsetenv("VELMA_TEST_UNSET");
    }
    // The environment belongs to the whole process, so what was set here must not reach other
    // suites.
    static void TearDownTestSuite()
    {
        qunsetenv("VELMA_TEST_HOME");
        qunsetenv("VELMA_TEST_EMPTY");
    }
};

TEST_P(ExpandEnvironmentCases, Expands)
{
    // ExpandEnvironment changes its argument in place, so it needs a named, writable string.
    QString text = QString::fromUtf16(GetParam().input);
    ExpandEnvironment(text);
    EXPECT_EQ(text, QString::fromUtf16(GetParam().expected));
}

// The percent sign that ends an unknown name can still open the next reference. In
// "%VELMA_TEST_UNSET%VELMA_TEST_HOME%" the first name is kept without its closing sign, which then
// starts the known name, giving "%VELMA_TEST_UNSET/home/velma". A scanner that skipped past both
// signs would miss the second reference.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ExpandEnvironmentCases,
    ::testing::Values(TextCase{"Whole", u"%VELMA_TEST_HOME%", u"/home/velma"},
                      TextCase{"Embedded", u"%VELMA_TEST_HOME%/rec/%VELMA_TEST_HOME%", u"/home/velma/rec//home/velma"},
                      TextCase{"UnknownStays", u"%VELMA_TEST_UNSET%/x", u"%VELMA_TEST_UNSET%/x"},
                      TextCase{
                          "UnknownThenKnown", u"%VELMA_TEST_UNSET%VELMA_TEST_HOME%", u"%VELMA_TEST_UNSET/home/velma"},
                      TextCase{"SetButEmpty", u"a%VELMA_TEST_EMPTY%b", u"ab"},
                      TextCase{"LonePercent", u"100% sure", u"100% sure"},
                      TextCase{"DoublePercent", u"%%", u"%%"},
                      TextCase{"NoReference", u"/tmp/rec", u"/tmp/rec"},
                      TextCase{"Empty", u"", u""}),
    caseName<TextCase>);

// Conversions

TEST(WideFromPjStr, CopiesCountedText)
{
    // The count decides and no terminator is needed: 3 of the 6 bytes are taken. Passing false as
    // third argument makes no difference to plain ASCII.
    EXPECT_EQ(WideFromPjStr("abcdef", 3), QStringLiteral("abc"));
    EXPECT_EQ(WideFromPjStr("abc", 3, false), QStringLiteral("abc"));
}

TEST(WideFromPjStr, StopsAtEmbeddedNul)
{
    // The length of 5 includes the NUL and "cd", so it is the NUL that ends the text here and not
    // the count.
    EXPECT_EQ(WideFromPjStr("ab\0cd", 5), QStringLiteral("ab"));
}

TEST(WideFromPjStr, EmptyForNullOrNoLength)
{
    // The length claims 4 bytes, so the pointer has to be tested before anything is read.
    EXPECT_TRUE(WideFromPjStr(nullptr, 4).isEmpty());
    EXPECT_TRUE(WideFromPjStr("abc", 0).isEmpty());
    // A negative length counts as no text and must not turn into a huge unsigned size.
    EXPECT_TRUE(WideFromPjStr("abc", -1).isEmpty());
}

TEST(WideFromPjStr, DecodesUtf8)
{
    // The length is in bytes: the u-umlaut takes two, so six characters need 7.
    EXPECT_EQ(WideFromPjStr("J\xC3\xBCrgen", 7), QStringLiteral(u"J\u00FCrgen"));
}

TEST(NarrowConversions, RoundTripKeepsEveryCharacter)
{
    // Covers characters of one, two, three and four UTF-8 bytes. The last one is a surrogate pair
    // in QString, which a conversion working on single units would tear apart.
    const QString text = QStringLiteral(u"Gr\u00FC\u00DFe \u20AC \U0001F4DE");
    // The temporary byte array lives until the end of the full expression, so its pointer stays
    // valid during the call.
    EXPECT_EQ(WideFromNarrow(NarrowFromWide(text).constData()), text);
    // Pins the encoding to UTF-8, which a round trip alone would not prove.
    EXPECT_EQ(NarrowFromWide(text), text.toUtf8());
}

TEST(NarrowConversions, NullIsEmpty)
{
    EXPECT_TRUE(WideFromNarrow(nullptr).isEmpty());
    EXPECT_TRUE(WideFromAnsi(nullptr).isEmpty());
}

TEST(NarrowDupFromWide, NulTerminatedCopyOfUtf8)
{
    // Six UTF-16 units become 14 bytes: three times 3, one blank and 4. A buffer sized by
    // text.size() would be too small.
    const QString text = QStringLiteral(u"\u20AC\u20AC\u20AC \U0001F4DE");
    char* copy = NarrowDupFromWide(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, text.toUtf8().constData());
    // The copy belongs to the caller and comes from the C heap, so it is released with free and
    // not delete[].
    std::free(copy);
}

TEST(NarrowDupFromWide, EmptyTextGivesEmptyString)
{
    // Even a null QString yields an allocated string holding just the terminator, so callers get a
    // valid pointer and still have to free it.
    char* copy = NarrowDupFromWide(QString());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    std::free(copy);
}

TEST(PjStrFromWide, LengthIsByteCount)
{
    const QString text = QStringLiteral(u"M\u00FCller");
    PjStr str = PjStrFromWide(text);
    ASSERT_NE(str.ptr, nullptr);
    // Six characters, but 7 bytes, since the u-umlaut takes two. Using the character count would
    // cut off the final r.
    EXPECT_EQ(str.slen, 7);
    EXPECT_EQ(WideFromPjStr(str.ptr, str.slen), text);
    std::free(str.ptr);
}

TEST(WideFromAnsi, Utf8WhenValid)
{
    // C3 A9 is one valid UTF-8 character; read as Windows-1252 it would give two.
    EXPECT_EQ(WideFromAnsi("caf\xC3\xA9"), QStringLiteral(u"caf\u00E9"));
}

TEST(WideFromAnsi, Windows1252Otherwise)
{
    // E9 followed by a blank is not valid UTF-8, so the text is read in the single-byte code page.
    // The byte 80 tells Windows-1252, where it is the euro sign, from Latin-1, where it is a
    // control character.
    EXPECT_EQ(WideFromAnsi("caf\xE9 \x80"), QStringLiteral(u"caf\u00E9 \u20AC"));
}

} // namespace
