// The whole main window with its call windows, registered at a SIP server, for the side-by-side
// script bench/answer-vs-linphonec.sh: with --auto it answers every call at once; without, calls
// ring in the ringing window, and for each one the time from the engine's incoming-call report
// to the ringing window being exposed on the screen is printed as "mapped_ms <ms>".
// Usage: WindowAnswerBench SERVER BIND USER PASSWORD SECONDS [--auto]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "engine/MainMessage.h"
#include "engine/Tones.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"
#include "windows/CmainDlg.h"
#include "windows/RinginDlg.h"

namespace {

// Times each incoming call from its report to its ringing window's first exposure.
class MapWatch : public QObject
{
public:
    QElapsedTimer clock;
    bool waiting = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (waiting && event->type() == QEvent::Expose && watched->isWindowType()) {
            auto* window = static_cast<QWindow*>(watched);
            if (window->isExposed() && window->objectName().startsWith(QString::number(RinginDlg::IDD))) {
                waiting = false;
                std::printf("mapped_ms %.3f\n", double(clock.nsecsElapsed()) / 1e6);
                std::fflush(stdout);
            }
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s SERVER BIND USER PASSWORD SECONDS [--auto]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString server = QString::fromLocal8Bit(argv[1]);
    const bool autoAnswer = argc > 6 && std::strcmp(argv[6], "--auto") == 0;
    QTemporaryDir dir;
    SettingsEnvironment env;
    env.exePath = dir.filePath("velmarodin");
    env.appDataRoot = dir.filePath("config");
    env.localAppDataRoot = dir.filePath("state");
    env.installDir = dir.filePath("prefix/bin");
    appSettings.Load(env);
    appSettings.accountId = 1;
    appSettings.account = Account();
    appSettings.account.server = server;
    appSettings.account.domain = server;
    appSettings.account.username = QString::fromLocal8Bit(argv[3]);
    appSettings.account.password = QString::fromLocal8Bit(argv[4]);
    appSettings.account.transport = QStringLiteral("udp");
    appSettings.account.registerRefresh = 300;
    appSettings.enableLocalAccount = false;
    appSettings.sourcePort = 5060;
    appSettings.audioCodecs = QStringLiteral("PCMU/8000/1 PCMA/8000/1");
    appSettings.updatesInterval = QStringLiteral("never");
    appSettings.disableVideo = true;
    appSettings.headsetSupport = false;
    appSettings.localDTMF = false;
    appSettings.callWaiting = true;
    appSettings.denyIncoming = QStringLiteral("button");
    appSettings.autoAnswer = autoAnswer ? QStringLiteral("all") : QStringLiteral("button");
    appSettings.autoAnswerDelay = 0;
    appSettings.AA = false;
    appSettings.exeDir = dir.path();
    appSettings.resourceDir = dir.path();
    WriteProgramSounds(dir.path());

    MapWatch watch;
    app.installEventFilter(&watch);
    auto* dlg = new CmainDlg();
    dlg->engine().setBindAddress(QString::fromLocal8Bit(argv[2]));
    dlg->engine().setDataDir(dir.filePath("stack"));
    dlg->engine().setUseFiles(QString(), QString());
    QObject::connect(&dlg->engine(), &SipEngine::mainMessageHandled, &watch, [&watch](int message) {
        if (message == UM_INCOMING_CALL) {
            watch.clock.start();
            watch.waiting = true;
        }
    });
    dlg->PostCreate();
    if (!sipReady) {
        std::fprintf(stderr, "the stack did not start\n");
        return 1;
    }
    QTimer::singleShot(std::atoi(argv[5]) * 1000, &app, [dlg] { dlg->destroyWindow(); });
    const int code = app.exec();
    delete dlg;
    return code;
}
