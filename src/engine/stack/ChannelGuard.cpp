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
struct belle_sip_provider;
struct belle_sip_response;
extern "C" {
using BelleSipWeakNotify = void (*)(void* user, belle_sip_object* object);
belle_sip_object* belle_sip_object_weak_ref(void* object, BelleSipWeakNotify notify, void* user);
char* belle_sip_object_to_string(void* object);
void bctbx_free(void* pointer);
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
    bool sent = false; // the stack has sent on it
    bool http = false; // what the stack sent first was an HTTP request: not SIP, left alone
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

std::unordered_map<belle_sip_channel*, Stream>::iterator streamOf(belle_sip_channel* channel)
{
    State& s = state();
    auto found = s.streams.find(channel);
    if (found == s.streams.end()) {
        found = s.streams.emplace(channel, Stream()).first;
        belle_sip_object_weak_ref(channel, &forget, nullptr);
    }
    return found;
}

// Whether bytes begin with an HTTP request line ("GET /path HTTP/1.1"): only the stack's own
// HTTP client sends those, and only that channel then carries HTTP answers.
bool httpRequestLine(std::string_view bytes)
{
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    if (line.size() == bytes.size() || line.size() < 9) {
        return false;
    }
    const std::string_view version = line.substr(line.size() - 9);
    return version == " HTTP/1.1" || version == " HTTP/1.0";
}

int streamRecv(ChannelRecv real, belle_sip_channel* channel, char* buffer, std::size_t length)
{
    State& s = state();
    const auto found = streamOf(channel);
    Stream& stream = found->second;
    if (stream.http) {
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

// Whether the stack's response answers an ACK: its CSeq, as the stack writes it, names ACK.
bool answersAck(belle_sip_response* response)
{
    char* text = belle_sip_object_to_string(response);
    if (text == nullptr) {
        return false;
    }
    const std::string_view message(text);
    bool ack = false;
    for (std::size_t pos = message.find("\r\n"); pos != std::string_view::npos && !ack;) {
        const std::size_t start = pos + 2;
        pos = message.find("\r\n", start);
        const std::string_view line = message.substr(start, pos == std::string_view::npos ? pos : pos - start);
        if (line.empty()) {
            break;
        }
        if (line.size() > 5 && line.substr(0, 5) == "CSeq:") {
            const std::string_view value = line.substr(5);
            const std::size_t method = value.find_last_of(" \t");
            ack = method != std::string_view::npos && value.substr(method + 1) == "ACK";
        }
    }
    bctbx_free(text);
    return ack;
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

// Notes what the stack sends first on a stream channel (the executable's symbol comes before the
// library's).
extern "C" int belle_sip_channel_send(belle_sip_channel* channel, const void* buffer, size_t length)
{
    using ChannelSend = int (*)(belle_sip_channel*, const void*, size_t);
    static const auto real = reinterpret_cast<ChannelSend>(dlsym(RTLD_NEXT, "belle_sip_channel_send"));
    if (real == nullptr) {
        return -EIO;
    }
    if (length > 0 && belle_sip_channel_is_reliable(channel)) {
        Stream& stream = streamOf(channel)->second;
        if (!stream.sent) {
            stream.sent = true;
            stream.http = httpRequestLine(std::string_view(static_cast<const char*>(buffer), length));
        }
    }
    return real(channel, buffer, length);
}

// An ACK is never answered: the stack answers a stray one with 405 (or 400 when it lacks a
// header), and a peer that answers in kind starts an endless exchange. Its answers to an ACK are
// dropped here; the response object stays its caller's.
extern "C" void belle_sip_provider_send_response(belle_sip_provider* provider, belle_sip_response* response)
{
    using SendResponse = void (*)(belle_sip_provider*, belle_sip_response*);
    static const auto real = reinterpret_cast<SendResponse>(dlsym(RTLD_NEXT, "belle_sip_provider_send_response"));
    if (real == nullptr) {
        return;
    }
    if (answersAck(response)) {
        return;
    }
    real(provider, response);
}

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
    if (read <= 0) {
        return read;
    }
    const std::string_view datagram(static_cast<const char*>(buffer), std::size_t(read));
    if (!UdpGuard::passedAlready(datagram)) {
        const SipGuard::Result result = SipGuard::check(datagram);
        if (!result.passed()) {
            noteRefusal(channel, result.fault, "dropped");
            return -EWOULDBLOCK;
        }
    }
    SipGuard::tabsToSpaces(static_cast<char*>(buffer), std::size_t(read));
    return read;
}
