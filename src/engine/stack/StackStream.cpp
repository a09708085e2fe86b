#include "engine/stack/StackStream.h"

#include <bctoolbox/logging.h>
#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linphone/api/c-content.h>
#include <linphone/api/c-factory.h>
#include <linphone/presence.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The stack's own functions for a connection it accepted and for reading it, and its parser of
// presence documents, declared as the libraries define them (their headers keep them private).
struct belle_sip_channel;
extern "C" {
belle_sip_channel*
belle_sip_stream_channel_new_child(belle_sip_stack_t* stack, int socket, struct sockaddr* remote, socklen_t length);
belle_sip_channel* belle_sip_listening_point_add_channel(belle_sip_listening_point_t* point,
                                                         belle_sip_channel* channel);
int belle_sip_channel_process_data(belle_sip_channel* channel, unsigned int events);
int belle_sip_channel_recv(belle_sip_channel* channel, void* buffer, size_t length);
struct SalPresenceModel;
void linphone_notify_parse_presence(const char* type, const char* subtype, const char* body, SalPresenceModel** result);
}

namespace {

bool is(const void* object, belle_sip_type_id_t id)
{
    return object != nullptr
           && _belle_sip_object_is_instance_of(static_cast<belle_sip_object_t*>(const_cast<void*>(object)), id);
}

template <typename T> T* headerOf(belle_sip_message_t* message, belle_sip_type_id_t id)
{
    return reinterpret_cast<T*>(_belle_sip_message_get_header_by_type_id(message, id));
}

// A body as the stack reads it once received: SDP of an offer or answer, a presence document of a
// NOTIFY, the parts of a multipart body (each read the same way, one level deep as the stack goes).
void readBody(const char* type, const char* subtype, const std::string& body, bool withParts, const char* boundary)
{
    if (type == nullptr || subtype == nullptr) {
        return;
    }
    if (strcasecmp(type, "application") == 0 && strcasecmp(subtype, "sdp") == 0) {
        belle_sdp_session_description_t* sdp = belle_sdp_session_description_parse(body.c_str());
        if (sdp != nullptr) {
            belle_sip_object_ref(sdp);
            char* text = belle_sip_object_to_string(sdp);
            belle_sip_free(text);
            belle_sip_object_unref(sdp);
        }
    } else if (strcasecmp(type, "multipart") == 0 && withParts) {
        LinphoneContent* content = linphone_factory_create_content(linphone_factory_get());
        linphone_content_set_type(content, type);
        linphone_content_set_subtype(content, subtype);
        if (boundary != nullptr) {
            linphone_content_add_content_type_parameter(content, "boundary", boundary);
        }
        linphone_content_set_buffer(content, reinterpret_cast<const uint8_t*>(body.data()), body.size());
        bctbx_list_t* parts = linphone_content_get_parts(content);
        for (const bctbx_list_t* it = parts; it != nullptr; it = it->next) {
            const auto* part = static_cast<const LinphoneContent*>(it->data);
            const char* text = linphone_content_get_utf8_text(part);
            readBody(linphone_content_get_type(part),
                     linphone_content_get_subtype(part),
                     text != nullptr ? std::string(text) : std::string(),
                     false,
                     nullptr);
        }
        bctbx_list_free_with_data(parts, reinterpret_cast<bctbx_list_free_func>(linphone_content_unref));
        linphone_content_unref(content);
    } else {
        SalPresenceModel* model = nullptr;
        linphone_notify_parse_presence(type, subtype, body.c_str(), &model);
        if (model != nullptr) {
            linphone_presence_model_unref(reinterpret_cast<LinphonePresenceModel*>(model));
        }
    }
}

// What a received message carries, as the stack's call, message and presence handling take it.
void readMessage(belle_sip_message_t* message)
{
    const auto* type = headerOf<belle_sip_header_content_type_t>(message, belle_sip_header_content_type_t_id);
    if (type == nullptr) {
        return;
    }
    const char* typeName = belle_sip_header_content_type_get_type(type);
    const char* subtypeName = belle_sip_header_content_type_get_subtype(type);
    const char* boundary =
        belle_sip_parameters_get_parameter(reinterpret_cast<const belle_sip_parameters_t*>(type), "boundary");
    belle_sip_body_handler_t* handler = belle_sip_message_get_body_handler(message);
    if (is(handler, belle_sip_multipart_body_handler_t_id)) {
        // The parts the stack's channel split the body into.
        const auto* multipart = reinterpret_cast<belle_sip_multipart_body_handler_t*>(handler);
        for (const belle_sip_list_t* it = belle_sip_multipart_body_handler_get_parts(multipart); it != nullptr;
             it = it->next) {
            auto* part = static_cast<belle_sip_body_handler_t*>(it->data);
            const belle_sip_header_content_type_t* partType = nullptr;
            for (const belle_sip_list_t* h = belle_sip_body_handler_get_headers(part); h != nullptr; h = h->next) {
                if (is(h->data, belle_sip_header_content_type_t_id)) {
                    partType = static_cast<const belle_sip_header_content_type_t*>(h->data);
                }
            }
            if (partType == nullptr || !is(part, belle_sip_memory_body_handler_t_id)) {
                continue;
            }
            const auto* buffer = static_cast<const char*>(
                belle_sip_memory_body_handler_get_buffer(reinterpret_cast<belle_sip_memory_body_handler_t*>(part)));
            const std::string text =
                buffer != nullptr ? std::string(buffer, belle_sip_body_handler_get_size(part)) : std::string();
            readBody(belle_sip_header_content_type_get_type(partType),
                     belle_sip_header_content_type_get_subtype(partType),
                     text,
                     false,
                     nullptr);
        }
    }
    const char* body = belle_sip_message_get_body(message);
    if (body != nullptr) {
        // Read as text up to its end, as the stack takes it (a multipart body is written out anew).
        readBody(typeName, subtypeName, std::string(body), true, boundary);
    }
}

struct Stack
{
    belle_sip_stack_t* stack = nullptr;
    belle_sip_listening_point_t* point = nullptr;
    belle_sip_provider_t* provider = nullptr;
};

void onRequest(void*, const belle_sip_request_event_t* event)
{
    readMessage(reinterpret_cast<belle_sip_message_t*>(belle_sip_request_event_get_request(event)));
}

void onResponse(void*, const belle_sip_response_event_t* event)
{
    readMessage(reinterpret_cast<belle_sip_message_t*>(belle_sip_response_event_get_response(event)));
}

// One stack for the process, as the program has: its listening point takes the connections made
// here (it also listens on a loopback port of its own, which nothing here connects to).
Stack& stack()
{
    static Stack s = [] {
        belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
        bctbx_set_log_level(nullptr, BCTBX_LOG_FATAL);
        Stack made;
        made.stack = belle_sip_stack_new(nullptr);
        made.point = belle_sip_stack_create_listening_point(
            made.stack, "127.0.0.1", BELLE_SIP_LISTENING_POINT_RANDOM_PORT, "TCP");
        made.provider = belle_sip_stack_create_provider(made.stack, made.point);
        return made;
    }();
    static const bool listening = [] {
        belle_sip_listener_callbacks_t callbacks{};
        callbacks.process_request_event = &onRequest;
        callbacks.process_response_event = &onResponse;
        belle_sip_provider_add_sip_listener(s.provider, belle_sip_listener_create_from_callbacks(&callbacks, nullptr));
        return true;
    }();
    static_cast<void>(listening);
    return s;
}

} // namespace

struct StackStream::Channel
{
    belle_sip_channel* channel = nullptr;
    int socket = -1;
};

StackStream::StackStream()
{
    Stack& s = stack();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        m_ended = true;
        return;
    }
    m_peer = pair[1];
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(5060);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_channel = new Channel;
    m_channel->socket = pair[0];
    m_channel->channel =
        belle_sip_stream_channel_new_child(s.stack, pair[0], reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    belle_sip_object_ref(m_channel->channel);
    belle_sip_listening_point_add_channel(s.point, m_channel->channel);
}

StackStream::~StackStream()
{
    if (m_channel != nullptr) {
        // The listening point holds the channel (and its inactivity timer) until it lets go of
        // its connections; this one is its only connection.
        belle_sip_listening_point_clean_channels(stack().point);
        belle_sip_object_unref(m_channel->channel);
        belle_sip_stack_sleep(stack().stack, 0);
        delete m_channel;
    }
    if (m_peer >= 0) {
        ::close(m_peer);
    }
}

bool StackStream::send(std::string_view bytes)
{
    while (!bytes.empty() && !m_ended) {
        const ssize_t sent = ::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(std::size_t(sent));
        } else if (sent < 0 && errno == EAGAIN) {
            // The stack's side is full: let it read first.
            if (!receive()) {
                return false;
            }
        } else {
            m_ended = true;
        }
    }
    return !m_ended;
}

int StackStream::read(char* buffer, std::size_t length)
{
    if (m_ended) {
        return 0;
    }
    const int got = belle_sip_channel_recv(m_channel->channel, buffer, length);
    if (got == 0) {
        m_ended = true;
    }
    drain();
    return got;
}

bool StackStream::receive()
{
    // Reads until the socket is empty, then once more for anything the guard still holds.
    for (int turn = 0; turn < 4096 && !m_ended; ++turn) {
        int waiting = 0;
        if (::ioctl(m_channel->socket, FIONREAD, &waiting) != 0) {
            waiting = 0;
        }
        if (belle_sip_channel_process_data(m_channel->channel, BELLE_SIP_EVENT_READ) == BELLE_SIP_STOP) {
            m_ended = true;
        }
        drain();
        if (waiting == 0) {
            break;
        }
    }
    belle_sip_stack_sleep(stack().stack, 0);
    return !m_ended;
}

void StackStream::drain()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            if (got == 0) {
                m_ended = true;
            }
            return;
        }
    }
}
