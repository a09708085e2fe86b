/*
 * Logs in at the provisioning server with one POST and fills the ProvisioningData fields from the
 * answer. Login places the typed values in the URL and the body, each with its own escaping, and
 * HttpPostJson returns the decoded answer. That text is kept in response, which GetField searches
 * for each value, so it must be set before any field is read. The answer may be text lines or
 * JSON; which one it is follows from whether the text form yields a server address.
 */
#include <QByteArray>
#include <cstdio>
#include <exception>
#include <json/json.h>
#include <memory>

#include "foundation/HttpPostJson.h"
#include "foundation/ProvisioningData.h"
#include "platform/net/HttpClient.h"
#include "platform/text/LegacyText.h"

namespace {

// The values stand between single quotes, so escapeQuoted has to cover that quote as well as the
// double one.
const QString kBodyTemplate = QStringLiteral("{ 'Cmd':'LOGIN', 'LOGIN':'${username}', 'PASSWORD':'${password}'}");
const QString kUserPlaceholder = QStringLiteral("${username}");
const QString kPasswordPlaceholder = QStringLiteral("${password}");

constexpr int kTextMode = 1;
constexpr int kJsonMode = 2;

// Percent-encodes everything but the unreserved characters of a URL, over the UTF-8 form.
QString percentEncode(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char ch : text.toUtf8()) {
        // char may be signed; without the cast a byte above 0x7F could give a negative index into
        // hex. "è" is C3 A8 in UTF-8 and becomes "%C3%A8".
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                          || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += QChar(c);
        } else {
            out += QChar(u'%');
            out += QChar(hex[c >> 4]);
            out += QChar(hex[c & 0x0F]);
        }
    }
    return out;
}

// Escapes a value for a single-quoted string of the body, so that no value can end its string.
QString escapeQuoted(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            out += u"\\\\";
        } else if (u == u'\'' || u == u'"' || u < 0x20 || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QChar(u'0'));
        } else {
            out += c;
        }
    }
    return out;
}

// Replaces both placeholders in one pass, so that a value is never searched for placeholders.
QString substitute(const QString& templ, const QString& user, const QString& password)
{
    QString out;
    qsizetype pos = 0;
    while (pos < templ.size()) {
        // Near the end mid() returns a shorter text, which simply does not match, so no bounds
        // check is needed. A user name typed as "${password}" reaches the body as it stands,
        // because pos moves on in the template only.
        if (templ.mid(pos, kUserPlaceholder.size()) == kUserPlaceholder) {
            out += user;
            pos += kUserPlaceholder.size();
        } else if (templ.mid(pos, kPasswordPlaceholder.size()) == kPasswordPlaceholder) {
            out += password;
            pos += kPasswordPlaceholder.size();
        } else {
            out += templ[pos];
            ++pos;
        }
    }
    return out;
}

} // namespace

QString HttpPostJson(const QString& url, const QString& body, long* httpStatus, int timeoutMs)
{
    HttpClient::Request request;
    request.url = url.toUtf8();
    request.post = true;
    request.body = body.toUtf8();
    request.headers = {QByteArrayLiteral("Content-Type: application/json")};
    // With redirects off, a 3xx status comes back to Login, which treats it as a failed login.
    request.followRedirects = false;
    // The exchange blocks the login dialog: bound it more tightly than a background request.
    request.timeoutMs = timeoutMs;
    const HttpClient::Answer answer = HttpClient::exchange(request);
    // A failed exchange is only printed; the status and body are still handed back, so the caller
    // has to judge by the status.
    if (answer.failure != HttpClient::Failure::None) {
        std::printf("Errore: %s\n", answer.error.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    // Callers that do not need the status may pass null.
    if (httpStatus) {
        *httpStatus = answer.status;
    }
    return LegacyText::decode(answer.body);
}

bool ProvisioningData::Login(const QString& user, const QString& typedPassword)
{
    // An exception from any step becomes a plain false, so callers have one kind of failure to
    // handle.
    try {
        // The URL and the body need different escaping, so each starts from the raw typed values;
        // reusing one escaped form for both would alter the credentials.
        const QString requestUrl = substitute(url, percentEncode(user), percentEncode(typedPassword));
        const QString body = substitute(kBodyTemplate, escapeQuoted(user), escapeQuoted(typedPassword));

        long status = 0;
        response = HttpPostJson(requestUrl, body, &status);
        // An error page is no answer, whatever it holds; nothing of an earlier attempt stays either.
        if (status < 200 || status > 299) {
            for (QString* field : {&server,
                                   &extension,
                                   &password,
                                   &displayName,
                                   &crmUrl,
                                   &crmMode,
                                   &queueManagementCode,
                                   &queueCode,
                                   &dialRule,
                                   &addressBookId,
                                   &addressBookUrl}) {
                field->clear();
            }
            return false;
        }

        // This read also detects the format. A JSON answer does not hold this key, so the server
        // stays empty and everything below is read in JSON mode.
        server = GetField(QStringLiteral("sip.acc0000000000001.SERVER_ADDRESS"), kTextMode);
        const int mode = server.isEmpty() ? kJsonMode : kTextMode;
        if (mode == kTextMode) {
            extension = GetField(QStringLiteral("sip.acc0000000000001.USER_ID"), mode);
            password = GetField(QStringLiteral("sip.acc0000000000001.PASSWORD"), mode);
            displayName = GetField(QStringLiteral("sip.acc0000000000001.ACCOUNT_DISPLAY_NAME"), mode);
        } else {
            extension = GetField(QStringLiteral("EXTENSION"), mode);
            password = GetField(QStringLiteral("PASSWORD"), mode);
            displayName = GetField(QStringLiteral("DESCRIZIONE"), mode);
            server = GetField(QStringLiteral("CTSERVER"), mode);
        }
        const qsizetype at = extension.indexOf(u'@');
        // "201@pbx" becomes "201". An "@" in first place is left alone, since cutting there would
        // empty the extension.
        if (at > 0) {
            extension.truncate(at);
        }
        crmUrl = GetField(QStringLiteral("CRM.SIMPLE.URL"), mode);
        crmMode = GetField(QStringLiteral("CRM.SIMPLE.MODE"), mode);
        queueManagementCode = GetField(QStringLiteral("QUEUE_MNG_CODE"), mode);
        queueCode = GetField(QStringLiteral("QUEUE_CODE"), mode);
        dialRule = GetField(QStringLiteral("DIAL_RULE"), mode);
        addressBookId = GetField(QStringLiteral("IDADDRESSBOOK"), mode);
        addressBookUrl = GetField(QStringLiteral("URLADDRESSBOOK"), mode);
        // Only the exact text "-1" gives a personal book; a missing field turns it off, although
        // the member starts as true.
        personalBook = GetField(QStringLiteral("FRUBRICAPERS"), mode) == QStringLiteral("-1");
        // Kept as typed, without either escaping, and also when the answer lacks one of the three
        // required values.
        loginUser = user;
        loginPassword = typedPassword;
        return !server.isEmpty() && !extension.isEmpty() && !password.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

QString ProvisioningData::GetField(const QString& key, int mode) const
{
    if (key.isEmpty()) {
        return {};
    }
    if (mode == kTextMode) {
        // The search is case-sensitive and takes the first occurrence in the answer.
        const qsizetype found = response.indexOf(key);
        if (found < 0) {
            return {};
        }
        const qsizetype start = found + key.size() + 1; // one separator character, whatever it is
        const qsizetype lineFeed = response.indexOf(u'\n', found + 1);
        // With "QUEUE_CODE=12" and a line feed at the very start, start is 11, the line feed is at
        // 13 and the value is "12". When the line ends right after the key, the line feed lies
        // before start, and the result is empty instead of text from the next line. A line without
        // a line feed gives an empty text too.
        if (lineFeed < 0 || lineFeed < start) {
            return {};
        }
        QString value = response.mid(start, lineFeed - start);
        // A CR LF line end leaves no CR in the value.
        if (value.endsWith(u'\r')) {
            value.chop(1);
        }
        return value;
    }
    if (mode == kJsonMode) {
        // The answer is parsed anew on each call, and text has to stay alive while the reader
        // works on its pointers.
        const QByteArray text = response.toUtf8();
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        try {
            if (!reader->parse(text.constData(), text.constData() + text.size(), &root, &errors)) {
                return {};
            }
        } catch (const std::exception&) {
            // The reader throws on nesting deeper than its limit: such an answer is unreadable.
            return {};
        }
        if (!root.isObject()) {
            return {};
        }
        const QByteArray name = key.toUtf8();
        // find() returns null for a missing name and adds nothing to the object. Only string
        // members count: a number, true or null gives an empty text.
        const Json::Value* member = root.find(name.constData(), name.constData() + name.size());
        if (!member || !member->isString()) {
            return {};
        }
        const std::string value = member->asString();
        // Passing the size keeps any NUL characters inside the value.
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    }
    return {};
}
