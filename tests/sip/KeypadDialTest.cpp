#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "pages/Dialer.h"
#include "pages/MainPages.h"
#include "phonebook/Contacts.h"
#include "phonebook/DialedHistory.h"
#include "sip/SipPeers.h"
#include "windows/CmainDlg.h"
#include "windows/KeyboardShortcuts.h"

namespace {

// The real main window with its pages, calling peers by their addresses through its local account.
class KeypadDial : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr);
        SettingsEnvironment env;
        env.exePath = dir.filePath("velmarodin");
        env.appDataRoot = dir.filePath("config");
        env.localAppDataRoot = dir.filePath("state");
        env.installDir = dir.filePath("prefix/bin");
        appSettings.Load(env);
        appSettings.accountId = 0;
        appSettings.account = Account();
        appSettings.enableLocalAccount = true;
        appSettings.sourcePort = 5060;
        appSettings.updatesInterval = QStringLiteral("never");
        appSettings.headsetSupport = false;
        appSettings.disableVideo = true;
        appSettings.singleMode = false;
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        dlg = new CmainDlg();
        dlg->engine().setBindAddress(SipPeers::freeLoopbackAddress());
        dlg->engine().setDataDir(stackDir.path());
        dlg->engine().setUseFiles(QString(), QString());
        pages = std::make_unique<MainPages>(*dlg, contacts, appSettings.ini());
        CmainDlg::PageHooks hooks;
        pages->addKeypadHooks(hooks);
        dlg->setPageHooks(std::move(hooks));
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
    }
    void TearDown() override
    {
        pages.reset();
        delete dlg;
        appSettings = saved;
        appCommandLine.clear();
    }

    AppSettings saved{appSettings};
    QTemporaryDir dir;
    QTemporaryDir stackDir;
    Contacts contacts;
    CmainDlg* dlg = nullptr;
    std::unique_ptr<MainPages> pages;
};

TEST_F(KeypadDial, EnterInTheNumberBoxCallsThePeer)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(
        QStringLiteral("uas_answer_bye.xml"), QString(), {"-s", "1003", "-d", "300", "-key", "hdr1", "X-Dummy: 1"}))
        << peer.log().toStdString();
    Dialer* dialer = pages->dialer();
    QLineEdit* box = dialer->findChild<QComboBox*>(QString::number(Dialer::IDC_NUMBER))->lineEdit();
    const QString number = QStringLiteral("sip:1003@%1").arg(peer.address());
    box->setFocus();
    QTest::keyClicks(box, number);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(peer.finish(10000)) << peer.log().toStdString();
    EXPECT_EQ(dialer->dialedHistory().entries(), QStringList{number});
    EXPECT_TRUE(box->text().isEmpty());
}

// With the media keys on and no ringing window, play is the keypad's Call button while it can be
// pressed; with the keys off it does nothing.
TEST_F(KeypadDial, PlayMediaKeyCallsTheNumberInTheBox)
{
    SipPeers::Sipp peer;
    ASSERT_TRUE(peer.start(
        QStringLiteral("uas_answer_bye.xml"), QString(), {"-s", "1003", "-d", "300", "-key", "hdr1", "X-Dummy: 1"}))
        << peer.log().toStdString();
    Dialer* dialer = pages->dialer();
    QLineEdit* box = dialer->findChild<QComboBox*>(QString::number(Dialer::IDC_NUMBER))->lineEdit();
    const QString number = QStringLiteral("sip:1003@%1").arg(peer.address());
    dlg->show();
    dlg->SelectTab(0);
    box->setFocus();
    QTest::keyClicks(box, number);
    appSettings.enableMediaButtons = false;
    dlg->onMediaCommand(KeyboardShortcuts::MediaPlay);
    EXPECT_EQ(box->text(), number);
    appSettings.enableMediaButtons = true;
    dlg->onMediaCommand(KeyboardShortcuts::MediaPlay);
    EXPECT_TRUE(peer.finish(10000)) << peer.log().toStdString();
    EXPECT_EQ(dialer->dialedHistory().entries(), QStringList{number});
}

} // namespace
