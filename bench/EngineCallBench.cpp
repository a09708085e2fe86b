// Incoming calls: from the INVITE to our 180, and the cost of a call in progress.
//
// EngineCallBench --answer SERVER BIND USER PASSWORD [--accept] [--seconds N]
//     starts the engine as the program does, registers USER at SERVER (binding to BIND), prints
//     "registered" and rings every incoming call at once (180) as the main window does; with
//     --accept it also answers (200). Runs N seconds (default 300), so that bench/call-vs-peers.sh
//     can time the 180 through the server and read the process's CPU time beside baresip's.
// EngineCallBench [benchmark options]
//     times INVITE to 180 inside one process: a raw UDP caller on a loopback address of its own
//     sends the INVITE straight to the engine, waits for the 180, then cancels the call.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <numbers>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/WavFile.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"

namespace {

// Plays the main window's part: the registration result, and ringing (and answering) each call.
class CallWindow : public QObject
{
public:
    // Stays null until the engine has been constructed, because the window is made the message
    // receiver first. event() therefore checks it, and the stack, before answering.
    SipEngine* engine = nullptr;
    bool accept = false;
    // Last registration code received, 0 before the first one. answerAndIdle waits for it to
    // become 200.
    int regCode = 0;
    int rung = 0;

protected:
    // Runs on the thread that pumps Qt events, so a call is rung only while someone calls
    // processEvents or exec. Main messages of other kinds are swallowed by returning true; events
    // that are not main messages go on to QObject.
    bool event(QEvent* e) override
    {
        if (e->type() != MainMessage::eventType()) {
            return QObject::event(e);
        }
        const auto* m = static_cast<MainMessage*>(e);
        if (const auto* state = m->get<RegStateMessage>()) {
            regCode = state->code;
        } else if (const auto* call = m->get<IncomingCallMessage>();
                   call != nullptr && engine != nullptr && engine->stack() != nullptr) {
            (void)engine->stack()->answerCall(call->info.id, 180);
            ++rung;
            // The 200 follows the 180 directly, with no ringing time in between.
            if (accept) {
                (void)engine->stack()->answerCall(call->info.id, 200);
            }
        }
        return true;
    }
};

// Fills the global settings that SipEngine is then constructed with, so it must run before that.
// An empty server selects the local account (accountId 0, enableLocalAccount true) and needs no
// registration; otherwise account 1 is set up for the server. It also writes the microphone file.
void configure(const QString& server, const QString& user, const QString& password, const QString& micFile)
{
    appSettings.accountId = server.isEmpty() ? 0 : 1;
    appSettings.account = Account();
    appSettings.account.server = server;
    appSettings.account.domain = server;
    appSettings.account.username = user;
    appSettings.account.password = password;
    appSettings.account.transport = QStringLiteral("udp");
    appSettings.account.registerRefresh = 300;
    appSettings.account.keepAlive = 15;
    appSettings.enableLocalAccount = server.isEmpty();
    appSettings.sourcePort = 5060;
    appSettings.audioCodecs = QStringLiteral("PCMU/8000/1 PCMA/8000/1");
    appSettings.updatesInterval = QStringLiteral("never");
    appSettings.disableVideo = true;
    appSettings.cmdIncomingCall.clear();
    appSettings.callWaiting = true;
    appSettings.denyIncoming = QStringLiteral("button");
    appSettings.DND = false;
    appSettings.autoAnswer = QStringLiteral("button");
    appSettings.AA = false;
    // One variable does both jobs: being set turns the log on, and its value is the log file's
    // path.
    appSettings.enableLog = qEnvironmentVariableIsSet("VELMARODIN_BENCH_STACKLOG");
    appSettings.logFile = qEnvironmentVariable("VELMARODIN_BENCH_STACKLOG");
    // A microphone without a sound card: a steady tone.
    std::vector<qint16> tone(8000 * 2);
    for (size_t i = 0; i < tone.size(); ++i) {
        // 16,000 samples at 8,000 per second make two seconds and exactly 3,600 cycles of 1,800
        // Hz, so the end of the file meets its start without a jump. The amplitude of 8,000 stays
        // well inside 16 bits; sample 1, for example, is 7901.
        tone[i] = qint16(8000 * std::sin(2 * std::numbers::pi * 1800 * double(i) / 8000));
    }
    WriteWavFile(micFile, tone, 8000, 1);
}

// Handles events between checks, since the awaited conditions change only when messages are
// delivered on this thread. The short sleep keeps the loop from taking a whole core.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(200);
    }
    // Asks once more, so a condition met in the last round before the deadline still counts as
    // success.
    return done();
}

int answerAndIdle(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dataDir;
    bool accept = false;
    int seconds = 300;
    // Options start at index 6, after --answer and its four values. Unknown ones are skipped, and
    // so is --seconds when it comes last with no number behind it.
    for (int i = 6; i < argc; ++i) {
        if (std::strcmp(argv[i], "--accept") == 0) {
            accept = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        }
    }
    const QString mic = dataDir.filePath(QStringLiteral("mic.wav"));
    configure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]), mic);
    CallWindow window;
    window.accept = accept;
    // Set before the engine exists, so that no registration result is sent while nobody is
    // listening.
    setMainMessageReceiver(&window);
    SipEngine engine(appSettings);
    window.engine = &engine;
    engine.setBindAddress(QString::fromLocal8Bit(argv[3]));
    engine.setDataDir(dataDir.path());
    engine.setUseFiles(mic, QString());
    engine.StartSip();
    engine.AccountRegister();
    if (!pumpUntil([&] { return window.regCode == 200; }, 10000)) {
        std::fprintf(stderr, "not registered (last code %d)\n", window.regCode);
        return 1;
    }
    std::printf("registered\n");
    // stdout is buffered in blocks when it goes to a pipe, so without the flush a waiting script
    // would see the line only at exit.
    std::fflush(stdout);
    // The time counts from registration, not from process start.
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    engine.StopSip();
    // Cleared only after the engine has stopped, and before the window is destroyed, so the
    // receiver never points at a dead object.
    setMainMessageReceiver(nullptr);
    return rc;
}

// A minimal caller over UDP: INVITE, then CANCEL once the 180 is in.
class RawCaller
{
public:
    // Both ends use port 5060, so the caller needs an address other than the engine's. Connecting
    // the UDP socket fixes the destination for send() and makes the kernel drop datagrams from
    // other senders. ok() is true only if both bind and connect succeeded.
    RawCaller(const QByteArray& own, const QByteArray& target)
        : m_own(own)
        , m_target(target)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(5060);
        ::inet_pton(AF_INET, own.constData(), &sa.sin_addr);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5060);
        ::inet_pton(AF_INET, target.constData(), &to.sin_addr);
        m_bound = m_bound && ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawCaller()
    {
        ::close(m_fd);
    }
    bool ok() const
    {
        return m_bound;
    }
    // A new n makes a new call: 3 gives the Call-ID bench-3@ plus the caller's address, and the
    // branch z9hG4bK-bench-3. Both are kept in members because the CANCEL and the ACK must repeat
    // them to match this INVITE.
    void invite(int n)
    {
        m_callId = "bench-" + QByteArray::number(n) + "@" + m_own;
        m_branch = "z9hG4bK-bench-" + QByteArray::number(n);
        // Offers PCMU alone, one of the two codecs configure() enables. No socket is opened on
        // port 40000, as the call is cancelled before any audio.
        const QByteArray sdp = "v=0\r\no=bench 1 1 IN IP4 " + m_own + "\r\ns=-\r\nc=IN IP4 " + m_own
                               + "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        send("INVITE",
             "1 INVITE",
             "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp);
    }
    void cancel()
    {
        // Valid only after invite() and before the next one: a CANCEL is matched by the INVITE's
        // branch, Call-ID, From tag and CSeq number.
        send("CANCEL", "1 CANCEL", "Content-Length: 0\r\n\r\n");
    }
    // Waits for a response whose status line starts with the code; answers a final INVITE answer.
    bool waitFor(const char* code, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            // A zero timeout, because the engine shares this thread for its messages: blocking
            // here would hold up the CallWindow that has to send the 180.
            if (::poll(&p, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                const QByteArray message(buffer, n > 0 ? int(n) : 0);
                // Any 4xx is taken as the final answer to the INVITE and acknowledged, since the
                // other side repeats it until an ACK arrives. The 200 that answers the CANCEL
                // matches neither test and is passed over.
                if (message.startsWith("SIP/2.0 487") || message.startsWith("SIP/2.0 4")) {
                    const int to = message.indexOf("\nTo:");
                    // The response's To line is copied because it carries the tag added by the
                    // engine, which the ACK must repeat. With the newline at 100 and the carriage
                    // return at 140, this takes the 39 characters from 101 to 139.
                    const QByteArray toLine = message.mid(to + 1, message.indexOf('\r', to + 1) - to - 1);
                    send("ACK", "1 ACK", "Content-Length: 0\r\n\r\n", toLine);
                }
                if (message.startsWith(QByteArray("SIP/2.0 ").append(code))) {
                    return true;
                }
                // Reads every datagram already queued before giving time to events, so a 100 in
                // front of the 180 costs no extra round.
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return false;
    }

private:
    // The tail must bring Content-Length, the blank line and any body. Without a toLine the To
    // header has no tag, as the INVITE and CANCEL need.
    void send(const QByteArray& method, const QByteArray& cseq, const QByteArray& tail, const QByteArray& toLine = {})
    {
        const QByteArray message =
            method + " sip:bench@" + m_target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + m_own + ":5060;branch=" + m_branch
            + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:caller@" + m_own + ">;tag=bench\r\n"
            + (toLine.isEmpty() ? "To: <sip:bench@" + m_target + ">" : toLine) + "\r\nCall-ID: " + m_callId
            + "\r\nCSeq: " + cseq + "\r\nContact: <sip:caller@" + m_own + ":5060>\r\n" + tail;
        ::send(m_fd, message.constData(), size_t(message.size()), 0);
    }

    QByteArray m_own;
    QByteArray m_target;
    QByteArray m_callId;
    QByteArray m_branch;
    int m_fd = -1;
    bool m_bound = false;
};

void BM_IncomingInviteTo180(benchmark::State& state)
{
    QTemporaryDir dataDir;
    const QString engineAddress = qEnvironmentVariable("VELMARODIN_BENCH_BIND", QStringLiteral("127.0.0.3"));
    const QByteArray callerAddress =
        qEnvironmentVariable("VELMARODIN_BENCH_CALLER", QStringLiteral("127.0.0.4")).toLatin1();
    configure(QString(), QStringLiteral("bench"), QString(), dataDir.filePath(QStringLiteral("mic.wav")));
    CallWindow window;
    setMainMessageReceiver(&window);
    SipEngine engine(appSettings);
    window.engine = &engine;
    engine.setBindAddress(engineAddress);
    engine.setDataDir(dataDir.path());
    engine.setUseFiles(dataDir.filePath(QStringLiteral("mic.wav")), QString());
    engine.StartSip();
    RawCaller caller(callerAddress, engineAddress.toLatin1());
    // Checked before the loop, as either side may fail to get its address. The early return still
    // stops the engine and clears the receiver.
    if (!sipReady || !caller.ok()) {
        state.SkipWithError("engine or caller could not bind (set VELMARODIN_BENCH_BIND and VELMARODIN_BENCH_CALLER)");
        engine.StopSip();
        setMainMessageReceiver(nullptr);
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        caller.invite(++n);
        if (!caller.waitFor("180", 2000)) {
            state.SkipWithError("no 180");
            break;
        }
        // Only the span from INVITE to 180 is reported; the CANCEL and the clean-up below are left
        // out.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        caller.cancel();
        // Also sends the ACK for the 487, which ends the INVITE on both sides.
        caller.waitFor("487", 2000);
        // Waits until the engine holds no call, so that the next INVITE meets an idle one.
        pumpUntil([&] { return engine.stack() != nullptr && engine.stack()->callCount() == 0; }, 2000);
    }
    engine.StopSip();
    setMainMessageReceiver(nullptr);
}
BENCHMARK(BM_IncomingInviteTo180)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    // Six arguments guarantee that argv[2] to argv[5] exist, which answerAndIdle reads unchecked.
    if (argc >= 6 && std::strcmp(argv[1], "--answer") == 0) {
        return answerAndIdle(argc, argv);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
