/*
 * Follows a provisioning login from the dialog to a registered account. A local HTTP server
 * answers the login with account settings that name the SIP test server, the dialog stores them in
 * a ProvisioningData, and the engine is given that data before it starts. The registration of 1003
 * at the server then proves that the delivered account was used.
 */
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "config/VaxoLogin.h"
#include "foundation/ProvisioningData.h"
#include "sip/EngineFixture.h"
#include "support/LocalHttpServer.h"

namespace {

class ProvisioningLoginDialog : public ServerSuite
{
};

// The login's answer is the account of the run: it registers at the server it names.
TEST_F(ProvisioningLoginDialog, SuccessfulLoginRegisters)
{
    LocalHttpServer provisioningServer;
    // The address is filled in at run time because the test server's address is not fixed. The
    // user is 1003, not the 1001 of other tests, so the two cannot be confused.
    provisioningServer.respond(200,
                               "sip.acc0000000000001.SERVER_ADDRESS=" + server->address().toUtf8()
                                   + "\nsip.acc0000000000001.USER_ID=1003@" + server->address().toUtf8()
                                   + "\nsip.acc0000000000001.PASSWORD=pass1003\n");
    ProvisioningData data;
    data.url = QString::fromUtf8(provisioningServer.url("/login"));
    VaxoLogin login(&data);
    // The fields are found by object name, which is the control's number written as text.
    login.findChild<QLineEdit*>(QString::number(VaxoLogin::IDC_USERNAME))->setText(QStringLiteral("agent"));
    login.findChild<QLineEdit*>(QString::number(VaxoLogin::IDC_PASSWORD))->setText(QStringLiteral("secret"));
    login.findChild<QPushButton*>(QString::number(VaxoLogin::IDOK))->click();
    // Checked right after the click, so the login must have finished by the time click() returns.
    ASSERT_TRUE(login.succeeded());

    // No account of its own: the engine takes the login's.
    appSettings.accountId = 0;
    appSettings.account = Account();
    // Has to come before the start, when the account is chosen.
    fixture->engine->setProvisioning(&data);
    fixture->start();
    EXPECT_TRUE(fixture->waitRegState(200));
    EXPECT_TRUE(server->registeredAt(QStringLiteral("1003"), fixture->address));
    // The data is local to this test while the engine belongs to the fixture and outlasts it, so
    // the pointer is withdrawn first. The checks above are non-fatal so that this line is reached
    // even when they fail.
    fixture->engine->setProvisioning(nullptr);
}

} // namespace
