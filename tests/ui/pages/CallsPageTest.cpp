/*
 * Drives the call history page through its filter box, list, menu commands and keys, and checks
 * the outcome in three places: the history itself, the INI file behind it, and the log of a
 * recording host that stands in for the main window. A test usually adds calls, opens the page,
 * selects rows and then sends a command or key. The history and the page share one filter, so the
 * row count of the history falls while text is in the box.
 */
#include "pages/CallsPage.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"
#include "pages/PageMenus.h"
#include "phonebook/Calls.h"
#include "phonebook/CallsModel.h"
#include "phonebook/Contacts.h"
#include "platform/ini/ProfileIni.h"
#include "ui/OffscreenApplication.h"
#include "ui/pages/RecordingHost.h"
#include "unit/phonebook/QtPrinters.h"
#include "windows/MessageBox.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"

namespace {

// The history page over a temporary INI file with a fixed clock.
class CallsPageTest : public ::testing::Test
{
protected:
    CallsPageTest()
    {
        offscreenApplication();
        // The lambda reads now at the time of the call, so a test moves the clock by changing the
        // member. It is installed in the body because now is declared after calls and has no value
        // until the members are initialised.
        calls.setClock([this] { return now; });
    }
    ~CallsPageTest() override
    {
        // appSettings is global, so a default action set by one test would otherwise leak into the
        // next.
        appSettings = saved;
    }

    CallsPage& page()
    {
        // The page is built on first use, which lets a test fill the history or change settings
        // beforehand. The replaced save dialog reads exportPath and exportXml when it is asked, so
        // both may still change after the page exists.
        if (!m_page) {
            m_page = std::make_unique<CallsPage>(host, calls, &contacts);
            m_page->setSaveDialog([this](QString& path, bool& xml) {
                path = exportPath;
                xml = exportXml;
                return true;
            });
            m_page->show();
        }
        return *m_page;
    }
    void add(const QString& number, const QString& name, int type)
    {
        // The clock moves on a second per call, so no two entries share a time: the first gets
        // 1700000001, the second 1700000002.
        ++now;
        calls.Add(number, name, type, QStringLiteral("id-") + number);
    }
    // Rows are positions in the list as sorted and filtered now. The old selection is dropped
    // first, then the rows are added one by one, so several can be selected together.
    void select(QList<int> rows)
    {
        auto* list = page().list();
        list->clearSelection();
        for (int row : rows) {
            list->selectionModel()->select(page().model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QStringList numbers()
    {
        QStringList out;
        for (int row = 0; row < calls.rowCount(); ++row) {
            out << calls.rowRecord(row).number;
        }
        return out;
    }

    AppSettings saved{appSettings};
    QTemporaryDir dir;
    ProfileIni ini{dir.filePath("velmarodin.ini")};
    Calls calls{ini};
    Contacts contacts;
    RecordingHost host;
    std::time_t now = 1700000000;
    QString exportPath = dir.filePath("export");
    bool exportXml = false;
    // Declared last so that it is destroyed first, while the host, calls and contacts it was given
    // still exist.
    std::unique_ptr<CallsPage> m_page;
};

TEST_F(CallsPageTest, AddWhileFilteredShowsTheWholeHistoryAndEmptiesTheBox)
{
    add("100", "Ann", CallTypeOutgoing);
    add("200", "Bob", CallTypeIncoming);
    page();
    // The filter ignores case: "BO" leaves Bob alone in the list.
    QTest::keyClicks(page().filterEdit(), "BO");
    ASSERT_EQ(calls.rowCount(), 1);
    add("300", "Cid", CallTypeMissed);
    EXPECT_TRUE(page().filterEdit()->text().isEmpty());
    EXPECT_EQ(calls.rowCount(), 3);
    EXPECT_EQ(page().model()->rowCount(), 3);
}

TEST_F(CallsPageTest, DeleteRemovesEverySelectedRowAndStoresNull)
{
    add("100", "Ann", CallTypeOutgoing);
    add("200", "Bob", CallTypeIncoming);
    add("300", "Cid", CallTypeMissed);
    // Sorting by number fixes the rows, so 0 and 2 are surely 100 and 300 whatever order the page
    // starts with.
    page().list()->SortColumn(Calls::ColumnNumber, true);
    ASSERT_EQ(numbers(), (QStringList{"100", "200", "300"}));
    select({0, 2});
    page().onCommand(CallsPage::CMD_DELETE);
    EXPECT_EQ(numbers(), QStringList{"200"});
    // The INI keys follow the order of adding, 0 to 2. A deleted call keeps its key with the text
    // "null", and the key of the call between them is not renumbered.
    EXPECT_EQ(ini.readString("Calls", "0", {}), "null");
    EXPECT_EQ(ini.readString("Calls", "2", {}), "null");
    EXPECT_NE(ini.readString("Calls", "1", {}), "null");
}

TEST_F(CallsPageTest, MenuFollowsTheSelection)
{
    add("100", "Ann", CallTypeOutgoing);
    add("200", "Bob", CallTypeIncoming);
    Contact bob;
    bob.number = "200";
    contacts.AddToList(bob, false);
    page().setAddContact([this](const QString& name, const QString& number) { host.log << "add " + name + number; });
    page().list()->SortColumn(Calls::ColumnNumber, true);
    select({0, 1});
    auto menu = page().contextMenu();
    // Call and copy need a single row, while delete accepts several.
    EXPECT_FALSE(PageMenus::find(*menu, CallsPage::CMD_CALL)->isEnabled());
    EXPECT_FALSE(PageMenus::find(*menu, CallsPage::CMD_COPY)->isEnabled());
    EXPECT_TRUE(PageMenus::find(*menu, CallsPage::CMD_DELETE)->isEnabled());
    select({1});
    page().onCommand(CallsPage::CMD_ADD); // Bob is a contact already
    select({0});
    page().onCommand(CallsPage::CMD_ADD);
    page().onCommand(CallsPage::CMD_CALL);
    // The add for row 1 left no trace in the log, so the first entry comes from row 0.
    EXPECT_EQ(host.log, (QStringList{"add Ann100", "call 100 Ann"}));
    select({1});
    page().onCommand(CallsPage::CMD_CALL); // incoming entries are dialled raw
    EXPECT_EQ(host.log.last(), "call 200 raw Bob");
}

TEST_F(CallsPageTest, ExportWhileFilteredHoldsEveryRow)
{
    add("100", "Ann", CallTypeOutgoing);
    // XML 1.0 does not allow the character 0x01, so the export has to leave it out to stay
    // readable.
    add("200", "Bob\x01", CallTypeAnsweredElsewhere);
    page();
    QTest::keyClicks(page().filterEdit(), "ann");
    ASSERT_EQ(calls.rowCount(), 1);
    exportXml = true;
    page().OnMenuExport();
    EXPECT_TRUE(page().filterEdit()->text().isEmpty());
    // The dialog returned a path without an extension; the page appends one that fits the format.
    QFile file(exportPath + ".xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    EXPECT_EQ(xml.count("<call "), 2);
    EXPECT_TRUE(xml.contains("type=\"else\" name=\"Bob\"")); // the control character is dropped
}

TEST_F(CallsPageTest, AnEmptyCsvExportIsTheMarkAndTheHeader)
{
    page().OnMenuExport();
    QFile file(exportPath + ".csv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // The first three bytes are the UTF-8 byte order mark checked above; trimmed() takes off the
    // line end.
    EXPECT_EQ(bytes.mid(3).trimmed(), "Type,Name,Number,Time,Duration,Info");
}

TEST_F(CallsPageTest, AFailedExportIsShown)
{
    add("100", "Ann", CallTypeOutgoing);
    exportPath = dir.filePath("missing/folder/calls.csv");
    // The answer must be set before the export, because the box is shown inside OnMenuExport.
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    const int before = MessageBox::shownCount();
    page().OnMenuExport();
    EXPECT_EQ(MessageBox::shownCount(), before + 1);
    EXPECT_TRUE(MessageBox::lastBox().text.contains("missing/folder/calls.csv"));
}

TEST_F(CallsPageTest, EscapeInTheFilterEmptiesIt)
{
    add("100", "Ann", CallTypeOutgoing);
    page();
    QTest::keyClicks(page().filterEdit(), "zzz");
    EXPECT_EQ(calls.rowCount(), 0);
    QTest::keyClick(page().filterEdit(), Qt::Key_Escape);
    EXPECT_TRUE(page().filterEdit()->text().isEmpty());
    EXPECT_EQ(calls.rowCount(), 1);
    EXPECT_TRUE(host.log.isEmpty()); // consumed: the window stays
}

TEST_F(CallsPageTest, EnterActsAndEscapeOutsideTheFilterHidesTheWindow)
{
    appSettings.defaultAction = "call";
    add("100", "Ann", CallTypeOutgoing);
    select({0});
    QTest::keyClick(page().list(), Qt::Key_Return);
    EXPECT_EQ(host.log, QStringList{"call 100 Ann"});
    // Sent to the page itself and not to the filter box, so Escape is passed on to the host as a
    // request to hide.
    QTest::keyClick(&page(), Qt::Key_Escape);
    EXPECT_EQ(host.log.last(), "hide");
}

TEST_F(CallsPageTest, TheKeyboardsMenuOpensBesideTheSelectedRowOrAtTheCorner)
{
    add("100", "Ann", CallTypeOutgoing);
    page();
    const QContextMenuEvent fromKeys(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    // With no row selected the menu opens at a fixed offset from the page's top left corner.
    EXPECT_EQ(page().menuPosition(fromKeys), page().mapToGlobal(QPoint(9, 25)));
    select({0});
    const QRect row = page().list()->visualRect(page().model()->index(0, 0));
    // With a selected row the offset is 40 right and 8 down from the row's top left, in viewport
    // coordinates turned into global ones.
    EXPECT_EQ(page().menuPosition(fromKeys), page().list()->viewport()->mapToGlobal(row.topLeft() + QPoint(40, 8)));
    const QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, QPoint(5, 6), QPoint(105, 206));
    // A mouse event already carries the global position, which is used as it is; the local (5, 6)
    // plays no part.
    EXPECT_EQ(page().menuPosition(fromMouse), QPoint(105, 206));
}

} // namespace
