/*
 * Checks the functions that turn saved settings into values the stack starts with. Most tests are
 * tables: a struct holds one input and its expected result, a value-parameterised fixture runs the
 * body once per row, and the row's name becomes the test's name. The rows sit mostly on
 * boundaries, such as the last second before an update check falls due. The codec tests share one
 * constant list of the ids the stack offers, and no test depends on another having run.
 */
#include "engine/StackSetup.h"

#include <gtest/gtest.h>
#include <ostream>

#include "engine/CodecSetup.h"
#include "foundation/AppSettings.h"
#include "support/NamedCase.h"
#include "unit/engine/QStringPrinter.h"

namespace {

struct ClockCase
{
    const char* name;
    // Space-separated ids of the form name/rate/channels; the table also feeds it a bare name and
    // an empty list.
    const char* codecs;
    // Only matters for stereo in this table: the same L16/44100/2 list gives two channels with
    // false and one with true.
    bool ec;
    int rate;
    int channels;
};

VELMARODIN_NAMED_CASE_PRINTER(ClockCase);

class ClockRateTable : public ::testing::TestWithParam<ClockCase>
{
};

TEST_P(ClockRateTable, DerivedFromTheCodecList)
{
    const ClockCase& c = GetParam();
    // Both results start at 0, so the 8000 and 1 expected for an empty list have to be written by
    // the function itself.
    int rate = 0;
    int channels = 0;
    DeriveClockRate(QString::fromUtf8(c.codecs), c.ec, rate, channels);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.channels);
}

// The highest rate in the list wins wherever it stands: PCMU at 8000 followed by opus gives 24000,
// because opus counts as 24000 and mono although its id says 48000/2. The result never drops below
// 8000, so X/4000/1, a name without a rate and an empty list all end there.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ClockRateTable,
                         ::testing::Values(ClockCase{"DefaultList", "PCMA/8000/1 PCMU/8000/1", false, 8000, 1},
                                           ClockCase{"WidebandFirst", "G722/16000/1 PCMU/8000/1", false, 16000, 1},
                                           ClockCase{"OpusCountsAs24k", "PCMU/8000/1 opus/48000/2", false, 24000, 1},
                                           ClockCase{"StereoL16WithoutEc", "L16/44100/2", false, 44100, 2},
                                           ClockCase{"StereoL16WithEc", "L16/44100/2", true, 44100, 1},
                                           ClockCase{"NameOnly", "speex", false, 8000, 1},
                                           ClockCase{"Empty", "", false, 8000, 1},
                                           ClockCase{"LowRateNeverBelow8000", "X/4000/1", false, 8000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SplitCase
{
    const char* name;
    const char* text;
    // Upper limit on the number of entries returned.
    int max;
    QStringList expected;
};

VELMARODIN_NAMED_CASE_PRINTER(SplitCase);

class ServerListTable : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(ServerListTable, SplitsTrimsAndLimits)
{
    const SplitCase& c = GetParam();
    // The whole list is compared, so the order of the servers matters as well as their text.
    EXPECT_EQ(SplitServerList(QString::fromUtf8(c.text), c.max), c.expected);
}

// Commas and semicolons both separate and may be mixed in one text. Pieces that are blank after
// trimming vanish, so a text of separators alone gives an empty list. Surplus entries are lost
// from the end: nine with a limit of 8 lose only the "9".
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ServerListTable,
    ::testing::Values(SplitCase{"DoubledSemicolonAndBlank",
                                "a.example;;b.example, c.example",
                                8,
                                {"a.example", "b.example", "c.example"}},
                      SplitCase{"NineGiveEight", "1;2;3;4;5;6;7;8;9", 8, {"1", "2", "3", "4", "5", "6", "7", "8"}},
                      SplitCase{"FiveNameServersGiveFour", "1,2,3,4,5", 4, {"1", "2", "3", "4"}},
                      SplitCase{"OnlySeparators", " ; , ;", 8, {}},
                      SplitCase{"TabsTrimmed", "\ta\t", 8, {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UpdateCase
{
    const char* name;
    // One of the words never, always, daily, monthly or quarterly; empty or unknown text counts as
    // weekly.
    const char* interval;
    // Both times are in seconds and 64 bits wide, so rows can go past what a 32-bit int holds, as
    // 4000000000 does.
    qint64 last;
    qint64 now;
    bool due;
};

VELMARODIN_NAMED_CASE_PRINTER(UpdateCase);

class UpdateScheduleTable : public ::testing::TestWithParam<UpdateCase>
{
};

TEST_P(UpdateScheduleTable, ChecksWhenTheIntervalHasPassed)
{
    const UpdateCase& c = GetParam();
    EXPECT_EQ(UpdateCheckDue(QString::fromUtf8(c.interval), c.last, c.now), c.due);
}

// The comparison is strict: a check falls due one second after the full interval. Daily from 0 is
// not due at 86400 but is at 86401; a week is 604800, a month counts as 30 days (2592000) and a
// quarter as 90 (7776000). In the last row the two times are equal and sit at the 32-bit limit,
// where adding a week in 32 bits would wrap round and report a check as due.
INSTANTIATE_TEST_SUITE_P(Cases,
                         UpdateScheduleTable,
                         ::testing::Values(UpdateCase{"NeverEvenAfterYears", "never", 0, 4000000000, false},
                                           UpdateCase{"AlwaysAtOnce", "always", 1000, 1000, true},
                                           UpdateCase{"EmptyIsWeeklyNotYet", "", 1000, 1000 + 604800, false},
                                           UpdateCase{"EmptyIsWeeklyDue", "", 1000, 1000 + 604801, true},
                                           UpdateCase{"OtherWordIsWeekly", "fortnightly", 0, 604801, true},
                                           UpdateCase{"DailyDue", "daily", 0, 86401, true},
                                           UpdateCase{"DailyNotYet", "daily", 0, 86400, false},
                                           UpdateCase{"MonthlyNotYet", "monthly", 0, 2592000, false},
                                           UpdateCase{"QuarterlyDue", "quarterly", 0, 7776001, true},
                                           UpdateCase{"LargeTimesDoNotOverflow", "", 2147483647, 2147483647, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keep-alive comes from the account that is active at start; one never read from the file holds 0.
TEST(BuildStackConfig, KeepAliveOfTheActiveAccount)
{
    AppSettings settings;
    settings.accountId = 1;
    settings.account.keepAlive = 30;
    // The two accounts hold different values, so the result shows which of them was read.
    settings.localAccount.keepAlive = 45;
    EXPECT_EQ(BuildStackConfig(settings).keepAliveSeconds, 30);
    // Id 0 selects the local account, even though the other account still holds its 30.
    settings.accountId = 0;
    EXPECT_EQ(BuildStackConfig(settings).keepAliveSeconds, 45);
    // Zero is treated as not set and replaced by 15 seconds.
    settings.localAccount.keepAlive = 0;
    EXPECT_EQ(BuildStackConfig(settings).keepAliveSeconds, 15);
}

struct RingTimeoutCase
{
    const char* name;
    int forwardingDelay;
    int autoAnswerDelay;
    // Expected result: the larger of the two waits plus 60, but at least 120.
    int ringTimeoutSeconds;
};

class RingTimeoutTable : public ::testing::TestWithParam<RingTimeoutCase>
{
};

// Unanswered calls ring two minutes, and always a minute longer than a forwarding or automatic
// answer waits, so that these come first.
TEST_P(RingTimeoutTable, OutlastsTheLongestConfiguredWait)
{
    AppSettings settings;
    settings.forwardingDelay = GetParam().forwardingDelay;
    settings.autoAnswerDelay = GetParam().autoAnswerDelay;
    EXPECT_EQ(BuildStackConfig(settings).ringTimeoutSeconds, GetParam().ringTimeoutSeconds);
}

// A wait of 60 gives 60 + 60 = 120, still the default; 61 is the first to raise it, to 121. When
// both are set the longer counts: 10 and 300 give 360. Negative waits act like none. A huge wait
// is held to 2147483 seconds, the most whose milliseconds fit an int, and the extra minute makes
// 2147543.
INSTANTIATE_TEST_SUITE_P(Cases,
                         RingTimeoutTable,
                         ::testing::Values(RingTimeoutCase{"NoWaits", 0, 0, 120},
                                           RingTimeoutCase{"NegativeWaits", -5, -1, 120},
                                           RingTimeoutCase{"LastWaitWithinTheDefault", 60, 0, 120},
                                           RingTimeoutCase{"FirstWaitBeyondIt", 61, 0, 121},
                                           RingTimeoutCase{"LongAutoAnswer", 10, 300, 360},
                                           RingTimeoutCase{"LargeWaitsDoNotOverflow", 2147483647, 0, 2147543}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StackUserAgent, ProductAndVersionWhenEmpty)
{
    // The version is spelled out here, so this line has to follow when the program's version
    // changes.
    EXPECT_EQ(StackUserAgent(QString()), QStringLiteral("Velmarodin/3.22.4"));
    EXPECT_EQ(StackUserAgent(QStringLiteral("Mine 1")), QStringLiteral("Mine 1"));
}

// The ids the stack offers in the codec tests. The rows rely on its gaps and near-duplicates: G729
// is absent, G722 runs at 8000, and L16/44100 appears in mono and stereo, so that a prefix can
// match two entries.
const QStringList stackCodecs = {"opus/48000/2",
                                 "speex/16000/1",
                                 "speex/8000/1",
                                 "PCMU/8000/1",
                                 "PCMA/8000/1",
                                 "GSM/8000/1",
                                 "G722/8000/1",
                                 "L16/44100/1",
                                 "L16/44100/2"};

struct PriorityCase
{
    const char* name;
    const char* audioCodecs;
    // Pairs of id and priority in the order of the setting, with the id spelled as the stack
    // spells it.
    QList<QPair<QString, int>> expected;
};

VELMARODIN_NAMED_CASE_PRINTER(PriorityCase);

class CodecPriorityTable : public ::testing::TestWithParam<PriorityCase>
{
};

TEST_P(CodecPriorityTable, CountsDownFrom128)
{
    const PriorityCase& c = GetParam();
    EXPECT_EQ(AudioCodecPriorities(QString::fromUtf8(c.audioCodecs), stackCodecs), c.expected);
}

// Each word of the setting uses up one step from 128, even when it yields no codec, so GSM after
// an absent G729 still gets 127. An incomplete id is accepted when it is the prefix of exactly one
// stack codec: "GSM/8000/" is, while "L16/44100/" fits two and is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CodecPriorityTable,
    ::testing::Values(PriorityCase{"InOrder", "PCMU/8000/1 PCMA/8000/1", {{"PCMU/8000/1", 128}, {"PCMA/8000/1", 127}}},
                      PriorityCase{"MalformedFirstUsesAStep", "PCMU PCMA/8000/1", {{"PCMA/8000/1", 127}}},
                      PriorityCase{"MissingCodecUsesAStep", "G729/8000/1 GSM/8000/1", {{"GSM/8000/1", 127}}},
                      PriorityCase{"CaseInsensitiveId", "pcma/8000/1", {{"PCMA/8000/1", 128}}},
                      PriorityCase{"AmbiguousPrefixSkipped", "L16/44100/ GSM/8000/1", {{"GSM/8000/1", 127}}},
                      PriorityCase{
                          "PrefixOfOneCodec", "GSM/8000/ PCMU/8000/1", {{"GSM/8000/1", 128}, {"PCMU/8000/1", 127}}},
                      PriorityCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecNames, PrunedToTheStackAndExtendedWithItsExtras)
{
    QStringList names = DefaultCodecNames();
    // The list is flat: ids at even positions, each followed by its display name, so 56 strings
    // are 28 codecs. The assertion also guards the fixed index 55 below.
    ASSERT_EQ(names.size(), 56);
    EXPECT_EQ(names.at(0), QStringLiteral("opus/48000/2"));
    EXPECT_EQ(names.at(1), QStringLiteral("Opus 24 kHz"));
    EXPECT_EQ(names.at(55), QStringLiteral("LPCM 48 kHz Stereo"));
    SyncCodecNames(names, stackCodecs);
    EXPECT_FALSE(names.contains(QStringLiteral("G729/8000/1")));
    // An even index proves the id sits in an id position. A missing id fails too, as indexOf gives
    // -1 and -1 % 2 is -1 in C++.
    EXPECT_EQ(names.indexOf(QStringLiteral("PCMA/8000/1")) % 2, 0);
    EXPECT_EQ(names.at(names.indexOf(QStringLiteral("PCMA/8000/1")) + 1), QStringLiteral("G.711 A-law"));
    // The stack's G722 runs at 8000 here: unknown to the table, added with a "~" name.
    const int extra = int(names.indexOf(QStringLiteral("G722/8000/1")));
    // Must hold before going on: with -1 the next line would quietly read the first entry.
    ASSERT_GE(extra, 0);
    EXPECT_EQ(names.at(extra + 1), QStringLiteral("G722/8000/1~"));
    EXPECT_FALSE(names.contains(QStringLiteral("G722/16000/1")));
    QStringList ids;
    // Steps by two to pick up the ids and leave out the names.
    for (int i = 0; i < names.size(); i += 2) {
        ids.append(names.at(i));
    }
    // Sorted copies make the check independent of order, while a missing, surplus or doubled id
    // still fails.
    QStringList sortedIds = ids;
    QStringList sortedStack = stackCodecs;
    sortedIds.sort();
    sortedStack.sort();
    EXPECT_EQ(sortedIds, sortedStack);
}

TEST(CodecIdForm, NeedsTwoSlashesAfterAName)
{
    EXPECT_TRUE(IsCodecIdForm(QStringLiteral("a/b/c")));
    // Only the name has to be non-empty; the parts after the slashes may be blank.
    EXPECT_TRUE(IsCodecIdForm(QStringLiteral("a//")));
    EXPECT_FALSE(IsCodecIdForm(QStringLiteral("/8000/1")));
    EXPECT_FALSE(IsCodecIdForm(QStringLiteral("PCMU/8000")));
}

} // namespace
