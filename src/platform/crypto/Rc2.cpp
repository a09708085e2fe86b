/*
 * Encrypts and decrypts byte arrays with RC2 in CBC mode. setKey() expands the key into 64 words
 * of 16 bits, which both block functions read and do not change. encryptCbc() and decryptCbc()
 * handle padding and chaining and pass each 8-byte block through the block functions, so a key
 * must be set first. Decryption runs the encryption steps backwards, so a change to one direction
 * needs its mirror image in the other.
 */
#include "platform/crypto/Rc2.h"

#include <algorithm>
#include <openssl/crypto.h>

namespace {

// The permutation of 0..255 derived from the digits of pi.
// clang-format off
constexpr std::array<std::uint8_t, 256> PiTable = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};
// clang-format on

// Rotation amounts of the four words in a mixing step.
constexpr std::array<int, 4> Shifts = {1, 2, 3, 5};

// Works in unsigned so that bits shifted past 16 are kept until the cast drops them: 0x8001
// rotated by 1 gives 0x0003. The amount must lie between 1 and 15.
std::uint16_t rotl(std::uint16_t x, int s)
{
    const unsigned v = x;
    return static_cast<std::uint16_t>((v << s) | (v >> (16 - s)));
}

std::uint16_t rotr(std::uint16_t x, int s)
{
    const unsigned v = x;
    return static_cast<std::uint16_t>((v >> s) | (v << (16 - s)));
}

using Words = std::array<std::uint16_t, 4>;

// The low byte comes first, whatever the machine's byte order: 0x34 0x12 loads as 0x1234.
// storeBlock() must use the same order.
Words loadBlock(std::span<const std::uint8_t, Rc2::BlockSize> in)
{
    Words r;
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    }
    return r;
}

void storeBlock(const Words& r, std::span<std::uint8_t, Rc2::BlockSize> out)
{
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(r[i] & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(r[i] >> 8);
    }
}

} // namespace

Rc2::~Rc2()
{
    clearKey();
}

bool Rc2::setKey(std::span<const std::uint8_t> key, int effectiveBits)
{
    // The old key goes before the arguments are checked, so a rejected call leaves the object
    // without a key.
    clearKey();
    if (key.empty() || key.size() > MaxKeyBytes || effectiveBits < 1 || effectiveBits > MaxEffectiveBits) {
        return false;
    }
    const int t = static_cast<int>(key.size());
    std::array<std::uint8_t, 128> l = {};
    for (int i = 0; i < t; ++i) {
        l[i] = key[i];
    }
    // Fills the buffer to 128 bytes, each new one made from its predecessor and the byte t places
    // back. A key of 128 bytes skips this loop.
    for (int i = t; i < 128; ++i) {
        l[i] = PiTable[(l[i - 1] + l[i - t]) & 0xff];
    }
    // Reduce the search space to the effective key length.
    const int t8 = (effectiveBits + 7) / 8;
    // The mask keeps the bits that count in the highest partly used byte. For 63 bits t8 is 8 and
    // the mask is 0xff % 128 = 0x7f; for 64 bits it is 0xff.
    const int tm = 0xff % (1 << (8 + effectiveBits - 8 * t8));
    l[128 - t8] = PiTable[l[128 - t8] & tm];
    // Must run downwards, as each byte depends on two above it that are already final. The top t8
    // bytes thus determine the whole schedule. With 1024 bits t8 is 128 and nothing is left to do.
    for (int i = 127 - t8; i >= 0; --i) {
        l[i] = PiTable[l[i + 1] ^ l[i + t8]];
    }
    for (int i = 0; i < 64; ++i) {
        m_k[i] = static_cast<std::uint16_t>(l[2 * i] | (l[2 * i + 1] << 8));
    }
    // The buffer holds key material, and a plain memset() before the return could be optimised
    // away.
    OPENSSL_cleanse(l.data(), l.size());
    m_hasKey = true;
    return true;
}

void Rc2::clearKey()
{
    OPENSSL_cleanse(m_k.data(), sizeof(m_k));
    m_hasKey = false;
}

bool Rc2::hasKey() const
{
    return m_hasKey;
}

// The result is stored after the last round, which is what allows in and out to be the same bytes.
// There is no key check here; encryptCbc() makes it for its callers.
void Rc2::encryptBlock(std::span<const std::uint8_t, BlockSize> in, std::span<std::uint8_t, BlockSize> out) const
{
    Words r = loadBlock(in);
    int j = 0;
    // 16 rounds of four steps use each of the 64 key words once, in ascending order.
    for (int round = 0; round < 16; ++round) {
        for (int i = 0; i < 4; ++i) {
            const std::uint16_t a = r[(i + 3) % 4];
            const std::uint16_t b = r[(i + 2) % 4];
            const std::uint16_t c = r[(i + 1) % 4];
            // The bits of a choose between b and c: where a has a 1 the bit comes from b,
            // otherwise from c. Each word is updated in place and feeds the next step, so the
            // order of i matters.
            r[i] = rotl(static_cast<std::uint16_t>(r[i] + m_k[j] + (a & b) + (~a & c)), Shifts[i]);
            ++j;
        }
        // Mashing rounds after the fifth and the eleventh mixing round.
        if (round == 4 || round == 10) {
            for (int i = 0; i < 4; ++i) {
                // The low six bits of the neighbouring word pick the key word, which keeps the
                // index within 0 to 63.
                r[i] = static_cast<std::uint16_t>(r[i] + m_k[r[(i + 3) % 4] & 63]);
            }
        }
    }
    storeBlock(r, out);
}

void Rc2::decryptBlock(std::span<const std::uint8_t, BlockSize> in, std::span<std::uint8_t, BlockSize> out) const
{
    Words r = loadBlock(in);
    int j = 63;
    // Rounds, words and key index all run backwards. When r[i] is restored, the other three words
    // hold the same values as when it was encrypted.
    for (int round = 15; round >= 0; --round) {
        for (int i = 3; i >= 0; --i) {
            const std::uint16_t a = r[(i + 3) % 4];
            const std::uint16_t b = r[(i + 2) % 4];
            const std::uint16_t c = r[(i + 1) % 4];
            r[i] = static_cast<std::uint16_t>(rotr(r[i], Shifts[i]) - m_k[j] - (a & b) - (~a & c));
            --j;
        }
        // Encryption mashes between rounds 4 and 5 and between 10 and 11. Counting down, those
        // places come right after rounds 5 and 11.
        if (round == 5 || round == 11) {
            for (int i = 3; i >= 0; --i) {
                r[i] = static_cast<std::uint16_t>(r[i] - m_k[r[(i + 3) % 4] & 63]);
            }
        }
    }
    storeBlock(r, out);
}

QByteArray Rc2::encryptCbc(const QByteArray& plain) const
{
    if (!m_hasKey) {
        return {};
    }
    // 5 bytes get 3 bytes of padding, while 8 bytes get a full block of 8, so that the last byte
    // is a padding count in either case. Empty input becomes one block.
    const qsizetype pad = BlockSize - plain.size() % BlockSize;
    QByteArray out = plain;
    out.append(pad, static_cast<char>(pad));
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    std::array<std::uint8_t, BlockSize> chain = {};
    for (qsizetype pos = 0; pos < out.size(); pos += BlockSize) {
        std::span<std::uint8_t, BlockSize> block(data + pos, BlockSize);
        for (int i = 0; i < BlockSize; ++i) {
            block[i] ^= chain[i];
        }
        encryptBlock(block, block);
        std::copy(block.begin(), block.end(), chain.begin());
    }
    return out;
}

bool Rc2::decryptCbc(const QByteArray& cipher, QByteArray& plain) const
{
    // Cleared first, so plain is empty after any failure. It must not be the same object as
    // cipher, which is still to be read.
    plain.clear();
    if (!m_hasKey || cipher.isEmpty() || cipher.size() % BlockSize != 0) {
        return false;
    }
    QByteArray out(cipher.size(), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const std::uint8_t*>(cipher.constData());
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    for (qsizetype pos = 0; pos < cipher.size(); pos += BlockSize) {
        std::span<std::uint8_t, BlockSize> block(data + pos, BlockSize);
        decryptBlock(std::span<const std::uint8_t, BlockSize>(in + pos, BlockSize), block);
        // Each block is combined with the encrypted block before it, still intact because the
        // output has its own buffer. The first block would be combined with zeros, so it is
        // skipped.
        if (pos > 0) {
            for (int i = 0; i < BlockSize; ++i) {
                block[i] ^= in[pos - BlockSize + i];
            }
        }
    }
    const int pad = data[out.size() - 1];
    // The range is checked before the loop uses pad as a distance from the end; with at least 8
    // bytes of output the index then stays inside the buffer.
    bool padOk = pad >= 1 && pad <= BlockSize;
    for (int i = 1; padOk && i <= pad; ++i) {
        padOk = data[out.size() - i] == pad;
    }
    if (!padOk) {
        // A wrong key usually ends here; the decrypted bytes are wiped before the buffer is
        // released.
        OPENSSL_cleanse(data, static_cast<size_t>(out.size()));
        return false;
    }
    // A message of nothing but padding gives an empty plain and true, so callers must go by the
    // return value and not by whether plain is empty.
    out.truncate(out.size() - pad);
    plain = out;
    return true;
}
