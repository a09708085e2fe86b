#include "phonebook/ContactFile.h"

#include <cstdint>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "phonebook/ContactXml.h"
#include "platform/text/LegacyText.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\"?>\r\n";

// Appends to a growing string; pugixml writes the document through it.
class StringWriter : public pugi::xml_writer
{
public:
    explicit StringWriter(QByteArray& out)
        : m_out(out)
    {
    }
    void write(const void* data, size_t size) override
    {
        m_out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& m_out;
};

void setText(pugi::xml_node& node, const char* name, const QString& value, QByteArray& scratch)
{
    scratch = value.toUtf8();
    node.append_attribute(name).set_value(scratch.constData());
}

bool is(const char* name, const char* known)
{
    return std::strcmp(name, known) == 0;
}

QString textOf(const pugi::xml_attribute& attribute)
{
    const char* value = attribute.value();
    return *value ? QString::fromUtf8(value, static_cast<qsizetype>(std::strlen(value))) : QString();
}

} // namespace

bool ContactXml::IsUtf8(const char* data, qsizetype size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) {
                low = 0xA0; // no overlong forms
            } else if (c == 0xED) {
                high = 0x9F; // no surrogates
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F; // nothing above U+10FFFF
            }
        } else {
            return false;
        }
        if (end - p <= more) {
            return false;
        }
        if (p[1] < low || p[1] > high) {
            return false;
        }
        for (int i = 2; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += more + 1;
    }
    return true;
}

QByteArray ContactXml::ToUtf8(QByteArray bytes)
{
    if (IsUtf8(bytes.constData(), bytes.size())) {
        return bytes;
    }
    return LegacyText::fromWindows1252(bytes).toUtf8();
}

void ContactXml::ReadAttributes(const pugi::xml_node& element, Contact& c, bool withDirectory, QStringList* fields)
{
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        // Without a field list an empty value changes nothing: the record starts empty and false.
        if (!fields && !*a.value()) {
            continue;
        }
        const char* name = a.name();
        QString* text = nullptr;
        bool* flag = nullptr;
        const QString* listed = nullptr;
        switch (name[0]) {
        case 'a':
            if (is(name, "address")) {
                text = &c.address, listed = &ContactField::Address;
            }
            break;
        case 'c':
            if (is(name, "city")) {
                text = &c.city, listed = &ContactField::City;
            } else if (is(name, "comment")) {
                text = &c.comment, listed = &ContactField::Comment;
            }
            break;
        case 'd':
            if (withDirectory && is(name, "directory")) {
                flag = &c.directory, listed = &ContactField::Directory;
            }
            break;
        case 'e':
            if (is(name, "email")) {
                text = &c.email, listed = &ContactField::Email;
            }
            break;
        case 'f':
            if (is(name, "firstname")) {
                text = &c.firstname, listed = &ContactField::Firstname;
            }
            break;
        case 'i':
            if (is(name, "id")) {
                text = &c.id, listed = &ContactField::Id;
            } else if (is(name, "info")) {
                text = &c.info, listed = &ContactField::Info;
            }
            break;
        case 'l':
            if (is(name, "lastname")) {
                text = &c.lastname, listed = &ContactField::Lastname;
            }
            break;
        case 'm':
            if (is(name, "mobile")) {
                text = &c.mobile, listed = &ContactField::Mobile;
            }
            break;
        case 'n':
            if (is(name, "name")) {
                text = &c.name, listed = &ContactField::Name;
            } else if (is(name, "number")) {
                text = &c.number, listed = &ContactField::Number;
            }
            break;
        case 'p':
            if (is(name, "phone")) {
                text = &c.phone, listed = &ContactField::Phone;
            } else if (is(name, "presence")) {
                flag = &c.presence, listed = &ContactField::Presence;
            }
            break;
        case 's':
            if (is(name, "state")) {
                text = &c.state, listed = &ContactField::State;
            } else if (is(name, "starred")) {
                flag = &c.starred, listed = &ContactField::Starred;
            }
            break;
        case 'z':
            if (is(name, "zip")) {
                text = &c.zip, listed = &ContactField::Zip;
            }
            break;
        default:
            break;
        }
        if (text) {
            *text = textOf(a);
        } else if (flag) {
            *flag = !std::strcmp(a.value(), "1");
        } else {
            continue;
        }
        // A field given twice is listed once.
        if (fields && !fields->contains(*listed)) {
            fields->append(*listed);
        }
    }
}

QByteArray ContactFile::Serialize(const std::vector<const Contact*>& contacts)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("contacts");
    QByteArray scratch;
    for (const Contact* c : contacts) {
        pugi::xml_node e = root.append_child("contact");
        setText(e, "name", c->name, scratch);
        setText(e, "number", c->number, scratch);
        setText(e, "firstname", c->firstname, scratch);
        setText(e, "lastname", c->lastname, scratch);
        setText(e, "phone", c->phone, scratch);
        setText(e, "mobile", c->mobile, scratch);
        setText(e, "email", c->email, scratch);
        setText(e, "address", c->address, scratch);
        setText(e, "city", c->city, scratch);
        setText(e, "state", c->state, scratch);
        setText(e, "zip", c->zip, scratch);
        setText(e, "comment", c->comment, scratch);
        setText(e, "id", c->id, scratch);
        setText(e, "info", c->info, scratch);
        e.append_attribute("presence").set_value(c->presence ? "1" : "0");
        e.append_attribute("starred").set_value(c->starred ? "1" : "0");
        e.append_attribute("directory").set_value(c->directory ? "1" : "0");
    }
    QByteArray out(kDeclaration);
    StringWriter writer(out);
    doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

bool ContactFile::Parse(QByteArray bytes, std::vector<Contact>& contacts)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    QByteArray text = ContactXml::ToUtf8(std::move(bytes));
    pugi::xml_document doc;
    // Parsed in place: the text lives as long as the document.
    const pugi::xml_parse_result result = doc.load_buffer_inplace(
        text.data(), static_cast<size_t>(text.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "contacts") != 0) {
        return false;
    }
    size_t count = 0;
    for (pugi::xml_node e = root.child("contact"); e; e = e.next_sibling("contact")) {
        ++count;
    }
    contacts.reserve(contacts.size() + count);
    for (pugi::xml_node e = root.child("contact"); e; e = e.next_sibling("contact")) {
        contacts.emplace_back();
        ContactXml::ReadAttributes(e, contacts.back(), true, nullptr);
    }
    return true;
}
