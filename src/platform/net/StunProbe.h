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
