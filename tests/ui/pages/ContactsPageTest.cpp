/*
 * Exercises the contacts page together with the address book behind it: editing, deleting,
 * filtering, import and export, the notice about a faulty contact file, menus and blinking. The
 * fixture connects the address book to a small model of the engine's buddy list through hooks, and
 * to the page through the blink hook. Dialogs are replaced by lambdas that hand out paths from the
 * fixture, and message boxes get their answer in advance. A test fills the book, selects rows by
 * name, acts on the page or its editor, and then compares names, buddies, files or the host's log.
 */
#include "pages/ContactsPage.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"
#include "pages/AddDlg.h"
#include "pages/PageMenus.h"
#include "phonebook/ContactFile.h"
#include "phonebook/Contacts.h"
#include "phonebook/ContactsModel.h"
#include "support/NamedCase.h"
#include "ui/OffscreenApplication.h"
#include "ui/pages/RecordingHost.h"
#include "unit/phonebook/QtPrinters.h"
#include "windows/MessageBox.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"

namespace {

// The contacts page over a contact file in a temporary folder; the subscriptions the address book
// asks for are counted the way the engine keeps its buddies (one per number).
class ContactsPageTest : public ::testing::Test
{
protected:
    ContactsPageTest()
    {
        offscreenApplication();
        // Saves go to a folder of this test's own. Tests that need a failing save point the book
        // at a folder that does not exist.
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        Contacts::Hooks hooks;
        hooks.presenceSubscribe = [this](const QString& number) {
            // Requests are counted apart from the set, because a repeated request for a number
            // already in the set would not change its size.
            ++subscribeRequests;
            buddies.insert(number);
        };
        // As the engine does: a buddy that another contact still watches stays.
        hooks.presenceUnsubscribe = [this](const QString& number) {
            // This search relies on the address book having removed or changed the contact before
            // it calls the hook. Otherwise the contact would find itself here and its buddy would
            // never go.
            for (int i = 0; i < contacts.contactCount(); ++i) {
                if (contacts.contactAt(i).presence && contacts.contactAt(i).number == number) {
                    return;
                }
            }
            buddies.remove(number);
        };
        // Calling page() here creates the page if the book asks for blinking before a test has
        // opened it.
        hooks.blinkTimer = [this](bool run) { page().runBlinkTimer(run); };
        contacts.setHooks(hooks);
    }
    ~ContactsPageTest() override
    {
        appSettings = saved;
    }

    ContactsPage& page()
    {
        if (!m_page) {
            m_page = std::make_unique<ContactsPage>(host, contacts);
            // The paths are read when a dialog is asked for, so a test can set importPath or
            // exportPath after the page was built.
            m_page->setSaveDialog([this](QString& path, bool& xml) {
                path = exportPath;
                xml = exportXml;
                return true;
            });
            m_page->setOpenDialog([this](QString& path, bool&) {
                path = importPath;
                return true;
            });
            m_page->show();
        }
        return *m_page;
    }
    void add(const QString& name, const QString& number, bool presence = false)
    {
        Contact c;
        c.name = name;
        c.number = number;
        c.presence = presence;
        contacts.AddToList(c, true);
    }
    // Looks through the rows shown now, so the result holds until the next sort, filter or change.
    // A name that is filtered out or unknown gives -1.
    int rowNamed(const QString& name)
    {
        for (int row = 0; row < contacts.rowCount(); ++row) {
            if (contacts.rowContact(row).name == name) {
                return row;
            }
        }
        return -1;
    }
    void select(QList<int> rows)
    {
        auto* list = page().list();
        list->clearSelection();
        for (int row : rows) {
            list->selectionModel()->select(page().model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Goes over the whole book, including contacts the filter hides, and sorts the result so that
    // comparisons don't depend on the order of the list.
    QStringList names()
    {
        QStringList out;
        for (int i = 0; i < contacts.contactCount(); ++i) {
            out << contacts.contactAt(i).name;
        }
        out.sort();
        return out;
    }
    // The editor's fields carry their control id as object name, in decimal. An id without a line
    // edit gives null.
    QLineEdit* editorField(int id)
    {
        return page().editor()->findChild<QLineEdit*>(QString::number(id));
    }

    // Copied before a test can change the global settings, and put back by the destructor.
    AppSettings saved{appSettings};
    QTemporaryDir dir;
    Contacts contacts;
    RecordingHost host;
    QSet<QString> buddies;
    int subscribeRequests = 0;
    QString exportPath = dir.filePath("export");
    QString importPath;
    bool exportXml = false;
    // Last member, so the page goes before the host and the contacts it refers to.
    std::unique_ptr<ContactsPage> m_page;
};

TEST_F(ContactsPageTest, TheEditorChangesOnlyTheContactItOpened)
{
    // Both contacts have the number 200, so the number cannot tell which one the editor opened. An
    // edit that looked its contact up by number could land on Reception.
    add("Desk", "200");
    add("Reception", "200");
    page();
    select({rowNamed("Desk")});
    page().onCommand(ContactsPage::CMD_EDIT);
    ASSERT_TRUE(page().editor()->isVisible());
    editorField(AddDlg::IDC_NAME)->setText("Front desk");
    editorField(AddDlg::IDC_COMMENT)->setText("ground floor");
    EXPECT_TRUE(page().editor()->OnOK());
    EXPECT_FALSE(page().editor()->isVisible());
    EXPECT_EQ(names(), (QStringList{"Front desk", "Reception"}));
    EXPECT_TRUE(contacts.rowContact(rowNamed("Reception")).comment.isEmpty());
}

TEST_F(ContactsPageTest, AnEditedContactThatWentComesBackAsNew)
{
    add("Desk", "200");
    page();
    select({0});
    page().onCommand(ContactsPage::CMD_EDIT);
    contacts.deleteRows({0}); // a directory refresh, say
    editorField(AddDlg::IDC_NAME)->setText("Desk again");
    // The contact the editor was opened for is gone by now. OK must neither write to a stale
    // contact nor drop the input, so it adds a new one.
    EXPECT_TRUE(page().editor()->OnOK());
    EXPECT_EQ(names(), QStringList{"Desk again"});
}

TEST_F(ContactsPageTest, ANewContactWithAKnownNumberAsksAndOverwritesOneContact)
{
    add("Desk", "200");
    add("Reception", "200");
    page().openEditor();
    editorField(AddDlg::IDC_NAME)->setText("Porter");
    editorField(AddDlg::IDC_NUMBER)->setText("200");
    // Refusing to overwrite makes OnOK return false and leaves the editor open with its input,
    // which the second try below uses again.
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    EXPECT_FALSE(page().editor()->OnOK());
    EXPECT_TRUE(page().editor()->isVisible());
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    EXPECT_TRUE(page().editor()->OnOK());
    // Two contacts share the number, yet a single one is replaced: the count stays at 2 and one of
    // them is now Porter. Which one is left open here.
    EXPECT_EQ(contacts.contactCount(), 2);
    EXPECT_EQ(names().filter("Porter").size(), 1);
}

TEST_F(ContactsPageTest, AFailedSaveIsShownAndTheEditorStaysOpen)
{
    contacts.setContactFile(dir.filePath("no/such/folder/Contacts.xml"));
    page().openEditor();
    editorField(AddDlg::IDC_NUMBER)->setText("300");
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    const int shown = MessageBox::shownCount();
    EXPECT_FALSE(page().editor()->OnOK());
    EXPECT_EQ(MessageBox::shownCount(), shown + 1);
    EXPECT_TRUE(page().editor()->isVisible());
    // The contact is in the book although it could not be written, so the user's input survives in
    // memory.
    EXPECT_EQ(contacts.contactCount(), 1);
    // A second OK changes the contact the first one added, it adds no other.
    editorField(AddDlg::IDC_NAME)->setText("Three");
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    page().editor()->OnOK();
    // If the second OK had added instead of changed, there would be two names here, one of them
    // empty.
    EXPECT_EQ(names(), QStringList{"Three"});
}

TEST_F(ContactsPageTest, AWriteThatFailsOffTheWindowThreadIsShownLater)
{
    const QString missing = dir.filePath("no/such/folder/Contacts.xml");
    contacts.setContactFile(missing);
    contacts.setSaveOffThread(true);
    page().openEditor();
    editorField(AddDlg::IDC_NUMBER)->setText("300");
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    // Taken before OK, so the box is counted however soon the background write fails.
    const int shown = MessageBox::shownCount();
    // OK no longer waits for the disk: the editor closes at once.
    EXPECT_TRUE(page().editor()->OnOK());
    EXPECT_FALSE(page().editor()->isVisible());
    // The failure comes back through the event loop, which qWaitFor keeps running for up to ten
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBox::shownCount() == shown + 1; }, 10000));
    EXPECT_TRUE(MessageBox::lastBox().text.contains(missing));
    EXPECT_EQ(contacts.contactCount(), 1);
    contacts.setSaveOffThread(false);
}

TEST_F(ContactsPageTest, DeleteWithAFilterRemovesExactlyTheSelectedRows)
{
    add("Ann", "100", true);
    add("Anna", "101");
    add("Ann twin", "100", true);
    add("Bob", "102");
    page();
    // Matches Ann, Anna and Ann twin whatever the case and hides Bob, so row numbers no longer
    // equal positions in the book. A delete that mixed up the two could remove the wrong contact.
    QTest::keyClicks(page().filterEdit(), "ANN");
    ASSERT_EQ(contacts.rowCount(), 3);
    select({rowNamed("Ann"), rowNamed("Anna")});
    // Deleting asks first; without a Yes the contacts would stay.
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    page().onCommand(ContactsPage::CMD_DELETE);
    EXPECT_EQ(names(), (QStringList{"Ann twin", "Bob"}));
    EXPECT_TRUE(buddies.contains("100")); // the twin still watches it
}

TEST_F(ContactsPageTest, DeleteNumberChangeAndPresenceOffEachUnsubscribe)
{
    add("Ann", "100", true);
    add("Bob", "101", true);
    add("Cid", "102", true);
    page();
    // Three contacts with three numbers give three buddies. The steps below take them away in
    // three ways.
    ASSERT_EQ(buddies.size(), 3);
    select({rowNamed("Ann")});
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    page().onCommand(ContactsPage::CMD_DELETE);
    EXPECT_EQ(buddies, (QSet<QString>{"101", "102"}));

    select({rowNamed("Bob")});
    page().onCommand(ContactsPage::CMD_EDIT);
    editorField(AddDlg::IDC_NUMBER)->setText("201");
    ASSERT_TRUE(page().editor()->OnOK());
    // A changed number has to do both halves: 101 is unsubscribed and 201 subscribed.
    EXPECT_EQ(buddies, (QSet<QString>{"201", "102"}));

    select({rowNamed("Cid")});
    page().onCommand(ContactsPage::CMD_EDIT);
    // The number stays the same here; clearing the box alone must end the subscription.
    page().editor()->findChild<QCheckBox*>(QString::number(AddDlg::IDC_PRESENCE))->setChecked(false);
    ASSERT_TRUE(page().editor()->OnOK());
    EXPECT_EQ(buddies, QSet<QString>{"201"});
}

TEST_F(ContactsPageTest, FilteringNeverSubscribesAgain)
{
    for (int n = 0; n < 50; ++n) {
        add(QStringLiteral("Name %1").arg(n), QString::number(1000 + n), true);
    }
    page();
    // Read after the fifty contacts are in, so that only requests caused by filtering would raise
    // it. The filter runs again while text is typed and cleared, and rebuilding the rows must not
    // count as adding contacts.
    const int before = subscribeRequests;
    QTest::keyClicks(page().filterEdit(), "name 1");
    page().filterEdit()->clear();
    QTest::keyClicks(page().filterEdit(), "10");
    EXPECT_EQ(subscribeRequests, before);
}

TEST_F(ContactsPageTest, ImportThenExportRoundTrip)
{
    importPath = dir.filePath("in.csv");
    {
        // The inner scope closes the file, so its contents are written out before the import opens
        // it by path.
        QFile in(importPath);
        ASSERT_TRUE(in.open(QIODevice::WriteOnly));
        in.write(
            "Given Name,Family Name,Mobile Phone,Notes\r\nAda,Lovelace,555 1815,first\r\nAlan,Turing,555 1912,\r\n");
    }
    page().onCommand(ContactsPage::CMD_IMPORT);
    // The given and family name columns are joined with a space into one name.
    ASSERT_EQ(names(), (QStringList{"Ada Lovelace", "Alan Turing"}));
    page().onCommand(ContactsPage::CMD_EXPORT);
    // Importing the export again changes nothing.
    importPath = exportPath + ".csv";
    page().onCommand(ContactsPage::CMD_IMPORT);
    EXPECT_EQ(contacts.contactCount(), 2);
    // The note has survived the export and the second import; a lost column would leave it empty.
    EXPECT_EQ(contacts.FindByNumber("555 1815", false)->comment, "first");
}

// What the start found in the contact file, said above the list in plain text.
struct NoticeCase
{
    const char* name;
    // Raw bytes, because one case is deliberately not valid UTF-8.
    QByteArray bytes;
    // How many contacts are still expected in the list after loading.
    int rows;
    const char* says; // a part of the notice; null: no notice
};

VELMARODIN_NAMED_CASE_PRINTER(NoticeCase);

class ContactsPageNotice : public ContactsPageTest, public ::testing::WithParamInterface<NoticeCase>
{
};

TEST_P(ContactsPageNotice, TellsWhatWasWrongWithTheContactFile)
{
    // The tag in the file name shows whether the notice is treated as rich text: then the <b>
    // would vanish from what the user reads.
    const QString path = dir.filePath("<b>Contacts.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes);
    file.close();
    contacts.setContactFile(path);
    page(); // the page is there before the start reads the file
    contacts.LoadContacts();
    EXPECT_EQ(contacts.rowCount(), GetParam().rows);
    QLabel* notice = page().fileNotice();
    ASSERT_TRUE(notice);
    // A null text marks a good file: the label exists but stays hidden, and there is nothing more
    // to compare.
    if (!GetParam().says) {
        EXPECT_FALSE(notice->isVisible());
        return;
    }
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->text().contains(QString::fromUtf8(GetParam().says))) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(path)) << notice->text().toStdString();
    // The list keeps its place below the notice.
    EXPECT_GE(page().list()->geometry().top(), notice->geometry().bottom());
    // A long notice must not squeeze the list down to nothing.
    EXPECT_GT(page().list()->height(), 0);
}

// The first file breaks off inside a tag and yields no contacts. The second has one stray byte,
// 0xE9 before a quote, which is no UTF-8 sequence, yet both of its contacts load. The third is
// sound and gives no notice. The lambda makes the case name part of the test name, so names must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactsPageNotice,
    ::testing::Values(NoticeCase{"Damaged", "<?xml version=\"1.0\"?>\r\n<contacts><contact", 0, "damaged"},
                      NoticeCase{"NotAllUtf8",
                                 "<contacts><contact name=\"J\xC3\xBCrgen\" number=\"1\" comment=\"caf\xE9\"/>"
                                 "<contact name=\"Z\xC3\xBCrich\" number=\"2\"/></contacts>",
                                 2,
                                 "not valid UTF-8"},
                      NoticeCase{
                          "Good", "<contacts><contact name=\"J\xC3\xBCrgen\" number=\"1\"/></contacts>", 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactsPageTest, TheXmlExportWritesTheListAsItIsNow)
{
    add("Ann\x02", "100");
    contacts.setContactFile(dir.filePath("gone/Contacts.xml")); // later saves fail
    // This contact exists in memory alone, since its save fails. An export that copied the contact
    // file would miss it.
    add("Bob", "101");
    page();
    // Hides Ann, so an export of the visible rows would hold one contact instead of two. The
    // export empties the filter first.
    QTest::keyClicks(page().filterEdit(), "bob");
    exportXml = true;
    page().onCommand(ContactsPage::CMD_EXPORT);
    QFile file(exportPath + ".xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<Contact> read;
    ASSERT_TRUE(ContactFile::Parse(file.readAll(), read)); // readable: the control character went
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(page().filterEdit()->text().isEmpty());
}

TEST_F(ContactsPageTest, APersonalBookEditsItsOwnContactsOnly)
{
    add("Own", "100");
    Contact server;
    server.name = "Server";
    server.number = "101";
    // Marks the contact as coming from a directory, which is what makes it read-only in a personal
    // book.
    server.directory = true;
    contacts.AddToList(server, false);
    page().setPersonalBook(true);
    select({rowNamed("Own")});
    auto menu = page().contextMenu();
    EXPECT_TRUE(PageMenus::find(*menu, ContactsPage::CMD_EDIT)->isEnabled());
    EXPECT_TRUE(PageMenus::find(*menu, ContactsPage::CMD_DELETE)->isEnabled());
    EXPECT_TRUE(PageMenus::find(*menu, ContactsPage::CMD_COPY)->isEnabled());
    select({rowNamed("Server")});
    // The menu is built for the selection at the time of the call, so it has to be fetched again
    // after a change.
    menu = page().contextMenu();
    EXPECT_FALSE(PageMenus::find(*menu, ContactsPage::CMD_EDIT)->isEnabled());
    EXPECT_FALSE(PageMenus::find(*menu, ContactsPage::CMD_DELETE)->isEnabled());
    EXPECT_TRUE(PageMenus::find(*menu, ContactsPage::CMD_COPY)->isEnabled());
    page().setPersonalBook(false);
    menu = page().contextMenu();
    // Outside a personal book the entries for editing and adding are left out altogether, so find
    // returns null; above they were present but disabled.
    EXPECT_EQ(PageMenus::find(*menu, ContactsPage::CMD_EDIT), nullptr);
    EXPECT_EQ(PageMenus::find(*menu, ContactsPage::CMD_ADD), nullptr);
    EXPECT_NE(PageMenus::find(*menu, ContactsPage::CMD_CALL), nullptr);
}

TEST_F(ContactsPageTest, DuringACallEnterOpensTheTransferWithTheContact)
{
    add("Ann", "100");
    // A current call makes Enter offer a transfer, whatever the default action is. With -1 there
    // is no call and the default action applies again.
    host.currentCall = 2;
    page();
    select({0});
    QTest::keyClick(page().list(), Qt::Key_Return);
    EXPECT_EQ(host.log, QStringList{"transfer 0 100"});
    host.currentCall = -1;
    appSettings.defaultAction = "call";
    QTest::keyClick(page().list(), Qt::Key_Return);
    EXPECT_EQ(host.log.last(), "call 100 Ann");
}

TEST_F(ContactsPageTest, ARingingContactBlinksUntilItStops)
{
    add("Ann", "100");
    page();
    contacts.PresenceReceived("100", 5, true, "ring", true);
    EXPECT_TRUE(page().blinkTimerActive());
    contacts.PresenceReceived("100", 4, false, "online", true);
    // One more tick after the contact stopped ringing: it finds nothing left to blink and switches
    // the page's timer off through the hook.
    contacts.BlinkTimer();
    EXPECT_FALSE(page().blinkTimerActive());
    // The row must end on the image of the last presence received, 4, and not on a blink phase of
    // the ringing one.
    EXPECT_EQ(page().model()->index(0, 0).data(ContactsModel::ImageRole).toInt(), 4);
}

} // namespace
