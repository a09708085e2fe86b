#pragma once

#include <QByteArray>
#include <QString>

// Decoding of 8-bit text from files and peers: UTF-8 when it is valid, Windows-1252 otherwise
// (what the legacy files of the program were written in).
namespace LegacyText {

bool isValidUtf8(const QByteArray& bytes);
QString fromWindows1252(const QByteArray& bytes);
QString decode(const QByteArray& bytes);

} // namespace LegacyText
