// Lines of the stack's log, which quote received messages: the pace stays within its bounds.
#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/stack/StackPace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StackPace pace;
    pace.setKeepAlivePeriod(15000);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qint64 now = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        pace.feed(line.constData(), now);
        now += 7;
        pace.turnEnded(now);
        const int next = pace.nextTurnMs(now);
        if (next < 1 || next > StackPace::IdleMaxMs) {
            std::abort();
        }
    }
    return 0;
}
