// The address book at 100,000 contacts: contact file load and save, caller-name lookup, CSV import
// with merge, and a users-directory JSON answer parsed and merged.
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "phonebook/ContactCsv.h"
#include "phonebook/Contacts.h"
#include "phonebook/UsersDirectory.h"

namespace {

// Times the address book's file formats and lookups on data made once by fixture(). The XML file,
// the CSV file and the JSON answer all come from makeContact(), so the same index has the same
// name and number in each, and imports can match the contacts already there. Benchmarks that
// change or save a book work in a temporary directory of their own, on a copy where they need the
// full list, and leave the fixture's files as they were.
constexpr int kContacts = 100000;

// The index fixes the number, so lookups can be written as constants: 4711 gives +49300004711 and
// 99999 gives +49300099999, both used in BM_GetNameByNumber.
Contact makeContact(int i)
{
    Contact c;
    c.firstname = QStringLiteral("First%1").arg(i);
    c.lastname = QStringLiteral("Last%1").arg(i % 977);
    c.name = c.firstname + u' ' + c.lastname;
    c.number = QStringLiteral("+4930%1").arg(i, 7, 10, QChar(u'0'));
    c.email = QStringLiteral("user%1@example.com").arg(i);
    c.city = QStringLiteral("Berlin");
    // One contact in five has a mobile number and a comment, so records differ in length and in
    // the fields they fill.
    if (i % 5 == 0) {
        c.mobile = QStringLiteral("0170%1").arg(i, 7, 10, QChar(u'0'));
        c.comment = QStringLiteral("Customer since 2019, account %1").arg(i);
    }
    c.presence = i % 10 == 0;
    c.starred = i % 100 == 0;
    return c;
}

struct Fixture
{
    // Must stay above the two paths, whose initialisers call it: members are initialised in the
    // order they are declared.
    QTemporaryDir dir;
    QString contactFile = dir.filePath("Contacts.xml");
    QString csvFile = dir.filePath("import.csv");
    QByteArray directoryJson;

    Fixture()
    {
        Contacts contacts;
        contacts.setContactFile(contactFile);
        for (int i = 0; i < kContacts; ++i) {
            contacts.AddToList(makeContact(i), false);
        }
        contacts.Sort(); // the page saves its list in its sort order
        contacts.SaveXml();
        contacts.exportCsv(csvFile);

        directoryJson = "{\"refresh\":600,\"items\":[";
        for (int i = 0; i < kContacts; ++i) {
            const Contact c = makeContact(i);
            // The three-string arg() replaces its markers in one pass, so inserted text is not
            // searched for markers. The values are pasted in without JSON escaping, which works
            // because makeContact() produces no quotes or backslashes.
            directoryJson += (i ? "," : "")
                             + QStringLiteral(R"({"name":"%1","number":"%2","email":"%3","presence":%4})")
                                   .arg(c.name, c.number, c.email)
                                   .arg(c.presence ? 1 : 0)
                                   .toUtf8();
        }
        directoryJson += "]}";
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::unique_ptr<Contacts> loadedBook(const QString& file)
{
    auto contacts = std::make_unique<Contacts>();
    contacts->setContactFile(file);
    contacts->LoadContacts();
    return contacts;
}

void BM_LoadContactsXml(benchmark::State& state)
{
    const QString file = fixture().contactFile;
    std::unique_ptr<Contacts> contacts;
    for (auto _ : state) {
        state.PauseTiming();
        // Frees the previous book with the clock stopped; otherwise the assignment below would
        // destroy it inside the timing.
        contacts.reset();
        state.ResumeTiming();
        contacts = loadedBook(file);
        benchmark::DoNotOptimize(contacts->contactCount());
    }
}
BENCHMARK(BM_LoadContactsXml)->Unit(benchmark::kMillisecond);

void BM_SaveContactsXml(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Contacts.xml");
    // SaveXml() writes to the book's own file, so it gets a copy and the fixture's file stays
    // intact.
    QFile::copy(fixture().contactFile, file);
    auto contacts = loadedBook(file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(contacts->SaveXml());
    }
}
BENCHMARK(BM_SaveContactsXml)->Unit(benchmark::kMillisecond);

void BM_GetNameByNumber(benchmark::State& state)
{
    auto contacts = loadedBook(fixture().contactFile);
    const QStringList addresses{
        QStringLiteral("+49300004711"), // exact
        QStringLiteral("00+49300099999"), // one to three characters in front
        QStringLiteral("5551234567"), // nobody
    };
    contacts->GetNameByNumber(addresses[0]); // builds the index once
    qsizetype i = 0;
    for (auto _ : state) {
        // Takes the three addresses in turn, so the result is the average over an exact match, a
        // match behind a prefix and a miss.
        benchmark::DoNotOptimize(contacts->GetNameByNumber(addresses[i++ % addresses.size()]));
    }
}
BENCHMARK(BM_GetNameByNumber)->Unit(benchmark::kMicrosecond);

// Import into an empty book (every row is added) and into the same book (every row matches).
void BM_CsvImportAndMerge(benchmark::State& state)
{
    const bool intoSameBook = state.range(0) != 0;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Contacts> contacts;
    for (auto _ : state) {
        state.PauseTiming();
        contacts.reset(); // the previous round's book goes outside the timing
        // Replaced only after the old book is gone, so no book is left with its directory deleted.
        // Declaring dir before contacts gives the same order at the end of the function.
        dir = std::make_unique<QTemporaryDir>();
        const QString file = dir->filePath("Contacts.xml");
        if (intoSameBook) {
            QFile::copy(fixture().contactFile, file);
            contacts = loadedBook(file);
        } else {
            contacts = std::make_unique<Contacts>();
            contacts->setContactFile(file);
        }
        state.ResumeTiming();
        // Lives inside the iteration, so building and freeing the records is timed together with
        // parsing, merging and sorting.
        std::vector<ContactWithFields> records;
        contacts->ImportCsv(fixture().csvFile, records);
        contacts->Merge(records, false);
        contacts->Sort();
        benchmark::DoNotOptimize(contacts->contactCount());
    }
}
BENCHMARK(BM_CsvImportAndMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A directory answer of 100,000 items: the first one (every item added) and a refresh (every item
// matches its directory contact).
void BM_DirectoryJsonParseAndMerge(benchmark::State& state)
{
    const bool refresh = state.range(0) != 0;
    const QByteArray& response = fixture().directoryJson;
    const QString headers = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Contacts> contacts;
    std::unique_ptr<UsersDirectory> directory;
    for (auto _ : state) {
        state.PauseTiming();
        // The directory was made with a reference to the contacts, so it has to go first, then the
        // book, then the folder.
        directory.reset();
        contacts.reset();
        dir = std::make_unique<QTemporaryDir>();
        contacts = std::make_unique<Contacts>();
        contacts->setContactFile(dir->filePath("Contacts.xml"));
        directory = std::make_unique<UsersDirectory>(*contacts);
        if (refresh) {
            // Loads the same answer once untimed, so that the timed call below finds a contact for
            // every item and adds none.
            directory->OnUsersDirectoryLoaded(200, headers, response, directory->generation());
        }
        state.ResumeTiming();
        directory->OnUsersDirectoryLoaded(200, headers, response, directory->generation());
        benchmark::DoNotOptimize(contacts->contactCount());
    }
}
BENCHMARK(BM_DirectoryJsonParseAndMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
