#pragma once

#include <QString>
#include <QStringList>

// One address-book entry.
struct Contact
{
    QString name;
    QString number; // called, messaged and watched; the key by which contacts are found
    QString firstname;
    QString lastname;
    QString phone;
    QString mobile;
    QString email;
    QString address;
    QString city;
    QString state;
    QString zip;
    QString comment;
    QString id; // given by an import source or a directory; kept, never shown
    bool presence = false; // presence subscription wanted for number
    bool starred = false;
    bool directory = false; // came from the users directory
    QString info; // presence status text or a note from the source; untranslated
    bool ringing = false; // run time only: the contact's line rings
    int image = 0; // run time only: presence image 1 to 6, 7 = no presence state known

    bool operator==(const Contact&) const = default;
};

// A contact as a source supplied it, with the names of the fields it actually supplied.
struct ContactWithFields
{
    Contact contact;
    QStringList fields;
    bool matched = false; // set by the merge when a contact of the address book matched it
};

// The field names of ContactWithFields::fields, in the order of the record.
namespace ContactField {
inline const QString Name = QStringLiteral("name");
inline const QString Number = QStringLiteral("number");
inline const QString Firstname = QStringLiteral("firstname");
inline const QString Lastname = QStringLiteral("lastname");
inline const QString Phone = QStringLiteral("phone");
inline const QString Mobile = QStringLiteral("mobile");
inline const QString Email = QStringLiteral("email");
inline const QString Address = QStringLiteral("address");
inline const QString City = QStringLiteral("city");
inline const QString State = QStringLiteral("state");
inline const QString Zip = QStringLiteral("zip");
inline const QString Comment = QStringLiteral("comment");
inline const QString Id = QStringLiteral("id");
inline const QString Info = QStringLiteral("info");
inline const QString Presence = QStringLiteral("presence");
inline const QString Directory = QStringLiteral("directory");
inline const QString Starred = QStringLiteral("starred");

// All of them in record order; the twelve text fields firstname to info start at TextsBegin.
inline const QString* const InRecordOrder[] = {&Name,
                                               &Number,
                                               &Firstname,
                                               &Lastname,
                                               &Phone,
                                               &Mobile,
                                               &Email,
                                               &Address,
                                               &City,
                                               &State,
                                               &Zip,
                                               &Comment,
                                               &Id,
                                               &Info,
                                               &Presence,
                                               &Directory,
                                               &Starred};
inline constexpr int TextsBegin = 2;
} // namespace ContactField

// The 14 text fields (name to id, and info) by their names; null for any other name.
QString* ContactTextField(Contact& contact, QStringView name);
const QString* ContactTextField(const Contact& contact, QStringView name);

// Completes a record before it enters the list: number from phone or mobile, name from the first
// and last name or the number. False when the record has no number at all.
bool NormalizeContact(Contact& contact);
// Splits a legacy [Contacts] value "number;name;presence;directory".
void ParseLegacyContact(const QString& value, Contact& contact);
