#pragma once

#include <QString>
#include <QStringList>

#include "engine/stack/SipStack.h"

// What a stored account gets for a missing or non-positive refresh and keep-alive; an account
// record never read from the file holds zeros.
inline constexpr int DefaultRegisterRefreshSeconds = 300;
inline constexpr int DefaultKeepAliveSeconds = 15;

class AppSettings;
struct Account;
struct AddressContext;

// Turning an account record into the stack's account configuration.

// The space-separated, non-empty pieces of the account's proxy, in order.
void SplitProxyList(const Account& account, QStringList& proxies);

// The password to register with: the command line's when given, else the active account's.
QString GetLoginPassword(const AppSettings& settings, const QString& commandLinePassword);
QString GetAccountDomain(const AppSettings& settings);
QString GetAccountServer(const AppSettings& settings);

// This host's IPv4 addresses, from its interfaces (never the 127.0.1.1 that a host-name look-up
// may give).
QStringList localIpv4Addresses();

// The IPv4 source address the system would use towards the default route; empty when there is none.
// No packet is sent.
QString defaultRouteIpv4Address();

// The host to announce for this machine: the bind address when set, else the default-route source
// address unless it is a loopback one, else the first interface address, else 127.0.0.1.
QString chooseLocalHost(const QString& bindAddress, const QString& routeAddress, const QStringList& interfaceAddresses);

// The media address to announce for publicAddr: the host address of the same kind of network that
// lies nearest to it; publicAddr itself when none qualifies (or it is empty or not dotted).
QString PickLocalAddress(const QString& publicAddr, const QStringList& hostAddresses);
// The same for the account's publicAddr, among this host's addresses.
QString PickLocalAddress(const Account& account);

// A display name in double quotes, with " and \ escaped, followed by a blank; empty for no name.
QString quotedDisplayName(const QString& displayName);

// The account's address: optional quoted display name, then its own URI with transport parameter.
QString accountAddress(const AddressContext& context, const Account& account);

// The stack configuration of the active account (local false) or the local account (local true).
AccountConfig
BuildAccountConfig(const AddressContext& context, const Account& account, bool local, int videoCaptureDevice = -1);
