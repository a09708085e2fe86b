/*
 * Fills in the account dialog as a user would and follows the new account from the saved settings
 * to its registration at a test SIP server. Settings are loaded from a temporary folder before the
 * base fixture is set up, and the engine starts without an account, so the registration can only
 * come from the dialog.
 */
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "config/AccountDlg.h"
#include "sip/EngineFixture.h"

namespace {

// The account dialog on a running engine: what it saves is what the stack registers.
class AccountDialogRegistration : public ServerSuite
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        SettingsEnvironment env;
        env.exePath = settingsDir.filePath(QStringLiteral("velmarodin"));
        env.appDataRoot = settingsDir.filePath(QStringLiteral("config"));
        env.localAppDataRoot = settingsDir.filePath(QStringLiteral("state"));
        env.installDir = settingsDir.filePath(QStringLiteral("prefix/bin"));
        appSettings.Load(env);
        ServerSuite::SetUp();
    }

    QTemporaryDir settingsDir;
};

TEST_F(AccountDialogRegistration, SavedNewAccountRegistersAtTheServer)
{
    // The stack runs without an account until the dialog gives it one.
    appSettings.accountId = 0;
    appSettings.account = Account();
    fixture->start();
    ASSERT_EQ(fixture->engine->ids().sipAccountId, -1);

    QPointer<AccountDlg> dlg = new AccountDlg(nullptr, AccountDlg::engineHooks(*fixture->engine));
    dlg->Load(-1);
    // The dialog's fields carry their numeric ids as object names, so each is found by the id
    // written as text.
    auto set = [&](int id, const QString& text) { dlg->findChild<QLineEdit*>(QString::number(id))->setText(text); };
    set(AccountDlg::IDC_SERVER, server->address());
    set(AccountDlg::IDC_DOMAIN, server->address());
    set(AccountDlg::IDC_USERNAME, QStringLiteral("1002"));
    set(AccountDlg::IDC_PASSWORD, QStringLiteral("pass1002"));
    dlg->findChild<QPushButton*>(QString::number(AccountDlg::IDOK))->click();
    // Deferred deletions wait for an event loop, which does not run here, so they are delivered by
    // hand. The QPointer turns null once the dialog is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());

    EXPECT_EQ(appSettings.accountId, 1);
    EXPECT_TRUE(fixture->waitRegState(200));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return server->registeredAt(QStringLiteral("1002"), fixture->address); }));
}

} // namespace
