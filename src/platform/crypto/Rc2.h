#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <span>

// The RC2 block cipher (RFC 2268) with CBC chaining from a zero initialisation vector and PKCS#5
// padding: what the stored account passwords were encrypted with.
class Rc2
{
public:
    static constexpr int BlockSize = 8;
    static constexpr int MaxKeyBytes = 128;
    static constexpr int MaxEffectiveBits = 1024;

    Rc2() = default;
    ~Rc2();
    Rc2(const Rc2&) = delete;
    Rc2& operator=(const Rc2&) = delete;

    // A key of 1 to 128 bytes and an effective key length of 1 to 1024 bits; false (and no key) otherwise.
    bool setKey(std::span<const std::uint8_t> key, int effectiveBits);
    void clearKey();
    bool hasKey() const;

    // One block; in and out may be the same bytes. Needs a key.
    void encryptBlock(std::span<const std::uint8_t, BlockSize> in, std::span<std::uint8_t, BlockSize> out) const;
    void decryptBlock(std::span<const std::uint8_t, BlockSize> in, std::span<std::uint8_t, BlockSize> out) const;

    // CBC with a zero IV; the padding always adds 1 to 8 bytes. Empty without a key.
    QByteArray encryptCbc(const QByteArray& plain) const;
    // False without a key, when the length is no positive multiple of the block size or the padding is wrong.
    bool decryptCbc(const QByteArray& cipher, QByteArray& plain) const;

private:
    std::array<std::uint16_t, 64> m_k = {};
    bool m_hasKey = false;
};
