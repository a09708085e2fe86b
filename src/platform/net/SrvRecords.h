#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// DNS SRV records of a SIP domain: the hosts that serve it.

// The target host names of the SRV records in a DNS answer, in the order given; "." (no service)
// and malformed records are left out. An answer that cannot be parsed gives none.
QStringList ParseSrvTargets(const QByteArray& answer);

// The targets of _sip._udp, _sip._tcp and _sips._tcp of a domain, each name once. Blocks on DNS:
// call it off the window thread. nameServers ("a.b.c.d" or "a.b.c.d:port", at most 3 used) replace
// the system's name servers when given; none of them usable gives no answer.
QStringList LookupSipServers(const QString& domain, const QStringList& nameServers = QStringList());
