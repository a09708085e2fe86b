/*
 * Holds the rules for a single contact: finding a text member by its field name, completing a
 * record and splitting a legacy value. The importers fill records by name and then let
 * NormalizeContact decide whether an entry is usable.
 */
#include "phonebook/Contact.h"

QString* ContactTextField(Contact& c, QStringView name)
{
    if (name == ContactField::Name) {
        return &c.name;
    }
    if (name == ContactField::Number) {
        return &c.number;
    }
    if (name == ContactField::Firstname) {
        return &c.firstname;
    }
    if (name == ContactField::Lastname) {
        return &c.lastname;
    }
    if (name == ContactField::Phone) {
        return &c.phone;
    }
    if (name == ContactField::Mobile) {
        return &c.mobile;
    }
    if (name == ContactField::Email) {
        return &c.email;
    }
    if (name == ContactField::Address) {
        return &c.address;
    }
    if (name == ContactField::City) {
        return &c.city;
    }
    if (name == ContactField::State) {
        return &c.state;
    }
    if (name == ContactField::Zip) {
        return &c.zip;
    }
    if (name == ContactField::Comment) {
        return &c.comment;
    }
    if (name == ContactField::Id) {
        return &c.id;
    }
    if (name == ContactField::Info) {
        return &c.info;
    }
    // The flags presence, directory and starred end here too, since they are not text; callers
    // handle them separately.
    return nullptr;
}

const QString* ContactTextField(const Contact& c, QStringView name)
{
    // The cast only lets both overloads share one lookup; nothing is written, and the result is
    // const again.
    return ContactTextField(const_cast<Contact&>(c), name);
}

bool NormalizeContact(Contact& c)
{
    if (c.number.isEmpty()) {
        c.number = c.phone;
    }
    if (c.number.isEmpty()) {
        c.number = c.mobile;
    }
    if (c.number.isEmpty()) {
        return false;
    }
    if (c.name.isEmpty()) {
        // Equal names are taken once, so "Ann" and "Ann" give "Ann". Trimming removes the space
        // left by an empty part: "" and "Lee" give "Lee".
        c.name = c.firstname != c.lastname ? c.firstname + u' ' + c.lastname : c.firstname;
        c.name = c.name.trimmed();
    }
    if (c.name.isEmpty()) {
        c.name = c.number;
    }
    return true;
}

void ParseLegacyContact(const QString& value, Contact& c)
{
    const qsizetype p1 = value.indexOf(u';');
    if (p1 < 0) {
        c.number = value;
        c.name = value;
        return;
    }
    c.number = value.left(p1);
    const qsizetype p2 = value.indexOf(u';', p1 + 1);
    c.name = p2 < 0 ? value.mid(p1 + 1) : value.mid(p1 + 1, p2 - p1 - 1);
    if (p2 < 0) {
        return;
    }
    const qsizetype p3 = value.indexOf(u';', p2 + 1);
    // Parts that are missing leave their flag unchanged. "12;Bob;1" sets presence and does not
    // touch directory; text after a fourth semicolon is ignored.
    c.presence = (p3 < 0 ? value.mid(p2 + 1) : value.mid(p2 + 1, p3 - p2 - 1)) == u"1";
    if (p3 < 0) {
        return;
    }
    const qsizetype p4 = value.indexOf(u';', p3 + 1);
    c.directory = (p4 < 0 ? value.mid(p3 + 1) : value.mid(p3 + 1, p4 - p3 - 1)) == u"1";
}
