#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "engine/Tones.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "sip/SipPeers.h"
#include "sip/WindowSettings.h"
#include "windows/CmainDlg.h"

// The real main window as account 1001 of the test server (one kamailio per suite), on a loopback
// address of its own, with its settings and stack files in folders of the test's own.
class WindowAtServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<SipPeers::Kamailio>();
        serverUp = server->start();
    }
    static void TearDownTestSuite()
    {
        server.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr);
        ASSERT_TRUE(serverUp) << "kamailio did not start";
        loadTestServerAccount(dir, server->address());
        address = SipPeers::freeLoopbackAddress();
        prepare();
    }

    // What the suite's tests set up on top: their settings, and the window when all of them want it.
    virtual void prepare()
    {
    }

    void TearDown() override
    {
        delete dlg;
        dlg = nullptr;
        appSettings = saved;
        appCommandLine.clear();
    }

    // Calls rung and answered by hand in windows of their own, one call at a time unless a test
    // says otherwise, and the program's sounds in a folder of the test's own.
    void useCallSettings()
    {
        appSettings.localDTMF = false;
        appSettings.autoAnswer = QStringLiteral("button");
        appSettings.AA = false;
        appSettings.denyIncoming = QStringLiteral("button");
        appSettings.DND = false;
        appSettings.callWaiting = true;
        appSettings.singleMode = false;
        appSettings.AC = false;
        appSettings.exeDir = media.path();
        appSettings.resourceDir = media.path();
        WriteProgramSounds(media.path());
    }

    // The window, not started yet, with its stack on the test's address and folder.
    void createWindow()
    {
        dlg = new CmainDlg();
        placeWindowStack(*dlg, address, stackDir);
    }

    // A baresip peer registered at the test server as the given user.
    SipPeers::Baresip::Options peerOptions(int user) const
    {
        SipPeers::Baresip::Options options;
        options.user = QString::number(user);
        options.password = QStringLiteral("pass") + options.user;
        options.server = server->address();
        return options;
    }

    // The peer calls 1001 through the server; true once that many ringing windows are up.
    bool ringFrom(SipPeers::Baresip& peer, qsizetype windows = 1)
    {
        return peer.command(QStringLiteral("dial"), QStringLiteral("sip:1001@") + server->address())
               && SipPeers::waitUntil([&] { return dlg->ringinDlgs.size() == windows; }, 8000);
    }

    static inline std::unique_ptr<SipPeers::Kamailio> server;
    static inline bool serverUp = false;
    AppSettings saved{appSettings};
    QTemporaryDir dir;
    QTemporaryDir stackDir;
    QTemporaryDir media;
    QString address;
    CmainDlg* dlg = nullptr;
};
