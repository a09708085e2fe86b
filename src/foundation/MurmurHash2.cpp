/*
 * Mixes the input into a running hash four bytes at a time, folds in the one to three bytes left,
 * then shifts and multiplies to spread the last bits. The arithmetic is unsigned and wraps at 32
 * bits by design.
 */
#include "foundation/MurmurHash2.h"

quint32 MurmurHash2(const void* key, qsizetype length, quint32 seed)
{
    constexpr quint32 m = 0x5bd1e995;
    constexpr int r = 24;
    const auto* data = static_cast<const unsigned char*>(key);
    quint32 len = static_cast<quint32>(length);
    quint32 h = seed ^ len;

    while (len >= 4) {
        // Blocks are read little-endian whatever the machine.
        quint32 k = static_cast<quint32>(data[0]) | static_cast<quint32>(data[1]) << 8
                    | static_cast<quint32>(data[2]) << 16 | static_cast<quint32>(data[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        len -= 4;
    }
    // With three bytes left, all three cases run and the multiplication happens once; with none
    // left, it is skipped.
    switch (len) {
    case 3:
        h ^= static_cast<quint32>(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<quint32>(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}
