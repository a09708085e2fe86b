/*
 * Cuts single values out of SIP header text by plain string search, without parsing the whole
 * header.
 */
#include "engine/InDialogHeaders.h"

std::optional<QString> ReasonHeaderText(const QString& value)
{
    static const QString key = QStringLiteral("text=\"");
    const qsizetype at = value.indexOf(key);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype begin = at + key.size();
    // The search starts after the opening quote, so text="" yields an empty string, not none.
    const qsizetype end = value.indexOf(u'"', begin);
    if (end < 0) {
        return std::nullopt;
    }
    return value.mid(begin, end - begin);
}

QString IdentityFromHeader(const QString& value)
{
    if (!value.contains(u'@')) {
        return QString();
    }
    const qsizetype semicolon = value.indexOf(u';');
    return (semicolon < 0 ? value : value.left(semicolon)).trimmed();
}
