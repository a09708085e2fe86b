/*
 * Drives the real main window through call transfers, server message commands, the camera preview
 * and the web pop-up, and checks the results from both ends of the wire. The fixture's start()
 * brings the window up and registers it; after that the helpers place calls to baresip peers, run
 * the transfer dialog and read call states and tab logs. SIP peers show what really arrived on the
 * other side, and a small HTTP server records the request a pop-up causes. Settings that matter at
 * start-up are changed before start(). Nearly all outcomes arrive through the event loop, so
 * checks wait for a condition before they look at the details.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

#include "engine/CallUserData.h"
#include "engine/Tones.h"
#include "engine/stack/SipStack.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "foundation/StackState.h"
#include "sip/SipPeers.h"
#include "sip/WindowAtServer.h"
#include "sip/WindowSettings.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/Preview.h"
#include "windows/RinginDlg.h"
#include "windows/Transfer.h"
#include "windows/frmCrmWeb.h"

namespace {

// A one-shot HTTP server on loopback: keeps the first request line it gets and answers 200.
class RequestCatcher
{
public:
    // Binds to port 0, which lets the system pick a free port, so base() gives a usable address
    // only after this has returned true. The handlers are connected first, so a connection made
    // right after binding is already served.
    bool listen(const QString& address)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket is also the context object, so the handler goes away with it. The
                // buffer and the recorded line belong to the catcher, not the connection: once a
                // line is stored, later requests are read but neither recorded nor answered. Use a
                // new catcher for each request to be checked.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffer += socket->readAll();
                    // TCP may deliver the request in pieces, so bytes are collected until the
                    // first line break. The empty check keeps headers that arrive later from
                    // causing a second answer. The index points at the carriage return, so the
                    // stored line ends with "HTTP/1.1" and no line ending.
                    const qsizetype end = m_buffer.indexOf("\r\n");
                    if (end >= 0 && m_requestLine.isEmpty()) {
                        m_requestLine = QString::fromLatin1(m_buffer.left(end));
                        // The length is taken from the page at the moment of answering; the
                        // default page gives 13. A test that wants other content has to set it
                        // before the request comes in.
                        socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                      + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                        // Closes only after the pending bytes have been written, so the answer is
                        // not cut short.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        return m_server.listen(QHostAddress(address), 0);
    }
    QString base() const
    {
        return QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(m_server.serverPort());
    }
    QString requestLine() const
    {
        return m_requestLine;
    }
    QByteArray page = "<html></html>";

private:
    QTcpServer m_server;
    QByteArray m_buffer;
    QString m_requestLine;
};

// The real main window registered as 1001 at the test server; baresip peers 1002 and up.
class TransferWindows : public WindowAtServer
{
protected:
    // Sets the baseline for the tests: feature codes are off, so a transfer goes through the
    // dialog's ordinary OK button. A test that needs something else overrides the field
    // afterwards, before start() if the window must come up with it.
    void prepare() override
    {
        useCallSettings();
        appSettings.AC = true; // a new call leaves the others running
        appSettings.enableFeatureCodeAT = false;
        appSettings.enableFeatureCodeBT = false;
        appSettings.enableFeatureCodeCP = false;
    }

    // Must run before the other helpers, since it creates the window, waits for the registration
    // and sets the messages pointer. Calls to and from 1001 depend on that registration being
    // complete. It returns void because gtest's fatal ASSERT macros can only be used in functions
    // without a result.
    void start()
    {
        createWindow();
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
        ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
        messages = dlg->messagesDlg();
        ASSERT_NE(messages, nullptr);
    }

    bool startPeer(SipPeers::Baresip& peer, int user)
    {
        // A failed start is recorded here together with the peer's log, and the result is returned
        // so that the calling test can stop with its own ASSERT_TRUE.
        const bool ok = peer.start(peerOptions(user));
        EXPECT_TRUE(ok) << peer.log().toStdString();
        return ok;
    }

    // Calls the number from the main window; the call id once the peer answered.
    int callFromWindow(const QString& number, SipPeers::Baresip& peer)
    {
        // Returns -1 after recording a failure, as ASSERT macros cannot be used in a function that
        // returns an int. Callers check for at least 0, because 0 counts as a valid call id.
        if (!dlg->MakeCall(number, false, false, QString())) {
            ADD_FAILURE() << "no call to " << number.toStdString();
            return -1;
        }
        // The order of the tests matters: without a tab or a call id there is nothing to wait for,
        // so the peer's event is awaited only when both exist.
        ConversationTab* tab = messages->GetTab();
        if (tab == nullptr || tab->callId == -1 || !peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) {
            ADD_FAILURE() << "call to " << number.toStdString() << " not established";
            return -1;
        }
        const int callId = tab->callId;
        // The peer reporting the call as established does not mean that our stack has got that
        // far. Waiting for both sides lets the tests transfer straight away.
        if (!SipPeers::waitUntil([&] { return stateOf(callId) == CallState::Confirmed; })) {
            ADD_FAILURE() << "call not confirmed";
            return -1;
        }
        return callId;
    }

    // Opens the transfer dialog over the conversation window and runs it with the number typed.
    void transferByDialog(int action, const QString& number)
    {
        // Widgets are found by object name, which is the control id written as a decimal number.
        // The text goes into the line edit, so it counts as typed rather than picked from the
        // list. With action 1 and the attended feature code on, IDC_ATTENDED is clicked; in all
        // other cases it is IDOK. The helper then waits for the dialog to be destroyed, so on
        // success the next step starts without one.
        dlg->OpenTransferDlg(messages, action, -1, QString());
        Transfer* transfer = dlg->transferDlg;
        ASSERT_NE(transfer, nullptr);
        transfer->findChild<QComboBox*>(QString::number(Transfer::IDC_NUMBER))->lineEdit()->setText(number);
        const int button = action == 1 && appSettings.enableFeatureCodeAT ? Transfer::IDC_ATTENDED : Transfer::IDOK;
        transfer->findChild<QAbstractButton*>(QString::number(button))->click();
        EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->transferDlg.isNull(); }));
    }

    // Reports Null both when there is no stack and when the stack cannot describe the call. An
    // ended call may therefore read as Disconnected or as Null, and tests for the end of a call
    // accept either.
    CallState stateOf(int callId) const
    {
        CallInfo info;
        SipStack* stack = dlg->engine().stack();
        return stack != nullptr && stack->callInfo(callId, info) == Status::Success ? info.state : CallState::Null;
    }

    QString logText() const
    {
        return messages->findChild<QTextBrowser*>(QString::number(MessagesDlg::IDC_LOG))->toPlainText();
    }
    // Every tab's log, as plain text.
    QString allLogs() const
    {
        QString text;
        for (int i = 0; i < messages->tabCount(); ++i) {
            // The stored log is HTML, so it goes through a document to turn markup and entities
            // back into text. A search for "&" then matches what was stored as "&amp;".
            QTextDocument doc;
            doc.setHtml(messages->GetTab(i)->log);
            text += doc.toPlainText() + u'\n';
        }
        return text + logText();
    }

    // A MESSAGE to 1001, through the server or straight to the window's own address.
    bool sendMessage(const char* text, bool direct)
    {
        // Both routes send the same headers and From address and differ only in the host
        // contacted. A test can thus show that the window tells its server's messages from direct
        // ones by something other than the sender's name.
        SipPeers::Sipp sipp;
        const QString remote = (direct ? address : server->address()) + QStringLiteral(":5060");
        return sipp.run(QStringLiteral("message_headers.xml"),
                        remote,
                        {"-s",
                         "1001",
                         "-key",
                         "from",
                         "sip:crm@test.invalid",
                         "-key",
                         "ctype",
                         "text/plain",
                         "-key",
                         "hdr1",
                         "X-Dummy: 1",
                         "-key",
                         "text",
                         text});
    }

    // Borrowed from the main window in start() and null until then. The helpers use it without
    // checking, so none of them may be called earlier.
    MessagesDlg* messages = nullptr;
};

TEST_F(TransferWindows, BlindTransferFromTheDialogMovesTheCallToTheTarget)
{
    start();
    SipPeers::Baresip b;
    SipPeers::Baresip c;
    ASSERT_TRUE(startPeer(b, 1002));
    ASSERT_TRUE(startPeer(c, 1003));
    const int callId = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(callId, 0);
    // The number is padded with blanks, and the test passes only if the call still reaches 1003.
    transferByDialog(0, QStringLiteral(" 1003 "));
    ASSERT_TRUE(c.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << b.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return logText().contains(QLatin1String("Call Transfer: OK [Final]")); }))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QLatin1String("Call transfered successfully, disconnecting call")))
        << logText().toStdString();
    EXPECT_TRUE(b.waitEvent(QStringLiteral("CALL_CLOSED")));
    EXPECT_TRUE(SipPeers::waitUntil(
        [&] { return stateOf(callId) == CallState::Null || stateOf(callId) == CallState::Disconnected; }));
}

TEST_F(TransferWindows, BlindTransferToARefusingTargetShowsTheFailureAndKeepsTheCall)
{
    start();
    SipPeers::Baresip b;
    ASSERT_TRUE(startPeer(b, 1002));
    const int callId = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(callId, 0);
    // 1009 is not registered: the server refuses the peer's call to it.
    transferByDialog(0, QStringLiteral("1009"));
    // Waits for the final result, not just for any transfer line. The checks below are about text
    // that must be absent, and they would prove nothing while the outcome was still open.
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        const QString log = logText();
        return log.contains(QLatin1String("Call Transfer:")) && log.contains(QLatin1String("[Final]"));
    })) << logText().toStdString();
    const QString log = logText();
    EXPECT_FALSE(log.contains(QLatin1String("Call Transfer: OK"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Call transfered successfully"))) << log.toStdString();
    EXPECT_NE(stateOf(callId), CallState::Disconnected);
    EXPECT_NE(stateOf(callId), CallState::Null);
}

TEST_F(TransferWindows, BlindTransferTheStackRefusesSaysWhyInTheTab)
{
    start();
    SipPeers::Baresip b;
    ASSERT_TRUE(startPeer(b, 1002));
    const int callId = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(callId, 0);
    // An address the stack cannot parse: the REFER never leaves, and the tab says so.
    const qsizetype before = logText().size();
    EXPECT_FALSE(messages->CallAction(0, QStringLiteral("sip:<>@"), -1));
    const QString added = logText().mid(before);
    EXPECT_TRUE(added.contains(QLatin1String("Call Transfer: "))) << added.toStdString();
    EXPECT_TRUE(added.contains(QLatin1String("[Final]"))) << added.toStdString();
    EXPECT_EQ(stateOf(callId), CallState::Confirmed);
}

TEST_F(TransferWindows, AttendedTransferCallsTheWholeAddressOnAnotherHost)
{
    appSettings.AC = false; // the first call waits on hold rather than joining a conference
    start();
    SipPeers::Baresip b;
    ASSERT_TRUE(startPeer(b, 1002));
    SipPeers::Baresip bob;
    // Bob gets only a user name instead of the options from peerOptions(), so he is called by his
    // own address rather than as a user of the test server.
    SipPeers::Baresip::Options options;
    options.user = QStringLiteral("bob");
    ASSERT_TRUE(bob.start(options)) << bob.log().toStdString();
    const int toB = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(toB, 0);
    transferByDialog(1, QStringLiteral("bob@") + bob.address());
    // The consultation call reaches bob on his own host, not "bob" at the account's domain.
    ASSERT_TRUE(bob.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << bob.log().toStdString();
    ConversationTab* consult = nullptr;
    // Finds the consultation tab by the number it was opened for. The checks after the loop make
    // sure that it exists and holds a different call from the one to B.
    for (int i = 0; i < messages->tabCount(); ++i) {
        if (messages->GetTab(i)->number.startsWith(QLatin1String("bob@"))) {
            consult = messages->GetTab(i);
        }
    }
    ASSERT_NE(consult, nullptr);
    ASSERT_NE(consult->callId, toB);
    EXPECT_EQ(consult->number, QStringLiteral("bob@") + bob.address());
    const int toBob = consult->callId;
    // A Replaces header names an existing dialog, so the call to bob has to be confirmed before B
    // can be told to take it over.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stateOf(toBob) == CallState::Confirmed; }));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return consult->lastMediaStatus == int(MediaStatus::Active); }));
    // The first call waits on hold; completing hands B over to bob.
    EXPECT_NE(stateOf(toB), CallState::Disconnected);
    // The order of the arguments decides who is moved: the first call is the one referred, the
    // second is the one to be replaced. Swapping them would send bob to B.
    ASSERT_EQ(dlg->engine().transferCallToCall(toB, toBob), Status::Success);
    // B is referred to bob on his own host, replacing our call to him (this baresip cannot place
    // such a call, and says so as the transfer's progress).
    const QString referred = QStringLiteral("<sip:bob@%1?Replaces=").arg(bob.address());
    EXPECT_TRUE(SipPeers::waitUntil([&] { return b.log().contains(referred); })) << b.log().toStdString();
}

TEST_F(TransferWindows, AttendedTransferWithTheFeatureCodeSendsCodeAndUserPart)
{
    appSettings.enableFeatureCodeAT = true;
    appSettings.featureCodeAT = QStringLiteral("*2");
    appSettings.DTMFMethod = 3; // SIP INFO: one request per digit
    start();
    SipPeers::Baresip b;
    ASSERT_TRUE(startPeer(b, 1002));
    const int toB = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(toB, 0);
    // Opened once just to look at it: with the feature code on, even action 0 has the title "Call
    // Transfer" and hides the OK button. The helper below opens the dialog again with action 1,
    // which replaces this one.
    dlg->OpenTransferDlg(messages, 0, -1, QString());
    ASSERT_NE(dlg->transferDlg, nullptr);
    EXPECT_EQ(dlg->transferDlg->windowTitle(), QStringLiteral("Call Transfer"));
    EXPECT_FALSE(dlg->transferDlg->findChild<QAbstractButton*>(QString::number(Transfer::IDOK))->isVisible());
    transferByDialog(1, QStringLiteral("301@elsewhere.invalid"));
    // The server gets the code and the user part only.
    for (const char* digit : {"*", "2", "3", "0", "1"}) {
        EXPECT_TRUE(b.waitEvent(QStringLiteral("CALL_DTMF_START"), QStringLiteral("\"param\":\"%1\"").arg(digit)))
            << digit << b.events().join(u'\n').toStdString();
    }
    EXPECT_EQ(messages->tabCount(), 1); // no consultation call
}

TEST_F(TransferWindows, ShortcutsCallAndTransferAndPickUpWithTheFeatureCode)
{
    start();
    SipPeers::Baresip b;
    SipPeers::Baresip c;
    ASSERT_TRUE(startPeer(b, 1002));
    ASSERT_TRUE(startPeer(c, 1003));
    Shortcut call;
    call.type = QStringLiteral("call");
    call.number = QStringLiteral("1009");
    call.number2 = QStringLiteral("1002");
    // The second argument selects number2. Since 1009 is not registered and 1002 is, an answer
    // from b proves that the second number was dialled.
    dlg->RunShortcut(call, true);
    ASSERT_TRUE(b.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << b.log().toStdString();
    Shortcut transfer;
    transfer.type = QStringLiteral("transfer");
    transfer.number = QStringLiteral("1003");
    dlg->RunShortcut(transfer, false);
    EXPECT_TRUE(c.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << b.log().toStdString();
    EXPECT_TRUE(b.waitEvent(QStringLiteral("CALL_CLOSED")));
    // Without a number the shortcut opens the dialog for a blind transfer.
    transfer.number.clear();
    dlg->RunShortcut(transfer, false);
    ASSERT_NE(dlg->transferDlg, nullptr);
    EXPECT_EQ(dlg->transferDlg->windowTitle(), QStringLiteral("Blind Transfer"));
    // Deleting the dialog directly also clears the guarded pointer, so the window does not keep a
    // stale one.
    delete dlg->transferDlg.data();

    // A ringing line is picked up with the code in front of its number, at the same host.
    SipPeers::Sipp pbx;
    ASSERT_TRUE(pbx.start(QStringLiteral("uas_answer.xml"), QString(), {}, true));
    appSettings.enableFeatureCodeCP = true;
    appSettings.featureCodeCP = QStringLiteral("**");
    Shortcut line;
    line.type = QStringLiteral("call");
    line.number = QStringLiteral("201@") + pbx.address();
    line.ringing = true;
    dlg->RunShortcut(line, false);
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        return pbx.trace().contains(QStringLiteral("INVITE sip:**201@") + pbx.address());
    })) << pbx.trace().toStdString();
    // With pickup off the same shortcut calls the line itself.
    appSettings.enableFeatureCodeCP = false;
    EXPECT_FALSE(dlg->CallPickup(line.number));
}

// Message commands from the server steer the pop-up; the page address carries the caller's data
// percent-encoded to a real HTTP server.
TEST_F(TransferWindows, MessageCommandsFromTheServerPopTheEncodedCrmAddress)
{
    RequestCatcher http;
    ASSERT_TRUE(http.listen(QStringLiteral("127.0.0.1")));
    start();
    dlg->provisioning = std::make_unique<ProvisioningData>();
    dlg->provisioning->crmMode = QStringLiteral("queueansw");
    // The expected request further down shows where the values come from: $queue is the text in
    // parentheses in the caller's name, $ticket the text after "tk:", $party the user part of the
    // From address, $user the login and $unique the id sent by message.
    dlg->provisioning->crmUrl = http.base() + QStringLiteral("/pop?q=$queue&p=$party&t=$ticket&u=$user&id=$unique");
    dlg->provisioning->loginUser = QStringLiteral("agent #1");
    QNetworkAccessManager client;
    QList<QUrl> opened;
    // Stands in for the desktop browser: it notes the address and fetches it, so the encoding is
    // checked as it appears on the wire. It holds references to local variables and is valid only
    // while this test body runs.
    dlg->openInBrowser = [&](const QUrl& url) {
        opened.append(url);
        client.get(QNetworkRequest(url));
    };
    // A ringing call whose caller text holds &, #, / and blanks.
    SipPeers::Sipp caller;
    ASSERT_TRUE(caller.start(QStringLiteral("uac_named_call.xml"),
                             server->address() + QStringLiteral(":5060"),
                             {"-s",
                              "1001",
                              "-key",
                              "from",
                              "sip:a&b/c@test.invalid",
                              "-key",
                              "fromname",
                              "\"Sales (q&a #1/2 x-) tk:T #5/6)\" ",
                              "-key",
                              "hdr1",
                              "X-Dummy: 1",
                              "-key",
                              "hdr2",
                              "X-Dummy: 2",
                              "-d",
                              "4000"}));
    // The caller's data has to be known before a command can put it in the address, so the
    // messages are sent only once the call is ringing.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !dlg->ringinDlgs.isEmpty(); }, 8000)) << caller.log().toStdString();

    // Mid-chat, and from a host that reaches us directly: chat, shown in a tab.
    ASSERT_TRUE(sendMessage("hello popmode:popqueue", false));
    ASSERT_TRUE(sendMessage("unique:forged", true));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return allLogs().contains(QLatin1String("unique:forged")); }))
        << allLogs().toStdString();
    EXPECT_TRUE(allLogs().contains(QLatin1String("hello popmode:popqueue")));
    EXPECT_TRUE(dlg->provisioning->uniqueId.isEmpty());
    EXPECT_TRUE(dlg->provisioning->popMode.isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    // Through our own server at the start of the body: commands, never shown.
    ASSERT_TRUE(sendMessage("unique:77 & 8", false));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->provisioning->uniqueId == QLatin1String("77 & 8"); }));
    ASSERT_TRUE(sendMessage("popmode:popqueue", false));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !http.requestLine().isEmpty(); })) << opened.size();
    // In the queue text "q&a #1/2 x-" the trailing dash is dropped, and & becomes %26, the blank
    // %20, # %23 and / %2F. An unencoded & would start a new parameter, and a # would cut off the
    // rest of the address.
    EXPECT_EQ(
        http.requestLine(),
        QStringLiteral("GET /pop?q=q%26a%20%231%2F2%20x&p=a%26b%2Fc&t=T%20%235%2F6&u=agent%20%231&id=77%20%26%208 "
                       "HTTP/1.1"));
    EXPECT_FALSE(allLogs().contains(QLatin1String("unique:77")));
    EXPECT_EQ(allLogs().count(QLatin1String("popmode:popqueue")), 1); // only the chat line
    caller.stop();
}

TEST_F(TransferWindows, DialogKeysListAndEmptyNumbers)
{
    start();
    SipPeers::Baresip b;
    SipPeers::Baresip c;
    ASSERT_TRUE(startPeer(b, 1002));
    ASSERT_TRUE(startPeer(c, 1003));
    const int callId = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(callId, 0);
    dlg->OpenTransferDlg(messages, 0, -1, QString());
    Transfer* transfer = dlg->transferDlg;
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->windowTitle(), QStringLiteral("Blind Transfer"));
    auto* combo = transfer->findChild<QComboBox*>(QString::number(Transfer::IDC_NUMBER));
    auto* ok = transfer->findChild<QAbstractButton*>(QString::number(Transfer::IDOK));
    // A blank number leaves the dialog open and sends nothing.
    combo->lineEdit()->setText(QStringLiteral("   "));
    ok->click();
    EXPECT_EQ(dlg->transferDlg, transfer);
    // The keys append to what is typed.
    combo->lineEdit()->setText(QStringLiteral("10"));
    // The keys are found by object name like the other controls. Pressed in this order they turn
    // "10" into "100*#".
    for (const int key : {1060, 1072, 1070}) {
        transfer->findChild<QAbstractButton*>(QString::number(key))->click();
    }
    EXPECT_EQ(combo->currentText(), QStringLiteral("100*#"));
    // A chosen entry wins over the text shown.
    transfer->AddNumber(QStringLiteral("Carol"), QStringLiteral("1003"));
    transfer->SelectNumber(0);
    ok->click();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->transferDlg.isNull(); }));
    EXPECT_TRUE(c.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << b.log().toStdString();
    // A second opening replaces the first dialog.
    dlg->OpenTransferDlg(messages, 2, -1, QString());
    // A guarded pointer turns null when the dialog is destroyed, which a plain pointer could not
    // show. The wait allows for a deletion that happens later in the event loop.
    QPointer<Transfer> first = dlg->transferDlg;
    dlg->OpenTransferDlg(messages, 3, callId, QString());
    EXPECT_TRUE(SipPeers::waitUntil([&] { return first.isNull(); }));
    ASSERT_NE(dlg->transferDlg, nullptr);
    EXPECT_EQ(dlg->transferDlg->action(), 3);
    EXPECT_EQ(dlg->transferDlg->windowTitle(), QStringLiteral("Call Transfer"));
    delete dlg->transferDlg.data();
    // The list comes from the phone book (its starred entries when it has any), the given contact
    // chosen.
    CmainDlg::PageHooks hooks;
    // Two of the three entries are starred, so the list has two rows with Carol first and Al left
    // out. Passing 1008 preselects Dan, the second row, and not simply the first.
    hooks.transferContacts = [] {
        return QList<TransferEntry>{{"Al", "1009", false}, {"Carol", "1003", true}, {"Dan", "1008", true}};
    };
    dlg->setPageHooks(hooks);
    dlg->OpenTransferDlg(messages, 0, -1, QStringLiteral("1008"));
    ASSERT_NE(dlg->transferDlg, nullptr);
    combo = dlg->transferDlg->findChild<QComboBox*>(QString::number(Transfer::IDC_NUMBER));
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Carol"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Dan"));
    delete dlg->transferDlg.data();
    // A transfer dialog goes when its tab's call ends.
    SipPeers::Baresip d;
    ASSERT_TRUE(startPeer(d, 1004));
    const int toD = callFromWindow(QStringLiteral("1004"), d);
    ASSERT_GE(toD, 0);
    // No button is pressed here: the other side hanging up has to be enough to remove the dialog.
    dlg->OpenTransferDlg(messages, 1, -1, QString());
    ASSERT_NE(dlg->transferDlg, nullptr);
    ASSERT_TRUE(d.command(QStringLiteral("hangup")));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return dlg->transferDlg.isNull(); }));
}

TEST_F(TransferWindows, PreviewShowsFramesOfTheStaticImageCamera)
{
    // Set before start(), so that the stack comes up with video enabled.
    appSettings.disableVideo = false;
    start();
    SipStack* stack = dlg->engine().stack();
    ASSERT_NE(stack, nullptr);
    const QStringList cameras = stack->videoCaptureDevices();
    if (cameras.isEmpty()) {
        GTEST_SKIP() << "the stack has no camera at all, not even its static picture";
    }
    // Prefers the static picture, which needs no hardware, and falls back to the first device if
    // none has that name. If several match, the last one is used.
    int still = -1;
    for (int i = 0; i < cameras.size(); ++i) {
        if (cameras.at(i).startsWith(QLatin1String("StaticImage"))) {
            still = i;
        }
    }
    if (still < 0) {
        still = 0;
    }
    dlg->PreviewWindow(still);
    QPointer<Preview> preview = dlg->previewWin;
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Local Video"));
    EXPECT_TRUE(preview->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(preview->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(preview->videoWidget()->size(), QSize(320, 240));
    ASSERT_TRUE(stack->previewRunning());
    // Frames arrive: the stack writes its newest picture.
    const QString shot = stackDir.filePath(QStringLiteral("preview.jpg"));
    // A snapshot may fail until the first frame has arrived, so it is tried again while the file
    // is missing. Once the file exists, only its size is watched, as it may be created before its
    // content is written. A missing file counts as size 0.
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] {
            if (!QFile::exists(shot)) {
                (void)stack->previewSnapshot(shot);
            }
            return QFileInfo(shot).size() > 0;
        },
        8000));
    // The same device again changes nothing.
    dlg->PreviewWindow(still);
    EXPECT_EQ(dlg->previewWin, preview);
    EXPECT_TRUE(stack->previewRunning());
    // A device that cannot start closes the window; the next request makes a new one.
    dlg->PreviewWindow(cameras.size() + 5);
    EXPECT_TRUE(SipPeers::waitUntil([&] { return preview.isNull(); }));
    EXPECT_FALSE(stack->previewRunning());
    dlg->PreviewWindow(still);
    ASSERT_NE(dlg->previewWin, nullptr);
    EXPECT_TRUE(stack->previewRunning());
    // Destroying the window has to stop the stack's preview as well. The next check follows
    // without a wait, so this must happen during the deletion itself.
    delete dlg->previewWin.data();
    EXPECT_FALSE(stack->previewRunning());
}

// The web window: a page of its own server, encoded caller data, only the save field read, and a
// page whose dialogs and console output go nowhere.
TEST_F(TransferWindows, WebWindowPopsTheEncodedPageAndClosesWhenSaved)
{
    // Must be set before the web engine starts, as Chromium refuses to run as root with its
    // sandbox on. The variable stays set for the rest of the process.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the tests run as root
    RequestCatcher http;
    // The script calls alert, confirm and prompt, each of which would hold up the page until
    // someone answered. The scripts run later in this test can finish only if these calls return
    // by themselves.
    http.page = "<html><body><input id='fld:4:1:68:fc' value='Salvato'>"
                "<script>for (var i = 0; i < 50; ++i) console.log('noise ' + i);"
                "alert('blocking?'); confirm('sure?'); prompt('name?');</script></body></html>";
    ASSERT_TRUE(http.listen(QStringLiteral("127.0.0.1")));
    start();
    dlg->provisioning = std::make_unique<ProvisioningData>();
    dlg->provisioning->crmMode = QStringLiteral("popall");
    dlg->provisioning->crmUrl = http.base() + QStringLiteral("/crm?p=$party&q=$queue&id=$unique");
    // The party is the user part "a b&c#d/e" without scheme and host, and the queue is "x/y z&1"
    // without its trailing dash. Both have to arrive encoded, so that the & and # inside them do
    // not split the address.
    dlg->PopCrmUrl(QStringLiteral("\"X\" <sip:a b&c#d/e@pbx> (x/y z&1-)"), QStringLiteral("9 9"), "hangup");
    frmCrmWeb* web = dlg->crmWeb();
    ASSERT_TRUE(web->isVisible());
    auto* view = qobject_cast<QWebEngineView*>(web->view());
    ASSERT_NE(view, nullptr) << "no web view module";
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !http.requestLine().isEmpty(); }, 20000));
    EXPECT_EQ(http.requestLine(), QStringLiteral("GET /crm?p=a%20b%26c%23d%2Fe&q=x%2Fy%20z%261&id=9%209 HTTP/1.1"));
    QVariant loaded;
    // Runs a script in the page's own world and waits for its result, which the engine delivers
    // through a callback. The result is cleared first, so a timeout gives an invalid value, which
    // reads as false, and not the previous answer.
    const auto mainWorld = [&](const char* script) {
        loaded = QVariant();
        bool done = false;
        view->page()->runJavaScript(QString::fromLatin1(script), [&](const QVariant& v) {
            loaded = v;
            done = true;
        });
        EXPECT_TRUE(SipPeers::waitUntil([&] { return done; }, 10000)) << script;
        return loaded;
    };
    // The request having reached the server does not mean that the page has been parsed, so this
    // polls until the field exists.
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] { return mainWorld("document.getElementById('fld:4:1:68:fc') !== null").toBool(); }, 20000));
    // The page's own script sees nothing of ours.
    EXPECT_EQ(mainWorld("typeof window.velmarodinClicks").toString(), QStringLiteral("undefined"));
    // A click on the save field starts the watch; "Salvato" is not "salvato".
    mainWorld("document.getElementById('fld:4:1:68:fc').click(); true");
    // The timer handler is called by hand so that the test does not depend on its interval. The
    // watch becomes active some time after the call, hence the wait.
    web->OnTimer();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return web->saveWatchActive(); }, 10000));
    web->OnTimer();
    // A harmless round trip to the page that keeps the event loop running, so that a close wrongly
    // started by the handler has a chance to show before visibility is checked.
    mainWorld("true");
    EXPECT_TRUE(web->isVisible());
    mainWorld("document.getElementById('fld:4:1:68:fc').value = 'salvato'; true");
    web->OnTimer();
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !web->isVisible(); }, 10000));
    // Only web pages are opened.
    EXPECT_FALSE(web->Navigate(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(web->Navigate(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_FALSE(web->isVisible());
    // Here the template itself is a file address, which tests the refusal along the normal pop-up
    // path and not only in Navigate().
    dlg->provisioning->crmUrl = QStringLiteral("file:///etc/passwd?$party");
    dlg->PopCrmUrl(QStringLiteral("<sip:a@b>"), QString(), "hangup");
    EXPECT_FALSE(web->isVisible());
}

TEST_F(TransferWindows, CallEndPopsThePageInTheWebWindowAndForgetsTheCommands)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the tests run as root
    RequestCatcher http;
    ASSERT_TRUE(http.listen(QStringLiteral("127.0.0.1")));
    start();
    dlg->provisioning = std::make_unique<ProvisioningData>();
    dlg->provisioning->crmMode = QStringLiteral("popall");
    dlg->provisioning->crmUrl = http.base() + QStringLiteral("/end?p=$party&id=$unique");
    // The id and the pop mode are set directly, as if message commands had come in before the
    // call. The id must first appear in the address as "u%201" and then be cleared along with the
    // mode, or the next call would inherit them.
    dlg->provisioning->uniqueId = QStringLiteral("u 1");
    dlg->provisioning->popMode = QStringLiteral("popqueue");
    SipPeers::Baresip b;
    ASSERT_TRUE(startPeer(b, 1002));
    const int callId = callFromWindow(QStringLiteral("1002"), b);
    ASSERT_GE(callId, 0);
    // The peer ends the call, so the pop-up has to be triggered by the window noticing the remote
    // hang-up and not by a user action.
    ASSERT_TRUE(b.command(QStringLiteral("hangup")));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return !http.requestLine().isEmpty(); }, 20000));
    EXPECT_EQ(http.requestLine(), QStringLiteral("GET /end?p=1002&id=u%201 HTTP/1.1"));
    EXPECT_TRUE(dlg->crmWeb()->isVisible());
    EXPECT_TRUE(dlg->provisioning->uniqueId.isEmpty());
    EXPECT_TRUE(dlg->provisioning->popMode.isEmpty());
}

} // namespace
