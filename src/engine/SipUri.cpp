/*
 * Turns dialled text into SIP addresses, chooses the account that carries them and works out who
 * is at the other end of a call. NumberToSipUri cuts off the post-dial part, cleans the number and
 * applies the dial plan, then MakeSipUri adds scheme, domain and brackets. PickAccountForUri
 * chooses between the active and the local account and can return the address with its transport
 * parameter. It depends on sipReady and fails before the stack is up.
 */
#include "engine/SipUri.h"

#include "engine/AccountSetup.h"
#include "engine/CallUserData.h"
#include "engine/DialPlan.h"
#include "engine/StackIds.h"
#include "engine/stack/CallInfo.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/StackState.h"
#include "foundation/StringFunctions.h"

// Splits at the first comma, which stays with the tail: "123,,45" leaves "123" and gives ",,45". A
// comma at the very start, or a single one at the end, splits nothing and leaves postDial
// untouched.
bool splitPostDial(QString& dialString, QString* postDial)
{
    const int p = int(dialString.indexOf(u','));
    if (p > 0 && p < dialString.size() - 1) {
        if (postDial != nullptr) {
            *postDial = dialString.mid(p);
        }
        dialString.truncate(p);
        return true;
    }
    return false;
}

QString cleanPhoneNumber(const QString& number, const QString& dialingPrefix)
{
    QString cleaned;
    for (const QChar c : number) {
        if (c != u'.' && c != u'-' && c != u'(' && c != u')' && c != u'/' && c != u' ') {
            cleaned += c;
        }
    }
    // Numbers of up to three characters, such as extensions, get no prefix. With prefix "00", "+49
    // 30-1234" is cleaned to "+49301234", loses its plus and becomes "0049301234". Without a
    // prefix the plus stays.
    if (!dialingPrefix.isEmpty() && cleaned.size() > 3) {
        if (cleaned.startsWith(u'+')) {
            cleaned.remove(0, 1);
        }
        cleaned.prepend(dialingPrefix);
    }
    return cleaned;
}

QString
NumberToSipUri(const AddressContext& context, const QString& dialString, QString* postDial, bool raw, bool* refused)
{
    if (refused != nullptr) {
        *refused = false;
    }
    QString number = dialString;
    splitPostDial(number, postDial);
    int accountId = -1;
    // If no account can be picked, local is false and the number follows the rules of the active
    // account.
    const bool local = PickAccountForUri(context, number, accountId) && accountId == context.ids.sipLocalAccountId;
    const bool fullAddress = number.contains(u'<') && number.contains(u'>');
    // Raw text, complete addresses in angle brackets and local calls bypass both cleaning and the
    // dial plan.
    if (!raw && !fullAddress && !local) {
        const Account& account = context.settings.account;
        if (IsPhoneNumber(number)) {
            number = cleanPhoneNumber(number, account.dialingPrefix);
        }
        // A refused number gives no address at all: "<sip:@domain>" must never be dialled.
        if (!account.dialPlan.isEmpty() && !ApplyDialPlan(account.dialPlan, number)) {
            if (refused != nullptr) {
                *refused = true;
            }
            return QString();
        }
    }
    // No transport parameter here; PickAccountForUri adds it when it builds the stack's form of
    // the address.
    return MakeSipUri(context, number, local, true);
}

QString MakeSipUri(const AddressContext& context, const QString& text, bool local, bool withoutTransport)
{
    const AppSettings& settings = context.settings;
    QString uri = text;
    if (!uri.contains(QLatin1String("sip:"), Qt::CaseInsensitive)) {
        uri.prepend(QLatin1String("sip:"));
    }
    // An address with its own domain keeps it. A bare "101" gets the domain of the chosen account,
    // or none if accountId is 0 or the local domain is empty.
    if (!uri.contains(u'@')) {
        if (local) {
            if (!settings.localAccount.domain.isEmpty()) {
                uri += u'@' + settings.localAccount.domain;
            }
        } else if (settings.accountId != 0) {
            uri += u'@' + GetAccountDomain(settings);
        }
    }
    const Account* account = local ? &settings.localAccount : (settings.accountId != 0 ? &settings.account : nullptr);
    // The closing bracket is taken off and put back so that the parameter lands inside:
    // "<sip:101@pbx>" becomes "<sip:101@pbx;transport=tcp>". Outside the brackets it would not
    // belong to the URI.
    if (uri.endsWith(u'>')) {
        uri.chop(1);
        if (!withoutTransport) {
            AddTransportParam(uri, account, context.ids);
        }
        uri += u'>';
    } else {
        if (!withoutTransport) {
            AddTransportParam(uri, account, context.ids);
        }
        uri = u'<' + uri + u'>';
    }
    return uri;
}

void AddTransportParam(QString& uri, const Account* account, const StackIds& ids)
{
    if (account == nullptr) {
        return;
    }
    QString param;
    // The parameter is added only if the stack has that transport open; otherwise the address
    // stays as it is.
    if (account->transport == QLatin1String("tcp") && ids.transportTcp != -1) {
        param = QStringLiteral(";transport=tcp");
    } else if (account->transport == QLatin1String("tls") && ids.transportTls != -1) {
        param = QStringLiteral(";transport=tls");
    }
    if (param.isEmpty()) {
        return;
    }
    // URI parameters must come before the headers that start at "?": "sip:101@pbx?a=b" becomes
    // "sip:101@pbx;transport=tcp?a=b".
    const int question = int(uri.indexOf(u'?'));
    if (question >= 0) {
        uri.insert(question, param);
    } else {
        uri += param;
    }
}

bool PickAccountForUri(const AddressContext& context, const QString& uri, int& accountId, QString* stackUri)
{
    const StackIds& ids = context.ids;
    if (!sipReady) {
        return false;
    }
    ParsedSipAddress parsed;
    SplitSipAddress(uri, parsed);
    const bool haveActive = ids.sipAccountId != -1;
    const bool haveLocal = ids.sipLocalAccountId != -1;
    // With both accounts present the active one is the default. The local one takes over only if
    // the domain differs from the account's and its host, without port, is localhost or an IP
    // address. A bare number has no domain and stays with the active account.
    if (haveActive && haveLocal) {
        accountId = ids.sipAccountId;
        if (context.settings.account.domain != parsed.domain) {
            const QString host = StripPort(parsed.domain);
            if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || IsIpAddress(host)) {
                accountId = ids.sipLocalAccountId;
            }
        }
    } else if (haveActive) {
        accountId = ids.sipAccountId;
    } else if (haveLocal) {
        accountId = ids.sipLocalAccountId;
    } else {
        // On failure neither accountId nor stackUri is written.
        return false;
    }
    if (stackUri != nullptr) {
        *stackUri = MakeSipUri(context, uri, accountId == ids.sipLocalAccountId, false);
    }
    return true;
}

void ResolveRemoteParty(const QString& remoteUri, const CallUserData* data, ParsedSipAddress& out)
{
    SplitSipAddress(remoteUri, out);
    if (data == nullptr) {
        return;
    }
    const QString identity = data->assertedIdentity;
    if (identity.isEmpty()) {
        return;
    }
    ParsedSipAddress asserted;
    SplitSipAddress(identity, asserted);
    // Each part replaces its counterpart only if present, so an identity without a display name
    // keeps the one from the remote URI.
    if (!asserted.user.isEmpty()) {
        out.user = asserted.user;
    }
    if (!asserted.domain.isEmpty()) {
        out.domain = asserted.domain;
    }
    if (!asserted.displayName.isEmpty()) {
        out.displayName = asserted.displayName;
    }
}

void ResolveRemotePartyPj(const CallInfo& call, const CallUserData* data, ParsedSipAddress& out)
{
    ResolveRemoteParty(call.remoteInfo, data, out);
}

QString ReadAssertedIdentity(const QString& pAssertedIdentity, const QString& remotePartyId)
{
    QString value = pAssertedIdentity.isEmpty() ? remotePartyId : pAssertedIdentity;
    // A quoted display name may hold ";" and "@" itself: only those outside quotes count.
    bool quoted = false;
    bool at = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash inside quotes escapes the next character, so an escaped quote must not end
        // the quoted name.
        if (quoted && c == u'\\') {
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c == u';') {
            // Cuts off trailing parameters: "<sip:101@pbx>;party=calling" leaves "<sip:101@pbx>".
            value.truncate(i);
            break;
        } else if (!quoted && c == u'@') {
            at = true;
        }
    }
    // Without an "@" outside quotes there is no usable address, and the null string tells callers
    // that no identity was given.
    return at ? value.trimmed() : QString();
}

QString dialPlanRefusedText()
{
    return LookupTranslation(QStringLiteral("The dial plan does not allow this number"));
}
