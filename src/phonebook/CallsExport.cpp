/*
 * Writes the rows of a call history to a CSV or an XML file. Both exports walk the rows through
 * the const interface of Calls, so the filter and sorting in force at that moment decide which
 * rows go out and in what order. The CSV is written row by row into the open file, while the XML
 * is built completely in memory before its file is opened. Either way the result is true only if
 * writing and closing both succeeded.
 */
#include "phonebook/CallsExport.h"

#include <QFile>
#include <QFileInfo>
#include <pugixml.hpp>
#include <sstream>

#include "foundation/CCSVFile.h"
#include "phonebook/Calls.h"

namespace {

// Control characters are not allowed in XML 1.0, not even as references: they are dropped.
std::string utf8(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The test looks at single UTF-16 units. Surrogates pass it, so characters beyond U+FFFF
        // survive as their pairs.
        if ((u >= 0x20 || u == '\t' || u == '\n' || u == '\r') && u != 0xFFFE && u != 0xFFFF) {
            clean.append(c);
        }
    }
    return clean.toStdString();
}

} // namespace

QString WithDefaultExtension(const QString& path, const QString& extension)
{
    // Only the last path component is searched: "calls" becomes "calls.csv", while any dot in the
    // file name, as in "calls.old", leaves the path as it is.
    if (QFileInfo(path).fileName().contains(u'.')) {
        return path;
    }
    return path + u'.' + extension;
}

bool ExportCallsCsv(const QString& path, const Calls& calls)
{
    CCSVFile file;
    if (!file.Open(WithDefaultExtension(path, QStringLiteral("csv")),
                   CCSVFile::OpenMode::Write,
                   CCSVFile::Encoding::Utf8Bom)) {
        return false;
    }
    bool ok = file.WriteRow({QStringLiteral("Type"),
                             QStringLiteral("Name"),
                             QStringLiteral("Number"),
                             QStringLiteral("Time"),
                             QStringLiteral("Duration"),
                             QStringLiteral("Info")});
    for (int row = 0; ok && row < calls.rowCount(); ++row) {
        const CallRecord& r = calls.rowRecord(row);
        ok = file.WriteRow(
            {CallTypeWord(r.type), r.name, r.number, QString::number(r.time), QString::number(r.duration), r.info});
    }
    // Close stands first so that it runs even after a failed row.
    return file.Close() && ok;
}

bool ExportCallsXml(const QString& path, const Calls& calls)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("calls");
    for (int row = 0; row < calls.rowCount(); ++row) {
        const CallRecord& r = calls.rowRecord(row);
        pugi::xml_node call = root.append_child("call");
        call.append_attribute("type").set_value(utf8(CallTypeWord(r.type)).c_str());
        call.append_attribute("name").set_value(utf8(r.name).c_str());
        call.append_attribute("number").set_value(utf8(r.number).c_str());
        call.append_attribute("time").set_value(r.time);
        call.append_attribute("duration").set_value(r.duration);
        call.append_attribute("info").set_value(utf8(r.info).c_str());
    }
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\r\n";
    // The declaration is already in the stream, so pugixml must not add a second one.
    doc.save(text, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);

    QFile file(WithDefaultExtension(path, QStringLiteral("xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const std::string bytes = text.str();
    const bool ok = file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    file.close();
    // QFile buffers its writes, so a full disk may show only when close flushes; the error is
    // therefore read after it.
    return ok && file.error() == QFileDevice::NoError;
}
