/*
 * Covers how the contact list gets to and from its XML file, and what happens to a file that could
 * not be read as it stands. Tests place a file or an old ini section, let Contacts load it, change
 * the list and then look at the file, the notice and any backup copies beside it. The rule running
 * through them is that a file is not replaced by a list that does not fully stand for it unless a
 * copy is kept first. Further tests check that quick saves and split reads give the same result as
 * handling the whole document at once.
 */
#include "phonebook/ContactFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "phonebook/Contacts.h"
#include "platform/ini/ProfileIni.h"
#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

// An absent file and an empty one both give empty bytes, so callers compare with the exact content
// they expect.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed assertion returns from this helper only. Truncating matters where a file is already
// there, and the file closes on return, before Contacts opens it.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives bare file names, so callers join them with the folder again before reading one. Folders
// are left out.
QStringList backups(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList({"Contacts-backup-*.xml"}, QDir::Files);
}

// Fills all seventeen stored attributes with text that is hard to keep in XML: markup characters,
// both kinds of quote, a line break and a tab, which a parser turns into spaces unless they are
// escaped, and spaces at both ends. The suffix makes name, number and id differ between contacts.
// The image is left alone, since it is not stored.
Contact fullContact(const QString& suffix)
{
    Contact c;
    c.name = "Name <&> \"q\" 'a' " + suffix;
    c.number = "sip:100@example.com;transport=tcp" + suffix;
    c.firstname = QStringLiteral("Ren\u00e9e");
    c.lastname = QStringLiteral("M\u00fcller \u674e");
    c.phone = "+1 (555) 0100";
    c.mobile = "0170-1";
    c.email = "a@example.com";
    c.address = "Line 1\nLine 2\tTab";
    c.city = QStringLiteral("K\u00f6ln");
    c.state = "NRW";
    c.zip = "50667";
    c.comment = "  padded  ";
    c.id = "id-" + suffix;
    c.info = "Away";
    c.presence = true;
    c.starred = true;
    c.directory = true;
    return c;
}

// The ini and the contact path are both derived from dir, which therefore has to be declared
// before them.
class ContactFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    ProfileIni ini{dir.filePath("velmarodin.ini")};
    QString path = dir.filePath("Contacts.xml");

    // Sets up the paths but does not load, because some tests need an object that has never read
    // the file.
    std::unique_ptr<Contacts> makeContacts()
    {
        auto contacts = std::make_unique<Contacts>();
        contacts->setContactFile(path);
        contacts->setIni(&ini);
        return contacts;
    }
};

TEST_F(ContactFileTest, AllSeventeenAttributesRoundTrip)
{
    auto contacts = makeContacts();
    contacts->LoadContacts();
    contacts->AddToList(fullContact("1"), false);
    Contact plain;
    plain.number = "200";
    plain.name = "Plain";
    contacts->AddToList(plain, false);
    ASSERT_TRUE(contacts->SaveXml());

    auto again = makeContacts();
    again->LoadContacts();
    ASSERT_EQ(again->contactCount(), 2);
    for (int i = 0; i < 2; ++i) {
        Contact read = again->contactAt(i);
        // Picks the expected contact by number, so the test does not depend on the order in which
        // the two come back.
        const Contact& expected = read.number == "200" ? plain : fullContact("1");
        EXPECT_EQ(read.image, Contacts::kNoPresenceImage);
        // Loading gives each contact the "no presence" image, which the file does not hold. It is
        // set back to 0 here so that the comparison covers the stored fields alone.
        read.image = 0;
        EXPECT_EQ(read, expected) << read.number.toStdString();
    }
}

TEST_F(ContactFileTest, WritesTheAttributesInTheirOrder)
{
    auto contacts = makeContacts();
    contacts->LoadContacts();
    Contact c;
    c.name = "Ann";
    c.number = "100";
    c.starred = true;
    contacts->AddToList(c, false);
    ASSERT_TRUE(contacts->SaveXml());
    // Empty attributes are written too, and the flags appear as 0 or 1. Only the declaration line
    // ends in a carriage return and line feed.
    EXPECT_EQ(readAll(path),
              "<?xml version=\"1.0\"?>\r\n"
              "<contacts>\n"
              "\t<contact name=\"Ann\" number=\"100\" firstname=\"\" lastname=\"\" phone=\"\" mobile=\"\" email=\"\" "
              "address=\"\" city=\"\" state=\"\" zip=\"\" comment=\"\" id=\"\" info=\"\" presence=\"0\" "
              "starred=\"1\" directory=\"0\" />\n"
              "</contacts>\n");
}

TEST_F(ContactFileTest, FirstStartWithoutAnythingWritesAnEmptyRoot)
{
    auto contacts = makeContacts();
    contacts->LoadContacts();
    EXPECT_EQ(contacts->contactCount(), 0);
    // Loading itself creates the file when neither it nor an old section exists.
    EXPECT_EQ(readAll(path), "<?xml version=\"1.0\"?>\r\n<contacts />\n");
}

TEST_F(ContactFileTest, LegacySectionIsMigratedOnceAndRemoved)
{
    ini.writeString("Contacts", "0", "100;Ann;1;1;extra");
    ini.writeString("Contacts", "1", "200;");
    // Key 2 is absent, so reading ends there and this entry is not taken over, which is why two
    // contacts are expected and not three.
    ini.writeString("Contacts", "3", "400;Dan");
    auto contacts = makeContacts();
    contacts->LoadContacts();
    ASSERT_EQ(contacts->contactCount(), 2);
    EXPECT_EQ(contacts->contactAt(0).name, "Ann");
    EXPECT_TRUE(contacts->contactAt(0).presence);
    EXPECT_TRUE(contacts->contactAt(0).directory);
    // The old entry "200;" has an empty name, and the number takes its place.
    EXPECT_EQ(contacts->contactAt(1).name, "200");
    EXPECT_FALSE(ini.hasSection("Contacts"));

    auto again = makeContacts();
    // The section is gone by now, so these two contacts can only come from the file that the first
    // load wrote.
    again->LoadContacts();
    EXPECT_EQ(again->contactCount(), 2);
}

TEST_F(ContactFileTest, LegacySectionStaysUntilTheContactFileIsWritten)
{
    ini.writeString("Contacts", "0", "100;Ann");
    auto contacts = std::make_unique<Contacts>();
    // The folder does not exist, so the migrated list cannot be written. The contact is still
    // loaded, but the old section has to stay, as it is the only stored copy.
    contacts->setContactFile(dir.filePath("missing/Contacts.xml"));
    contacts->setIni(&ini);
    contacts->LoadContacts();
    EXPECT_EQ(contacts->contactCount(), 1);
    EXPECT_EQ(ini.readString("Contacts", "0"), "100;Ann");
}

TEST_F(ContactFileTest, LegacyWindows1252FileLoadsByTheRules)
{
    QFile::copy(VELMARODIN_FIXTURES_DIR "/phonebook/Contacts-1252.xml", path);
    auto contacts = makeContacts();
    contacts->LoadContacts();
    ASSERT_EQ(contacts->contactCount(), 3); // the element without a number is dropped
    const Contact& first = contacts->contactAt(0);
    EXPECT_EQ(first.name, QStringLiteral("Ren\u00e9e M\u00fcller"));
    EXPECT_EQ(first.address, QStringLiteral("Stra\u00dfe 5"));
    EXPECT_EQ(first.comment, QStringLiteral("\u20ac 5"));
    EXPECT_TRUE(first.presence);
    // Two contacts with one number both load; "true" is not "1".
    EXPECT_EQ(contacts->contactAt(1).number, "200");
    EXPECT_FALSE(contacts->contactAt(1).presence);
    EXPECT_EQ(contacts->contactAt(2).number, "200");
    EXPECT_TRUE(contacts->contactAt(2).starred);
    // Rows are sorted: starred first, then by name.
    EXPECT_EQ(contacts->rowContact(0).name, "Twin 2");
}

struct DamagedCase
{
    const char* name;
    QByteArray bytes;
};

VELMARODIN_NAMED_CASE_PRINTER(DamagedCase);

// Joins the fixture with the damaged contents, so each case gets its own folder and a backup from
// one cannot be counted in another.
class ContactFileDamaged : public ContactFileTest, public ::testing::WithParamInterface<DamagedCase>
{
};

TEST_P(ContactFileDamaged, IsKeptAsideInsteadOfReplaced)
{
    writeAll(path, GetParam().bytes);
    auto contacts = makeContacts();
    contacts->LoadContacts();
    EXPECT_EQ(contacts->contactCount(), 0);
    EXPECT_EQ(contacts->fileNotice(), Contacts::FileNotice::Damaged);
    EXPECT_EQ(readAll(path), GetParam().bytes); // loading never touches it

    Contact c;
    c.number = "100";
    // Adding a contact saves at once, which makes this the first write over the damaged file. The
    // old bytes must be in a backup by then, while the new file parses and holds just the added
    // contact.
    ASSERT_TRUE(contacts->AddContact(true, false, nullptr, QString(), true, c));
    const QStringList kept = backups(dir);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(dir.filePath(kept[0])), GetParam().bytes);
    std::vector<Contact> saved;
    ASSERT_TRUE(ContactFile::Parse(readAll(path), saved));
    ASSERT_EQ(saved.size(), 1u);

    // Later saves of the same run replace the new file as usual.
    c.number = "200";
    contacts->AddContact(true, false, nullptr, QString(), true, c);
    EXPECT_EQ(backups(dir).size(), 1);
}

// One case breaks off inside a tag, one is well formed but has another root element, and one is
// not XML at all. All three must be treated alike.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ContactFileDamaged,
                         ::testing::Values(DamagedCase{"NotWellFormed",
                                                       "<?xml version=\"1.0\"?>\r\n<contacts><contact"},
                                           DamagedCase{"WrongRoot", "<phonebook><contact number=\"1\"/></phonebook>"},
                                           DamagedCase{"NotXml", "\x01\x02garbage"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that are not all UTF-8: what the contacts read as, whether the load says so, and that the
// first save keeps the original aside and writes names that read back unchanged.
struct EncodingCase
{
    const char* name;
    QByteArray bytes;
    const char16_t* firstName; // of the contact "100"
    const char16_t* comment; // of the contact "200"
    Contacts::FileNotice notice;
};

VELMARODIN_NAMED_CASE_PRINTER(EncodingCase);

class ContactFileEncoding : public ContactFileTest, public ::testing::WithParamInterface<EncodingCase>
{
};

// The document is left open on purpose: each caller appends its own contacts and the closing tag.
// Numbers start at 1000, so they have four digits and cannot clash with the 100, 200 and 300 used
// in the test.
QByteArray goodUtf8Contacts(int count)
{
    QByteArray bytes = "<?xml version=\"1.0\"?>\r\n<contacts>\n";
    for (int i = 0; i < count; ++i) {
        bytes += "\t<contact name=\"J\xC3\xBCrgen " + QByteArray::number(i) + "\" number=\""
                 + QByteArray::number(1000 + i) + "\" city=\"Z\xC3\xBCrich\" />\n";
    }
    return bytes;
}

TEST_P(ContactFileEncoding, ReadsEveryNameAndKeepsTheOriginal)
{
    const EncodingCase& c = GetParam();
    writeAll(path, c.bytes);
    auto contacts = makeContacts();
    contacts->LoadContacts();
    const Contact* first = contacts->FindByNumber("100", false);
    const Contact* second = contacts->FindByNumber("200", false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, QString::fromUtf16(c.firstName));
    EXPECT_EQ(second->comment, QString::fromUtf16(c.comment));
    for (int i = 0; i < contacts->contactCount(); ++i) {
        const Contact& other = contacts->contactAt(i);
        // Four digits mark the filler contacts. Their city must still read correctly, which shows
        // that a single odd byte elsewhere does not change how the valid UTF-8 text is decoded.
        if (other.number.size() == 4) {
            ASSERT_EQ(other.city, QStringLiteral("Z\u00fcrich")) << other.number.toStdString();
        }
    }
    EXPECT_EQ(contacts->fileNotice(), c.notice);
    EXPECT_EQ(readAll(path), c.bytes); // loading never touches it

    Contact added;
    added.number = "300";
    ASSERT_TRUE(contacts->AddContact(true, false, nullptr, QString(), true, added));
    const QStringList kept = backups(dir);
    // A file that was valid UTF-8 was read in full, so it can be replaced without a copy. In the
    // other cases the save changes bytes that the user had, and the original has to be kept.
    if (c.notice == Contacts::FileNotice::None) {
        EXPECT_TRUE(kept.isEmpty());
    } else {
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(readAll(dir.filePath(kept[0])), c.bytes);
    }

    // The file written is UTF-8 throughout and holds what was read.
    auto again = makeContacts();
    again->LoadContacts();
    EXPECT_EQ(again->fileNotice(), Contacts::FileNotice::None);
    EXPECT_EQ(again->contactCount(), contacts->contactCount());
    ASSERT_TRUE(again->FindByNumber("100", false));
    EXPECT_EQ(again->FindByNumber("100", false)->name, QString::fromUtf16(c.firstName));
    EXPECT_EQ(again->FindByNumber("200", false)->comment, QString::fromUtf16(c.comment));
}

// A byte that is not valid UTF-8 is read as Windows-1252, while valid sequences in the same file
// stay UTF-8: 0xFF becomes U+00FF and 0x80 the euro sign, yet the two bytes C3 BC remain one "ü".
// The stray byte inside an XML comment touches no contact but still raises the notice. In the
// 1000-contact case the odd byte comes only near the end, so checking just the start of the file
// would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactFileEncoding,
    ::testing::Values(
        EncodingCase{"Utf8",
                     goodUtf8Contacts(50)
                         + "\t<contact name=\"J\xC3\xBCrgen\" number=\"100\" />\n"
                           "\t<contact name=\"B\" number=\"200\" comment=\"caf\xC3\xA9\" />\n</contacts>\n",
                     u"J\u00fcrgen",
                     u"caf\u00e9",
                     Contacts::FileNotice::None},
        EncodingCase{"OneLatin1ByteInAComment",
                     goodUtf8Contacts(50)
                         + "<!-- caf\xE9 -->\t<contact name=\"J\xC3\xBCrgen\" number=\"100\" />\n"
                           "\t<contact name=\"B\" number=\"200\" comment=\"caf\xC3\xA9\" />\n</contacts>\n",
                     u"J\u00fcrgen",
                     u"caf\u00e9",
                     Contacts::FileNotice::NotUtf8},
        EncodingCase{"OneStrayByteInTheLastContact",
                     goodUtf8Contacts(1000)
                         + "\t<contact name=\"J\xC3\xBCrgen\" number=\"100\" />\n"
                           "\t<contact name=\"B\" number=\"200\" comment=\"end\xFF\" />\n</contacts>\n",
                     u"J\u00fcrgen",
                     u"end\u00ff",
                     Contacts::FileNotice::NotUtf8},
        EncodingCase{"Windows1252Throughout",
                     "<?xml version=\"1.0\"?>\r\n<contacts>\n"
                     "\t<contact name=\"J\xFCrgen\" number=\"100\" />\n"
                     "\t<contact name=\"B\" number=\"200\" comment=\"\x80 5 caf\xE9\" />\n</contacts>\n",
                     u"J\u00fcrgen",
                     u"\u20ac 5 caf\u00e9",
                     Contacts::FileNotice::NotUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactFileTest, FailedWriteLeavesTheFileItDidNotLoadInPlace)
{
    const QByteArray damaged = "<?xml version=\"1.0\"?>\r\n<contacts><contact name=\"Mine\" number=\"1\">";
    writeAll(path, damaged);
    // The new file is written beside the old one first; a folder in that place makes the write fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Contacts.xml.tmp%1").arg(::getpid())));
    auto contacts = makeContacts();
    contacts->LoadContacts();
    Contact c;
    c.number = "100";
    contacts->AddContact(true, false, nullptr, QString(), true, c);
    EXPECT_EQ(readAll(path), damaged);
    const QStringList kept = backups(dir);
    // The copy is made before the new file is written, so it exists even though the write failed.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(dir.filePath(kept[0])), damaged);
}

TEST_F(ContactFileTest, ProvisionedRunNeverReplacesTheFileItDidNotLoad)
{
    const QByteArray original = "<?xml version=\"1.0\"?>\r\n<contacts><contact name=\"Mine\" number=\"1\"/></contacts>";
    writeAll(path, original);
    auto contacts = makeContacts(); // no LoadContacts: provisioned start
    Contact account;
    account.number = "300";
    // The list holds only this contact, so saving it over the file would lose "Mine". Because the
    // file was never loaded, its bytes must first go to a backup.
    ASSERT_TRUE(contacts->AddContact(true, true, nullptr, QString(), false, account));
    const QStringList kept = backups(dir);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(dir.filePath(kept[0])), original);
}

TEST_F(ContactFileTest, NoBackupWhenTheFileAlreadyHoldsWhatIsWritten)
{
    auto first = makeContacts();
    Contact c;
    c.number = "300";
    first->AddContact(true, true, nullptr, QString(), false, c);
    auto second = makeContacts();
    // This object has not loaded the file either, but the bytes it would write are the ones
    // already there. Nothing would be lost, so no copy is made.
    second->AddContact(true, true, nullptr, QString(), false, c);
    EXPECT_TRUE(backups(dir).isEmpty());
}

TEST_F(ContactFileTest, SaveWhileFilteredWritesEveryContactAndClearsTheFilter)
{
    auto contacts = makeContacts();
    contacts->LoadContacts();
    for (const char* number : {"100", "200", "300"}) {
        Contact c;
        c.number = number;
        contacts->AddToList(c, false);
    }
    // The filter leaves one of three contacts in the rows. A save that went by the visible rows
    // would drop the other two from the file.
    contacts->setFilterText("2");
    ASSERT_EQ(contacts->rowCount(), 1);
    ASSERT_TRUE(contacts->SaveXml());
    EXPECT_TRUE(contacts->filterText().isEmpty());
    std::vector<Contact> saved;
    ASSERT_TRUE(ContactFile::Parse(readAll(path), saved));
    EXPECT_EQ(saved.size(), 3u);
}

TEST_F(ContactFileTest, EverySaveWritesTheListAsItIsNow)
{
    // Saves print only what changed since the last one: after every kind of change the file must
    // still be the list as a whole would print.
    auto contacts = makeContacts();
    contacts->LoadContacts();
    for (int i = 0; i < 6; ++i) {
        Contact c = fullContact(QString::number(i));
        c.presence = i % 2 == 0;
        contacts->AddToList(c, false);
    }
    // Saves first, then prints the whole list afresh from the rows and compares it with the file.
    // The rows are collected after the save because saving clears the filter, and row order is the
    // order of the file.
    auto fileIsTheList = [&] {
        if (!contacts->SaveXml()) {
            return false;
        }
        std::vector<const Contact*> order;
        for (int row = 0; row < contacts->rowCount(); ++row) {
            order.push_back(&contacts->rowContact(row));
        }
        return readAll(path) == ContactFile::Serialize(order);
    };
    ASSERT_TRUE(fileIsTheList());
    Contact edited = contacts->rowContact(1);
    edited.comment = "changed";
    contacts->UpdateContact(1, edited, nullptr);
    EXPECT_TRUE(fileIsTheList()) << "update";
    // The info text is a stored attribute, so a presence message changes what the file must hold
    // even though the user edited nothing.
    contacts->PresenceReceived(contacts->rowContact(0).number, 4, false, "Busy now", true);
    EXPECT_TRUE(fileIsTheList()) << "presence";
    contacts->ResetPresence();
    EXPECT_TRUE(fileIsTheList()) << "presence reset";
    contacts->DeleteRow(2);
    Contact added = fullContact("new");
    contacts->AddToList(added, false);
    // Sorting moves contacts that have not changed themselves, so text kept from the last save has
    // to be put in the new order.
    contacts->SortColumn(Contacts::ColumnNumber, false);
    EXPECT_TRUE(fileIsTheList()) << "delete, add and sort";
    std::vector<ContactWithFields> merged(1);
    merged[0].contact = contacts->rowContact(0);
    merged[0].contact.city = "Merged";
    // Only the fields named here are taken over by the merge. The contact is a copy of an existing
    // row, so it matches that row by its number and alters just the city.
    merged[0].fields = QStringList{"city"};
    contacts->Merge(merged, false);
    EXPECT_TRUE(fileIsTheList()) << "merge";
}

TEST_F(ContactFileTest, UnwritablePlaceSkipsTheSaveAndKeepsTheList)
{
    auto contacts = std::make_unique<Contacts>();
    contacts->setContactFile(dir.filePath("missing/Contacts.xml"));
    Contact c;
    c.number = "100";
    contacts->AddToList(c, false);
    // The folder is missing, so the save reports failure, and the contact must remain in memory.
    EXPECT_FALSE(contacts->SaveXml());
    EXPECT_EQ(contacts->contactCount(), 1);
}

TEST_F(ContactFileTest, XmlExportIsACopyOfTheFileAsLastSaved)
{
    auto contacts = makeContacts();
    contacts->LoadContacts();
    Contact c;
    c.number = "100";
    contacts->AddContact(true, false, nullptr, QString(), true, c);
    const QString target = dir.filePath("export");
    // The export adds ".xml" to the bare name, and the bytes must equal those of the contact file.
    ASSERT_TRUE(contacts->exportXml(target));
    EXPECT_EQ(readAll(target + ".xml"), readAll(path));
}

TEST(ContactFileRead, LargeFilesReadInRunsAgreeWithOneDocument)
{
    std::vector<Contact> book;
    for (int i = 0; i < 3000; ++i) {
        Contact c = fullContact(QString::number(i));
        c.starred = i % 7 == 0;
        book.push_back(c);
    }
    std::vector<const Contact*> order;
    // The pointers refer into book, which must not grow from here on.
    for (const Contact& c : book) {
        order.push_back(&c);
    }
    QByteArray bytes = ContactFile::Serialize(order);
    // The size makes Read split the document into several runs. A smaller file might be read in
    // one piece and leave the joins untested.
    ASSERT_GT(bytes.size(), 1024 * 1024); // several runs
    // Comments, a foreign element and text between the contacts are part of the usual layout too.
    const QByteArray at = "\t<contact name=\"Name &lt;&amp;> &quot;q&quot; 'a' 1500\"";
    ASSERT_TRUE(bytes.contains(at));
    // Placed before contact 1500, in the middle of the file. The contact inside the group is not a
    // direct child of the root and must not be loaded, so the counts below stay equal to the size
    // of the book.
    bytes.replace(at, QByteArray(QByteArray("<!-- note --><group><contact number=\"x\"/></group>text\n") + at));

    std::vector<std::unique_ptr<Contact>> runs;
    std::vector<std::unique_ptr<Contact>> whole;
    ASSERT_TRUE(ContactFile::Read(bytes, runs));
    ASSERT_TRUE(ContactFile::ReadWhole(bytes, whole));
    ASSERT_EQ(runs.size(), book.size());
    ASSERT_EQ(whole.size(), book.size());
    for (size_t i = 0; i < book.size(); ++i) {
        // Compared by position, so contacts that were lost, repeated or swapped where two runs
        // meet would show up.
        EXPECT_EQ(*runs[i], book[i]);
        EXPECT_EQ(*whole[i], book[i]);
    }

    // A damage deep inside is found, whichever way the file is read.
    QByteArray damaged = bytes;
    // Takes away the closing quote after contact 2500, so the document is no longer well formed
    // from that point on.
    damaged.replace("'a' 2500\"", "'a' 2500");
    // Emptied first, so the last check shows that a failed read hands back none of the contacts
    // from the undamaged part.
    runs.clear();
    EXPECT_FALSE(ContactFile::Read(damaged, runs));
    EXPECT_TRUE(runs.empty());
}

} // namespace
