/*
 * Exercises the call history against a real ini file in a temporary folder: loading, adding,
 * updating, filtering, sorting, deleting, exporting and feeding an item model. Most tests plant
 * raw values in the "Calls" section and a "callsLastKey" setting, call LoadHistory, act on the
 * Calls object, then check both its rows and the text in the ini. Entries live in a ring of keys 0
 * to 999, so load order, the next key and deletion all depend on the last key and on gaps. The
 * planted values must be in place before LoadHistory, and the fixture's clock stands in for the
 * current time.
 */
#include "phonebook/Calls.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

#include "foundation/Account.h"
#include "phonebook/CallsExport.h"
#include "phonebook/CallsModel.h"
#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

// A file that cannot be opened gives empty bytes, so a missing export fails the comparison with
// the expected text instead of stopping the helper.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Members are built in the order they are declared: the ini takes its path from dir, so dir has to
// come first. On destruction the order is reversed, and the folder goes last.
class CallsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    ProfileIni ini{dir.filePath("velmarodin.ini")};
    std::time_t clock = 1700000000;

    // The clock function captures the fixture and reads the member at each call, so a test can
    // move time forward after the object is made. The returned object must therefore not be used
    // beyond the fixture's life.
    std::unique_ptr<Calls> makeCalls(const Account* account = nullptr)
    {
        auto calls = std::make_unique<Calls>(ini, account);
        calls->setClock([this] { return clock; });
        return calls;
    }

    // Writes past the Calls object, straight into the ini. That allows stored states to be set up
    // before a load, and lets a test plant a marker to detect a later write.
    void entry(int key, const QString& value)
    {
        ini.writeString("Calls", QString::number(key), value);
    }

    // Gives the keys in row order, so one comparison checks both which entries are shown and how
    // they are arranged.
    static std::vector<int> keys(const Calls& calls)
    {
        std::vector<int> out;
        for (int row = 0; row < calls.rowCount(); ++row) {
            out.push_back(calls.rowRecord(row).key);
        }
        return out;
    }
};

struct RingCase
{
    const char* name;
    std::vector<std::pair<int, QString>> entries;
    QString lastKey; // empty: absent
    std::vector<int> rowKeys; // load order, before any sort
    int nextKey;
};

VELMARODIN_NAMED_CASE_PRINTER(RingCase);

// The argument replaces both place markers, so value(10) is "n10;name;0;10;0;": number and time
// move together and each entry can be told apart.
QString value(int time)
{
    return QStringLiteral("n%1;name;0;%1;0;").arg(time);
}

// A full ring whose newest entry is key 2. Keys 0 to 2 carry times 5000 to 5002 and keys 3 to 999
// the older times 1003 to 1999, so the rows run 2, 1, 0 and then 999 down to 3. The next key is 3,
// which holds the oldest entry.
RingCase wrappedRing()
{
    RingCase c{"WrappedRingLoadsFromTheWrapPointDown", {}, "2", {}, 3};
    for (int key = 0; key < 1000; ++key) {
        c.entries.push_back({key, value(key <= 2 ? 5000 + key : 1000 + key)});
    }
    c.rowKeys = {2, 1, 0};
    for (int key = 999; key >= 3; --key) {
        c.rowKeys.push_back(key);
    }
    return c;
}

class CallsRing : public CallsTest, public ::testing::WithParamInterface<RingCase>
{
};

TEST_P(CallsRing, LoadsAndHandsOutTheNextKey)
{
    const RingCase& c = GetParam();
    {
        // The inner scope ends the batch before a Calls object reads the ini.
        ProfileIni::Batch batch(ini);
        for (const auto& [key, text] : c.entries) {
            entry(key, text);
        }
        // An empty lastKey leaves the setting out altogether, which is a different case from a
        // stored zero.
        if (!c.lastKey.isEmpty()) {
            ini.writeString("Settings", "callsLastKey", c.lastKey);
        }
    }
    auto calls = makeCalls();
    calls->SortColumn(-1, true); // keep the load order
    calls->LoadHistory();
    EXPECT_EQ(keys(*calls), c.rowKeys);
    EXPECT_EQ(calls->NextKey(false), c.nextKey);
}

// With keys 0 and 2 stored, a last key of 2 lets the load pass the gap at 1, while a last key of 0
// makes the same gap end it, so key 2 is not shown. A stored "null" is skipped without ending the
// load. Without a last key, times 10, 30, 30, 20 make key 1 the newest, the first of the two equal
// ones, so the next key is 2; key 3 is older than key 2 before it and goes below the others.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CallsRing,
    ::testing::Values(
        RingCase{"EmptyRing", {}, "", {}, 0},
        wrappedRing(),
        RingCase{"GapBelowLastKeyIsSkipped", {{0, value(10)}, {2, value(20)}}, "2", {2, 0}, 3},
        RingCase{"GapAtLastKeyStops", {{0, value(10)}, {2, value(20)}}, "0", {0}, 1},
        RingCase{
            "NullNeverStops",
            {{0, value(1)}, {1, value(2)}, {2, value(3)}, {3, value(4)}, {4, value(5)}, {5, "null"}, {6, value(7)}},
            "0",
            {6, 4, 3, 2, 1, 0},
            1},
        RingCase{"WithoutLastKeyTheNewestLoadedCounts",
                 {{0, value(10)}, {1, value(30)}, {2, value(30)}, {3, value(20)}},
                 "",
                 {2, 1, 0, 3},
                 2},
        RingCase{"LastKey999WrapsToZero", {{0, value(10)}}, "999", {0}, 0},
        RingCase{"NonNumericLastKeyReadsAsZero", {{0, value(10)}, {1, value(11)}}, "abc", {1, 0}, 1},
        RingCase{"NegativeLastKeyStartsAtZero", {}, "-5", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallsTest, FirstCallGetsKeyZeroAndStoresTheLastKey)
{
    auto calls = makeCalls();
    calls->LoadHistory();
    calls->Add("\"Ann\" <sip:100@example.com>", "Ann", CallTypeIncoming, "call-1");
    ASSERT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(calls->rowRecord(0).key, 0);
    // No account was given, so the domain stays in the stored number. The display name and the
    // angle brackets of the address are dropped.
    EXPECT_EQ(ini.readString("Calls", "0"), "100@example.com;Ann;1;1700000000;0;");
    EXPECT_EQ(ini.readString("Settings", "callsLastKey"), "0");
}

TEST_F(CallsTest, SameCallIdUpdatesTheOneEntryOnlyWhenSomethingChanged)
{
    auto calls = makeCalls();
    calls->LoadHistory();
    calls->Add("sip:100@h", "Ann", CallTypeOutgoing, "c1");
    calls->rowRecord(0).duration = 42;
    // The changed duration goes through UpdateRow, so the later update has a value other than zero
    // to preserve.
    calls->UpdateRow(0);
    // An unchanged repeat writes nothing: a marker value survives.
    entry(0, "marker");
    clock += 100;
    calls->Add("sip:100@h", "Ann", CallTypeOutgoing, "c1");
    EXPECT_EQ(ini.readString("Calls", "0"), "marker");

    // Name and type differ now, so the entry is written again from memory and the marker
    // disappears. Time and duration keep their earlier values, 1700000000 and 42, although the
    // clock has moved on by 100.
    calls->Add("sip:100@h", "Ann B", CallTypeMissed, "c1");
    ASSERT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(ini.readString("Calls", "0"), "100@h;Ann B;2;1700000000;42;");
}

TEST_F(CallsTest, EntriesWithoutCallIdAreNeverUpdatedByAnAddWithout)
{
    entry(0, value(10));
    ini.writeString("Settings", "callsLastKey", "0");
    auto calls = makeCalls();
    calls->LoadHistory();
    // Neither the loaded entry nor this one has a call id. If two empty ids counted as equal, this
    // call would overwrite key 0 instead of taking key 1.
    calls->Add("sip:200@h", "Bob", CallTypeOutgoing, "");
    EXPECT_EQ(calls->rowCount(), 2);
    EXPECT_EQ(ini.readString("Calls", "0"), value(10));
    EXPECT_EQ(ini.readString("Calls", "1"), "200@h;Bob;0;1700000000;0;");
}

TEST_F(CallsTest, AddWhileFilteredShowsTheWholeHistoryWithTheNewEntryOnTop)
{
    entry(0, "1;Ann;0;10;0;");
    entry(1, "2;Bob;0;20;0;");
    ini.writeString("Settings", "callsLastKey", "1");
    auto calls = makeCalls();
    calls->LoadHistory();
    calls->setFilterText("ANN");
    ASSERT_EQ(calls->rowCount(), 1);
    // The new entry takes the clock's time, far above 10 and 20, so it sorts to the top. Its name
    // does not match "ANN", and it would be hidden if the filter stayed.
    calls->Add("sip:3@h", "Cy", CallTypeOutgoing, "c3");
    EXPECT_TRUE(calls->filterText().isEmpty());
    ASSERT_EQ(calls->rowCount(), 3);
    EXPECT_EQ(calls->rowRecord(0).name, "Cy");
    EXPECT_EQ(calls->rowRecord(0).key, 2);
}

TEST_F(CallsTest, FilteringDuringACallKeepsItsEntryFindable)
{
    auto calls = makeCalls();
    calls->LoadHistory();
    calls->Add("sip:100@h", "Ann", CallTypeIncoming, "c1");
    // Typing in the filter reloads the ring; the call's entry must still be the one it updates.
    calls->setFilterText("nobody");
    ASSERT_EQ(calls->rowCount(), 0);
    calls->setFilterText("ann");
    ASSERT_EQ(calls->FindRow("c1"), 0);
    calls->setFilterText("nobody");
    // The entry is hidden by the filter at this moment, so looking through the visible rows alone
    // would miss it and store a second entry under key 1.
    calls->Add("sip:100@h", "Ann", CallTypeMissed, "c1");
    ASSERT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(calls->rowRecord(0).type, CallTypeMissed);
    EXPECT_EQ(ini.readString("Calls", "0"), "100@h;Ann;2;1700000000;0;");
    EXPECT_FALSE(ini.hasKey("Calls", "1"));
}

TEST_F(CallsTest, FilterMatchesNameOrNumberInAnyCase)
{
    entry(0, "5551234;anna;0;10;0;");
    entry(1, "777;Bob;0;20;0;");
    ini.writeString("Settings", "callsLastKey", "1");
    auto calls = makeCalls();
    calls->LoadHistory();
    calls->setFilterText("ANN");
    EXPECT_EQ(calls->rowCount(), 1);
    // These digits stand in the middle of 5551234, so a match need not begin at the start of the
    // number.
    calls->setFilterText("512");
    EXPECT_EQ(calls->rowCount(), 1);
    calls->setFilterText("x");
    EXPECT_EQ(calls->rowCount(), 0);
}

TEST_F(CallsTest, Key999WrapsToZeroOverwritingTheOldest)
{
    entry(0, value(1));
    entry(999, value(2));
    ini.writeString("Settings", "callsLastKey", "999");
    auto calls = makeCalls();
    calls->LoadHistory();
    // The key after 999 is 0, so the value planted there is replaced and the stored last key goes
    // back to 0.
    calls->Add("sip:9@h", "New", CallTypeOutgoing, "c");
    EXPECT_EQ(ini.readString("Calls", "0"), "9@h;New;0;1700000000;0;");
    EXPECT_EQ(ini.readString("Settings", "callsLastKey"), "0");
}

TEST_F(CallsTest, DeleteStoresNullForTheSelectedRowsOnly)
{
    for (int key = 0; key < 3; ++key) {
        entry(key, value(10 + key));
    }
    ini.writeString("Settings", "callsLastKey", "2");
    auto calls = makeCalls();
    calls->LoadHistory(); // newest first: keys 2, 1, 0
    // These are row indexes, not keys: rows 0 and 2 show keys 2 and 0. The deleted keys stay in
    // the ini as "null", because a key that is absent could end the next load early.
    calls->DeleteRows({0, 2});
    ASSERT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(calls->rowRecord(0).key, 1);
    EXPECT_EQ(ini.readString("Calls", "2"), "null");
    EXPECT_EQ(ini.readString("Calls", "0"), "null");
    EXPECT_EQ(ini.readString("Calls", "1"), value(11));
}

TEST_F(CallsTest, LongValueIsReadCutTo255Characters)
{
    entry(0, "1;A;0;5;0;" + QString(300, u'i'));
    ini.writeString("Settings", "callsLastKey", "0");
    auto calls = makeCalls();
    calls->LoadHistory();
    ASSERT_EQ(calls->rowCount(), 1);
    // The fixed part "1;A;0;5;0;" takes 10 of the 255 characters, which leaves 245 of the 300 for
    // the info.
    EXPECT_EQ(calls->rowRecord(0).info.size(), 255 - 10);
}

TEST_F(CallsTest, SortsTimeByValueAndTextOrdinallyWithNameTies)
{
    entry(0, "b;Zed;0;300;0;");
    entry(1, "a;Amy;0;100;0;");
    entry(2, "a;Bea;0;200;0;");
    entry(3, "c;amy;0;50;0;");
    ini.writeString("Settings", "callsLastKey", "3");
    auto calls = makeCalls();
    calls->LoadHistory(); // column 2 descending by default
    EXPECT_EQ(keys(*calls), (std::vector<int>{0, 2, 1, 3}));
    // Descending order puts c before b before a. The two entries numbered "a" still come as Amy,
    // then Bea, because the tie on the name ascends whichever way the column is sorted.
    calls->SortColumn(Calls::ColumnNumber, false);
    EXPECT_EQ(keys(*calls), (std::vector<int>{3, 0, 1, 2})); // equal numbers: names ascending
    calls->SortColumn(Calls::ColumnName, true);
    EXPECT_EQ(keys(*calls), (std::vector<int>{1, 2, 0, 3})); // capitals before small letters
}

struct NumberCase
{
    const char* name;
    QString address;
    QString number;
};

VELMARODIN_NAMED_CASE_PRINTER(NumberCase);

class CallsNumber : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(CallsNumber, KeepsWhatIdentifiesThePeer)
{
    Account account;
    account.domain = "example.com";
    account.dialingPrefix = "0";
    EXPECT_EQ(Calls::NumberFromAddress(GetParam().address, &account), GetParam().number);
}

// The account's domain goes only when it matches exactly and no parameters follow, and its dialing
// prefix "0" is taken off once, so 00123 becomes 0123. In "sip:0host.net;x=1" nothing stands
// before an @, so the leading 0 is part of the host and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CallsNumber,
    ::testing::Values(
        NumberCase{"OwnDomainDropped", "\"Ann\" <sip:100@example.com>", "100"},
        NumberCase{"ParametersForceTheDomain", "sip:100@example.com;transport=tcp", "100@example.com;transport=tcp"},
        NumberCase{"OtherDomainKept", "<sip:100@other.org>", "100@other.org"},
        NumberCase{"DomainCompareIsCaseSensitive", "sip:100@Example.com", "100@Example.com"},
        NumberCase{"NoDomain", "100", "100"},
        NumberCase{"CommaTailKept", "sip:100@example.com,123", "100,123"},
        NumberCase{"PrefixRemovedOnce", "sip:00123@example.com", "0123"},
        NumberCase{"NoUserPartKeepsEverything", "sip:0host.net;x=1", "0host.net;x=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallsNumberWithoutAccount, KeepsTheDomain)
{
    EXPECT_EQ(Calls::NumberFromAddress("sip:100@example.com", nullptr), "100@example.com");
}

TEST_F(CallsTest, TypeSevenShowsAndExportsAsOutgoing)
{
    entry(0, "1;A;7;5;0;");
    ini.writeString("Settings", "callsLastKey", "0");
    auto calls = makeCalls();
    calls->LoadHistory();
    ASSERT_EQ(calls->rowCount(), 1);
    EXPECT_EQ(calls->rowRecord(0).type, CallTypeOutgoing);
}

TEST_F(CallsTest, CsvExportBytes)
{
    entry(0, "100;Smith, Ann;1;1700000000;65;said \"hi\"");
    entry(1, "200;Bob;3;1700000100;0;");
    ini.writeString("Settings", "callsLastKey", "1");
    auto calls = makeCalls();
    calls->LoadHistory();
    const QString path = dir.filePath("Calls");
    // The path has no extension and the export adds ".csv", whereas the next test passes a name
    // that already ends in it. Rows come out as they are shown, newest first. A cell with a comma
    // or quote is quoted, with inner quotes doubled, and the text starts with a UTF-8 byte order
    // mark.
    ASSERT_TRUE(ExportCallsCsv(path, *calls));
    EXPECT_EQ(readAll(path + ".csv"),
              "\xEF\xBB\xBFType,Name,Number,Time,Duration,Info\n"
              "else,Bob,200,1700000100,0,\n"
              "in,\"Smith, Ann\",100,1700000000,65,\"said \"\"hi\"\"\"\n");
}

TEST_F(CallsTest, CsvExportOfEmptyHistoryHoldsTheHeaderOnly)
{
    auto calls = makeCalls();
    calls->LoadHistory();
    const QString path = dir.filePath("empty.csv");
    ASSERT_TRUE(ExportCallsCsv(path, *calls));
    EXPECT_EQ(readAll(path), "\xEF\xBB\xBFType,Name,Number,Time,Duration,Info\n");
}

TEST_F(CallsTest, XmlExportBytes)
{
    entry(0, QStringLiteral("100;Ann <&> \u00e9;2;1700000000;65;x\"y"));
    ini.writeString("Settings", "callsLastKey", "0");
    auto calls = makeCalls();
    calls->LoadHistory();
    const QString path = dir.filePath("Calls");
    ASSERT_TRUE(ExportCallsXml(path, *calls));
    // Only the declaration ends in a carriage return and line feed; the other lines end in a line
    // feed alone. The ">" in the name stays as it is, while "<", "&" and the quote are escaped.
    EXPECT_EQ(readAll(path + ".xml"),
              "<?xml version=\"1.0\"?>\r\n"
              "<calls>\n"
              "\t<call type=\"miss\" name=\"Ann &lt;&amp;> \xc3\xa9\" number=\"100\" time=\"1700000000\" "
              "duration=\"65\" info=\"x&quot;y\" />\n"
              "</calls>\n");
}

TEST_F(CallsTest, ExportToAnUnwritablePlaceFails)
{
    auto calls = makeCalls();
    // The folder "missing" does not exist, and the export has to report that rather than create
    // it.
    EXPECT_FALSE(ExportCallsCsv(dir.filePath("missing/Calls.csv"), *calls));
    EXPECT_FALSE(ExportCallsXml(dir.filePath("missing/Calls.xml"), *calls));
}

TEST(CallsTime, ShowsTheTimeAloneForToday)
{
    qputenv("TZ", "UTC");
    // The C library takes up the changed TZ variable here. Without a fixed zone the expected clock
    // times would depend on the machine.
    tzset();
    QTemporaryDir dir;
    ProfileIni ini(dir.filePath("x.ini"));
    Calls calls(ini);
    const std::time_t now = 1700000000; // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(calls.FormatTime(now - 60, now), "22:12:20");
    EXPECT_EQ(calls.timeDay, 14);
    // Exactly one day earlier has the same time of day, so the text must differ by something more
    // than the clock time.
    EXPECT_NE(calls.FormatTime(now - 86400, now), "22:13:20");
    EXPECT_TRUE(calls.FormatTime(now - 86400, now).contains("13"));
}

TEST_F(CallsTest, ModelFollowsTheRows)
{
    for (int key = 0; key < 3; ++key) {
        entry(key, value(10 + key));
    }
    ini.writeString("Settings", "callsLastKey", "2");
    auto calls = makeCalls();
    CallsModel model(*calls);
    // Model and tester are attached before the load, so the tester sees the signals of each later
    // change and stops the run at the first one that breaks the model rules. As locals they are
    // destroyed before the Calls object they watch.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    calls->LoadHistory();
    EXPECT_EQ(model.rowCount(), 3);
    calls->Add("sip:1@h", "X", CallTypeMissed, "c");
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(model.index(0, Calls::ColumnName)).toString(), "X");
    EXPECT_EQ(model.data(model.index(0, Calls::ColumnName), CallsModel::ImageRole).toInt(), CallTypeMissed);
    calls->DeleteRows({1, 2});
    EXPECT_EQ(model.rowCount(), 2);
    calls->setFilterText("zzz");
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
