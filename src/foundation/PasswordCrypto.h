#pragma once

#include <QByteArray>
#include <QString>

#include "platform/crypto/Rc2.h"

// Stored account passwords: the archive image of the string, RC2 under a key derived from the
// pass phrase's MD5 hash, written as lower-case hexadecimal.

// The pass phrase in use: the build default, unless the install-time file sets another.
QString passwordPassphrase();
// An empty pass phrase restores the build default: a blank install value must not re-key every password.
void setPasswordPassphrase(const QString& passphrase);

// True when the text was empty or an encrypted value (then replaced by the plain password);
// false when it is no encrypted value under the current pass phrase (the text is left unchanged).
bool DecryptPassword(QString& text);
// The stored form; empty for an empty password, and empty when the encryption failed.
QString EncryptPassword(const QString& password);
// Two characters at a time; each piece read as hex up to its first non-hex digit (none gives 0).
void BytesFromHex(const QString& text, QByteArray& out);

namespace MFC {

// RC2 encryption under a pass phrase, with the class library's archive form of strings.
class CCrypto
{
public:
    CCrypto();
    virtual ~CCrypto();
    CCrypto(const CCrypto&) = delete;
    CCrypto& operator=(const CCrypto&) = delete;

    // Replaces the key by one derived from the pass phrase; false (and no key) when hashing fails.
    virtual bool SetPassphrase(const QString& passphrase);
    // The archive image of the text, encrypted.
    virtual bool EncryptString(const QString& text, QByteArray& out);
    // Decrypts and reads one archived string that fills the plain bytes exactly.
    virtual bool DecryptString(const QByteArray& bytes, QString& out);
    // Encrypts the buffer's contents in one final operation.
    virtual bool EncryptBuffer(QByteArray& out);
    // Leaves the plain bytes in the buffer; false on a wrong length or padding (the buffer then empty).
    virtual bool DecryptBuffer(const QByteArray& bytes);

    bool hasKey() const;

    // The working buffer (the archive image before encryption, the plain bytes after decryption).
    QByteArray& buffer();

    // Archive form of a Unicode string: FF FE FF, the length (1, 3 or 7 bytes), then UTF-16LE units.
    static QByteArray archiveString(const QString& text);
    // Reads an archived string (Unicode form, or the 8-bit form without the tag) that takes up all of
    // the bytes; false on an archive error.
    static bool readArchivedString(const QByteArray& bytes, QString& out);

private:
    void clearBuffer();

    Rc2 m_cipher;
    QByteArray m_buffer;
};

} // namespace MFC
