/*
 * Asks DNS for the SRV records of a domain's SIP services and returns the names of their target
 * hosts. LookupSipServers() sets up its own resolver state, sends one query per service in a fixed
 * order and collects what ParseSrvTargets() reads from each answer. Both drop duplicates
 * regardless of case, so the first appearance decides a host's place. Priority, weight and port
 * are not passed on.
 */
#include "platform/net/SrvRecords.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

QStringList ParseSrvTargets(const QByteArray& answer)
{
    QStringList targets;
    ns_msg message{};
    const auto* data = reinterpret_cast<const unsigned char*>(answer.constData());
    if (answer.isEmpty() || ns_initparse(data, int(answer.size()), &message) != 0) {
        return targets;
    }
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record{};
        // A record that cannot be read ends the loop, but the targets found before it are kept.
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
            break;
        }
        // Priority, weight and port (2 bytes each) come before the target name.
        constexpr int FixedPart = 6;
        if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in || ns_rr_rdlen(record) <= FixedPart) {
            continue;
        }
        char name[NS_MAXDNAME] = {};
        const unsigned char* target = ns_rr_rdata(record) + FixedPart;
        // Names may be compressed by pointing back into the message, so the whole message is
        // passed. The result counts the bytes used inside the record, not the expanded name, and
        // is checked against the record's end.
        const int used = ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), target, name, sizeof name);
        if (used < 0 || target + used > ns_rr_rdata(record) + ns_rr_rdlen(record)) {
            continue;
        }
        const QString host = QString::fromLatin1(name);
        // A target of "." says that the domain does not offer the service.
        if (!host.isEmpty() && host != QLatin1String(".") && !targets.contains(host, Qt::CaseInsensitive)) {
            targets.append(host);
        }
    }
    return targets;
}

namespace {

// Takes an IPv4 address, optionally with a colon and a port; without one the port is 53. A host
// name fails, as nothing is resolved here.
bool nameServerAddress(const QString& nameServer, sockaddr_in& address)
{
    const QString host = nameServer.section(u':', 0, 0);
    const QString portText = nameServer.section(u':', 1, 1);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    bool portOk = true;
    const uint port = portText.isEmpty() ? NS_DEFAULTPORT : portText.toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535
        || inet_pton(AF_INET, host.trimmed().toLatin1().constData(), &address.sin_addr) != 1) {
        return false;
    }
    address.sin_port = htons(quint16(port));
    return true;
}

bool useNameServers(res_state state, const QStringList& nameServers)
{
    int count = 0;
    for (const QString& server : nameServers) {
        sockaddr_in address{};
        // Unusable entries are skipped without taking a slot, and those beyond the resolver's
        // MAXNS slots are ignored.
        if (count < MAXNS && nameServerAddress(server, address)) {
            state->nsaddr_list[count++] = address;
        }
    }
    state->nscount = count;
    return count > 0;
}

} // namespace

QStringList LookupSipServers(const QString& domain, const QStringList& nameServers)
{
    QStringList servers;
    if (domain.isEmpty()) {
        return servers;
    }
    struct __res_state state
    {
    };
    if (res_ninit(&state) != 0) {
        return servers;
    }
    // When none of the given servers is usable the result is empty; the system's servers are not
    // asked instead.
    if (!nameServers.isEmpty() && !useNameServers(&state, nameServers)) {
        res_nclose(&state);
        return servers;
    }
    for (const char* service : {"_sip._udp.", "_sip._tcp.", "_sips._tcp."}) {
        const QByteArray name = QByteArray(service) + domain.toUtf8();
        QByteArray answer(NS_PACKETSZ * 4, Qt::Uninitialized);
        const int length = res_nquery(&state,
                                      name.constData(),
                                      ns_c_in,
                                      ns_t_srv,
                                      reinterpret_cast<unsigned char*>(answer.data()),
                                      int(answer.size()));
        // A service without records also ends up here, so the remaining services are still asked.
        if (length <= 0) {
            continue;
        }
        // The reported length can exceed the buffer: 3000 is cut to the 2048 bytes that are there.
        answer.truncate(qMin(length, int(answer.size())));
        for (const QString& target : ParseSrvTargets(answer)) {
            if (!servers.contains(target, Qt::CaseInsensitive)) {
                servers.append(target);
            }
        }
    }
    // Every return after a successful res_ninit has to release the state first.
    res_nclose(&state);
    return servers;
}
