#pragma once

#include <QString>
#include <QStringList>

struct Account;

// Whose word an asserted identity is: only the account's own server and proxies may assert one.

// The host names of the account's server and proxies, without scheme, user, port or parameters.
QStringList IdentityServerHosts(const Account& account);

// True when a request from sourceHost may carry an asserted identity: it came from one of the
// trusted addresses (host names already resolved by the caller, literals as they are).
bool IsTrustedIdentitySource(const QString& sourceHost, const QStringList& trustedAddresses);

// The sender or recipient of an instant message as the window shows it: the address with the
// non-empty parts of the asserted identity (empty when none was trusted) taking precedence.
QString MessagePeerAddress(const QString& address, const QString& assertedIdentity);
