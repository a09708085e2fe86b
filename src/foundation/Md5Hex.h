#pragma once

#include <QByteArray>

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits (the hashed-password placeholder
// of the URL templates).
QByteArray Md5Hex(const QByteArray& text);
