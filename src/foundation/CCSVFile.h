#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// A text file of comma-separated rows. Fields holding ",", a double quote or a line break are
// written in double quotes with inner quotes doubled; a quoted field may run over several lines.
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

    // For reading the encoding comes from the file itself: its byte-order mark (UTF-8 or
    // UTF-16LE), else UTF-8 when the whole file is valid UTF-8, else Windows-1252.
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
    bool m_windows1252 = false; // reading a file without byte-order mark that is no valid UTF-8
    QByteArray m_buffer; // bytes read from the file and not yet taken as lines
    qsizetype m_bufferPos = 0;
    bool m_atEnd = false;
};
