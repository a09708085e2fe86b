#include "engine/stack/ChannelGuard.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

#include "engine/stack/SipGuard.h"
#include "engine/stack/SipStreamFramer.h"
#include "engine/stack/UdpGuard.h"

// The stack's channel, declared by the stack only in a header it keeps to itself; the other
// functions of the stack used here, declared as the library defines them.
struct belle_sip_channel;
struct belle_sip_object;
struct belle_sip_source;
extern "C" {
using BelleSipWeakNotify = void (*)(void* user, belle_sip_object* object);
belle_sip_object* belle_sip_object_weak_ref(void* object, BelleSipWeakNotify notify, void* user);
int belle_sip_source_get_socket(const belle_sip_source* source);
int belle_sip_channel_is_reliable(const belle_sip_channel* channel);
const char* belle_sip_channel_get_transport_name(const belle_sip_channel* channel);
}

namespace {

using ChannelRecv = int (*)(belle_sip_channel*, void*, size_t);

// What one stream channel has read and not yet handed to the stack.
struct Stream
{
    SipStreamFramer framer;
    bool passThrough = false; // not SIP (an HTTP channel of the stack's): left alone
};

struct State
{
    std::unordered_map<belle_sip_channel*, Stream> streams;
    std::function<void(const QString&)> log;
    RefusalLog refusals;
};

State& state()
{
    static State s;
    return s;
}

void noteRefusal(const belle_sip_channel* channel, SipGuard::Fault fault, const char* outcome)
{
    State& s = state();
    const QString line = s.refusals.note(QStringLiteral("%1 over %2, %3")
                                             .arg(QString::fromLatin1(SipGuard::faultText(fault)),
                                                  QString::fromLatin1(belle_sip_channel_get_transport_name(channel)),
                                                  QString::fromLatin1(outcome)),
                                         RefusalLog::Clock::now());
    if (!line.isEmpty() && s.log) {
        s.log(line);
    }
}

void forget(void*, belle_sip_object* channel)
{
    state().streams.erase(reinterpret_cast<belle_sip_channel*>(channel));
}

// Answers a refused request over a plain TCP connection, only while the stack has nothing of its
// own half sent on it (so the answer cannot land inside one of its messages).
void answerOverTcp(belle_sip_channel* channel, std::string_view message, const SipGuard::Result& result)
{
    if (std::strcmp(belle_sip_channel_get_transport_name(channel), "TCP") != 0) {
        return;
    }
    const std::string answer = SipGuard::answer(message, result, std::string_view(), "TCP");
    const int socket = belle_sip_source_get_socket(reinterpret_cast<belle_sip_source*>(channel));
    int unsent = -1;
    if (answer.empty() || socket < 0 || ::ioctl(socket, TIOCOUTQ, &unsent) != 0 || unsent != 0) {
        return;
    }
    [[maybe_unused]] const ssize_t sent = ::send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

int streamRecv(ChannelRecv real, belle_sip_channel* channel, char* buffer, std::size_t length)
{
    State& s = state();
    auto found = s.streams.find(channel);
    if (found == s.streams.end()) {
        found = s.streams.emplace(channel, Stream()).first;
        belle_sip_object_weak_ref(channel, &forget, nullptr);
    }
    Stream& stream = found->second;
    if (stream.passThrough) {
        return real(channel, buffer, length);
    }
    std::string& ready = stream.framer.ready();
    if (ready.empty()) {
        // Read no more than can be handed on at once with what waits already: whatever passes is
        // then given to the stack in this one call (the socket may not wake it again).
        const std::size_t pending = stream.framer.pending();
        if (length <= pending + 1) {
            noteRefusal(channel, SipGuard::Fault::HeaderTooLong, "connection ended");
            s.streams.erase(found);
            return 0;
        }
        const int read = real(channel, buffer, length - pending);
        if (read <= 0) {
            if (read == 0) {
                s.streams.erase(found);
            }
            return read;
        }
        if (pending == 0 && read >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0) {
            stream.passThrough = true;
            return read;
        }
        std::vector<SipStreamFramer::Refusal> refused;
        const bool framed = stream.framer.feed(std::string_view(buffer, std::size_t(read)), refused);
        for (const SipStreamFramer::Refusal& r : refused) {
            answerOverTcp(channel, r.message, r.result);
            noteRefusal(channel, r.result.fault, "refused");
        }
        if (!framed) {
            noteRefusal(channel, SipGuard::Fault::NoHeaderEnd, "connection ended");
            s.streams.erase(found);
            return 0;
        }
    }
    if (ready.empty()) {
        return -EWOULDBLOCK;
    }
    const std::size_t given = std::min(length, ready.size());
    std::memcpy(buffer, ready.data(), given);
    ready.erase(0, given);
    return int(given);
}

} // namespace

namespace ChannelGuard {

void setLog(std::function<void(const QString&)> log)
{
    state().log = std::move(log);
}

int refused()
{
    return state().refusals.total();
}

void flushLog()
{
    State& s = state();
    const QString line = s.refusals.flush(RefusalLog::Clock::now());
    if (!line.isEmpty() && s.log) {
        s.log(line);
    }
}

} // namespace ChannelGuard

// Takes the stack's own read of a channel (the executable's symbol comes before the library's).
extern "C" int belle_sip_channel_recv(belle_sip_channel* channel, void* buffer, size_t length)
{
    static const auto real = reinterpret_cast<ChannelRecv>(dlsym(RTLD_NEXT, "belle_sip_channel_recv"));
    if (real == nullptr) {
        return -EIO;
    }
    if (belle_sip_channel_is_reliable(channel)) {
        return streamRecv(real, channel, static_cast<char*>(buffer), length);
    }
    const int read = real(channel, buffer, length);
    if (read > 0 && !UdpGuard::passedAlready(std::string_view(static_cast<const char*>(buffer), std::size_t(read)))) {
        const SipGuard::Result result =
            SipGuard::check(std::string_view(static_cast<const char*>(buffer), std::size_t(read)));
        if (!result.passed()) {
            noteRefusal(channel, result.fault, "dropped");
            return -EWOULDBLOCK;
        }
    }
    return read;
}
