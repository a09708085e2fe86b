/*
 * Takes the place of four belle-sip functions by defining the same symbols in the executable; next
 * finds the library's own version of each, which the hook then calls. When a From, To or request
 * is created, a URI without a port gets one, taken from the address passed in or from the list
 * that a living Restore has published in restoring. The fourth hook hides the ports of From and To
 * while the library checks a request, then puts them back. parse fills the Wanted entries a
 * Restore is built from.
 */
#include "engine/stack/AddressPorts.h"

#include <array>
#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <utility>

namespace {

// What a Restore gives back now; set and reset on the stack's thread only.
const QList<AddressPorts::Wanted>* restoring = nullptr;

// Gives 0 when there is nothing to restore: no Restore is alive, the URI is null, or it already
// names a port, which is thus left alone. The user must match exactly, the host in any letter
// case, and the first match in the list wins.
int wantedPort(const belle_sip_uri_t* uri)
{
    if (restoring == nullptr || uri == nullptr || belle_sip_uri_get_port(uri) > 0) {
        return 0;
    }
    const QString user = QString::fromUtf8(belle_sip_uri_get_user(uri));
    const QString host = QString::fromUtf8(belle_sip_uri_get_host(uri));
    for (const AddressPorts::Wanted& wanted : *restoring) {
        if (wanted.user == user && wanted.host.compare(host, Qt::CaseInsensitive) == 0) {
            return wanted.port;
        }
    }
    return 0;
}

// The header's URI gets the port of the address it was made from, or the one a Restore gives.
void keepPort(const belle_sip_header_address_t* from, void* header)
{
    if (header == nullptr) {
        return;
    }
    // From and To begin with their address (the stack's objects nest their bases).
    belle_sip_uri_t* made = belle_sip_header_address_get_uri(static_cast<belle_sip_header_address_t*>(header));
    const belle_sip_uri_t* given = from != nullptr ? belle_sip_header_address_get_uri(from) : nullptr;
    if (made == nullptr) {
        return;
    }
    // The port of the given address comes first; without one the Restore list is asked by the user
    // and host of the new URI. A given port 5070 is kept even when the list holds 5080 for the
    // same user and host.
    const int port =
        given != nullptr && belle_sip_uri_get_port(given) > 0 ? belle_sip_uri_get_port(given) : wantedPort(made);
    if (port > 0) {
        belle_sip_uri_set_port(made, port);
    }
}

template <class Function> Function next(const char* name)
{
    // RTLD_NEXT looks only behind the object that holds this code, so the lookup passes over the
    // hook of the same name; finding the hook itself would make it call itself without end. Null
    // when no later library has the name.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace AddressPorts {

// Writes to wanted only when the address names a port; on false it keeps what it held before.
bool parse(const QString& address, Wanted& wanted)
{
    belle_sip_header_address_t* parsed = belle_sip_header_address_parse(address.toUtf8().constData());
    if (parsed == nullptr) {
        return false;
    }
    // The reference keeps the header alive while uri, which points into it, is read. The texts are
    // copied into wanted before the reference is given back.
    belle_sip_object_ref(parsed);
    const belle_sip_uri_t* uri = belle_sip_header_address_get_uri(parsed);
    const bool withPort = uri != nullptr && belle_sip_uri_get_port(uri) > 0;
    if (withPort) {
        wanted.user = QString::fromUtf8(belle_sip_uri_get_user(uri));
        wanted.host = QString::fromUtf8(belle_sip_uri_get_host(uri));
        wanted.port = belle_sip_uri_get_port(uri);
    }
    belle_sip_object_unref(parsed);
    return withPort;
}

// Publishes a pointer to this object's own copy of the list, after m_previous has saved the one in
// force. Restores may nest: the inner list then replaces the outer one and is not added to it.
Restore::Restore(const QList<Wanted>& addresses)
    : m_previous(restoring)
    , m_addresses(addresses)
{
    restoring = &m_addresses;
}

Restore::~Restore()
{
    // Brings back the outer list, or null. Nested Restores must therefore end in the reverse order
    // of their creation, or restoring would point to a list that is gone.
    restoring = m_previous;
}

} // namespace AddressPorts

// The stack's own functions, taken over (the executable's symbols come before the library's).
extern "C" belle_sip_header_from_t* belle_sip_header_from_create(const belle_sip_header_address_t* address,
                                                                 const char* tag)
{
    using Create = belle_sip_header_from_t* (*)(const belle_sip_header_address_t*, const char*);
    static const auto real = next<Create>("belle_sip_header_from_create");
    belle_sip_header_from_t* header = real != nullptr ? real(address, tag) : nullptr;
    keepPort(address, header);
    return header;
}

extern "C" belle_sip_header_to_t* belle_sip_header_to_create(const belle_sip_header_address_t* address, const char* tag)
{
    using Create = belle_sip_header_to_t* (*)(const belle_sip_header_address_t*, const char*);
    static const auto real = next<Create>("belle_sip_header_to_create");
    belle_sip_header_to_t* header = real != nullptr ? real(address, tag) : nullptr;
    keepPort(address, header);
    return header;
}

extern "C" belle_sip_request_t* belle_sip_request_create(belle_sip_uri_t* requri,
                                                         const char* method,
                                                         belle_sip_header_call_id_t* callid,
                                                         belle_sip_header_cseq_t* cseq,
                                                         belle_sip_header_from_t* from,
                                                         belle_sip_header_to_t* to,
                                                         belle_sip_header_via_t* via,
                                                         int maxForwards)
{
    using Create = belle_sip_request_t* (*)(belle_sip_uri_t*,
                                            const char*,
                                            belle_sip_header_call_id_t*,
                                            belle_sip_header_cseq_t*,
                                            belle_sip_header_from_t*,
                                            belle_sip_header_to_t*,
                                            belle_sip_header_via_t*,
                                            int);
    static const auto real = next<Create>("belle_sip_request_create");
    // The port is set before the library's function runs and in the caller's own URI object, which
    // keeps it after the call.
    if (const int port = wantedPort(requri); port > 0) {
        belle_sip_uri_set_port(requri, port);
    }
    return real != nullptr ? real(requri, method, callid, cseq, from, to, via, maxForwards) : nullptr;
}

// The stack's check of a request's URIs, with the ports of From and To set aside for it: it
// refuses them there and nowhere else.
extern "C" int belle_sip_request_check_uris_components(const belle_sip_request_t* request)
{
    using Check = int (*)(const belle_sip_request_t*);
    static const auto real = next<Check>("belle_sip_request_check_uris_components");
    if (real == nullptr) {
        return 0;
    }
    const auto* message = reinterpret_cast<const belle_sip_message_t*>(request);
    // One place each for From and To; a place not used keeps its null URI, by which the loop after
    // the check passes over it.
    std::array<std::pair<belle_sip_uri_t*, int>, 2> set{};
    size_t i = 0;
    for (const char* name : {"From", "To"}) {
        belle_sip_header_t* header = message != nullptr ? belle_sip_message_get_header(message, name) : nullptr;
        belle_sip_uri_t* uri =
            header != nullptr
                ? belle_sip_header_address_get_uri(reinterpret_cast<const belle_sip_header_address_t*>(header))
                : nullptr;
        if (uri != nullptr && belle_sip_uri_get_port(uri) > 0) {
            set[i++] = {uri, belle_sip_uri_get_port(uri)};
            belle_sip_uri_set_port(uri, 0);
        }
    }
    // The ports were cleared in the request's own headers, not in a copy, so they are put back
    // whatever the check returned; otherwise the request would go on without them.
    const int passed = real(request);
    for (const auto& [uri, port] : set) {
        if (uri != nullptr) {
            belle_sip_uri_set_port(uri, port);
        }
    }
    return passed;
}
