/*
 * Decides whether a message-waiting notification is worth reading and, if so, whether it reports
 * waiting messages. The two functions share no state; the body is scanned line by line.
 */
#include "engine/MessageSummary.h"

#include <QStringList>

bool IsMessageSummary(const QString& contentType, const QByteArray& body)
{
    if (!contentType.isEmpty() && contentType != QLatin1String("application/simple-message-summary")) {
        return false;
    }
    return !body.isEmpty();
}

bool MessagesWaiting(const QByteArray& body)
{
    const QString text = QString::fromUtf8(body);
    // Carriage returns are stripped below, so CRLF and bare LF bodies read alike.
    for (QString line : text.split(u'\n')) {
        line.remove(u'\r');
        const int colon = int(line.indexOf(u':'));
        const QString name = (colon < 0 ? line : line.left(colon)).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        if (name.compare(QLatin1String("Messages-Waiting"), Qt::CaseInsensitive) == 0) {
            const QString value = colon < 0 ? QString() : line.mid(colon + 1).trimmed();
            // The first matching line decides, even when a later one differs.
            return value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
        }
    }
    return false;
}
