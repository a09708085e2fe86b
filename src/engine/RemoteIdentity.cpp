/*
 * Works out which hosts may vouch for a caller's identity, tests a request's source against them,
 * and applies an asserted identity to a message address. The host list holds names; the caller
 * resolves them before the source test, which compares addresses as text.
 */
#include "engine/RemoteIdentity.h"

#include "engine/CallUserData.h"
#include "engine/SipUri.h"
#include "foundation/Account.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/StringFunctions.h"

namespace {
// Reduces a server or proxy entry to its bare host: "<sip:user@host:5060;lr>" loses the bracket,
// the scheme, the user and the parameters, then the port.
QString hostOf(QString uri)
{
    uri = uri.trimmed();
    if (uri.startsWith(u'<')) {
        uri.remove(0, 1);
    }
    const int scheme = int(uri.indexOf(u':'));
    // Only a known scheme is cut, because in "host:5060" the first colon introduces the port.
    if (uri.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive)
        || uri.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive)) {
        uri = uri.mid(scheme + 1);
    }
    const int at = int(uri.indexOf(u'@'));
    if (at >= 0) {
        uri = uri.mid(at + 1);
    }
    for (const QChar stop : {u';', u'?', u'>', u'/'}) {
        const int i = int(uri.indexOf(stop));
        if (i >= 0) {
            uri.truncate(i);
        }
    }
    // The colons inside an IPv6 literal are not port separators, so it is taken from between its
    // brackets: "[::1]:5060" gives "::1". Without a closing bracket the result is empty, which the
    // caller drops.
    if (uri.startsWith(u'[')) {
        const int close = int(uri.indexOf(u']'));
        return close > 0 ? uri.mid(1, close - 1) : QString();
    }
    return StripPort(uri);
}
} // namespace

QStringList IdentityServerHosts(const Account& account)
{
    QStringList hosts;
    const QString server = hostOf(account.server);
    if (!server.isEmpty()) {
        hosts.append(server);
    }
    for (const QString& proxy : account.proxy.split(u' ', Qt::SkipEmptyParts)) {
        const QString host = hostOf(proxy);
        if (!host.isEmpty() && !hosts.contains(host, Qt::CaseInsensitive)) {
            hosts.append(host);
        }
    }
    return hosts;
}

// A dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d; compare them as the IPv4 address they are.
static QString plainAddress(QString address)
{
    if (address.startsWith(u'[') && address.endsWith(u']')) {
        address = address.mid(1, address.size() - 2);
    }
    // The three dots tell the dotted form from a mapped address written in hex, which is left as
    // it is.
    if (address.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive) && address.count(u'.') == 3) {
        address = address.mid(7);
    }
    return address;
}

bool IsTrustedIdentitySource(const QString& sourceHost, const QStringList& trustedAddresses)
{
    // Tested first, so an empty entry in the list can never match an unknown source.
    if (sourceHost.isEmpty()) {
        return false;
    }
    const QString source = plainAddress(sourceHost);
    for (const QString& address : trustedAddresses) {
        if (plainAddress(address).compare(source, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString MessagePeerAddress(const QString& address, const QString& assertedIdentity)
{
    // A throwaway record carries the identity, so that messages go through the same resolution as
    // other remote parties.
    CallUserData temporary(-1);
    temporary.assertedIdentity = assertedIdentity;
    ParsedSipAddress parsed;
    ResolveRemoteParty(address, &temporary, parsed);
    return ComposeSipAddress(parsed);
}
