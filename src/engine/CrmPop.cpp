/*
 * Decides whether a call opens a customer page, builds that page's address and reads the server's
 * instant-message commands. No state is kept here: a "popmode:" value from ReadPagerCommand has to
 * be held by the caller until it is passed to CrmPopWanted. CrmPopUrl takes the caller text apart
 * through ParseCrmCaller but does not judge the finished address; IsWebUrl is the separate test
 * for that.
 */
#include "engine/CrmPop.h"

#include <QUrl>

namespace {

// The text between the first start marker and the first end marker after it; empty when either is
// missing.
QString between(const QString& text, QLatin1String start, QChar end)
{
    const qsizetype from = text.indexOf(start);
    if (from < 0) {
        return QString();
    }
    const qsizetype begin = from + start.size();
    const qsizetype to = text.indexOf(end, begin);
    if (to < 0) {
        return QString();
    }
    return text.mid(begin, to - begin);
}

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

bool CrmPopWanted(const QString& crmMode, const QString& popMode)
{
    if (crmMode == QLatin1String("popall")) {
        return true;
    }
    // An empty text is contained in every string, so without the first test a missing pop mode
    // would always pop.
    if (!popMode.isEmpty() && crmMode.contains(popMode)) {
        return true;
    }
    return crmMode.contains(QLatin1String("queueansw")) && popMode.contains(QLatin1String("popqueue"));
}

CrmCaller ParseCrmCaller(const QString& callerText)
{
    CrmCaller caller;
    // "(sales-1 tk:55) sip:200@pbx" gives queue "sales", party "200" and ticket "55".
    caller.queue = between(callerText, QLatin1String("("), u'-');
    caller.party = between(callerText, QLatin1String("sip:"), u'@');
    caller.ticket = between(callerText, QLatin1String("tk:"), u')');
    return caller;
}

QString CrmPopUrl(const QString& urlTemplate,
                  const QString& callerText,
                  const QString& loginUser,
                  const QString& loginPassword,
                  const QString& uniqueId)
{
    const CrmCaller caller = ParseCrmCaller(callerText);
    QString url = urlTemplate;
    // Encoding turns "$" into "%24", so a value cannot bring in a placeholder that a later
    // replacement would fill.
    url.replace(QLatin1String("$queue"), encoded(caller.queue));
    url.replace(QLatin1String("$party"), encoded(caller.party));
    url.replace(QLatin1String("$user"), encoded(loginUser));
    url.replace(QLatin1String("$password"), encoded(loginPassword));
    url.replace(QLatin1String("$ticket"), encoded(caller.ticket));
    url.replace(QLatin1String("$unique"), encoded(uniqueId));
    return url;
}

bool CrmHangupPopWanted(const QString& crmUrl,
                        const QString& crmMode,
                        const QString& queueManagementCode,
                        const QString& remoteText)
{
    if (crmUrl.isEmpty() || crmMode.contains(QLatin1String("queueansw"))) {
        return false;
    }
    // The empty code is tested first because contains() would be true for it and suppress every
    // pop.
    return queueManagementCode.isEmpty() || !remoteText.contains(queueManagementCode);
}

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

PagerCommand ReadPagerCommand(const QString& body, bool crmConfigured, bool fromOwnServer)
{
    PagerCommand command;
    if (!crmConfigured || !fromOwnServer) {
        return command;
    }
    if (body.startsWith(QLatin1String("unique:"))) {
        command.kind = PagerCommand::Unique;
        // 7 is the length of "unique:"; a body with nothing after it still gives Unique, with an
        // empty value.
        command.value = body.mid(7);
    } else if (body.startsWith(QLatin1String("popmode:"))) {
        command.kind = PagerCommand::PopMode;
        command.value = body.mid(8);
    }
    return command;
}
