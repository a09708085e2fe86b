#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Finds out which STUN server of a list answers, so that the first working one is used.

// A STUN Binding Request (RFC 5389) with the given 12-byte transaction id.
QByteArray StunBindingRequest(const QByteArray& transactionId);

// Whether a datagram is a Binding success response to the request with this transaction id.
bool IsStunBindingSuccess(const QByteArray& datagram, const QByteArray& transactionId);

// The index of the first server ("host" or "host:port", port 3478 by default) that answers a
// Binding Request within timeoutMs (each server is asked up to twice); -1 when none does. Blocks:
// call it off the window thread.
int FirstAnsweringStunServer(const QStringList& servers, int timeoutMs);

// The addresses a Binding success response carries (IPv4, host order; port 0 when absent).
struct StunBindingAnswer
{
    quint32 mappedAddress = 0; // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS
    quint16 mappedPort = 0;
    quint32 otherAddress = 0; // OTHER-ADDRESS, else CHANGED-ADDRESS
    quint16 otherPort = 0;
};

// Reads a Binding success response to the request with this transaction id; false when it is none
// or names no mapped address. Outside input: every attribute is checked against the datagram.
bool ReadStunBindingAnswer(const QByteArray& datagram, const QByteArray& transactionId, StunBindingAnswer& answer);

// What a STUN test tells of the NAT between this host and the Internet.
enum class NatType
{
    Failed, // no verdict: a server did not answer, or named no second address
    Open, // no NAT: the server sees our own address
    Cone, // one public address and port for every destination
    Symmetric, // a new public port for each destination: STUN-found addresses fail for peers
};

struct NatTestResult
{
    NatType type = NatType::Failed;
    QString error; // why it failed
};

// "Open", "Cone", "Symmetric"; "Failed".
QString NatTypeName(NatType type);

// Asks the server ("host" or "host:port", IPv4) and then the second address it names in its answer
// (OTHER-ADDRESS, or CHANGED-ADDRESS of older servers) from one socket, and compares the public
// addresses both saw. Blocks up to about 2 x timeoutMs: call it off the window thread.
NatTestResult DetectNatType(const QString& server, int timeoutMs);
