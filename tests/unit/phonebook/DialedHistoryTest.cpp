/*
 * Checks that a dialled-number history and its "Dialed" ini section stay in step. Entries are
 * written under numbered keys, loaded into a history, changed by one dialled number and read back
 * through a second history on the same ini.
 */
#include "phonebook/DialedHistory.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

struct AddCase
{
    const char* name;
    QStringList before;
    QString dialled;
    QStringList after;
};

VELMARODIN_NAMED_CASE_PRINTER(AddCase);

QStringList numbers(int from, int to)
{
    QStringList list;
    for (int n = from; n <= to; ++n) {
        list << QString::number(n);
    }
    return list;
}

class DialedHistoryAdd : public ::testing::TestWithParam<AddCase>
{
protected:
    QTemporaryDir dir;
    // Built from a path inside dir, so dir has to stay declared first.
    ProfileIni ini{dir.filePath("velmarodin.ini")};
};

TEST_P(DialedHistoryAdd, KeepsTheSectionInStep)
{
    const AddCase& c = GetParam();
    for (int i = 0; i < c.before.size(); ++i) {
        ini.writeString("Dialed", QString::number(i), c.before[i]);
    }
    DialedHistory history(ini);
    history.LoadDialedHistory();
    EXPECT_EQ(history.entries(), c.before);
    history.AddDialedHistory(c.dialled);
    EXPECT_EQ(history.entries(), c.after);

    DialedHistory reloaded(ini);
    reloaded.LoadDialedHistory();
    EXPECT_EQ(reloaded.entries(), c.after);
    // Equal counts show that no key beyond the last entry is left behind.
    EXPECT_EQ(ini.keys("Dialed").size(), c.after.size());
}

// Ten entries plus 99 stay ten and lose 10, while twelve stay twelve and lose 12: an overlong list
// is not cut to ten.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DialedHistoryAdd,
    ::testing::Values(
        AddCase{"FirstNumber", {}, "100", {"100"}},
        AddCase{"AlreadyOnTopStays", {"100", "200"}, "100", {"100", "200"}},
        AddCase{"OtherCaseMovesToTopAsTyped", {"alice", "Bob"}, "bob", {"bob", "alice"}},
        AddCase{"EleventhDropsTheOldest", numbers(1, 10), "99", QStringList{"99"} + numbers(1, 9)},
        AddCase{"HandEditedLongListKeepsItsLength", numbers(1, 12), "99", QStringList{"99"} + numbers(1, 11)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialedHistoryLoad, StopsAtTheFirstMissingKey)
{
    QTemporaryDir dir;
    ProfileIni ini(dir.filePath("velmarodin.ini"));
    ini.writeString("Dialed", "0", "100");
    // Key 1 is missing, so 300 is never reached.
    ini.writeString("Dialed", "2", "300");
    DialedHistory history(ini);
    history.LoadDialedHistory();
    EXPECT_EQ(history.entries(), QStringList{"100"});
}

} // namespace
