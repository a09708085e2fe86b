#pragma once

#include <QByteArray>
#include <QString>

// Message-waiting notifications (application/simple-message-summary).

// True when the notification is to be read at all: its content type is absent or exactly
// application/simple-message-summary, and it has a body.
bool IsMessageSummary(const QString& contentType, const QByteArray& body);

// True when the body's first "Messages-Waiting" line (any case) says "yes" (any case).
bool MessagesWaiting(const QByteArray& body);
