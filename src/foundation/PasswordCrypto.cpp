/*
 * Turns account passwords into the hexadecimal text that is stored, and back. Encrypting builds an
 * archive image of the string, runs RC2 in CBC mode over it and writes the result as hex;
 * decrypting takes the same steps backwards and stops at the first one that fails. DecryptPassword
 * and EncryptPassword fetch the shared pass phrase under a mutex and build their own CCrypto for
 * each call. A CCrypto needs SetPassphrase first, and its one buffer serves both directions.
 */
#include "foundation/PasswordCrypto.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <array>
#include <cstdint>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/text/LegacyText.h"

#ifndef VELMARODIN_PASSPHRASE
#error "VELMARODIN_PASSPHRASE must be defined by the build"
#endif

namespace {

// The provider's RC2 key from a hash: 40 key bits, padded to 16 bytes with zero salt.
constexpr int KeyBytes = 5;
constexpr int SaltBytes = 11;
constexpr int EffectiveKeyBits = 40;

// Archive length markers.
constexpr std::uint8_t ByteEscape = 0xff;
// Stored low byte first, so after the escape byte the image starts FF FE FF. It is also the limit
// for 16-bit lengths in archiveString: 65533 still fits there, 65534 takes the 4-byte form.
constexpr std::uint16_t UnicodeTag = 0xfffe;
constexpr std::uint16_t WordEscape = 0xffff;
constexpr std::uint32_t DwordEscape = 0xffffffff;

QMutex passphraseMutex;

// Hands out a reference, so callers must hold passphraseMutex for as long as they use it. The
// local static is built on first use and does not depend on the order of static initialisation.
QString& passphraseValue()
{
    static QString value = QString::fromUtf8(VELMARODIN_PASSPHRASE);
    return value;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// released.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

// Shifts and masks fix the byte order whatever the host uses: "A" becomes 41 00. No terminator is
// added, and both the key hash and the archive image depend on these exact bytes.
QByteArray utf16LeBytes(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xff));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

void appendLe(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Little-endian reads that never pass the end of the bytes.
class Reader
{
public:
    explicit Reader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    template <typename T> bool read(T& value)
    {
        // The size is checked before anything is consumed, so a failed read leaves both the
        // position and value as they were.
        if (m_bytes.size() - m_pos < static_cast<qsizetype>(sizeof(T))) {
            return false;
        }
        std::uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            v |= std::uint64_t(static_cast<std::uint8_t>(m_bytes[m_pos++])) << (8 * i);
        }
        value = static_cast<T>(v);
        return true;
    }

    qsizetype remaining() const
    {
        return m_bytes.size() - m_pos;
    }

    qsizetype pos() const
    {
        return m_pos;
    }

private:
    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

// The length prefix of an archived string; charSize 2 after the Unicode tag, else 1.
bool readLength(Reader& r, std::uint64_t& length, int& charSize)
{
    charSize = 1;
    std::uint8_t b = 0;
    if (!r.read(b)) {
        return false;
    }
    if (b < ByteEscape) {
        length = b;
        return true;
    }
    std::uint16_t w = 0;
    if (!r.read(w)) {
        return false;
    }
    // The tag stands where a 16-bit length could be, so after it the length starts again at one
    // byte. For 300 characters the prefix FF FE FF FF 2C 01 reads as escape, tag, escape, then
    // 0x012C.
    if (w == UnicodeTag) {
        charSize = 2;
        if (!r.read(b)) {
            return false;
        }
        if (b < ByteEscape) {
            length = b;
            return true;
        }
        if (!r.read(w)) {
            return false;
        }
    }
    // Both forms meet here: w is the word after the first escape, or the one after the tag and its
    // own escape. A field of all ones passes the length on to the next wider field.
    if (w < WordEscape) {
        length = w;
        return true;
    }
    std::uint32_t d = 0;
    if (!r.read(d)) {
        return false;
    }
    if (d < DwordEscape) {
        length = d;
        return true;
    }
    return r.read(length);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

// Only an even run of hex digits can be a stored value; anything else is a plain password, which
// BytesFromHex would otherwise turn into bytes that might decrypt by chance.
bool looksLikeStoredValue(const QString& text)
{
    // EncryptPassword writes two digits for each byte, so an odd count cannot come from it.
    if (text.size() % 2 != 0) {
        return false;
    }
    for (const QChar c : text) {
        if (hexDigit(c) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

QString passwordPassphrase()
{
    QMutexLocker lock(&passphraseMutex);
    return passphraseValue();
}

void setPasswordPassphrase(const QString& passphrase)
{
    // Only later calls see the new phrase; values already stored are not encrypted again here.
    QMutexLocker lock(&passphraseMutex);
    passphraseValue() = passphrase.isEmpty() ? QString::fromUtf8(VELMARODIN_PASSPHRASE) : passphrase;
}

bool DecryptPassword(QString& text)
{
    if (text.isEmpty()) {
        return true;
    }
    if (!looksLikeStoredValue(text)) {
        return false;
    }
    QByteArray bytes;
    BytesFromHex(text, bytes);
    MFC::CCrypto crypto;
    if (!crypto.SetPassphrase(passwordPassphrase())) {
        return false;
    }
    if (!crypto.DecryptBuffer(bytes)) {
        return false;
    }
    QString plain;
    if (!MFC::CCrypto::readArchivedString(crypto.buffer(), plain)) {
        return false;
    }
    // The caller's text is assigned only after every step has succeeded, which is what keeps it
    // unchanged on failure.
    text = plain;
    return true;
}

QString EncryptPassword(const QString& password)
{
    if (password.isEmpty()) {
        return {};
    }
    MFC::CCrypto crypto;
    if (!crypto.SetPassphrase(passwordPassphrase()) || !crypto.hasKey()) {
        return {};
    }
    crypto.buffer() = MFC::CCrypto::archiveString(password);
    QByteArray cipher;
    if (!crypto.EncryptBuffer(cipher)) {
        return {};
    }
    return QString::fromLatin1(cipher.toHex());
}

void BytesFromHex(const QString& text, QByteArray& out)
{
    out.clear();
    out.reserve((text.size() + 1) / 2);
    // Each piece adds exactly one byte, because the break leaves only the inner loop. "4x7" gives
    // 04 and 07: the "x" ends the first piece, and the last piece has a single digit.
    for (qsizetype pos = 0; pos < text.size(); pos += 2) {
        int value = 0;
        const qsizetype end = std::min(pos + 2, text.size());
        for (qsizetype i = pos; i < end; ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0) {
                break;
            }
            value = value * 16 + digit;
        }
        out.append(static_cast<char>(value & 0xff));
    }
}

namespace MFC {

CCrypto::CCrypto() = default;

CCrypto::~CCrypto()
{
    clearBuffer();
}

bool CCrypto::SetPassphrase(const QString& passphrase)
{
    // The old key goes first, so a failed hash cannot leave the object working under the previous
    // pass phrase.
    m_cipher.clearKey();
    const QByteArray data = utf16LeBytes(passphrase);
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash = {};
    unsigned int hashLength = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), hash.data(), &hashLength, EVP_md5(), nullptr)
            != 1
        || hashLength < KeyBytes) {
        return false;
    }
    std::array<std::uint8_t, KeyBytes + SaltBytes> key = {};
    // Only the first 5 hash bytes are copied; the other 11 keep the zeros of the initialisation.
    // This padding is part of the key, so changing it would make existing stored values
    // unreadable.
    std::copy_n(hash.begin(), KeyBytes, key.begin());
    // The result is held back so that the hash and key bytes are wiped on failure as well as on
    // success.
    const bool ok = m_cipher.setKey(key, EffectiveKeyBits);
    OPENSSL_cleanse(hash.data(), hash.size());
    OPENSSL_cleanse(key.data(), key.size());
    return ok;
}

bool CCrypto::EncryptString(const QString& text, QByteArray& out)
{
    if (!hasKey()) {
        return false;
    }
    clearBuffer();
    m_buffer = archiveString(text);
    return EncryptBuffer(out);
}

bool CCrypto::DecryptString(const QByteArray& bytes, QString& out)
{
    if (!hasKey() || !DecryptBuffer(bytes)) {
        return false;
    }
    return readArchivedString(m_buffer, out);
}

bool CCrypto::EncryptBuffer(QByteArray& out)
{
    if (!hasKey()) {
        return false;
    }
    out = m_cipher.encryptCbc(m_buffer);
    // An empty result is how a failed encryption is recognised.
    return !out.isEmpty();
}

bool CCrypto::DecryptBuffer(const QByteArray& bytes)
{
    // Clearing comes before the key check, so no failure leaves earlier plain text behind. For the
    // same reason bytes must not be this object's own buffer.
    clearBuffer();
    if (!hasKey()) {
        return false;
    }
    return m_cipher.decryptCbc(bytes, m_buffer);
}

bool CCrypto::hasKey() const
{
    return m_cipher.hasKey();
}

QByteArray& CCrypto::buffer()
{
    return m_buffer;
}

void CCrypto::clearBuffer()
{
    wipe(m_buffer);
}

QByteArray CCrypto::archiveString(const QString& text)
{
    const auto n = static_cast<std::uint64_t>(text.size());
    QByteArray out;
    out.reserve(text.size() * 2 + 16);
    out.append(static_cast<char>(ByteEscape));
    appendLe(out, UnicodeTag, 2);
    // The shortest length field that fits is chosen, always below its escape value. "hello" gives
    // FF FE FF 05 and ten bytes of text; 300 characters give FF 2C 01 after the tag.
    if (n < ByteEscape) {
        appendLe(out, n, 1);
    } else if (n < UnicodeTag) {
        out.append(static_cast<char>(ByteEscape));
        appendLe(out, n, 2);
    } else {
        out.append(static_cast<char>(ByteEscape));
        appendLe(out, WordEscape, 2);
        if (n < DwordEscape) {
            appendLe(out, n, 4);
        } else {
            appendLe(out, DwordEscape, 4);
            appendLe(out, n, 8);
        }
    }
    out.append(utf16LeBytes(text));
    return out;
}

bool CCrypto::readArchivedString(const QByteArray& bytes, QString& out)
{
    Reader r(bytes);
    std::uint64_t length = 0;
    int charSize = 1;
    if (!readLength(r, length, charSize)) {
        return false;
    }
    // The image is the one string and nothing else; anything left over means it is no image.
    const auto remaining = static_cast<std::uint64_t>(r.remaining());
    // Dividing first keeps the product from overflowing on a huge length. With 7 bytes left and 3
    // two-byte units, 3 passes the first test, but 6 is not 7 and the image is rejected.
    if (length > remaining / static_cast<std::uint64_t>(charSize) || length * charSize != remaining) {
        return false;
    }
    const char* data = bytes.constData() + r.pos();
    if (charSize == 1) {
        out = LegacyText::decode(QByteArray(data, r.remaining()));
        return true;
    }
    // The length is bounded by the bytes present, so the cast fits, and the loop sets every unit
    // of the uninitialised string.
    QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto lo = static_cast<std::uint8_t>(data[2 * i]);
        const auto hi = static_cast<std::uint8_t>(data[2 * i + 1]);
        text[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
    }
    out = text;
    return true;
}

} // namespace MFC
