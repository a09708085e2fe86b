// Reads arbitrary bytes as a STUN answer: only a well-formed success for our transaction counts, and
// its addresses are read within the datagram.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/net/StunProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray id = datagram.mid(8, 12);
    if (IsStunBindingSuccess(datagram, id)
        && (datagram.size() < 20 || uchar(datagram.at(0)) != 0x01 || uchar(datagram.at(1)) != 0x01)) {
        std::abort();
    }
    // The addresses are read only from a success, and a read answer always has its mapped port.
    StunBindingAnswer answer;
    if (ReadStunBindingAnswer(datagram, id, answer)
        && (!IsStunBindingSuccess(datagram, id) || answer.mappedPort == 0)) {
        std::abort();
    }
    return 0;
}
