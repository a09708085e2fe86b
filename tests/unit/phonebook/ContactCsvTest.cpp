/*
 * Reads and writes contacts as CSV and checks that the two directions agree. Read turns a file
 * into records, each holding a contact, the names of the fields its row supplied and a flag for
 * later matching; Contacts adds ImportCsv, Merge and exportCsv on top. Small inputs are written to
 * a temporary folder, while the webmail and UTF-16 samples come from fixture files. The round trip
 * tests save the contact list first, export, import and merge, and then compare the saved file
 * byte for byte to show that nothing changed.
 */
#include "phonebook/ContactCsv.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

#include "phonebook/Contacts.h"
#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

// Empty bytes stand for a file that could not be opened as well as for an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The assertion needs a function that returns void, and on failure it leaves only this helper, not
// the calling test. The file is closed when the helper returns, so the bytes are on hand for the
// next reader.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The expected fields follow the contact's own order, not that of the columns: "PHONE,name" is
// listed as name, number. A number or name that was derived from other columns is not listed at
// all.
struct HeaderCase
{
    const char* name;
    QByteArray csv;
    QStringList fields; // of the first record
    QString number;
    QString contactName;
    QString phone;
    QString mobile;
};

VELMARODIN_NAMED_CASE_PRINTER(HeaderCase);

class ContactCsvHeaders : public ::testing::TestWithParam<HeaderCase>
{
protected:
    QTemporaryDir dir;
};

TEST_P(ContactCsvHeaders, AssignColumns)
{
    const HeaderCase& c = GetParam();
    const QString path = dir.filePath("in.csv");
    writeAll(path, c.csv);
    std::vector<ContactWithFields> records;
    ASSERT_EQ(ContactCsv::Read(path, records), ContactCsv::ReadResult::Ok);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].fields, c.fields);
    EXPECT_EQ(records[0].contact.number, c.number);
    EXPECT_EQ(records[0].contact.name, c.contactName);
    EXPECT_EQ(records[0].contact.phone, c.phone);
    EXPECT_EQ(records[0].contact.mobile, c.mobile);
    // Reading leaves this flag off; Merge sets it when it finds the contact in the list.
    EXPECT_FALSE(records[0].matched);
}

// Without a number column the number is taken from the phone or mobile, and without a name column
// the name is joined from its parts, so "Ann", "Lee" and 0170 give the contact "Ann Lee" with
// number 0170. "PHONE" alone means the number, but "phone number" means the phone field. Of two
// columns for the same field the first one counts.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactCsvHeaders,
    ::testing::Values(
        HeaderCase{"GivenFamilyMobile",
                   "Given Name,Family Name,Mobile Phone\nAnn,Lee,0170\n",
                   {"firstname", "lastname", "mobile"},
                   "0170",
                   "Ann Lee",
                   "",
                   "0170"},
        HeaderCase{"PhoneInCapitalsIsTheNumber", "PHONE,name\n100,Ann\n", {"name", "number"}, "100", "Ann", "", ""},
        HeaderCase{"PhoneNumberInAnyCaseIsThePhone",
                   "phone number,NAME\n555,Ann\n",
                   {"name", "phone"},
                   "555",
                   "Ann",
                   "555",
                   ""},
        HeaderCase{"FirstOfTwoNumberColumnsWins",
                   "Number,Primary Phone,Name\n1,2,Ann\n",
                   {"name", "number"},
                   "1",
                   "Ann",
                   "",
                   ""},
        HeaderCase{"ShortRowLeavesFieldsUnlisted",
                   "Name,Number,E-mail Address,City\nAnn,100\n",
                   {"name", "number"},
                   "100",
                   "Ann",
                   "",
                   ""},
        HeaderCase{"UnknownColumnsIgnored",
                   "Group,Name,Number,Starred\nx,Ann,100,1\n",
                   {"name", "number", "starred"},
                   "100",
                   "Ann",
                   "",
                   ""},
        HeaderCase{"QuotedCellsWithCommas",
                   "Name,Number\n\"Lee, Ann\",\"100\"\n",
                   {"name", "number"},
                   "100",
                   "Lee, Ann",
                   "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContactCsvRead, WebmailExportFromFixture)
{
    std::vector<ContactWithFields> records;
    ASSERT_EQ(ContactCsv::Read(VELMARODIN_FIXTURES_DIR "/phonebook/webmail-contacts.csv", records),
              ContactCsv::ReadResult::Ok);
    ASSERT_EQ(records.size(), 2u); // Bob has no number of any kind
    EXPECT_EQ(records[0].contact.name, "Ann Lee");
    // No number column: the phone ("Phone 2") comes before the mobile ("Phone 1").
    EXPECT_EQ(records[0].contact.number, "555 0101");
    EXPECT_EQ(records[0].contact.phone, "555 0101");
    EXPECT_EQ(records[0].contact.mobile, "+1 555 0100");
    EXPECT_EQ(records[0].contact.email, "ann@example.com");
    EXPECT_EQ(records[0].contact.comment, "met at \"conf\", 2023");
    // There is no last name to join here, and the name carries no stray space.
    EXPECT_EQ(records[1].contact.name, "Kim");
    EXPECT_EQ(records[1].contact.number, "0170 123");
}

struct EncodingCase
{
    const char* name;
    const char* file;
};

VELMARODIN_NAMED_CASE_PRINTER(EncodingCase);

class ContactCsvEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

// Both samples are held to the same expectations, so UTF-16 has to be recognised from the text
// itself when the byte order mark is absent. The umlauts and the Chinese name would show a wrong
// decoding at once.
TEST_P(ContactCsvEncoding, ReadsWideText)
{
    std::vector<ContactWithFields> records;
    ASSERT_EQ(ContactCsv::Read(QString(VELMARODIN_FIXTURES_DIR "/phonebook/") + GetParam().file, records),
              ContactCsv::ReadResult::Ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].contact.name, QStringLiteral("J\u00fcrgen"));
    EXPECT_EQ(records[0].contact.city, QStringLiteral("Z\u00fcrich"));
    EXPECT_EQ(records[1].contact.name, QStringLiteral("\u674e\u96f7"));
    EXPECT_EQ(records[1].contact.number, "200");
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ContactCsvEncoding,
                         ::testing::Values(EncodingCase{"Utf16WithMark", "contacts-utf16.csv"},
                                           EncodingCase{"Utf16WithoutMark", "contacts-utf16-nobom.csv"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContactCsvRead, EmptyMissingAndUnrecognisedFiles)
{
    QTemporaryDir dir;
    std::vector<ContactWithFields> records;
    EXPECT_EQ(ContactCsv::Read(dir.filePath("none.csv"), records), ContactCsv::ReadResult::CannotOpen);
    writeAll(dir.filePath("empty.csv"), "");
    // An empty file is no error and simply adds no records. A header without any column that can
    // give a number is reported as unrecognised instead.
    EXPECT_EQ(ContactCsv::Read(dir.filePath("empty.csv"), records), ContactCsv::ReadResult::Ok);
    writeAll(dir.filePath("names.csv"), "Name,City\nAnn,Rome\n");
    EXPECT_EQ(ContactCsv::Read(dir.filePath("names.csv"), records), ContactCsv::ReadResult::Unrecognised);
    EXPECT_TRUE(records.empty());

    Contacts contacts;
    // Starts as true so that the check below proves the import has set it. ImportCsv still returns
    // true for an unrecognised file and tells of it through this flag; it returns false when the
    // file cannot be opened.
    bool recognised = true;
    EXPECT_TRUE(contacts.ImportCsv(dir.filePath("names.csv"), records, &recognised));
    EXPECT_FALSE(recognised);
    EXPECT_FALSE(contacts.ImportCsv(dir.filePath("none.csv"), records, &recognised));
}

TEST(ContactCsvWrite, ExportBytes)
{
    QTemporaryDir dir;
    Contacts contacts;
    Contact c;
    c.name = "Lee, Ann";
    c.number = "100";
    c.info = "Away";
    c.presence = true;
    c.directory = true;
    contacts.AddToList(c, false);
    // The extension is added to the bare name. The expected row has 17 cells, with empty cells
    // kept in place and flags written as 1 or 0; only the name needs quotes, because of its comma.
    ASSERT_TRUE(contacts.exportCsv(dir.filePath("Contacts")));
    EXPECT_EQ(readAll(dir.filePath("Contacts.csv")),
              "\xEF\xBB\xBFName,Number,First Name,Last Name,Phone Number,Mobile Number,E-mail Address,Address,City,"
              "State,Postal Code,Comment,Id,Info,Presence,Directory,Starred\n"
              "\"Lee, Ann\",100,,,,,,,,,,,,Away,1,1,0\n");
}

TEST(ContactCsvRead, CrOnlyLineEndsKeepEveryRow)
{
    QTemporaryDir dir;
    // Mixes the three kinds of line end in one file: a lone carriage return, the pair, and a lone
    // line feed. Each must end exactly one row.
    writeAll(dir.filePath("in.csv"), "Name,Number\rAnn,100\rBob,200\r\nCy,300\n");
    std::vector<ContactWithFields> records;
    ASSERT_EQ(ContactCsv::Read(dir.filePath("in.csv"), records), ContactCsv::ReadResult::Ok);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].contact.name, "Ann");
    EXPECT_EQ(records[0].contact.number, "100");
    EXPECT_EQ(records[1].contact.number, "200");
    EXPECT_EQ(records[2].contact.number, "300");
}

TEST(ContactCsvWrite, FormulasExportAsTextAndNumbersAsTheyAre)
{
    QTemporaryDir dir;
    Contacts contacts;
    contacts.setContactFile(dir.filePath("Contacts.xml"));
    Contact c;
    // Text that starts with "=" or "@" would be taken as a formula by a spreadsheet, so the export
    // puts an apostrophe before it. Phone numbers such as "+4930 1234567" and "-123" go out as
    // they are, despite their leading sign.
    c.name = "=cmd|' /C calc'!A0";
    c.number = "+4930 1234567";
    c.phone = "-123";
    c.mobile = "+1 (555) 010-0";
    c.email = "@SUM(1+1)";
    c.comment = "=HYPERLINK(\"http://example.com\",\"x\")";
    // This value already begins with an apostrophe and "=". The export adds a second one, so that
    // the import can take one off and still return the text as entered.
    c.city = "'=own mark";
    contacts.AddToList(c, false);
    ASSERT_TRUE(contacts.SaveXml());
    const QByteArray saved = readAll(dir.filePath("Contacts.xml"));
    ASSERT_TRUE(contacts.exportCsv(dir.filePath("out.csv")));
    const QByteArray csv = readAll(dir.filePath("out.csv"));
    EXPECT_TRUE(csv.endsWith("\n\"'=cmd|' /C calc'!A0\",+4930 1234567,,,-123,+1 (555) 010-0,\"'@SUM(1+1)\",,"
                             "\"''=own mark\",,,\"'=HYPERLINK(\"\"http://example.com\"\",\"\"x\"\")\",,,0,0,0\n"))
        << csv.toStdString();

    std::vector<ContactWithFields> records;
    ASSERT_TRUE(contacts.ImportCsv(dir.filePath("out.csv"), records));
    ASSERT_EQ(records.size(), 1u);
    Contact read = records[0].contact;
    // The image has no CSV column, so it is copied over before the whole contacts are compared.
    read.image = c.image;
    EXPECT_EQ(read, c);
    contacts.Merge(records, false);
    EXPECT_TRUE(records[0].matched);
    EXPECT_EQ(contacts.contactCount(), 1);
    EXPECT_EQ(readAll(dir.filePath("Contacts.xml")), saved); // nothing changed, nothing saved
}

TEST(ContactCsvWrite, ReimportOfAnExportChangesNothing)
{
    QTemporaryDir dir;
    Contacts contacts;
    contacts.setContactFile(dir.filePath("Contacts.xml"));
    for (int i = 0; i < 5; ++i) {
        Contact c;
        // The comma, quotes and umlaut in the name and the line break in the comment each need
        // quoting or encoding to survive the trip.
        c.name = QStringLiteral("N\u00e4me, \"%1\"").arg(i);
        c.number = QString::number(100 + i);
        c.firstname = "F";
        c.mobile = "0170";
        c.comment = "multi\nline";
        c.starred = i % 2;
        c.directory = i == 3;
        contacts.AddToList(c, false);
    }
    // Saving first gives the bytes to compare with at the end; Merge would write the file again if
    // it found a difference.
    ASSERT_TRUE(contacts.SaveXml());
    const QByteArray saved = readAll(dir.filePath("Contacts.xml"));
    ASSERT_TRUE(contacts.exportCsv(dir.filePath("out.csv")));

    std::vector<ContactWithFields> records;
    ASSERT_TRUE(contacts.ImportCsv(dir.filePath("out.csv"), records));
    ASSERT_EQ(records.size(), 5u);
    // All 17 columns count as supplied even though several cells are empty. An empty cell is
    // listed, while a cell missing from a short row is not.
    EXPECT_EQ(records[0].fields.size(), 17);
    contacts.Merge(records, false);
    EXPECT_EQ(contacts.contactCount(), 5);
    for (const auto& r : records) {
        EXPECT_TRUE(r.matched);
    }
    EXPECT_EQ(readAll(dir.filePath("Contacts.xml")), saved); // nothing changed, nothing saved
}

} // namespace
