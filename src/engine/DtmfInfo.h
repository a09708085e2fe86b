#pragma once

#include <QByteArray>

// SIP INFO requests carrying DTMF ("application/dtmf-relay").

inline constexpr const char* kDtmfRelayType = "application/dtmf-relay";

// The body of the INFO request sent for one digit: "Signal=5\r\nDuration=160".
QByteArray DtmfInfoBody(char digit);

// How a received INFO request is answered.
struct DtmfInfoAnswer
{
    int status = 0; // 200 or 400; 0: not answered here (another body type)
    char digit = 0; // the digit to play locally; 0 for none
};

// contentType is "type/subtype" as received. An INFO without a body is answered 200; a
// dtmf-relay body is 200 with a digit when a "Signal" line holds exactly one character, else 400.
DtmfInfoAnswer ReadDtmfInfo(const QByteArray& contentType, const QByteArray& body);
