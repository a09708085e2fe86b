#include "foundation/CCSVFile.h"

#include <QStringDecoder>

#include "platform/text/LegacyText.h"

namespace {

constexpr qint64 kChunkSize = 64 * 1024;
const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Follows the quoting of a row as its lines come in, to tell whether a quoted field is still
// open at the end of what has been read so far.
class QuoteScanner
{
public:
    void feed(QStringView text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (m_pendingQuote) {
                m_pendingQuote = false;
                if (c == u'"') {
                    continue; // a doubled quote inside the field
                }
                m_inQuotes = false;
                m_fieldStart = true; // this character is the separator after the closing quote
                continue;
            }
            if (m_inQuotes) {
                if (c == u'"') {
                    m_pendingQuote = true;
                }
                continue;
            }
            if (m_leading) {
                if (isBlank(c)) {
                    continue;
                }
                m_leading = false;
            }
            if (m_fieldStart) {
                m_fieldStart = false;
                if (c == u'"') {
                    m_inQuotes = true;
                    continue;
                }
            }
            if (c == u',') {
                m_fieldStart = true;
            }
        }
    }
    // A quote right at the end may still be doubled by the next character, but the line break
    // before it always follows it, so it closes the field when nothing more has come.
    bool insideQuotes() const
    {
        return m_inQuotes && !m_pendingQuote;
    }

private:
    bool m_leading = true;
    bool m_fieldStart = true;
    bool m_inQuotes = false;
    bool m_pendingQuote = false; // a quote inside a quoted field: doubled, or the closing one
};

void splitRecord(QStringView text, QStringList& fields)
{
    const qsizetype length = text.size();
    qsizetype pos = 0;
    while (pos < length) {
        QString field;
        if (text[pos] == u'"') {
            ++pos;
            bool closed = false;
            while (pos < length) {
                if (text[pos] == u'"') {
                    if (pos + 1 < length && text[pos + 1] == u'"') {
                        field += u'"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                field += text[pos];
                ++pos;
            }
            if (closed && pos < length) {
                ++pos; // the separator, whatever it is
            }
        } else {
            qsizetype comma = text.indexOf(u',', pos);
            if (comma < 0) {
                comma = length;
            }
            field = text.mid(pos, comma - pos).toString();
            pos = comma + 1;
        }
        fields.append(field);
    }
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool startsFormula(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    const char16_t c = text.front().unicode();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// A number as people write it ("+49 30 1234-56", "(030) 123/45", "-12.5"): a spreadsheet may
// compute it, but it can call nothing, and it is written as it is.
bool plainNumber(QStringView text)
{
    bool digit = false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= u'0' && c <= u'9') {
            digit = true;
        } else if (c != u' ' && c != u'+' && c != u'-' && c != u'(' && c != u')' && c != u'/' && c != u'.') {
            return false;
        }
    }
    return digit;
}

QStringView withoutMarks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u'\'') {
        ++i;
    }
    return text.sliced(i);
}

// Written with one quote mark in front, which reading takes off again: a field a spreadsheet would
// run, and one that already starts with quote marks before such a start (so that reading never
// takes off a mark the field had of its own).
bool needsMark(QStringView field)
{
    return startsFormula(withoutMarks(field)) && !plainNumber(field);
}

bool hasMark(QStringView field)
{
    return field.startsWith(u'\'') && startsFormula(withoutMarks(field));
}

bool needsQuotes(const QString& field)
{
    for (const QChar c : field) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            return true;
        }
    }
    return false;
}

QByteArray encodeUtf16Le(QStringView text)
{
    QByteArray bytes;
    bytes.resize(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        bytes[2 * i] = static_cast<char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

} // namespace

CCSVFile::CCSVFile() = default;

CCSVFile::~CCSVFile()
{
    Close();
}

bool CCSVFile::Open(const QString& path, OpenMode mode, Encoding encoding, QString* error)
{
    Close();
    m_mode = mode;
    m_encoding = encoding;
    m_reading = LegacyText::Reading::Utf8;
    m_buffer.clear();
    m_bufferPos = 0;
    m_atEnd = false;
    m_file.setFileName(path);

    if (mode == OpenMode::Write) {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error) {
                *error = m_file.errorString();
            }
            return false;
        }
        const QByteArray bom = encoding == Encoding::Utf8Bom      ? kUtf8Bom
                               : encoding == Encoding::Utf16LeBom ? kUtf16LeBom
                                                                  : QByteArray();
        if (!bom.isEmpty() && m_file.write(bom) != bom.size()) {
            if (error) {
                *error = m_file.errorString();
            }
            m_file.close();
            return false;
        }
        return true;
    }

    if (!m_file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = m_file.errorString();
        }
        return false;
    }
    const QByteArray head = m_file.peek(3);
    if (head.startsWith(kUtf16LeBom)) {
        m_encoding = Encoding::Utf16LeBom;
        m_file.skip(kUtf16LeBom.size());
        return true;
    }
    const bool mark = head.startsWith(kUtf8Bom);
    m_encoding = mark ? Encoding::Utf8Bom : Encoding::Utf8;
    // One decision for the whole file: UTF-8 with a stray byte here and there stays UTF-8.
    LegacyText::Utf8Tally counts;
    QByteArray pending;
    for (;;) {
        const QByteArray chunk = m_file.read(kChunkSize);
        if (chunk.isEmpty()) {
            break;
        }
        pending += chunk;
        pending.remove(0, LegacyText::tally(pending, counts, false));
    }
    LegacyText::tally(pending, counts);
    m_reading = LegacyText::judge(counts);
    if (!m_file.seek(mark ? kUtf8Bom.size() : 0)) {
        if (error) {
            *error = m_file.errorString();
        }
        m_file.close();
        return false;
    }
    return true;
}

bool CCSVFile::Close(QString* error)
{
    if (!m_file.isOpen()) {
        return true;
    }
    bool ok = true;
    if (m_mode == OpenMode::Write) {
        ok = m_file.flush() && m_file.error() == QFileDevice::NoError;
        if (!ok && error) {
            *error = m_file.errorString();
        }
    }
    m_file.close();
    m_buffer.clear();
    m_bufferPos = 0;
    return ok;
}

bool CCSVFile::IsOpen() const
{
    return m_file.isOpen();
}

bool CCSVFile::fillBuffer()
{
    if (m_atEnd) {
        return false;
    }
    if (m_bufferPos > 0) {
        m_buffer.remove(0, m_bufferPos);
        m_bufferPos = 0;
    }
    const QByteArray chunk = m_file.read(kChunkSize);
    if (chunk.isEmpty()) {
        m_atEnd = true;
        return false;
    }
    m_buffer += chunk;
    return true;
}

bool CCSVFile::readPhysicalLine(QString& line)
{
    const bool wide = m_encoding == Encoding::Utf16LeBom;
    const qsizetype unit = wide ? 2 : 1;
    qsizetype scan = m_bufferPos;
    qsizetype end = -1; // one past the line's end: a line feed, CR LF, or a CR alone
    for (;;) {
        const char* data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        for (; scan + unit <= size; scan += unit) {
            const char c = data[scan];
            if ((c != '\n' && c != '\r') || (wide && data[scan + 1] != '\0')) {
                continue;
            }
            if (c == '\n') {
                end = scan + unit;
            } else if (scan + 2 * unit <= size) {
                const bool lineFeed = data[scan + unit] == '\n' && (!wide || data[scan + unit + 1] == '\0');
                end = scan + (lineFeed ? 2 : 1) * unit;
            }
            // A CR last in the buffer waits for the next read: a line feed may follow it.
            break;
        }
        if (end >= 0) {
            break;
        }
        const qsizetype consumed = m_bufferPos;
        if (!fillBuffer()) {
            end = m_buffer.size();
            break;
        }
        scan -= consumed;
    }

    if (end <= m_bufferPos) {
        return false;
    }
    const QByteArrayView bytes(m_buffer.constData() + m_bufferPos, end - m_bufferPos);
    m_bufferPos = end;
    if (wide) {
        // Each line is decoded on its own: keep a U+FEFF at its start as the character it is.
        QStringDecoder decoder(QStringDecoder::Utf16LE,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        line = decoder.decode(bytes);
    } else {
        line = LegacyText::decodeAs(bytes, m_reading);
    }
    return true;
}

bool CCSVFile::ReadRow(QStringList& row)
{
    if (!m_file.isOpen() || m_mode != OpenMode::Read) {
        return false;
    }
    QString record;
    if (!readPhysicalLine(record)) {
        return false;
    }
    // A line break inside a quoted field belongs to the field: the row goes on with the next line.
    QuoteScanner scanner;
    scanner.feed(record);
    QString more;
    while (scanner.insideQuotes() && readPhysicalLine(more)) {
        scanner.feed(more);
        record += more;
    }

    QStringList fields;
    splitRecord(trimBlanks(record), fields);
    for (QString& field : fields) {
        if (hasMark(field)) {
            field.remove(0, 1);
        }
    }
    row = fields;
    return true;
}

bool CCSVFile::WriteRow(const QStringList& row)
{
    if (!m_file.isOpen() || m_mode != OpenMode::Write) {
        return false;
    }
    QString line;
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i > 0) {
            line += u',';
        }
        const QString& field = row[i];
        const bool mark = needsMark(field);
        if (mark || needsQuotes(field)) {
            QString quoted = mark ? u'\'' + field : field;
            quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            line += u'"' % quoted % u'"';
        } else {
            line += field;
        }
    }
    line += u'\n';
    const QByteArray bytes = m_encoding == Encoding::Utf16LeBom ? encodeUtf16Le(line) : line.toUtf8();
    return m_file.write(bytes) == bytes.size();
}
