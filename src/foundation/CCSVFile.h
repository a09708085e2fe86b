#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "platform/text/LegacyText.h"

// A text file of comma-separated rows. Fields holding ",", a double quote or a line break are
// written in double quotes with inner quotes doubled; a quoted field may run over several lines.
// Lines end with LF, CR LF or a CR alone.
//
// A field that a spreadsheet would take for a formula (one starting with "=", "+", "-", "@", a tab
// or a CR) is written quoted with a quote mark "'" in front, so that it shows as text; a plain
// number (digits, blanks and "+-()/." only, such as "+49 30 1234-56" or "-12") is written as it
// is. So that reading takes off exactly the marks writing added, a field whose leading quote marks
// are followed by such a start gets one more, and reading takes one quote mark off every field
// that starts with quote marks followed by such a start: every row reads back as it was written.
class CCSVFile
{
public:
    enum class OpenMode
    {
        Read,
        Write // creates the file or empties it
    };
    enum class Encoding
    {
        Utf8,
        Utf8Bom,
        Utf16LeBom
    };

    CCSVFile();
    virtual ~CCSVFile();
    CCSVFile(const CCSVFile&) = delete;
    CCSVFile& operator=(const CCSVFile&) = delete;

    // For reading the encoding comes from the file itself: its byte-order mark (UTF-16LE), else
    // UTF-8, judged for the whole file as LegacyText::judge does: bytes that fit no UTF-8 sequence
    // are read as Windows-1252, and a file that is mostly such bytes is Windows-1252 throughout.
    bool Open(const QString& path, OpenMode mode, Encoding encoding = Encoding::Utf8, QString* error = nullptr);
    // False when buffered rows could not be written.
    bool Close(QString* error = nullptr);
    bool IsOpen() const;

    // False only when no row is left (or the file is not open for reading); row is then unchanged.
    bool ReadRow(QStringList& row);
    // False when the file is not open for writing or the write failed.
    bool WriteRow(const QStringList& row);

private:
    bool fillBuffer();
    bool readPhysicalLine(QString& line);

    QFile m_file;
    OpenMode m_mode = OpenMode::Read;
    Encoding m_encoding = Encoding::Utf8;
    LegacyText::Reading m_reading = LegacyText::Reading::Utf8; // how 8-bit lines are decoded
    QByteArray m_buffer; // bytes read from the file and not yet taken as lines
    qsizetype m_bufferPos = 0;
    bool m_atEnd = false;
};
