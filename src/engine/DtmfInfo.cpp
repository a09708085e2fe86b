/*
 * Builds and reads the small text body that carries one DTMF digit in a SIP INFO request, without
 * touching the stack itself.
 */
#include "engine/DtmfInfo.h"

#include <QList>

QByteArray DtmfInfoBody(char digit)
{
    QByteArray body("Signal=");
    body.append(digit);
    body.append("\r\nDuration=160");
    return body;
}

DtmfInfoAnswer ReadDtmfInfo(const QByteArray& contentType, const QByteArray& body)
{
    DtmfInfoAnswer answer;
    if (body.isEmpty()) {
        answer.status = 200;
        return answer;
    }
    if (contentType != kDtmfRelayType) {
        return answer;
    }
    answer.status = 400;
    for (const QByteArray& line : body.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Splitting at '\n' leaves the '\r' of a CRLF line end in place; trimming removes it, so
        // "Signal=5\r" yields the one-character value "5".
        const QByteArray name = (equals < 0 ? line : line.left(equals)).trimmed();
        const QByteArray value = equals < 0 ? QByteArray() : line.mid(equals + 1).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        if (name.compare("Signal", Qt::CaseInsensitive) == 0 && value.size() == 1) {
            answer.digit = value[0];
            answer.status = 200;
        }
    }
    return answer;
}
