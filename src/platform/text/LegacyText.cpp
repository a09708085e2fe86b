/*
 * Turns bytes of uncertain encoding into text, as UTF-8 where they fit and as Windows-1252 where
 * they do not. decode() settles it for the whole input: one bad byte makes all of it Windows-1252.
 * decodeFile() weighs instead: tally() counts good sequences and stray bytes, judge() picks a
 * reading from the counts, and decodeAs() carries it out. sequenceAt() is the shared test of what
 * a valid sequence is, for counting and repairing alike.
 */
#include "platform/text/LegacyText.h"

#include <QStringDecoder>

namespace LegacyText {

namespace {
// 0x80-0x9F of Windows-1252; the unassigned five map to the C1 controls, as Windows does.
const char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The text is not needed, but the decoder knows of errors only after it has run. Being
    // stateless, it also counts a sequence cut off at the end as an error.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString fromWindows1252(const QByteArray& bytes)
{
    QString out;
    out.resize(bytes.size());
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Each byte gives one character, so the size set above is exact: 0x80 becomes U+20AC
        // through the table, and 0xE9 is U+00E9 directly.
        dst[i] = (c >= 0x80 && c <= 0x9F) ? QChar(kHigh1252[c - 0x80]) : QChar(c);
    }
    return out;
}

QString decode(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError()) {
        return text;
    }
    return fromWindows1252(bytes);
}

// Gives the length of the multi-byte sequence at p, 0 when there is none, or -1 when the input
// ends inside one. E2 82 AC gives 3, E2 82 at the end -1, and E2 41 gives 0. p must be before end,
// and ASCII also gives 0, so callers handle it first.
int sequenceAt(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = *p;
    int more;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        // Some lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong
        // forms, ED to shut out surrogates, and F4 to stay within U+10FFFF.
        if (c == 0xE0) {
            low = 0xA0;
        } else if (c == 0xED) {
            high = 0x9F;
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) {
            low = 0x90;
        } else if (c == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (int i = 1; i <= more; ++i) {
        if (p + i >= end) {
            return -1;
        }
        const unsigned char b = p[i];
        if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) {
            return 0;
        }
    }
    return more + 1;
}

namespace {

QChar windows1252(unsigned char c)
{
    return (c >= 0x80 && c <= 0x9F) ? QChar(kHigh1252[c - 0x80]) : QChar(c);
}

} // namespace

qsizetype tally(QByteArrayView bytes, Utf8Tally& counts, bool last)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    const auto* p = begin;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int n = sequenceAt(p, end);
        if (n > 0) {
            ++counts.sequences;
            p += n;
        } else if (n < 0 && !last) {
            break;
        } else {
            // Only one byte is skipped, so a valid sequence right behind it is still found. E2 82
            // at the very end makes two strays.
            ++counts.strays;
            ++p;
        }
    }
    return p - begin;
}

Reading judge(const Utf8Tally& counts)
{
    if (counts.strays == 0) {
        return Reading::Utf8;
    }
    // A tie goes to repair: 2 strays and 2 sequences give Utf8Repaired, while 1 stray and no
    // sequence gives Windows1252.
    return counts.strays > counts.sequences ? Reading::Windows1252 : Reading::Utf8Repaired;
}

QString fromUtf8Repaired(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    QString out;
    // UTF-16 never needs more units than UTF-8 has bytes, so this is enough room.
    out.reserve(bytes.size());
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out += QChar(c);
            ++p;
            continue;
        }
        const int n = sequenceAt(p, end);
        // A stray byte, or the start of a cut-off sequence, is read alone as Windows-1252 and the
        // rest stays UTF-8.
        if (n <= 0) {
            out += windows1252(c);
            ++p;
            continue;
        }
        // The lead byte gives its low bits and each further byte six more: E2 82 AC goes from 0x2
        // to 0x82 to 0x20AC.
        char32_t u = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i < n; ++i) {
            u = (u << 6) | (p[i] & 0x3F);
        }
        // Beyond U+FFFF a character takes two UTF-16 units.
        if (u >= 0x10000) {
            out += QChar(QChar::highSurrogate(u));
            out += QChar(QChar::lowSurrogate(u));
        } else {
            out += QChar(static_cast<char16_t>(u));
        }
        p += n;
    }
    return out;
}

QString decodeAs(QByteArrayView bytes, Reading reading)
{
    switch (reading) {
    case Reading::Utf8: {
        // A U+FEFF at the start is kept as the character it is: the caller has taken off a mark.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(bytes);
    }
    case Reading::Utf8Repaired:
        return fromUtf8Repaired(bytes);
    case Reading::Windows1252:
        break;
    }
    return fromWindows1252(bytes.toByteArray());
}

QString decodeFile(QByteArrayView bytes, Reading* reading)
{
    Utf8Tally counts;
    tally(bytes, counts);
    // The reading is fixed before decoding, so the one reported is the one used.
    const Reading judged = judge(counts);
    if (reading) {
        *reading = judged;
    }
    return decodeAs(bytes, judged);
}

} // namespace LegacyText
