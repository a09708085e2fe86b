// The caller's identity as a request asserts it (P-Asserted-Identity, else Remote-Party-Id), whose
// word it is (the account's server and proxies), and the peer address it makes of a message's
// sender. The input holds one value per line: asserted identity, party id, sender address, the
// request's source host, the account's server and its proxies.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/RemoteIdentity.h"
#include "engine/SipUri.h"
#include "foundation/Account.h"
#include "foundation/ParsedSipAddress.h"

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList fields = text.split(u'\n');
    while (fields.size() < 6) {
        fields.append(QString());
    }
    const QString& asserted = fields[0];
    const QString& partyId = fields[1];
    const QString& sender = fields[2];
    const QString& source = fields[3];

    // Empty, or a piece of the value read with an "@", its parameters gone: reading it again gives it back.
    const QString identity = ReadAssertedIdentity(asserted, partyId);
    const QString& value = asserted.isEmpty() ? partyId : asserted;
    if (!identity.isEmpty()) {
        check(identity.contains(u'@') && value.contains(identity) && identity == identity.trimmed());
        check(ReadAssertedIdentity(identity, QString()) == identity);
        check(ReadAssertedIdentity(QString(), identity) == identity);
    }

    // Without an identity the sender's own address shows, as the address reader makes it.
    const QString peer = MessagePeerAddress(sender, identity);
    if (identity.isEmpty()) {
        ParsedSipAddress parsed;
        SplitSipAddress(sender, parsed);
        check(peer == ComposeSipAddress(parsed));
    }

    Account account;
    account.server = fields[4];
    account.proxy = fields[5];
    const QStringList hosts = IdentityServerHosts(account);
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        check(!hosts[i].isEmpty());
        // Each host is named once, and a request from it is trusted.
        for (qsizetype j = i + 1; j < hosts.size(); ++j) {
            check(hosts[i].compare(hosts[j], Qt::CaseInsensitive) != 0);
        }
        check(IsTrustedIdentitySource(hosts[i], hosts));
    }
    const bool trusted = IsTrustedIdentitySource(source, hosts);
    check(!trusted || (!source.isEmpty() && !hosts.isEmpty()));
    check(!IsTrustedIdentitySource(source, QStringList()));
    return 0;
}
