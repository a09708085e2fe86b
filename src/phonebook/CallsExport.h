#pragma once

#include <QString>

class Calls;

// The history page's exports: every row of the list, in row order. The page clears its filter first.
// A path without extension gets the type's own (".csv", ".xml"). False when the file cannot be written.
bool ExportCallsCsv(const QString& path, const Calls& calls);
bool ExportCallsXml(const QString& path, const Calls& calls);

// The path with "." and extension appended when its file name has no extension.
QString WithDefaultExtension(const QString& path, const QString& extension);
