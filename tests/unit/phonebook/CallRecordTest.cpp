/*
 * Checks the stored text form of a call record in both directions, together with the helpers that
 * name a call type and read a leading number. Parsing cases hand a value to ParseCallRecord and
 * compare the fields; format cases build a record, turn it into text and, in one test, parse that
 * text again. Semicolons part the fields, so escaping them and the percent sign is what lets a
 * name or number contain them. No state passes from one test to the next.
 */
#include "phonebook/CallRecord.h"

#include <gtest/gtest.h>
#include <ostream>

#include "phonebook/DecimalPrefix.h"
#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

struct ParseCase
{
    const char* name;
    QString value;
    QString number;
    QString recordName;
    int type;
    int time;
    int duration;
    QString info;
};

VELMARODIN_NAMED_CASE_PRINTER(ParseCase);

class ParseCallRecordTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseCallRecordTest, FillsTheFieldsItsSeparatorsReach)
{
    const ParseCase& c = GetParam();
    CallRecord record;
    ParseCallRecord(c.value, record);
    EXPECT_EQ(record.number, c.number);
    EXPECT_EQ(record.name, c.recordName);
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.time, c.time);
    EXPECT_EQ(record.duration, c.duration);
    EXPECT_EQ(record.info, c.info);
}

// A numeric field counts only when the separator after it is present: "100;Ann;2;5;9" has four
// separators, so the 9 is not taken and the duration stays 0. With fewer than two separators the
// whole value becomes the name, so "100;Ann" gives the name "100;Ann". Info may run to the end of
// the value.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ParseCallRecordTest,
    ::testing::Values(ParseCase{"Full", "100;Ann;1;1700000000;65;Busy", "100", "Ann", 1, 1700000000, 65, "Busy"},
                      ParseCase{"Empty", "", "", "", 0, 0, 0, ""},
                      ParseCase{"NoSeparator", "100", "100", "100", 0, 0, 0, ""},
                      ParseCase{"NumberAndNameOnly", "100;Ann", "100", "100;Ann", 0, 0, 0, ""},
                      ParseCase{"TrailingSeparatorStops", "100;", "100", "100;", 0, 0, 0, ""},
                      ParseCase{"NoFifthSeparatorKeepsDuration", "100;Ann;2;5;9", "100", "Ann", 2, 5, 0, ""},
                      ParseCase{"InfoCutAtSixthSeparator", "1;A;0;5;9;x;y", "1", "A", 0, 5, 9, "x"},
                      ParseCase{"TypeAboveThreeIsOutgoing", "1;A;7;5;9;", "1", "A", 0, 5, 9, ""},
                      ParseCase{"NegativeTypeIsOutgoing", "1;A;-1;5;9;", "1", "A", 0, 5, 9, ""},
                      ParseCase{"NumbersReadLikeAtoi", "1;A; 2x;-3z;abc;i", "1", "A", 2, -3, 0, "i"},
                      ParseCase{"EscapedSeparatorsComeBack",
                                "100@h%3Btransport=tcp;A%3BB;1;5;9;50%25 %3B done",
                                "100@h;transport=tcp",
                                "A;B",
                                1,
                                5,
                                9,
                                "50% ; done"},
                      ParseCase{"OtherPercentTextStays", "a%40b;n%2;0;1;2;%zz", "a%40b", "n%2", 0, 1, 2, "%zz"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatCallRecordTest, WritesTheStoredForm)
{
    CallRecord r;
    r.number = "100";
    r.name = "Ann";
    r.type = CallTypeMissed;
    r.time = 1700000000;
    r.duration = 0;
    EXPECT_EQ(FormatCallRecord(r), "100;Ann;2;1700000000;0;");
}

TEST(FormatCallRecordTest, PeerTextNeverShiftsOrSplitsFields)
{
    CallRecord r;
    r.number = "200@example.com;transport=tls";
    r.name = "Evil;9;9;9\r\nName 100%";
    r.type = CallTypeIncoming;
    r.time = 1234;
    r.duration = 56;
    r.info = "a;b";
    const QString value = FormatCallRecord(r);
    EXPECT_FALSE(value.contains(u'\n'));
    EXPECT_FALSE(value.contains(u'\r'));
    // Six fields need exactly five separators, so a sixth semicolon would mean that one inside the
    // number, name or info was left unescaped.
    EXPECT_EQ(value.count(u';'), 5);

    CallRecord back;
    ParseCallRecord(value, back);
    EXPECT_EQ(back.number, r.number);
    // Carriage return and line feed each become one space, hence the two spaces here. Unlike the
    // semicolons they are not restored.
    EXPECT_EQ(back.name, "Evil;9;9;9  Name 100%");
    EXPECT_EQ(back.type, r.type);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.duration, r.duration);
    EXPECT_EQ(back.info, r.info);
}

TEST(CallTypeWordTest, NamesEachType)
{
    EXPECT_EQ(CallTypeWord(0), "out");
    EXPECT_EQ(CallTypeWord(1), "in");
    EXPECT_EQ(CallTypeWord(2), "miss");
    EXPECT_EQ(CallTypeWord(3), "else");
    // An unknown type is "else" here, while ParseCallRecord turns a stored 7 into type 0.
    EXPECT_EQ(CallTypeWord(7), "else");
}

// Leading spaces and one sign are accepted, reading stops at the first other character, and text
// without digits gives 0. Numbers beyond the int range end at its limits instead of wrapping.
TEST(DecimalPrefixTest, ReadsLikeTheCLibrary)
{
    EXPECT_EQ(DecimalPrefix(u"42"), 42);
    EXPECT_EQ(DecimalPrefix(u"  -7abc"), -7);
    EXPECT_EQ(DecimalPrefix(u"+3"), 3);
    EXPECT_EQ(DecimalPrefix(u"x1"), 0);
    EXPECT_EQ(DecimalPrefix(u""), 0);
    EXPECT_EQ(DecimalPrefix(u"99999999999"), 2147483647);
    EXPECT_EQ(DecimalPrefix(u"-99999999999"), -2147483647 - 1);
}

} // namespace
