#pragma once

#include <QList>
#include <QString>

// The stack leaves the port out of every From and To it writes, and refuses to send a request
// whose From or To names one: a server on a port other than 5060 then takes its own users'
// requests for foreign ones and never challenges them. These hooks keep in From and To the port
// of the address the stack was given, and give back the port of the addresses the stack keeps
// without one (a message's sender and peer) while it writes the request.
namespace AddressPorts {

// A user@host:port the stack may write without its port.
struct Wanted
{
    QString user;
    QString host;
    int port = 0;
};

// The address text's user, host and port; false when it names no port.
bool parse(const QString& address, Wanted& wanted);

// While alive, a From, To or request URI the stack writes on this thread with a user and host of
// one of the addresses and no port gets that address's port.
class Restore
{
public:
    explicit Restore(const QList<Wanted>& addresses);
    ~Restore();
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    const QList<Wanted>* m_previous;
    QList<Wanted> m_addresses;
};

} // namespace AddressPorts
