/*
 * Works the login dialog against a local HTTP server: fields are filled and buttons clicked by id,
 * then the tests look at the requests received, the dialog's result and the provisioning data it
 * fills. They check right after the click on OK, so they rely on the click returning only when the
 * request is finished. Boxes take their answers from a global queue, which the fixture empties
 * before and after each test.
 */
#include "config/VaxoLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "foundation/ProvisioningData.h"
#include "support/LocalHttpServer.h"
#include "windows/MessageBox.h"

namespace {

// One key and value per line. The part of USER_ID after the @ is cut off, so this gives the
// extension 1001.
const QByteArray kGoodAnswer = "sip.acc0000000000001.SERVER_ADDRESS=127.0.0.1\n"
                               "sip.acc0000000000001.USER_ID=1001@127.0.0.1\n"
                               "sip.acc0000000000001.PASSWORD=pass1001\n";
// The account's extension, but no password: a failed login with part of an account.
const QByteArray kPartialAnswer = "sip.acc0000000000001.SERVER_ADDRESS=127.0.0.1\n"
                                  "sip.acc0000000000001.USER_ID=1001\n";

class VaxoLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        offscreenApplication();
        // The placeholder stays in the stored address; the dialog fills in the typed name, so
        // "agent" requests /login?u=agent.
        data.url = QString::fromUtf8(server.url("/login?u=${username}"));
        login = std::make_unique<VaxoLogin>(&data);
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
    }
    void TearDown() override
    {
        MessageBox::setNextAnswers(QList<MessageBox::Answer>());
    }

    void type(int id, const QString& text)
    {
        login->findChild<QLineEdit*>(QString::number(id))->setText(text);
    }
    void clickOk()
    {
        login->findChild<QPushButton*>(QString::number(VaxoLogin::IDOK))->click();
    }

    // The server and the data are declared before the dialog and so outlive it; the dialog works
    // on the data through a pointer.
    LocalHttpServer server;
    ProvisioningData data;
    std::unique_ptr<VaxoLogin> login;
};

TEST_F(VaxoLoginTest, EmptyFieldsSendNothing)
{
    // A good answer is ready, so a request sent by mistake would log in and be noticed. The three
    // clicks cover no field, only the name and only the password.
    server.respond(200, kGoodAnswer);
    clickOk();
    type(VaxoLogin::IDC_USERNAME, QStringLiteral("agent"));
    clickOk();
    type(VaxoLogin::IDC_USERNAME, QString());
    type(VaxoLogin::IDC_PASSWORD, QStringLiteral("secret"));
    clickOk();
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(login->succeeded());
    EXPECT_NE(login->result(), QDialog::Accepted);
}

TEST_F(VaxoLoginTest, FailureAllowsAnotherAttemptThatSucceeds)
{
    server.respond(200, "nothing useful");
    type(VaxoLogin::IDC_USERNAME, QStringLiteral("agent"));
    type(VaxoLogin::IDC_PASSWORD, QStringLiteral("secret"));
    // The box opens during the click, so its answer must be queued first.
    MessageBox::setNextAnswer(MessageBox::Answer::Ok); // "Login failed"
    clickOk();
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_FALSE(login->succeeded());
    EXPECT_NE(login->result(), QDialog::Accepted);

    server.respond(200, kGoodAnswer);
    // The failed attempt leaves the dialog usable with both fields still filled, so nothing is
    // typed again.
    clickOk();
    ASSERT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.received()[1].target, "/login?u=agent");
    EXPECT_TRUE(login->succeeded());
    EXPECT_EQ(login->result(), QDialog::Accepted);
    EXPECT_EQ(data.extension, QStringLiteral("1001"));
}

TEST_F(VaxoLoginTest, CancelAfterAFailureThatFoundAnExtensionStartsNothing)
{
    server.respond(200, kPartialAnswer);
    type(VaxoLogin::IDC_USERNAME, QStringLiteral("agent"));
    type(VaxoLogin::IDC_PASSWORD, QStringLiteral("secret"));
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    clickOk();
    // The extension is stored although the login failed, so a filled extension is no sign of
    // success; callers have to ask succeeded().
    EXPECT_EQ(data.extension, QStringLiteral("1001"));
    login->findChild<QPushButton*>(QString::number(VaxoLogin::IDCANCEL))->click();
    EXPECT_EQ(login->result(), QDialog::Rejected);
    EXPECT_FALSE(login->succeeded());
}

TEST_F(VaxoLoginTest, SettingShowsTheUrlRowWhoseTextIsPostedTo)
{
    // isVisible() is false for a child of a hidden window, so the dialog must be shown before the
    // row can be judged.
    login->show();
    auto* url = login->findChild<QLineEdit*>(QString::number(VaxoLogin::IDC_URL));
    EXPECT_FALSE(url->isVisible());
    auto* setting = login->findChild<QPushButton*>(QString::number(VaxoLogin::IDC_SETTING));
    setting->click();
    EXPECT_TRUE(url->isVisible());
    EXPECT_EQ(url->text(), data.url);
    // Another path, so that the request shows which address was used: the edited text, not the one
    // the dialog was opened with.
    url->setText(QString::fromUtf8(server.url("/other")));
    server.respond(200, kGoodAnswer);
    type(VaxoLogin::IDC_USERNAME, QStringLiteral("agent"));
    type(VaxoLogin::IDC_PASSWORD, QStringLiteral("secret"));
    clickOk();
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].target, "/other");
    // The same button hides the row again.
    setting->click();
    EXPECT_FALSE(url->isVisible());
}

} // namespace
