// Start of the SIP engine up to "registered".
//
// EngineRegisterBench --register SERVER BIND USER PASSWORD [SECONDS]
//     starts the engine as the program does, registers USER at SERVER (binding to BIND), prints
//     "registered" and then idles for SECONDS (60 by default) or until it is stopped:
//     bench/engine-vs-peers.sh times it from process start and reads its resident memory, and
//     bench/idle-vs-peers.sh reads the CPU time it spends idle, beside linphonec and baresip.
// EngineRegisterBench [benchmark options]   with VELMARODIN_BENCH_SERVER=<address> set
//     times stack start to registered inside one process, and the stop that follows.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "foundation/AppSettings.h"

namespace {

// Sees UM_REG_STATE.
class RegistrationWatch : public QObject
{
public:
    int code = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == MainMessage::eventType()) {
            const auto* m = static_cast<MainMessage*>(e);
            if (const auto* state = m->get<RegStateMessage>()) {
                code = state->code;
            }
            return true;
        }
        return QObject::event(e);
    }
};

void configure(const QString& server, const QString& user, const QString& password)
{
    appSettings.accountId = 1;
    appSettings.account = Account();
    appSettings.account.server = server;
    appSettings.account.domain = server;
    appSettings.account.username = user;
    appSettings.account.password = password;
    appSettings.account.transport = QStringLiteral("udp");
    appSettings.account.registerRefresh = 300;
    appSettings.account.keepAlive = 15;
    appSettings.sourcePort = 5060;
    appSettings.audioCodecs = QStringLiteral("PCMA/8000/1 PCMU/8000/1");
    appSettings.updatesInterval = QStringLiteral("never");
    appSettings.disableVideo = true;
}

bool waitFor(RegistrationWatch& watch, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (watch.code != 200 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return watch.code == 200;
}

int registerAndIdle(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dataDir;
    configure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    RegistrationWatch watch;
    setMainMessageReceiver(&watch);
    SipEngine engine(appSettings);
    engine.setBindAddress(QString::fromLocal8Bit(argv[3]));
    engine.setDataDir(dataDir.path());
    engine.StartSip();
    engine.AccountRegister();
    if (!waitFor(watch, 10000)) {
        std::fprintf(stderr, "not registered (last code %d)\n", watch.code);
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    const int seconds = argc > 6 ? std::atoi(argv[6]) : 60;
    QTimer::singleShot(std::chrono::seconds(seconds > 0 ? seconds : 60), &app, &QCoreApplication::quit);
    const int rc = app.exec();
    engine.StopSip();
    setMainMessageReceiver(nullptr);
    return rc;
}

void BM_StartToRegistered(benchmark::State& state)
{
    const QString server = qEnvironmentVariable("VELMARODIN_BENCH_SERVER");
    const QString bind = qEnvironmentVariable("VELMARODIN_BENCH_BIND", QStringLiteral("127.0.0.3"));
    if (server.isEmpty()) {
        state.SkipWithError("VELMARODIN_BENCH_SERVER is not set (a test SIP server with user 1001)");
        return;
    }
    QTemporaryDir dataDir;
    configure(server, QStringLiteral("1001"), QStringLiteral("pass1001"));
    RegistrationWatch watch;
    setMainMessageReceiver(&watch);
    SipEngine engine(appSettings);
    engine.setBindAddress(bind);
    engine.setDataDir(dataDir.path());
    for (auto _ : state) {
        watch.code = 0;
        engine.StartSip();
        engine.AccountRegister();
        if (!waitFor(watch, 10000)) {
            state.SkipWithError("not registered");
            break;
        }
        engine.StopSip();
    }
    setMainMessageReceiver(nullptr);
}
BENCHMARK(BM_StartToRegistered)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--register") == 0) {
        return registerAndIdle(argc, argv);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
