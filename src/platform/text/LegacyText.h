#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Decoding of 8-bit text from files and peers: UTF-8 when it is valid, Windows-1252 otherwise
// (what the legacy files of the program were written in).
namespace LegacyText {

bool isValidUtf8(const QByteArray& bytes);
// Length of the valid UTF-8 sequence of two to four bytes at p; 0 when p starts none (strict: no
// overlong forms, surrogates or code points above U+10FFFF), -1 when the bytes end too early to tell.
int sequenceAt(const unsigned char* p, const unsigned char* end);
QString fromWindows1252(const QByteArray& bytes);
QString decode(const QByteArray& bytes);

// How a whole file's bytes were taken.
enum class Reading
{
    Utf8, // valid UTF-8 throughout
    Utf8Repaired, // UTF-8 with a few bytes that fit no sequence, each taken as Windows-1252
    Windows1252, // not UTF-8 as a whole: a file of an older version
};

// What a run of bytes holds: its UTF-8 sequences of two to four bytes, and the bytes that fit none.
struct Utf8Tally
{
    qint64 sequences = 0;
    qint64 strays = 0;
};

// Counts the bytes into the tally. Without last, a sequence left unfinished at the end is not
// counted: the result is how many bytes were taken, the rest belongs to the next call.
qsizetype tally(QByteArrayView bytes, Utf8Tally& counts, bool last = true);
// UTF-8 unless the bytes that fit no sequence outnumber the sequences: one stray byte among good
// text never makes a file Windows-1252, and a legacy file (where a valid pair is a rare accident)
// always is.
Reading judge(const Utf8Tally& counts);
// Valid UTF-8 sequences as UTF-8, every other byte as Windows-1252.
QString fromUtf8Repaired(QByteArrayView bytes);
// The bytes as judge decides for them.
QString decodeAs(QByteArrayView bytes, Reading reading);
// A whole file's text, judged as a whole, and how it was read.
QString decodeFile(QByteArrayView bytes, Reading* reading);

} // namespace LegacyText
