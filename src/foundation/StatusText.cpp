#include "foundation/StatusText.h"

#include <QRegularExpression>

#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "foundation/StringFunctions.h"
#include "foundation/UserMessage.h"

namespace {

// The longest stack text kept, in bytes of its 8-bit form.
constexpr qsizetype kStackTextBytes = 79;
constexpr qsizetype kMaxAddressBytes = 900;

} // namespace

QString stackErrorText(int code)
{
    switch (code) {
    case 70001:
        return QStringLiteral("Unknown error (PJ_EUNKNOWN)");
    case 70004:
        return QStringLiteral("Invalid argument (PJ_EINVAL)");
    case 70006:
        return QStringLiteral("Not found (PJ_ENOTFOUND)");
    case 70010:
        return QStringLiteral("Too many objects of the specified type (PJ_ETOOMANY)");
    case 120098:
        return QStringLiteral("Address already in use");
    case 171004:
        return QStringLiteral("SIP stack is not initialized (PJSIP_ENOTINITIALIZED)");
    case 171043:
        return QStringLiteral("URI is too long (PJSIP_EURITOOLONG)");
    default:
        break;
    }
    if (code >= 100 && code < 700) {
        return QStringLiteral("SIP status %1").arg(code);
    }
    return QStringLiteral("Unknown error %1").arg(code);
}

QString userStackText(QString text)
{
    // Cut to whole characters that fit the stack's text buffer.
    while (NarrowFromWide(text).size() > kStackTextBytes) {
        text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    }
    // "Invalid URI (PJSIP_EINVALIDURI)" loses the blank and the parenthesised name.
    const qsizetype paren = text.lastIndexOf(u'(');
    if (paren >= 0) {
        text.truncate(paren > 0 ? paren - 1 : 0);
    }
    return text;
}

namespace {

// The syntax the stack accepts as a SIP URL, for when no stack check is given: an
// optional display name, then sip: or sips:, an optional user part and a host.
int basicSipUrlCheck(const QString& address)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:(?:\"[^\"]*\"|[^<\"]*)\\s*<)?sips?:(?:[^@\\s<>]+@)?"
                       "(?:\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)"
                       "(?::[0-9]{1,5})?(?:[;?][^\\s<>]*)?>?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(address);
    if (!match.hasMatch()) {
        return static_cast<int>(Status::InvalidUri);
    }
    // A closing ">" needs its opening one, and the other way round.
    const bool open = address.contains(u'<');
    const bool close = address.trimmed().endsWith(u'>');
    return open == close ? 0 : static_cast<int>(Status::InvalidUri);
}

} // namespace

QString StatusText(int code)
{
    QString text;
    if (!sipReady) {
        text = QStringLiteral("Softphone is not initialized. Check your settings.");
    } else {
        switch (static_cast<Status>(code)) {
        case Status::NetworkUnreachable:
            text = QStringLiteral("Unable to connect to remote server.");
            break;
        case Status::InvalidUri:
        case Status::InvalidRequestUri:
            text = QStringLiteral("Invalid Number");
            break;
        case Status::AuthAccountNotFound:
        case Status::AuthAccountDisabled:
            text = QStringLiteral("Account or credentials not found.");
            break;
        default:
            text = userStackText(stackErrorText(code));
            break;
        }
    }
    return LookupTranslation(text);
}

QString StatusText(Status code)
{
    return StatusText(static_cast<int>(code));
}

bool ShowStatusError(int code)
{
    if (code == 0) {
        return false;
    }
    UserMessage::Box box;
    box.text = StatusText(code);
    box.icon = UserMessage::Icon::Warning;
    UserMessage::show(box);
    return true;
}

int CheckSipAddress(const QString& address, const std::function<int(const QByteArray& url)>& stackCheck)
{
    if (!sipReady) {
        return static_cast<int>(Status::NotInitialized);
    }
    const QByteArray narrow = NarrowFromWide(address);
    if (narrow.size() > kMaxAddressBytes) {
        return static_cast<int>(Status::UriTooLong);
    }
    return stackCheck ? stackCheck(narrow) : basicSipUrlCheck(address);
}
