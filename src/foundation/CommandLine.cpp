#include "foundation/CommandLine.h"

QString appCommandLine;

QString RedactedCommandLine(const QString& text)
{
    static const QString kPassword = QStringLiteral("/password:");
    const qsizetype at = text.indexOf(kPassword, 0, Qt::CaseInsensitive);
    if (at < 0) {
        return text;
    }
    return text.left(at + kPassword.size()) + u"***";
}
