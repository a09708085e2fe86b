/*
 * Fills placeholders in configured texts with account, call and caller values, and builds the help
 * links. ExpandCallUrl serves texts tied to a call and accepts null for the data, the call and the
 * remote party; ExpandTemplateUrl needs only the settings. Both work on a copy of the text and
 * replace one placeholder after another, with accountId 0 meaning that no account values are used.
 */
#include "engine/UrlTemplates.h"

#include <QDateTime>

#include "engine/CallUserData.h"
#include "engine/stack/CallInfo.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/Md5Hex.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/StringFunctions.h"
#include "platform/net/HttpClient.h"

namespace {
constexpr const char* HelpBaseAddress = "https://velmarodin.org/help/";

QString md5Of(const QString& password)
{
    // The hash is taken over the UTF-8 bytes, so a password with non-ASCII letters hashes
    // differently from its Latin-1 form.
    return QString::fromLatin1(Md5Hex(password.toUtf8()));
}

QString now()
{
    return QString::number(QDateTime::currentSecsSinceEpoch());
}
} // namespace

QString ExpandCallUrl(const AppSettings& settings,
                      const QString& text,
                      const CallUserData* data,
                      const CallInfo* call,
                      const ParsedSipAddress* remote)
{
    const bool haveAccount = settings.accountId != 0;
    const Account& account = settings.account;
    QString result = text;
    // Unlike the other account values, {server} does not become empty: without an account or a
    // server name it is localhost.
    const QString server = haveAccount && !account.server.isEmpty() ? account.server : QStringLiteral("localhost");
    // Each replace scans the whole result so far, so the order counts: a placeholder inside a
    // value put in early is filled by a later step.
    result.replace(QLatin1String("{server}"), server);
    result.replace(QLatin1String("{extension}"), haveAccount ? account.username : QString());
    result.replace(QLatin1String("{password}"), haveAccount ? UrlEncode(account.password) : QString());
    result.replace(QLatin1String("{md5_password}"), haveAccount ? md5Of(account.password) : QString());
    const int duration = data != nullptr ? data->finalDuration : 0;
    result.replace(QLatin1String("{duration}"), QString::number(duration));
    result.replace(QLatin1String("{time}"), now());
    result.replace(QLatin1String("{callid}"), call != nullptr ? UrlEncode(call->callId) : QString());
    result.replace(QLatin1String("{direction}"),
                   call != nullptr ? (call->outgoing ? QStringLiteral("out") : QStringLiteral("in")) : QString());
    // Without a remote party these five placeholders stay in the text as written; they are not
    // emptied like {callid} and {direction}.
    if (remote != nullptr) {
        // The display name wins; a caller with none is shown by the user part, whereas {name} is
        // then empty.
        const QString callerId = remote->displayName.isEmpty() ? remote->user : remote->displayName;
        result.replace(QLatin1String("{callerid}"), UrlEncode(callerId));
        result.replace(QLatin1String("{user}"), UrlEncode(remote->user));
        result.replace(QLatin1String("{number}"), UrlEncode(remote->user));
        result.replace(QLatin1String("{domain}"), UrlEncode(remote->domain));
        result.replace(QLatin1String("{name}"), UrlEncode(remote->displayName));
    }
    return result;
}

QString ExpandTemplateUrl(const AppSettings& settings, const QString& text)
{
    const bool haveAccount = settings.accountId != 0;
    const Account& account = settings.account;
    QString result = text;
    result.replace(QLatin1String("{time}"), now());
    result.replace(QLatin1String("{version}"), QStringLiteral(VELMARODIN_VERSION));
    result.replace(QLatin1String("{label}"), haveAccount ? UrlEncode(account.label) : QString());
    // The server passes through StripPort here, while ExpandCallUrl inserts it as configured.
    result.replace(QLatin1String("{server}"), haveAccount ? StripPort(account.server) : QString());
    result.replace(QLatin1String("{domain}"), haveAccount ? UrlEncode(account.domain) : QString());
    result.replace(QLatin1String("{username}"), haveAccount ? UrlEncode(account.username) : QString());
    result.replace(QLatin1String("{password}"), haveAccount ? UrlEncode(account.password) : QString());
    result.replace(QLatin1String("{md5_password}"), haveAccount ? md5Of(account.password) : QString());
    return result;
}

QString helpBaseUrl()
{
    return QString::fromLatin1(HelpBaseAddress);
}

QString helpTopicUrl(const QString& topic)
{
    return QString::fromLatin1(HelpBaseAddress) + u'#' + topic;
}

void openHelpTopic(const QString& topic)
{
    OpenInBrowser(helpTopicUrl(topic));
}
