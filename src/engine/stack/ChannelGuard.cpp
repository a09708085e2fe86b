#include "engine/stack/ChannelGuard.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unordered_map>

#include "engine/stack/SipGuard.h"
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
    std::string raw; // read, not yet a whole message
    std::string ready; // whole messages that passed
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

bool equalsNoCase(std::string_view a, std::string_view lowerText)
{
    if (a.size() != lowerText.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (c != lowerText[i]) {
            return false;
        }
    }
    return true;
}

// Content-Length of a header block (CR LF lines); 0 when there is none, -1 when it is not a number.
long contentLength(std::string_view headers)
{
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = headers.size();
        }
        const std::string_view line = headers.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        if (!equalsNoCase(name, "l") && !equalsNoCase(name, "content-length")) {
            continue;
        }
        long value = 0;
        int digits = 0;
        for (char c : line.substr(colon + 1)) {
            if (c >= '0' && c <= '9') {
                if (++digits > 9) {
                    return -1;
                }
                value = value * 10 + (c - '0');
            } else if (c != ' ' && c != '\t') {
                return -1;
            }
        }
        return digits == 0 ? -1 : value;
    }
    return 0;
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

// Moves whole messages from raw to ready, checking each; false when the stream cannot be framed
// any further (the connection then ends).
bool frame(belle_sip_channel* channel, Stream& stream)
{
    for (;;) {
        // Keep-alives (CR LF pairs) between messages go on as they are.
        std::size_t blank = 0;
        while (blank < stream.raw.size() && (stream.raw[blank] == '\r' || stream.raw[blank] == '\n')) {
            ++blank;
        }
        stream.ready.append(stream.raw, 0, blank);
        stream.raw.erase(0, blank);
        if (stream.raw.empty()) {
            return true;
        }
        const std::size_t end = stream.raw.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (stream.raw.size() > std::size_t(ChannelGuard::MaxStreamMessage)) {
                noteRefusal(channel, SipGuard::Fault::NoHeaderEnd, "connection ended");
                return false;
            }
            return true;
        }
        const long length = contentLength(std::string_view(stream.raw).substr(0, end + 2));
        if (length < 0 || std::size_t(length) + end + 4 > std::size_t(ChannelGuard::MaxStreamMessage)) {
            noteRefusal(channel, SipGuard::Fault::ContentLength, "connection ended");
            return false;
        }
        const std::size_t total = end + 4 + std::size_t(length);
        if (stream.raw.size() < total) {
            return true;
        }
        const std::string_view message = std::string_view(stream.raw).substr(0, total);
        const SipGuard::Result result = SipGuard::check(message);
        if (result.passed()) {
            stream.ready.append(message);
        } else {
            answerOverTcp(channel, message, result);
            noteRefusal(channel, result.fault, "refused");
        }
        stream.raw.erase(0, total);
    }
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
    if (stream.ready.empty()) {
        // Read no more than can be handed on at once with what waits already: whatever passes is
        // then given to the stack in this one call (the socket may not wake it again).
        if (length <= stream.raw.size() + 1) {
            noteRefusal(channel, SipGuard::Fault::HeaderTooLong, "connection ended");
            s.streams.erase(found);
            return 0;
        }
        const int read = real(channel, buffer, length - stream.raw.size());
        if (read <= 0) {
            if (read == 0) {
                s.streams.erase(found);
            }
            return read;
        }
        if (stream.raw.empty() && stream.ready.empty() && read >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0) {
            stream.passThrough = true;
            return read;
        }
        stream.raw.append(buffer, std::size_t(read));
        if (!frame(channel, stream)) {
            s.streams.erase(found);
            return 0;
        }
    }
    if (stream.ready.empty()) {
        return -EWOULDBLOCK;
    }
    const std::size_t given = std::min(length, stream.ready.size());
    std::memcpy(buffer, stream.ready.data(), given);
    stream.ready.erase(0, given);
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
    if (read > 0) {
        const SipGuard::Result result =
            SipGuard::check(std::string_view(static_cast<const char*>(buffer), std::size_t(read)));
        if (!result.passed()) {
            noteRefusal(channel, result.fault, "dropped");
            return -EWOULDBLOCK;
        }
    }
    return read;
}
