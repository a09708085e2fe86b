#pragma once

#include <QString>

class QUrl;

// Customer-relations pop-ups: when to pop, the page's address, and the commands the server sends as
// instant messages.

// Whether the login's pop mode and the last "popmode:" value ask for a pop.
bool CrmPopWanted(const QString& crmMode, const QString& popMode);

// What the caller text holds for the placeholders: queue after "(" up to "-", party after "sip:" up
// to "@", ticket after "tk:" up to ")". A missing marker gives an empty field.
struct CrmCaller
{
    QString queue;
    QString party;
    QString ticket;
};
CrmCaller ParseCrmCaller(const QString& callerText);

// Fills $queue $party $user $password $ticket $unique in the template, in that order. Every value is
// percent-encoded, so caller text never adds a query field, a path or a fragment of its own.
QString CrmPopUrl(const QString& urlTemplate,
                  const QString& callerText,
                  const QString& loginUser,
                  const QString& loginPassword,
                  const QString& uniqueId);

// Whether a call's end pops the page: a page is configured, the mode does not pop at answer
// ("queueansw"), and the remote is not the queue management line.
bool CrmHangupPopWanted(const QString& crmUrl,
                        const QString& crmMode,
                        const QString& queueManagementCode,
                        const QString& remoteText);

// Only web pages are opened: http and https with a host.
bool IsWebUrl(const QUrl& url);

// A server command carried by an instant message.
struct PagerCommand
{
    enum Kind
    {
        None, // ordinary chat
        Unique, // "unique:" id of the current interaction
        PopMode, // "popmode:" kind of pop
    };
    Kind kind = None;
    QString value;
};
// A command counts only at the very start of the body, with a pop address configured, and from a
// sender that came through the account's own server or proxy; anything else is chat.
PagerCommand ReadPagerCommand(const QString& body, bool crmConfigured, bool fromOwnServer);
