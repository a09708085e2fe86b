// The SIP guard's cost per message: its checks alone on captured INVITEs and REGISTER answers, and
// the whole look at a queued datagram (peek, check) that each turn of the stack adds.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/stack/SipGuard.h"
#include "engine/stack/UdpGuard.h"

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QDir(QStringLiteral(VELMARODIN_FIXTURES_DIR "/sip")).filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void checkMessage(benchmark::State& state, const char* name)
{
    const QByteArray bytes = fixture(name);
    const std::string_view message(bytes.constData(), std::size_t(bytes.size()));
    if (message.empty() || !SipGuard::check(message).passed()) {
        state.SkipWithError("fixture missing or refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SipGuard::check(message));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

BENCHMARK_CAPTURE(checkMessage, InviteThroughRegistrar, "invite-through-registrar.sip");
BENCHMARK_CAPTURE(checkMessage, InviteFromBaresip, "invite-baresip.sip");
BENCHMARK_CAPTURE(checkMessage, InviteOfOurOwn, "invite-own.sip");
BENCHMARK_CAPTURE(checkMessage, VideoInviteThroughRouteSet, "invite-video-ice-routes.sip");
BENCHMARK_CAPTURE(checkMessage, Register401, "register-401.sip");
BENCHMARK_CAPTURE(checkMessage, Register200, "register-200.sip");

// A refused request: the check and the answer built for it.
void refuseAndAnswer(benchmark::State& state)
{
    QByteArray bytes = fixture("invite-through-registrar.sip");
    bytes.replace("Max-Forwards: 69\r\n", "Subject: a\r\n folded\r\n");
    const std::string_view message(bytes.constData(), std::size_t(bytes.size()));
    for (auto _ : state) {
        const SipGuard::Result r = SipGuard::check(message);
        benchmark::DoNotOptimize(SipGuard::answer(message, r, "127.0.0.9"));
    }
}
BENCHMARK(refuseAndAnswer);

// One datagram queued on a UDP socket: the guard's look before the stack's turn (its sockets
// checked, peek and check), then the stack's own read with the guard's question there. The read
// alone is measured beside it.
void screenQueuedDatagram(benchmark::State& state, bool screen)
{
    const QByteArray bytes = fixture("invite-through-registrar.sip");
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(receiver, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
    UdpGuard guard;
    guard.setSockets({receiver}, ntohs(address.sin_port));
    char buffer[65536];
    for (auto _ : state) {
        state.PauseTiming();
        ::sendto(sender, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&address), length);
        state.ResumeTiming();
        if (screen) {
            benchmark::DoNotOptimize(guard.screen());
        }
        const ssize_t read = ::recv(receiver, buffer, sizeof buffer, 0);
        if (screen) {
            // What the stack's read then asks.
            benchmark::DoNotOptimize(UdpGuard::passedAlready(std::string_view(buffer, size_t(read))));
        }
    }
    ::close(sender);
    ::close(receiver);
}
BENCHMARK_CAPTURE(screenQueuedDatagram, StackReadOnly, false);
BENCHMARK_CAPTURE(screenQueuedDatagram, GuardThenStackRead, true);

} // namespace

BENCHMARK_MAIN();
