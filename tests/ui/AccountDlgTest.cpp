/*
 * Drives the account dialog through its own widgets and checks three results: the settings file,
 * the live settings in memory and the order of the hooks it calls. A test usually writes accounts
 * to the file, opens the dialog on a number, types or clicks, and then reads both places back,
 * because file and memory may rightly differ. Saving or deleting closes the dialog, which goes
 * only when posted deletions are flushed, so the helpers flush after clicking and the tests take a
 * null pointer as proof that it closed.
 */
#include "config/AccountDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <ostream>

#include "ConfigFixture.h"
#include "config/ConfigTables.h"
#include "foundation/PasswordCrypto.h"
#include "support/NamedCase.h"

namespace {

// Keeps one dialog at a time and finds its controls by id. The helpers work on the current dialog,
// so open() must come first, and none of them may follow a save or delete that closed it.
class AccountDlgTest : public ConfigFixture
{
protected:
    // A positive number opens that account, 0 the local account and -1 a new one. The dialog has
    // no parent; it goes when it closes or in TearDown().
    AccountDlg* open(int n)
    {
        dlg = new AccountDlg(nullptr, hooks());
        dlg->Load(n);
        return dlg;
    }

    // Each hook adds its word and a blank to one string, so a single comparison checks which hooks
    // ran, how often and in what order: "delete register " means delete ran first.
    AccountDlg::Hooks hooks()
    {
        AccountDlg::Hooks h;
        h.accountDelete = [this] { calls += QStringLiteral("delete "); };
        h.accountRegister = [this] { calls += QStringLiteral("register "); };
        h.removeLocalAccount = [this] { calls += QStringLiteral("removeLocal "); };
        h.accountAddLocal = [this] { calls += QStringLiteral("addLocal "); };
        return h;
    }

    // Controls carry their id in decimal as object name. An id of another widget type gives null
    // here, which is why labels have a lookup of their own.
    QLineEdit* edit(int id)
    {
        return dlg->findChild<QLineEdit*>(QString::number(id));
    }
    QLabel* link(int id)
    {
        return dlg->findChild<QLabel*>(QString::number(id));
    }
    // Clears first because key clicks add to the text already there. Typing, unlike setText(),
    // passes through the field's validator and edit signals as a user's input does.
    void type(int id, const QString& text)
    {
        edit(id)->clear();
        QTest::keyClicks(edit(id), text);
    }
    void clickSave()
    {
        dlg->findChild<QPushButton*>(QString::number(AccountDlg::IDOK))->click();
        flushDeletes();
    }
    // The answer has to be set before the link is activated, as the question is asked while the
    // link's handler runs.
    void clickDelete(MessageBox::Answer answer)
    {
        MessageBox::setNextAnswer(answer);
        emit link(AccountDlg::IDC_DELETE_ACCOUNT)->linkActivated(QStringLiteral("#"));
        flushDeletes();
    }
    // Counts up from Account1 and stops at the first missing section, so a gap in the numbering
    // shortens the list: with Account1 and Account3 only the first user is returned.
    QStringList users()
    {
        QStringList list;
        for (int n = 1; ini().hasSection(QStringLiteral("Account%1").arg(n)); ++n) {
            list << read(QStringLiteral("Account%1").arg(n), QStringLiteral("username"));
        }
        return list;
    }

    // A closed dialog deletes itself once the event loop runs.
    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Turns null by itself when the dialog is deleted, which lets tests ask whether it closed and
    // TearDown() delete it without a double delete.
    QPointer<AccountDlg> dlg;
    QString calls;

    // The dialog goes before the base fixture cleans up. Deleting null does nothing, so tests
    // whose dialog has already closed need no special case.
    void TearDown() override
    {
        delete dlg.data();
        ConfigFixture::TearDown();
    }
};

// One removal: how many accounts exist, which is active and which is deleted, then what must
// remain. With four accounts, 4 active and 2 deleted, u3 and u4 move to numbers 2 and 3, so the
// active number becomes 3 and still means u4. An expected active number of 0 means no account is
// active.
struct RemovalCase
{
    const char* name;
    int accounts;
    int active;
    int deleted;
    int expectedActive;
    QStringList expectedUsers;
    QString expectedCalls;
};

VELMARODIN_NAMED_CASE_PRINTER(RemovalCase);

class AccountRemoval : public AccountDlgTest, public ::testing::WithParamInterface<RemovalCase>
{
};

TEST_P(AccountRemoval, RenumbersTheAccountsBehindAndKeepsTheActiveOne)
{
    const RemovalCase& c = GetParam();
    for (int n = 1; n <= c.accounts; ++n) {
        addAccount(n, QStringLiteral("u%1").arg(n));
    }
    // The active account is loaded and saved before the dialog opens, so that both the live
    // settings and the file start from the case's state.
    appSettings.accountId = c.active;
    appSettings.AccountLoad(c.active, appSettings.account);
    appSettings.Save();
    open(c.deleted);
    ASSERT_TRUE(link(AccountDlg::IDC_DELETE_ACCOUNT)->isVisibleTo(dlg));
    clickDelete(MessageBox::Answer::Yes);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(users(), c.expectedUsers);
    // After the move the highest old number must be gone. Without this check a leftover copy of
    // the last account could only be noticed through the user list.
    EXPECT_FALSE(ini().hasSection(QStringLiteral("Account%1").arg(c.accounts)));
    EXPECT_EQ(appSettings.accountId, c.expectedActive);
    EXPECT_EQ(read(QStringLiteral("Settings"), QStringLiteral("accountId")), QString::number(c.expectedActive));
    // The hooks run only when the active account itself is deleted: "delete " alone if none is
    // left, followed by "register " if another takes over.
    EXPECT_EQ(calls, c.expectedCalls);
    // With no active account there is no user to compare. Otherwise the list counts from 0 and
    // accounts from 1, so active number 3 is looked up at index 2.
    if (c.expectedActive > 0) {
        // The active number still names the same account after the move.
        EXPECT_EQ(appSettings.account.username, c.expectedUsers.value(c.expectedActive - 1));
        // Each test account has a password made from its user name, so a password left behind or
        // mixed up in the renumbering shows here: u4 must still have "pwu4".
        EXPECT_EQ(appSettings.account.password, QStringLiteral("pw") + appSettings.account.username);
    }
}

// Deleting the active second of three makes account 1 active, not u3, although u3 moves into the
// freed number 2.
INSTANTIATE_TEST_SUITE_P(
    Table,
    AccountRemoval,
    ::testing::Values(RemovalCase{"SecondOfFourWhileFourthActive", 4, 4, 2, 3, {"u1", "u3", "u4"}, ""},
                      RemovalCase{"OnlyAccountWhileActive", 1, 1, 1, 0, {}, "delete "},
                      RemovalCase{"ActiveSecondOfThreeMakesFirstActive", 3, 2, 2, 1, {"u1", "u3"}, "delete register "},
                      RemovalCase{"BehindTheActiveOne", 3, 1, 3, 1, {"u1", "u2"}, ""},
                      RemovalCase{"LastOfTwoWhileFirstActive", 2, 1, 2, 1, {"u1"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountDlgTest, DeleteAnsweredNoChangesNothing)
{
    addAccount(1, QStringLiteral("u1"));
    addAccount(2, QStringLiteral("u2"));
    open(2);
    clickDelete(MessageBox::Answer::No);
    EXPECT_FALSE(dlg.isNull());
    EXPECT_EQ(users(), (QStringList{"u1", "u2"}));
}

// An empty user name hides the link for account 1 but not for account 2. The same dialog is loaded
// again each time, so the link must also disappear after it has been shown. isVisibleTo() asks
// about the link's own state, whether or not the dialog is on screen.
TEST_F(AccountDlgTest, DeleteLinkOnlyForNumberedAccountsWithUserOrAboveOne)
{
    addAccount(1, QString());
    addAccount(2, QString());
    open(1);
    EXPECT_FALSE(link(AccountDlg::IDC_DELETE_ACCOUNT)->isVisibleTo(dlg));
    dlg->Load(2);
    EXPECT_TRUE(link(AccountDlg::IDC_DELETE_ACCOUNT)->isVisibleTo(dlg));
    dlg->Load(0);
    EXPECT_FALSE(link(AccountDlg::IDC_DELETE_ACCOUNT)->isVisibleTo(dlg));
    dlg->Load(-1);
    EXPECT_FALSE(link(AccountDlg::IDC_DELETE_ACCOUNT)->isVisibleTo(dlg));
}

// The new account takes the next number after the three present. As account 1 was active, the
// hooks must run delete before register when the active account changes to 4.
TEST_F(AccountDlgTest, NewAccountWithThreePresentBecomesAccountFourAndActive)
{
    for (int n = 1; n <= 3; ++n) {
        addAccount(n, QStringLiteral("u%1").arg(n));
    }
    appSettings.accountId = 1;
    open(-1);
    type(AccountDlg::IDC_USERNAME, QStringLiteral("  2001 "));
    type(AccountDlg::IDC_DOMAIN, QStringLiteral("pbx.example.org"));
    type(AccountDlg::IDC_PASSWORD, QStringLiteral(" secret"));
    clickSave();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(read("Account4", "username"), QStringLiteral("2001"));
    EXPECT_EQ(read("Account4", "domain"), QStringLiteral("pbx.example.org"));
    EXPECT_EQ(appSettings.accountId, 4);
    EXPECT_EQ(read("Settings", "accountId"), QStringLiteral("4"));
    QString stored = read("Account4", "password");
    EXPECT_NE(stored, QStringLiteral("secret")); // never readable in the file
    // Decrypts in place: the variable holds the stored form before this call and the plain
    // password after it.
    ASSERT_TRUE(DecryptPassword(stored));
    EXPECT_EQ(stored, QStringLiteral("secret")); // the leading blank is gone
    EXPECT_EQ(calls, QStringLiteral("delete register "));
}

// Calls OnOK() directly to see its return value. The answer is set beforehand for the message
// about the missing domain, which would otherwise wait for a user.
TEST_F(AccountDlgTest, MissingDomainKeepsTheDialogOpenAndWritesNothing)
{
    open(-1);
    type(AccountDlg::IDC_USERNAME, QStringLiteral("2001"));
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    EXPECT_FALSE(dlg->OnOK());
    EXPECT_FALSE(dlg.isNull());
    EXPECT_FALSE(ini().hasSection(QStringLiteral("Account1")));
    EXPECT_TRUE(calls.isEmpty());
}

// The local account is stored as Account0 and needs no domain. Saving takes it out and adds it
// again through its own hooks, and must leave the number of the active account alone.
TEST_F(AccountDlgTest, LocalAccountSavesWithEmptyFieldsAndIsAddedAgain)
{
    open(0);
    EXPECT_FALSE(edit(AccountDlg::IDC_SERVER)->isEnabled());
    EXPECT_FALSE(dlg->findChild<QLabel*>(QString::number(AccountDlg::IDC_MARK_DOMAIN))->isVisibleTo(dlg));
    type(AccountDlg::IDC_LABEL, QStringLiteral("Here"));
    const QString settingsBefore = read("Settings", "accountId");
    clickSave();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(read("Account0", "label"), QStringLiteral("Here"));
    EXPECT_EQ(read("Account0", "domain"), QString());
    EXPECT_EQ(appSettings.localAccount.label, QStringLiteral("Here"));
    EXPECT_EQ(calls, QStringLiteral("removeLocal addLocal "));
    EXPECT_EQ(read("Settings", "accountId"), settingsBefore);
}

// The file and the live account differ on purpose: a keep-alive of 0 is stored as typed, but
// loading turns it into 15. Letters in the refresh field end up as 300 in the file.
TEST_F(AccountDlgTest, EditingAnotherAccountMakesItActiveWithTheLoaderBounds)
{
    addAccount(1, QStringLiteral("u1"));
    addAccount(2, QStringLiteral("u2"));
    appSettings.accountId = 1;
    open(2);
    type(AccountDlg::IDC_KEEP_ALIVE, QStringLiteral("0"));
    type(AccountDlg::IDC_REGISTER_REFRESH, QStringLiteral("abc"));
    clickSave();
    EXPECT_EQ(appSettings.accountId, 2);
    EXPECT_EQ(read("Account2", "keepAlive"), QStringLiteral("0"));
    EXPECT_EQ(read("Account2", "registerRefresh"), QStringLiteral("300"));
    EXPECT_EQ(appSettings.account.keepAlive, 15);
    EXPECT_EQ(appSettings.account.username, QStringLiteral("u2"));
}

// Clearing the field is what brings back the link that reveals the password, so only text typed
// afterwards can be shown, not the stored one.
TEST_F(AccountDlgTest, StoredPasswordIsMaskedAndCannotBeRevealedUntilRetyped)
{
    addAccount(1, QStringLiteral("u1"));
    open(1);
    EXPECT_EQ(edit(AccountDlg::IDC_PASSWORD)->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(link(AccountDlg::IDC_DISPLAY_PASSWORD)->isVisibleTo(dlg));
    edit(AccountDlg::IDC_PASSWORD)->clear();
    EXPECT_TRUE(link(AccountDlg::IDC_DISPLAY_PASSWORD)->isVisibleTo(dlg));
    QTest::keyClicks(edit(AccountDlg::IDC_PASSWORD), QStringLiteral("new"));
    emit link(AccountDlg::IDC_DISPLAY_PASSWORD)->linkActivated(QStringLiteral("#"));
    EXPECT_EQ(edit(AccountDlg::IDC_PASSWORD)->echoMode(), QLineEdit::Normal);
}

// Account 1 exists only in memory, so the dialog must fill its fields from the live account.
// Saving writes the user name but leaves the password empty in the file, since the box for saving
// it starts unticked.
TEST_F(AccountDlgTest, ProvisionedPasswordIsNeverRevealedNorSavedUnasked)
{
    // The login's answer serves as account 1 for this run; nothing of it is in the file.
    appSettings.accountId = 1;
    appSettings.account = Account();
    appSettings.account.username = QStringLiteral("301");
    appSettings.account.password = QStringLiteral("provisioned");
    appSettings.account.domain = QStringLiteral("pbx.example.org");
    open(1);
    EXPECT_EQ(edit(AccountDlg::IDC_PASSWORD)->text(), QStringLiteral("provisioned"));
    EXPECT_FALSE(link(AccountDlg::IDC_DISPLAY_PASSWORD)->isVisibleTo(dlg));
    auto* savePassword = dlg->findChild<QCheckBox*>(QString::number(AccountDlg::IDC_SAVE_PASSWORD));
    EXPECT_FALSE(savePassword->isChecked());
    type(AccountDlg::IDC_DOMAIN, QStringLiteral("pbx.example.org"));
    clickSave();
    EXPECT_EQ(read("Account1", "username"), QStringLiteral("301"));
    EXPECT_EQ(read("Account1", "password"), QString());
    // This run still registers with it.
    EXPECT_EQ(appSettings.account.password, QStringLiteral("provisioned"));
}

// Unticking the box empties the password in the file while the live account keeps "pwu1", so the
// current run can go on using it.
TEST_F(AccountDlgTest, SavingThePasswordIsTheUsersChoice)
{
    addAccount(1, QStringLiteral("u1"));
    appSettings.accountId = 1;
    appSettings.AccountLoad(1, appSettings.account);
    open(1);
    auto* savePassword = dlg->findChild<QCheckBox*>(QString::number(AccountDlg::IDC_SAVE_PASSWORD));
    EXPECT_TRUE(savePassword->isChecked());
    savePassword->setChecked(false);
    clickSave();
    EXPECT_EQ(read("Account1", "password"), QString());
    EXPECT_EQ(read("Account1", "username"), QStringLiteral("u1"));
    EXPECT_EQ(appSettings.account.password, QStringLiteral("pwu1"));
}

// Overfills each text field, saves, and loads the file again. A field that accepts more than the
// loader returns would lose the end of a user's text unnoticed, and the comparison catches that.
TEST_F(AccountDlgTest, EveryFieldHoldsOnlyWhatTheNextLoadReadsBack)
{
    open(-1);
    const QList<int> ids = {AccountDlg::IDC_LABEL,
                            AccountDlg::IDC_SERVER,
                            AccountDlg::IDC_PROXY,
                            AccountDlg::IDC_USERNAME,
                            AccountDlg::IDC_DOMAIN,
                            AccountDlg::IDC_AUTHID,
                            AccountDlg::IDC_PASSWORD,
                            AccountDlg::IDC_DISPLAY_NAME,
                            AccountDlg::IDC_VOICEMAIL,
                            AccountDlg::IDC_DIALING_PREFIX,
                            AccountDlg::IDC_DIAL_PLAN};
    for (int id : ids) {
        auto* field = edit(id);
        // Longer than any field takes; the password gets letters that are not blanks.
        field->setText(QString(2000, id == AccountDlg::IDC_PASSWORD ? QChar(u'\u00e9') : QChar(u'x')));
    }
    // Taken after the fields were filled, because a line edit cuts text to its maximum length.
    // What the field kept is the expected value, not the 2000 characters.
    QMap<int, QString> typed;
    for (int id : ids) {
        typed[id] = edit(id)->text();
    }
    clickSave();
    // Needed so that the comparison sees what the file gives back and not values still in memory
    // from the save.
    reload();
    const Account& a = appSettings.account;
    EXPECT_EQ(a.label, typed[AccountDlg::IDC_LABEL]);
    EXPECT_EQ(a.server, typed[AccountDlg::IDC_SERVER]);
    EXPECT_EQ(a.proxy, typed[AccountDlg::IDC_PROXY]);
    EXPECT_EQ(a.username, typed[AccountDlg::IDC_USERNAME]);
    EXPECT_EQ(a.domain, typed[AccountDlg::IDC_DOMAIN]);
    EXPECT_EQ(a.authID, typed[AccountDlg::IDC_AUTHID]);
    EXPECT_EQ(a.password, typed[AccountDlg::IDC_PASSWORD]);
    EXPECT_EQ(a.displayName, typed[AccountDlg::IDC_DISPLAY_NAME]);
    EXPECT_EQ(a.voicemailNumber, typed[AccountDlg::IDC_VOICEMAIL]);
    EXPECT_EQ(a.dialingPrefix, typed[AccountDlg::IDC_DIALING_PREFIX]);
    EXPECT_EQ(a.dialPlan, typed[AccountDlg::IDC_DIAL_PLAN]);
}

// Checks both directions of the lists. Stored "mandatory" and "tls" select entries 2 and 3; an
// empty transport selects entry 2, while SRTP falls to entry 0. Back the other way, transport
// entry 1 is saved as "tcp" and SRTP entry 3 as "dtls-sdes".
TEST_F(AccountDlgTest, ListsShowTheStoredValuesAndAnUnknownOneAsTheFirst)
{
    addAccount(1, QStringLiteral("u1"));
    ini().writeString(QStringLiteral("Account1"), QStringLiteral("SRTP"), QStringLiteral("mandatory"));
    ini().writeString(QStringLiteral("Account1"), QStringLiteral("transport"), QStringLiteral("tls"));
    addAccount(2, QStringLiteral("u2"));
    ini().writeString(QStringLiteral("Account2"), QStringLiteral("transport"), QString());
    open(1);
    auto* srtp = dlg->findChild<QComboBox*>(QString::number(AccountDlg::IDC_SRTP));
    auto* transport = dlg->findChild<QComboBox*>(QString::number(AccountDlg::IDC_TRANSPORT));
    EXPECT_EQ(srtp->currentIndex(), 2);
    EXPECT_EQ(transport->currentIndex(), 3);
    dlg->Load(2);
    EXPECT_EQ(srtp->currentIndex(), 0);
    EXPECT_EQ(transport->currentIndex(), 2);
    transport->setCurrentIndex(1);
    srtp->setCurrentIndex(3);
    clickSave();
    EXPECT_EQ(read("Account2", "transport"), QStringLiteral("tcp"));
    EXPECT_EQ(read("Account2", "SRTP"), QStringLiteral("dtls-sdes"));
}

} // namespace

namespace {

// Both keys close the dialog, so only the file tells them apart. Escape goes first: the label must
// still be empty before the second half makes the same change and keeps it with Enter.
TEST_F(AccountDlgTest, EscCancelsAndEnterSaves)
{
    addAccount(1, QStringLiteral("u1"));
    open(1);
    type(AccountDlg::IDC_LABEL, QStringLiteral("Changed"));
    QTest::keyClick(dlg, Qt::Key_Escape);
    flushDeletes();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(read("Account1", "label"), QString());

    open(1);
    type(AccountDlg::IDC_LABEL, QStringLiteral("Changed"));
    QTest::keyClick(dlg, Qt::Key_Return);
    flushDeletes();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(read("Account1", "label"), QStringLiteral("Changed"));
}

} // namespace
