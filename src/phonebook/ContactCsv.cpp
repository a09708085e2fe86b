/*
 * Reads and writes contacts as CSV on top of CCSVFile. Read first makes sure the reader can
 * recognise the encoding, then maps the header cells to fields through the table of accepted
 * texts, and finally turns each further row into a record that must pass NormalizeContact. Write
 * puts out a fixed header whose texts the same table accepts, which is what lets an export be read
 * back.
 */
#include "phonebook/ContactCsv.h"

#include <QFile>
#include <QTemporaryFile>
#include <array>

#include "foundation/CCSVFile.h"

namespace {

struct Column
{
    // Points at one of the ContactField constants, which live as long as the program.
    const QString* field;
    std::vector<QString> headers; // accepted header texts, compared without regard to case
};

// The position in this table is also the index into the column map of Read, which refers to rows
// 1, 4 and 5 (number, phone, mobile) by number. Moving a row means changing those indexes too.
const std::array<Column, 17>& columns()
{
    static const std::array<Column, 17> table{{
        {&ContactField::Name, {"Name"}},
        {&ContactField::Number, {"Number", "Primary Phone", "phone"}},
        {&ContactField::Firstname, {"First Name", "Given Name", "first_name"}},
        {&ContactField::Lastname, {"Last Name", "Family Name", "last_name"}},
        {&ContactField::Phone, {"Phone Number", "Home Phone", "Phone 2 - Value", "home_number"}},
        {&ContactField::Mobile, {"Mobile Number", "Mobile Phone", "Phone 1 - Value", "mobile_number"}},
        {&ContactField::Email, {"E-mail Address", "E-mail 1 - Value", "email"}},
        {&ContactField::Address, {"Address", "Home Address"}},
        {&ContactField::City, {"City", "Home City"}},
        {&ContactField::State, {"State", "Home State"}},
        {&ContactField::Zip, {"Postal Code", "Home Postal Code"}},
        {&ContactField::Comment, {"Comment", "Notes"}},
        {&ContactField::Id, {"Id"}},
        {&ContactField::Info, {"Info"}},
        {&ContactField::Presence, {"Presence"}},
        {&ContactField::Directory, {"Directory"}},
        {&ContactField::Starred, {"Starred"}},
    }};
    return table;
}

// The export's header: the first accepted text of each field.
QStringList exportHeader()
{
    // Write lists its cells in this same order. A text changed here must stay among the accepted
    // ones in columns(), or the exported column is no longer recognised on import.
    return {QStringLiteral("Name"),
            QStringLiteral("Number"),
            QStringLiteral("First Name"),
            QStringLiteral("Last Name"),
            QStringLiteral("Phone Number"),
            QStringLiteral("Mobile Number"),
            QStringLiteral("E-mail Address"),
            QStringLiteral("Address"),
            QStringLiteral("City"),
            QStringLiteral("State"),
            QStringLiteral("Postal Code"),
            QStringLiteral("Comment"),
            QStringLiteral("Id"),
            QStringLiteral("Info"),
            QStringLiteral("Presence"),
            QStringLiteral("Directory"),
            QStringLiteral("Starred")};
}

void setField(Contact& c, const QString& field, const QString& cell)
{
    // Text is stored as it stands. A flag becomes true only for exactly "1"; "true" or "yes" count
    // as false.
    if (QString* text = ContactTextField(c, field)) {
        *text = cell;
    } else if (field == ContactField::Presence) {
        c.presence = cell == u"1";
    } else if (field == ContactField::Directory) {
        c.directory = cell == u"1";
    } else if (field == ContactField::Starred) {
        c.starred = cell == u"1";
    }
}

} // namespace

ContactCsv::ReadResult ContactCsv::Read(const QString& path, std::vector<ContactWithFields>& records)
{
    QString readPath = path;
    // Declared outside the block because the temporary file is deleted with this object, and the
    // reader still needs it until the end of the method.
    QTemporaryFile withMark;
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            return ReadResult::CannotOpen;
        }
        // Peeking leaves the read position at the start, so readAll below still copies the first
        // two bytes.
        const QByteArray head = probe.peek(2);
        // UTF-16LE without byte-order mark: give the reader a copy that has one.
        if (head.size() == 2 && head[1] == '\0' && !(head[0] == '\xFF' && head[1] == '\xFE')) {
            // The flush matters because the copy is opened again by name, and bytes still in this
            // object's buffer would be absent there.
            if (!withMark.open() || withMark.write("\xFF\xFE", 2) != 2 || withMark.write(probe.readAll()) < 0
                || !withMark.flush()) {
                return ReadResult::CannotOpen;
            }
            readPath = withMark.fileName();
        }
    }

    CCSVFile file;
    if (!file.Open(readPath, CCSVFile::OpenMode::Read)) {
        return ReadResult::CannotOpen;
    }
    QStringList row;
    if (!file.ReadRow(row)) {
        return ReadResult::Ok;
    }

    const auto& table = columns();
    std::array<qsizetype, 17> at;
    // -1 means that the file has no column for the field.
    at.fill(-1);
    for (qsizetype cell = 0; cell < row.size(); ++cell) {
        for (size_t f = 0; f < table.size(); ++f) {
            // The first matching column keeps the field. With the headers "Number" and "Phone",
            // "Number" takes the number field and "Phone" finds no other field that accepts it, so
            // its cells are ignored.
            if (at[f] >= 0) {
                continue;
            }
            bool match = false;
            for (const QString& header : table[f].headers) {
                if (row[cell].compare(header, Qt::CaseInsensitive) == 0) {
                    match = true;
                    break;
                }
            }
            if (match) {
                at[f] = cell;
                break;
            }
        }
    }
    // Any one of the three is enough, because NormalizeContact can take the number from phone or
    // mobile.
    if (at[1] < 0 && at[4] < 0 && at[5] < 0) {
        return ReadResult::Unrecognised;
    }

    while (file.ReadRow(row)) {
        ContactWithFields record;
        for (size_t f = 0; f < table.size(); ++f) {
            // A row may be shorter than the header. Fields beyond its end are not listed as
            // supplied, whereas an empty cell is listed and stored as empty text.
            if (at[f] >= 0 && at[f] < row.size()) {
                record.fields.append(*table[f].field);
                setField(record.contact, *table[f].field, row[at[f]]);
            }
        }
        // A number or name derived here does not enter the field list, which keeps naming only
        // what the file supplied. Rows without any number are dropped silently.
        if (NormalizeContact(record.contact)) {
            records.push_back(std::move(record));
        }
    }
    return ReadResult::Ok;
}

bool ContactCsv::Write(const QString& path, const std::vector<const Contact*>& contacts)
{
    CCSVFile file;
    if (!file.Open(path, CCSVFile::OpenMode::Write, CCSVFile::Encoding::Utf8Bom)) {
        return false;
    }
    bool ok = file.WriteRow(exportHeader());
    const QString one = QStringLiteral("1");
    const QString zero = QStringLiteral("0");
    for (const Contact* c : contacts) {
        if (!ok) {
            break;
        }
        // The cells must follow the order of exportHeader exactly, since nothing else ties a value
        // to its column.
        ok = file.WriteRow({c->name,
                            c->number,
                            c->firstname,
                            c->lastname,
                            c->phone,
                            c->mobile,
                            c->email,
                            c->address,
                            c->city,
                            c->state,
                            c->zip,
                            c->comment,
                            c->id,
                            c->info,
                            c->presence ? one : zero,
                            c->directory ? one : zero,
                            c->starred ? one : zero});
    }
    // The file is closed even after a failed row, and a failure while closing makes the export
    // fail.
    return file.Close() && ok;
}
