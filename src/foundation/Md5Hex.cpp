/*
 * Leaves hashing to Qt; empty input also gives 32 digits.
 */
#include "foundation/Md5Hex.h"

#include <QCryptographicHash>

QByteArray Md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}
