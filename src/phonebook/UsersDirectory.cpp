/*
 * Runs the request cycle of a contact directory: it builds the address, reads the answer, merges
 * it into Contacts and says when to ask again. UsersDirectoryGet returns the address and counts
 * the requests; the result of the request goes to OnUsersDirectoryLoaded, tagged with the
 * generation it was made under. The parser picks CSV by the content type and otherwise tries JSON,
 * then XML, with all three filling the same UsersDirectoryAnswer. The sequence, refresh, silent
 * and failure values carry over from one round to the next until a full load resets them.
 */
#include "phonebook/UsersDirectory.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <exception>
#include <json/json.h>
#include <limits>
#include <memory>
#include <pugixml.hpp>
#include <string_view>

#include "foundation/Account.h"
#include "phonebook/ContactCsv.h"
#include "phonebook/ContactXml.h"
#include "phonebook/Contacts.h"
#include "phonebook/DecimalPrefix.h"
#include "platform/net/HttpClient.h"
#include "platform/text/LegacyText.h"

namespace {

Q_LOGGING_CATEGORY(lcDirectory, "velmarodin.phonebook.directory")

constexpr qint64 kLongestTimer = 2147483647;

// HTTP header names ignore case (and arrive in lower case over HTTP/2).
bool isCsvAnswer(const QString& headers)
{
    // Splitting at the line feed leaves the carriage return on each line, which the trimming below
    // copes with. The value is compared by its start, so "text/csv; charset=utf-8" matches too.
    const auto lines = QStringView(headers).split(u'\n');
    for (QStringView line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) {
            continue;
        }
        if (line.left(colon).trimmed().compare(u"content-type", Qt::CaseInsensitive) == 0
            && line.mid(colon + 1).trimmed().startsWith(u"text/csv", Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString jsonText(const Json::Value& value)
{
    // The begin and end pointers keep a text with a NUL inside it whole. Both stay null when the
    // value is not a string, and the result is then empty.
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    if (!begin) {
        return {};
    }
    const auto size = static_cast<qsizetype>(end - begin);
    // Bytes that are not valid UTF-8 are taken as Windows-1252 rather than turned into replacement
    // characters.
    if (ContactXml::IsUtf8(begin, size)) {
        return QString::fromUtf8(begin, size);
    }
    return LegacyText::fromWindows1252(QByteArray(begin, size));
}

const Json::Value* member(const Json::Value& object, const char* name)
{
    // Gives null for an absent member and adds nothing to the object. JsonCpp accepts only an
    // object or null here, so callers check isObject first.
    return object.find(name, name + std::strlen(name));
}

const Json::Value* stringMember(const Json::Value& object, const char* name)
{
    const Json::Value* value = member(object, name);
    return value && value->isString() ? value : nullptr;
}

// Takes whole JSON numbers only: 60 is read, while 60.5, "60" and true count as absent. Values
// outside int are clamped, not wrapped.
std::optional<int> jsonInteger(const Json::Value* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->type() == Json::intValue) {
        const Json::Int64 v = value->asInt64();
        return static_cast<int>(
            std::clamp<Json::Int64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    if (value->type() == Json::uintValue) {
        const Json::UInt64 v = value->asUInt64();
        return static_cast<int>(std::min<Json::UInt64>(v, std::numeric_limits<int>::max()));
    }
    return std::nullopt;
}

void readJsonItem(const Json::Value& item, std::vector<ContactWithFields>& records)
{
    ContactWithFields record;
    Contact& c = record.contact;
    c.directory = true;
    // One pass over the members; "number" comes from "number", else "phone", else "telephone".
    const Json::Value* name = nullptr;
    const Json::Value* numbers[3] = {nullptr, nullptr, nullptr};
    const Json::Value* texts[12] = {};
    const Json::Value* presence = nullptr;
    const Json::Value* starred = nullptr;
    // The text fields' names in record order, as the parser's bytes.
    static const char* const kTexts[] = {"firstname",
                                         "lastname",
                                         "phone",
                                         "mobile",
                                         "email",
                                         "address",
                                         "city",
                                         "state",
                                         "zip",
                                         "comment",
                                         "id",
                                         "info"};
    for (auto it = item.begin(); it != item.end(); ++it) {
        const char* keyEnd = nullptr;
        const char* keyBegin = it.memberName(&keyEnd);
        const std::string_view key(keyBegin, static_cast<size_t>(keyEnd - keyBegin));
        const Json::Value& value = *it;
        if (key == "name") {
            // A member of the wrong type is treated as if it were absent, so it cannot blank a
            // field.
            name = value.isString() ? &value : nullptr;
        } else if (key == "number") {
            numbers[0] = value.isString() ? &value : nullptr;
        } else if (key == "telephone") {
            numbers[2] = value.isString() ? &value : nullptr;
        } else if (key == "presence") {
            presence = &value;
        } else if (key == "starred") {
            starred = &value;
        } else {
            for (int i = 0; i < 12; ++i) {
                if (key == kTexts[i]) {
                    texts[i] = value.isString() ? &value : nullptr;
                    // Index 2 is "phone", which serves twice: {"phone":"12"} fills both the phone
                    // and, when there is no "number", the number.
                    if (i == 2) {
                        numbers[1] = texts[i];
                    }
                    break;
                }
            }
        }
    }
    if (name) {
        c.name = jsonText(*name);
        // The field list names what the answer supplied, which tells a text sent empty from one
        // left out.
        record.fields.append(ContactField::Name);
    }
    for (const Json::Value* number : numbers) {
        if (number) {
            c.number = jsonText(*number);
            record.fields.append(ContactField::Number);
            break;
        }
    }
    // Position i has to mean the same field in kTexts and in InRecordOrder from TextsBegin on. A
    // text added to one needs the same place in the other, and the counts of 12 raised with it.
    for (int i = 0; i < 12; ++i) {
        if (texts[i]) {
            const QString& field = *ContactField::InRecordOrder[ContactField::TextsBegin + i];
            *ContactTextField(c, field) = jsonText(*texts[i]);
            record.fields.append(field);
        }
    }
    if (const auto flag = jsonInteger(presence)) {
        c.presence = *flag != 0;
        record.fields.append(ContactField::Presence);
    }
    if (const auto flag = jsonInteger(starred)) {
        c.starred = *flag != 0;
        record.fields.append(ContactField::Starred);
    }
    // The contact is normalised in place inside the record, so the record pushed holds the
    // normalised values. One that NormalizeContact refuses is dropped.
    if (NormalizeContact(c)) {
        records.push_back(std::move(record));
    }
}

// Maps a status word to its image number, matching letter case exactly. "ring" and "phone" share
// image 5 and differ only in the ringing flag; an unknown word gives 1.
int presenceImage(const QString& status, bool& ringing)
{
    ringing = false;
    if (status == u"offline") {
        return 2;
    }
    if (status == u"online") {
        return 4;
    }
    if (status == u"away") {
        return 3;
    }
    if (status == u"busy") {
        return 6;
    }
    if (status == u"ring") {
        ringing = true;
        return 5;
    }
    if (status == u"phone") {
        return 5;
    }
    return 1;
}

void readJsonPresence(const Json::Value& item, std::vector<Prensence>& presence)
{
    const Json::Value* number = stringMember(item, "number");
    const Json::Value* status = stringMember(item, "status");
    // Number and status are both required; the info text is optional and stays empty when absent.
    if (!number || !status) {
        return;
    }
    Prensence p;
    p.number = jsonText(*number);
    if (const Json::Value* info = stringMember(item, "info")) {
        p.info = jsonText(*info);
    }
    p.image = presenceImage(jsonText(*status), p.ringing);
    presence.push_back(std::move(p));
}

// False when the body is no JSON text at all.
bool readJson(const QByteArray& body, UsersDirectoryAnswer& answer)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(body.constData(), body.constData() + body.size(), &root, &errors)) {
            return false;
        }
    } catch (const std::exception& e) {
        // The reader throws on nesting deeper than its limit: such an answer is unreadable.
        qCWarning(lcDirectory) << "directory: the JSON answer cannot be read:" << e.what();
        return false;
    }
    try {
        const Json::Value* items = nullptr;
        const Json::Value* presence = nullptr;
        // A null in place of the list counts as an empty list, so the answer is still recognised,
        // with no records.
        if (root.isArray() || root.isNull()) {
            items = &root;
        } else if (root.isObject()) {
            answer.refresh = jsonInteger(member(root, "refresh"));
            answer.silent = jsonInteger(member(root, "silent"));
            const Json::Value* v = member(root, "items");
            if (v && (v->isArray() || v->isNull())) {
                items = v;
            }
            v = member(root, "presence");
            if (v && (v->isArray() || v->isNull())) {
                presence = v;
            }
        }
        if (items) {
            answer.parsed = true;
            answer.records.reserve(items->size());
            for (const Json::Value& item : *items) {
                if (item.isObject()) {
                    readJsonItem(item, answer.records);
                }
            }
        }
        if (presence) {
            for (const Json::Value& item : *presence) {
                if (item.isObject()) {
                    readJsonPresence(item, answer.presence);
                }
            }
        }
    } catch (const std::exception& e) {
        // The records and presence entries read before the exception stay in the answer.
        qCWarning(lcDirectory) << "directory: reading the JSON answer stopped:" << e.what();
    }
    // True even when no item list was found: the body was JSON, so there is no point in trying it
    // as XML. Whether it was a directory is told by answer.parsed.
    return true;
}

QString childText(const pugi::xml_node& node)
{
    return QString::fromUtf8(node.child_value());
}

// The next sibling named name after the one used last (from the first child when none was used).
pugi::xml_node nextNamed(const pugi::xml_node& parent, const pugi::xml_node& after, const char* name)
{
    // Walking on from the last node used lets two element names be mixed in one parent without
    // reading a node twice.
    return after ? after.next_sibling(name) : parent.child(name);
}

void readXmlEntry(const pugi::xml_node& element, std::vector<ContactWithFields>& records)
{
    ContactWithFields record;
    Contact& c = record.contact;
    c.directory = true;
    QString* numbers[] = {&c.number, &c.phone, &c.mobile};
    const QString* listed[] = {&ContactField::Number, &ContactField::Phone, &ContactField::Mobile};
    pugi::xml_node used;
    for (int i = 0; i < 3; ++i) {
        // Each round looks only behind the node used last, and an "extension" found there wins
        // over a nearer "Telephone". Two Telephone elements holding 101 and 102 give number 101
        // and phone 102, and a fourth number is not read.
        pugi::xml_node next = nextNamed(element, used, "extension");
        if (!next) {
            next = nextNamed(element, used, "Telephone");
        }
        if (!next) {
            break;
        }
        *numbers[i] = childText(next);
        record.fields.append(*listed[i]);
        used = next;
    }
    pugi::xml_node name = element.child("name");
    // XML names are case-sensitive, so both spellings are looked up, the lower-case one first.
    if (!name) {
        name = element.child("Name");
    }
    if (name) {
        c.name = childText(name);
        record.fields.append(ContactField::Name);
    }
    if (const pugi::xml_node info = element.child("info")) {
        c.info = childText(info);
        record.fields.append(ContactField::Info);
    }
    if (const pugi::xml_node presence = element.child("presence")) {
        // Only the exact text "1" sets the flag, unlike JSON, where any integer other than 0 does.
        c.presence = std::strcmp(presence.child_value(), "1") == 0;
        record.fields.append(ContactField::Presence);
    }
    if (const pugi::xml_node starred = element.child("starred")) {
        c.starred = std::strcmp(starred.child_value(), "1") == 0;
        record.fields.append(ContactField::Starred);
    }
    if (NormalizeContact(c)) {
        records.push_back(std::move(record));
    }
}

void readXml(const QByteArray& body, UsersDirectoryAnswer& answer)
{
    const QByteArray text = ContactXml::ToUtf8(body);
    pugi::xml_document doc;
    // The text has been converted by now, so pugixml is told the encoding instead of detecting
    // one. A body that does not load leaves answer.parsed false.
    if (!doc.load_buffer(
            text.constData(), static_cast<size_t>(text.size()), pugi::parse_default, pugi::encoding_utf8)) {
        return;
    }
    const pugi::xml_node root = doc.document_element();
    if (!std::strcmp(root.name(), "contacts")) {
        // The root's name is enough: a list without contacts is an empty directory, not an
        // unreadable answer.
        answer.parsed = true;
        if (const pugi::xml_attribute refresh = root.attribute("refresh")) {
            // An attribute that is present but not a number reads as 0, not as absent. A refresh
            // of 0 then stops the timer and also keeps the Cache-Control header from being
            // consulted, as that happens only at -1.
            answer.refresh = DecimalPrefix(QString::fromUtf8(refresh.value()));
        }
        if (const pugi::xml_attribute silent = root.attribute("silent")) {
            answer.silent = DecimalPrefix(QString::fromUtf8(silent.value()));
        }
        for (pugi::xml_node e = root.child("contact"); e; e = e.next_sibling("contact")) {
            ContactWithFields record;
            ContactXml::ReadAttributes(e, record.contact, false, &record.fields);
            record.contact.directory = true;
            if (NormalizeContact(record.contact)) {
                answer.records.push_back(std::move(record));
            }
        }
        return;
    }
    if (!std::strcmp(root.name(), "YealinkIPPhoneBook")) {
        answer.parsed = true;
        // The units of all menus go into one flat list; the menu a unit came from is not kept.
        for (pugi::xml_node menu = root.child("Menu"); menu; menu = menu.next_sibling("Menu")) {
            for (pugi::xml_node unit = menu.child("Unit"); unit; unit = unit.next_sibling("Unit")) {
                ContactWithFields record;
                Contact& c = record.contact;
                c.directory = true;
                const std::pair<const char*, std::pair<QString*, const QString*>> attributes[] = {
                    {"Name", {&c.name, &ContactField::Name}},
                    {"Phone1", {&c.number, &ContactField::Number}},
                    {"Phone2", {&c.phone, &ContactField::Phone}},
                    {"Phone3", {&c.mobile, &ContactField::Mobile}}};
                for (const auto& [attribute, target] : attributes) {
                    // An attribute that is present but empty still counts as supplied.
                    if (const pugi::xml_attribute a = unit.attribute(attribute)) {
                        *target.first = QString::fromUtf8(a.value());
                        record.fields.append(*target.second);
                    }
                }
                if (NormalizeContact(c)) {
                    answer.records.push_back(std::move(record));
                }
            }
        }
        return;
    }
    // Any other root counts only when it holds directory entries: an error page is no directory.
    pugi::xml_node used;
    for (;;) {
        // The same forward walk as in readXmlEntry: an "entry" ahead wins over a "DirectoryEntry",
        // and since the position only moves on, the loop ends.
        pugi::xml_node next = nextNamed(root, used, "entry");
        if (!next) {
            next = nextNamed(root, used, "DirectoryEntry");
        }
        if (!next) {
            break;
        }
        answer.parsed = true;
        readXmlEntry(next, answer.records);
        used = next;
    }
}

qint64 clampedDelay(qint64 ms)
{
    // Negative delays become 0 and long ones stop at the largest int: a refresh of 3000000 seconds
    // would be 3000000000 ms and is cut to 2147483647.
    return std::clamp<qint64>(ms, 0, kLongestTimer);
}

} // namespace

UsersDirectoryAnswer parseUsersDirectoryAnswer(const QByteArray& body, const QString& headers)
{
    UsersDirectoryAnswer answer;
    if (isCsvAnswer(headers)) {
        // ContactCsv::Read takes a file name, so the body passes through a temporary file, which
        // the QTemporaryFile destructor removes on every way out.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/csvXXXXXX"));
        // A body written only in part is given up as unparsed, since a shortened list would look
        // like a complete one.
        if (!file.open() || file.write(body) != body.size() || !file.flush()) {
            return answer;
        }
        // Closing leaves the file on disk, so it can still be opened by name below.
        file.close();
        // A CSV answer without a number column is no directory, not an empty one.
        // Its directory flag comes only from a "Directory" column.
        answer.parsed = ContactCsv::Read(file.fileName(), answer.records) == ContactCsv::ReadResult::Ok;
        return answer;
    }
    // A false result comes before anything is stored in the answer, so the XML reader starts with
    // an empty one.
    if (readJson(body, answer)) {
        return answer;
    }
    readXml(body, answer);
    return answer;
}

UsersDirectory::UsersDirectory(Contacts& contacts)
    : m_contacts(contacts)
{
}

void UsersDirectory::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
}

QString UsersDirectory::tr(const QString& text) const
{
    return m_hooks.translate ? m_hooks.translate(text) : text;
}

// The value to hand back as the tag of OnUsersDirectoryLoaded; it has to be taken when the request
// is made, not when the answer arrives.
int UsersDirectory::generation() const
{
    return m_generation;
}

QString UsersDirectory::balloonTitle() const
{
    return tr(QStringLiteral("Directory of Users"));
}

QString UsersDirectory::fillUrlTemplate(const QString& templ,
                                        const QString& username,
                                        const QString& password,
                                        const QString& server)
{
    // The server may stand in the host position: its port and IPv6 brackets stay as they are.
    const QString host = QString::fromLatin1(QUrl::toPercentEncoding(server, QByteArrayLiteral(":[]")));
    // Slots are filled by position: the first %s is the username, the second the password, the
    // third the server. A template with two of them therefore never contains the server.
    const QString values[] = {UrlEncode(username), UrlEncode(password), host};
    QString url;
    url.reserve(templ.size());
    int slot = 0;
    // The result is built in a separate string, so a "%s" inside an inserted value is not taken
    // for another slot. Other percent signs, as in "%20", are copied unchanged.
    for (qsizetype i = 0; i < templ.size(); ++i) {
        if (templ[i] == u'%' && i + 1 < templ.size() && templ[i + 1] == u's') {
            // A fourth or later %s is removed and nothing is put in its place.
            if (slot < 3) {
                url += values[slot];
            }
            ++slot;
            ++i;
        } else {
            url += templ[i];
        }
    }
    return url;
}

std::optional<int> UsersDirectory::refreshFromHeaders(const QString& headers)
{
    const QString lower = headers.toLower();
    // The leading line break makes the name match only at the start of a line, not inside another
    // header's name or value. Lower-casing first makes the search independent of case.
    const qsizetype header = lower.indexOf(QStringLiteral("\r\ncache-control:"));
    if (header < 0) {
        return std::nullopt;
    }
    // 16 is the length of the text searched for: two for the line break and 14 for
    // "cache-control:".
    const qsizetype start = header + 16;
    const qsizetype end = lower.indexOf(QStringLiteral("\r\n"), start);
    // A length of -1 takes the rest of the text, for a header that ends without a line break.
    const QStringView value = QStringView(lower).mid(start, end < 0 ? -1 : end - start);
    const qsizetype maxAge = value.indexOf(u"max-age=");
    if (maxAge < 0) {
        return std::nullopt;
    }
    // The number ends at the first other character, so "max-age=300, public" gives 300.
    int seconds = DecimalPrefix(value.mid(maxAge + 8));
    // Positive values are held between a minute and a day: 5 becomes 60. A 0 is left as it is,
    // because it means no timer and must not turn into a refresh every minute.
    if (seconds > 0) {
        seconds = std::clamp(seconds, 60, 86400);
    }
    return seconds;
}

QString UsersDirectory::UsersDirectoryGet(bool refresh, const QString& usersDirectory, const Account& account)
{
    // A full load starts a new generation, which makes answers still under way stale. A refresh
    // keeps the generation and goes on counting.
    if (!refresh) {
        ++m_generation;
        usersDirectorySequence = 0;
        usersDirectoryRefresh = -1;
        usersDirectorySilent = 0;
        usersDirectoryFailures = 0;
    }
    // Checked after the reset, so that clearing the address also makes a pending answer stale.
    if (usersDirectory.isEmpty()) {
        return {};
    }
    QString url = fillUrlTemplate(usersDirectory, account.username, account.password, account.server);
    if (m_hooks.expandTemplateUrl) {
        url = m_hooks.expandTemplateUrl(url);
    }
    url += (url.contains(u'?') ? u'&' : u'?') + QStringLiteral("sequence=") + QString::number(usersDirectorySequence);
    // The first request carries sequence=0 and leaves the counter at 1, which is how
    // OnUsersDirectoryLoaded recognises the answer to it.
    ++usersDirectorySequence;
    return url;
}

UsersDirectory::Outcome
UsersDirectory::OnUsersDirectoryLoaded(int status, const QString& headers, const QByteArray& response, int tag)
{
    Outcome outcome;
    if (tag != m_generation) {
        // An answer to a request of an earlier full load (another account, another address): its
        // entries would be merged, and the current ones removed, under the wrong directory.
        outcome.stale = true;
        return outcome;
    }
    QString message;
    if (status == 0) {
        // Only the first request of a load reports a problem; a later refresh that fails is
        // retried without a message.
        if (usersDirectorySequence == 1) {
            message = tr(QStringLiteral("Connection Failed"));
        }
        ++usersDirectoryFailures;
        const qint64 n = usersDirectoryFailures;
        // The wait grows with the cube of the failures in a row: 10, 80 and 270 seconds for the
        // first three. From the 60th on it is clamped, and the test for 1000 keeps the product far
        // from overflowing.
        outcome.timerMs = n >= 1000 ? kLongestTimer : clampedDelay(10000 * n * n * n);
    } else {
        // Any status from the server, even an error, ends the run of failures, so the next lost
        // connection waits 10 seconds again.
        usersDirectoryFailures = 0;
        if (status >= 300) {
            if (usersDirectorySequence == 1) {
                message = tr(QStringLiteral("The server returned an error code:")) + u' ' + QString::number(status);
            }
        } else if (status == 200 && !response.isEmpty()) {
            UsersDirectoryAnswer answer = parseUsersDirectoryAnswer(response, headers);
            // Both values outlast this answer: one that leaves them out keeps what an earlier
            // answer of the same load set.
            if (answer.refresh) {
                usersDirectoryRefresh = *answer.refresh;
            }
            if (answer.silent) {
                usersDirectorySilent = *answer.silent;
            }
            // An empty list that was recognised is merged too; only an unrecognised answer leaves
            // the contacts alone.
            if (answer.parsed) {
                m_contacts.Merge(answer.records, true);
            }
            // Presence comes after the merge, so it applies to the contacts as this answer leaves
            // them.
            for (const Prensence& p : answer.presence) {
                m_contacts.PresenceReceived(p.number, p.image, p.ringing, p.info, true);
                if (m_hooks.updateShortcutState) {
                    m_hooks.updateShortcutState(p.number, p.image, p.ringing, true);
                }
            }
            // Without an item list the order can depend on the presence info only when Info is the
            // sort column, so other columns are spared a sort and the view a reset.
            if (answer.parsed || (!answer.presence.empty() && m_contacts.sortColumn() == Contacts::ColumnInfo)) {
                m_contacts.Sort();
            }
            // -1 means that no refresh time is known yet. A time given in an answer's body
            // therefore wins over the header, even when it is 0.
            if (usersDirectoryRefresh == -1) {
                if (const auto seconds = refreshFromHeaders(headers)) {
                    usersDirectoryRefresh = *seconds;
                }
            }
            if (usersDirectorySequence == 1 && !answer.parsed) {
                message = tr(QStringLiteral("The received data cannot be recognized"));
            }
            if (!answer.parsed) {
                qCWarning(lcDirectory) << "directory: answer not recognised; the address book stays as it is";
            }
        }
        // Reached for error statuses as well, so one failed request does not end the periodic
        // refresh. With 0 or -1 no delay is set here. The cast comes before the multiplication
        // because a large number of seconds would overflow int.
        if (usersDirectoryRefresh > 0) {
            outcome.timerMs = clampedDelay(static_cast<qint64>(usersDirectoryRefresh) * 1000);
        }
    }
    // Tested last, so a silent value in this very answer already holds back the message about it.
    if (!message.isEmpty() && usersDirectorySilent == 0) {
        outcome.message = message;
    }
    return outcome;
}
