// Received SIP messages as the stack's transport log reports them.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "engine/stack/SipTap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<TappedMessage> out;
    SipTap::parse(bytes, QStringLiteral("127.0.0.1"), 5060, out);
    SipTap tap;
    // The bytes follow the opening of a log line for a received message. feed() gets a pointer
    // without a length, so the text it can see as a C string ends at the first zero byte.
    const QByteArray line = "channel: received [1] new bytes from [UDP://" + bytes + "\0";
    tap.feed(line.constData());
    for (const TappedMessage& m : out) {
        tap.findRequest(m.callId, m.method);
        m.header(QStringLiteral("To"));
    }
    return 0;
}
