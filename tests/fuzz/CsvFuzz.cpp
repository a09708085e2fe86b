// Reads arbitrary bytes as a CSV file; every row that the format can carry must read back
// unchanged after writing it.
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/CCSVFile.h"

namespace {

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

// Rows lose the blanks at their two ends, an empty last field and characters UTF-8 cannot carry.
bool representable(const QStringList& row)
{
    if (row.isEmpty() || row.last().isEmpty()) {
        return false;
    }
    if (!row.first().isEmpty() && isBlank(row.first().front())) {
        return false;
    }
    if (isBlank(row.last().back())) {
        return false;
    }
    for (const QString& field : row) {
        if (QString::fromUtf8(field.toUtf8()) != field) {
            return false;
        }
    }
    return true;
}

QList<QStringList> readAll(const QString& path)
{
    QList<QStringList> rows;
    CCSVFile csv;
    if (!csv.Open(path, CCSVFile::OpenMode::Read)) {
        std::abort();
    }
    QStringList row;
    while (csv.ReadRow(row)) {
        rows.append(row);
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.csv"));
    const QString output = dir.filePath(QStringLiteral("output.csv"));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    QList<QStringList> rows;
    for (const QStringList& row : readAll(input)) {
        if (representable(row)) {
            rows.append(row);
        }
    }

    {
        CCSVFile csv;
        if (!csv.Open(output, CCSVFile::OpenMode::Write, CCSVFile::Encoding::Utf8Bom)) {
            std::abort();
        }
        for (const QStringList& row : rows) {
            csv.WriteRow(row);
        }
    }
    if (readAll(output) != rows) {
        std::abort();
    }
    return 0;
}
