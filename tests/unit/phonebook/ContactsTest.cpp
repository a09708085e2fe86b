/*
 * Drives an address book through edits, merges, sorting, filtering, lookups and presence reports,
 * and checks its contacts, its visible rows and the calls it makes through its hooks. The fixture
 * starts with an empty book, a file path in a temporary folder and hooks that record subscriptions
 * and timer changes. Two ways of counting run through the tests: contactAt goes by list order,
 * where an added contact comes last, while rowContact and rowImage go by the rows shown, which
 * sorting and filtering change. Two tests also attach a ContactsModel, so that its row signals are
 * checked along the way.
 */
#include "phonebook/Contacts.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string_view>
#include <vector>

#include "phonebook/ContactFile.h"
#include "phonebook/ContactsModel.h"
#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

// Mind the order of the flags: directory comes before presence, so a watched contact of the user's
// own is contact("100", "A", false, true).
Contact contact(const QString& number, const QString& name, bool directory = false, bool presence = false)
{
    Contact c;
    c.number = number;
    c.name = name;
    c.directory = directory;
    c.presence = presence;
    return c;
}

// An incoming record for Merge, marked as a directory contact. The field list says which values
// the record really supplies; those outside it must not overwrite anything in the book.
ContactWithFields record(const QString& number, const QString& name, QStringList fields = {"name", "number"})
{
    ContactWithFields r;
    r.contact = contact(number, name, true);
    r.fields = fields;
    return r;
}

// Records what the address book asked of the engine.
struct Engine
{
    QStringList subscribed;
    QStringList unsubscribed;
    // One entry for each call: true when the book starts the blink timer, false when it stops it.
    std::vector<bool> timer;

    // The lambdas write into this Engine through its pointer, so it has to stay alive and in place
    // while the book may call them. The number-to-address hook is left unset; the book then uses
    // the plain form, "<sip:100>" for "100".
    Contacts::Hooks hooks()
    {
        Contacts::Hooks h;
        h.presenceSubscribe = [this](const QString& n) { subscribed << n; };
        h.presenceUnsubscribe = [this](const QString& n) { unsubscribed << n; };
        h.blinkTimer = [this](bool run) { timer.push_back(run); };
        return h;
    }
};

class ContactsTest : public ::testing::Test
{
protected:
    // Declared before the book, so the folder is removed only after the book has been destroyed.
    QTemporaryDir dir;
    Contacts contacts;
    Engine engine;

    void SetUp() override
    {
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        contacts.setHooks(engine.hooks());
    }

    // The names in row order, so both the current sorting and the current filter show in the
    // result.
    QStringList names() const
    {
        QStringList out;
        for (int row = 0; row < contacts.rowCount(); ++row) {
            out << contacts.rowContact(row).name;
        }
        return out;
    }
};

TEST_F(ContactsTest, EditorAddUpdatesEveryContactWithTheNumber)
{
    contacts.AddToList(contact("100", "A"), false);
    contacts.AddToList(contact("100", "B"), false);
    Contact edited = contact("100", "C");
    edited.email = "c@example.com";
    // No old number is given, so the record's own number decides: both contacts with "100" take
    // the new values and no third one is added.
    ASSERT_TRUE(contacts.AddContact(true, false, nullptr, QString(), true, edited));
    ASSERT_EQ(contacts.contactCount(), 2);
    EXPECT_EQ(contacts.contactAt(0).name, "C");
    EXPECT_EQ(contacts.contactAt(1).name, "C");
    EXPECT_EQ(contacts.contactAt(1).email, "c@example.com");
}

TEST_F(ContactsTest, EditorWithOldNumberRenumbersThatContact)
{
    contacts.AddToList(contact("100", "A"), false);
    // The old number "100" picks the contact, since the record already carries the new one.
    // Searching by "101" alone would find nothing and add a second contact.
    ASSERT_TRUE(contacts.AddContact(true, false, nullptr, "100", true, contact("101", "A")));
    ASSERT_EQ(contacts.contactCount(), 1);
    EXPECT_EQ(contacts.contactAt(0).number, "101");
    // The lookup must follow the edit: the new number leads to the same object, and the old one to
    // nothing.
    EXPECT_EQ(contacts.FindByNumber("101", false), &contacts.contactAt(0));
    EXPECT_EQ(contacts.FindByNumber("100", false), nullptr);
}

TEST_F(ContactsTest, AnEditedOrAddedContactTakesItsPlaceInTheSortedList)
{
    // The view hears of each move as one row going and one coming.
    ContactsModel model(contacts);
    // In fatal mode the tester ends the program at the first model signal that doesn't fit the
    // rows, so each change below is also a check of the signals around it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (const char* name : {"Bea", "Dan", "Fay", "Hal"}) {
        // The number is the character code of the first letter, "66" for Bea and "72" for Hal,
        // which gives four different numbers.
        contacts.AddToList(contact(QString::number(name[0]), name), false);
    }
    Contact star = contact("900", "Zed");
    star.starred = true;
    contacts.AddToList(star, false);
    contacts.SortColumn(Contacts::ColumnName, true);
    ASSERT_EQ(names(), (QStringList{"Zed", "Bea", "Dan", "Fay", "Hal"}));
    // Renamed through the editor's handle: the row moves, the others keep their order.
    const quint64 dan = contacts.handleOf(&contacts.rowContact(2));
    // The number is passed on unchanged, so only the name can move the row: Dan leaves the place
    // after Bea and Gus lands between Fay and Hal.
    ASSERT_TRUE(contacts.updateByHandle(dan, nullptr, contact(contacts.rowContact(2).number, "Gus")));
    EXPECT_EQ(names(), (QStringList{"Zed", "Bea", "Fay", "Gus", "Hal"}));
    // A new contact, and one whose handle has gone, come in at their places too; starred first.
    const int resetsBefore = int(resets.count());
    ASSERT_TRUE(contacts.AddContact(true, false, nullptr, QString(), true, contact("500", "Cid")));
    // No contact has this handle. The record is then added as a new contact instead of being
    // refused.
    ASSERT_TRUE(contacts.updateByHandle(dan + 1000, nullptr, contact("600", "Ann")));
    EXPECT_EQ(names(), (QStringList{"Zed", "Ann", "Bea", "Cid", "Fay", "Gus", "Hal"}));
    // A reset would also give the right rows, but a view would lose its selection and scroll
    // position; the count shows that none was sent.
    EXPECT_EQ(resets.count(), resetsBefore);
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(model.data(model.index(row, Contacts::ColumnName)).toString(), names().at(row));
    }
    // Descending by number the same way.
    contacts.SortColumn(Contacts::ColumnNumber, false);
    // Numbers sort as text, not by value: going down, "72" (Hal) stands above "600" (Ann). The
    // rows are now Zed, Hal, Fay, Gus, Bea, Ann, Cid, with starred Zed first whatever his number.
    const QStringList before = names();
    ASSERT_TRUE(contacts.AddContact(true, false, nullptr, QString(), true, contact("550", "Eve")));
    QStringList expected = before;
    expected.insert(before.indexOf("Cid"), "Eve"); // "550" sorts just above "500" going down
    EXPECT_EQ(names(), expected);
}

TEST_F(ContactsTest, RecordWithoutAnyNumberIsRefused)
{
    // Neither number, phone nor mobile is filled, so there is nothing to complete the record from,
    // and the book stays empty.
    EXPECT_FALSE(contacts.AddContact(true, false, nullptr, QString(), true, contact("", "Nobody")));
    EXPECT_EQ(contacts.contactCount(), 0);
}

TEST_F(ContactsTest, NumberChangeMovesTheSubscriptionAndShowsNoPresence)
{
    Contact c = contact("100", "A", false, true);
    c.starred = true;
    // The second argument asks for the subscription at once; with false the contact is only put in
    // the list, and no subscribe call is made.
    contacts.AddToList(c, true);
    contacts.PresenceReceived("<sip:100>", 4, false, "Online", false);
    // A starred contact uses a second set of images, 7 above the plain ones: state 4 shows as 11.
    ASSERT_EQ(contacts.rowImage(0), 4 + 7);

    Contact changed = c;
    changed.number = "200";
    ASSERT_TRUE(contacts.UpdateContact(0, changed, nullptr));
    EXPECT_EQ(engine.subscribed, (QStringList{"100", "200"}));
    EXPECT_EQ(engine.unsubscribed, QStringList{"100"});
    // What was known belonged to the old number. The image falls back to the one for no presence,
    // 7, plus 7 for the star, and the text is emptied, while the wish to watch the contact
    // remains.
    EXPECT_EQ(contacts.rowImage(0), 14);
    EXPECT_TRUE(contacts.rowContact(0).info.isEmpty());
    EXPECT_TRUE(contacts.rowContact(0).presence);
}

TEST_F(ContactsTest, InfoOfASubscribedContactBelongsToPresence)
{
    contacts.AddToList(contact("100", "A", false, true), false);
    contacts.PresenceReceived("<sip:100>", 3, false, "Away", false);
    Contact withInfo = contact("100", "A", false, true);
    withInfo.info = "Note";
    // A field list without "info". The next two calls try both ways in, with this list and with
    // none, where a null list stands for the whole record.
    const QStringList noInfo{"name", "number"};
    // False means that nothing changed: the differing info is the only difference, and it is not
    // taken over, so "Away" from the last report stays.
    EXPECT_FALSE(contacts.UpdateContact(0, withInfo, &noInfo));
    EXPECT_FALSE(contacts.UpdateContact(0, withInfo, nullptr));
    EXPECT_EQ(contacts.rowContact(0).info, "Away");

    contacts.AddToList(contact("200", "B"), false);
    // A new contact takes the top row, so its row differs from its place in the list and has to be
    // looked up.
    const int row = contacts.rowOf(&contacts.contactAt(1));
    Contact other = contact("200", "B");
    other.info = "Note";
    // Without a subscription nobody else writes the info, so here the same kind of update goes
    // through.
    EXPECT_TRUE(contacts.UpdateContact(row, other, nullptr));
    EXPECT_EQ(contacts.contactAt(1).info, "Note");
}

TEST_F(ContactsTest, UpdateNeverCopiesTheDirectoryFlag)
{
    contacts.AddToList(contact("100", "A"), false);
    Contact fromDirectory = contact("100", "A", true);
    fromDirectory.email = "x";
    // True comes from the new email alone. If the flag were copied as well, the user's own contact
    // would turn into a directory one, and a later merge could remove it.
    EXPECT_TRUE(contacts.UpdateContact(0, fromDirectory, nullptr));
    EXPECT_FALSE(contacts.contactAt(0).directory);
}

struct MergeCase
{
    const char* name;
    std::vector<Contact> before;
    std::vector<ContactWithFields> records;
    // Whether directory contacts without a matching record are deleted: true for a directory
    // refresh, false for a plain import.
    bool removeMissing;
    QStringList after; // "number name" of every contact, in list order
};

VELMARODIN_NAMED_CASE_PRINTER(MergeCase);

// ContactsTest takes no parameter of its own, so the parameter interface is added beside it;
// TEST_P needs both.
class ContactsMerge : public ContactsTest, public ::testing::WithParamInterface<MergeCase>
{
};

TEST_P(ContactsMerge, FollowsTheRules)
{
    const MergeCase& c = GetParam();
    for (const Contact& before : c.before) {
        contacts.AddToList(before, false);
    }
    contacts.setFilterText("zzz"); // the merge must see every contact
    // A copy, because Merge takes the records by non-const reference and marks the matched ones,
    // while the test parameter is const.
    std::vector<ContactWithFields> records = c.records;
    contacts.Merge(records, c.removeMissing);
    QStringList after;
    for (int i = 0; i < contacts.contactCount(); ++i) {
        after << contacts.contactAt(i).number + ' ' + contacts.contactAt(i).name;
    }
    EXPECT_EQ(after, c.after);
    // The filter "zzz" matched no name or number, so equal counts show that the merge has also
    // lifted it.
    EXPECT_EQ(contacts.rowCount(), contacts.contactCount());
}

// A record matches on number and name together. With {"1 Old"} in the book and {"1 New"} coming
// in, nothing matches: New is added, and Old goes because it is a directory contact and missing
// entries are to be removed. "2 Mine" survives the same setting since it doesn't come from the
// directory. Two equal contacts are both updated by one record, and no third is added.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactsMerge,
    ::testing::Values(
        MergeCase{"ImportNeverDeletes", {contact("1", "A", true)}, {record("2", "B")}, false, {"1 A", "2 B"}},
        MergeCase{"DirectoryRemovesWhatItNoLongerLists",
                  {contact("1", "A", true), contact("2", "Mine"), contact("3", "C", true)},
                  {record("3", "C")},
                  true,
                  {"2 Mine", "3 C"}},
        MergeCase{"EmptyDirectoryRemovesEveryDirectoryContact",
                  {contact("1", "A", true), contact("2", "Mine")},
                  {},
                  true,
                  {"2 Mine"}},
        MergeCase{"RenamedEntryReplacesTheOldOne", {contact("1", "Old", true)}, {record("1", "New")}, true, {"1 New"}},
        MergeCase{"SameNumberOtherNameIsANewContact",
                  {contact("1", "Mine")},
                  {record("1", "Other")},
                  false,
                  {"1 Mine", "1 Other"}},
        MergeCase{"OneRecordUpdatesSeveralContacts",
                  {contact("1", "A"), contact("1", "A")},
                  {record("1", "A")},
                  true,
                  {"1 A", "1 A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactsTest, MergeCopiesOnlyTheSuppliedFields)
{
    Contact mine = contact("1", "A");
    mine.email = "keep@example.com";
    mine.city = "Rome";
    contacts.AddToList(mine, false);
    // The email is left out of the list. The record's own email is empty, so copying every field
    // would wipe the stored one.
    std::vector<ContactWithFields> records{record("1", "A", {"name", "number", "city"})};
    records[0].contact.city = "Oslo";
    contacts.Merge(records, false);
    EXPECT_EQ(contacts.contactAt(0).email, "keep@example.com");
    EXPECT_EQ(contacts.contactAt(0).city, "Oslo");
    // The merge leaves this mark on a record that found its contact, which is why the records are
    // passed as a changeable list.
    EXPECT_TRUE(records[0].matched);
}

TEST_F(ContactsTest, DeleteRemovesOnlyTheSelectedRows)
{
    contacts.AddToList(contact("100", "A"), false);
    contacts.AddToList(contact("100", "B", false, true), false);
    contacts.AddToList(contact("200", "C"), false);
    // Added contacts stand on top, so without sorting the row numbers used below would mean other
    // contacts.
    contacts.Sort(); // A, B, C
    // A and B share the number "100". Deleting by number instead of by row would take A along.
    contacts.deleteRows({1});
    EXPECT_EQ(names(), (QStringList{"A", "C"}));
    EXPECT_EQ(contacts.contactCount(), 2);
    // B is the only one of the three with presence, so its deletion gives the single unsubscribe
    // call.
    EXPECT_EQ(engine.unsubscribed, QStringList{"100"});
    contacts.DeleteRow(0);
    EXPECT_EQ(names(), QStringList{"C"});
}

struct NameCase
{
    const char* name;
    std::vector<Contact> book;
    QString address;
    QString expected;
};

VELMARODIN_NAMED_CASE_PRINTER(NameCase);

class ContactsName : public ContactsTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(ContactsName, FindsExactThenSuffix)
{
    for (const Contact& c : GetParam().book) {
        contacts.AddToList(c, false);
    }
    // An address nobody matches gives an empty name, not the address back.
    EXPECT_EQ(contacts.GetNameByNumber(GetParam().address), GetParam().expected);
}

// Without an exact match, a stored number may be the end of the address if one to three characters
// stand in front: "0015551234" has three before "5551234", "12345551234" has four and fails. A
// three-character number is too short for this. Only the first place where the number occurs
// counts: "1111" is found at the start of "11111", not one further on, so it is no ending.
// Contacts are taken in list order: the last ending wins unless an exact match is met, which
// settles it.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactsName,
    ::testing::Values(
        NameCase{"ExactUserPart", {contact("sip:200@example.com", "Ann")}, "200", "Ann"},
        NameCase{"ExactHostWithoutUser", {contact("5551234", "Ann")}, "5551234", "Ann"},
        NameCase{"SuffixAfterOneToThreeCharacters", {contact("5551234", "Ann")}, "0015551234", "Ann"},
        NameCase{"ExactWinsOverEarlierSuffix",
                 {contact("5551234", "Suffix"), contact("95551234", "Exact")},
                 "95551234",
                 "Exact"},
        NameCase{"LastSuffixWins", {contact("5551234", "First"), contact("5551234", "Last")}, "95551234", "Last"},
        NameCase{"SuffixAfterTheExactMatchDoesNotCount",
                 {contact("95551234", "Exact"), contact("5551234", "Later")},
                 "95551234",
                 "Exact"},
        NameCase{"ShortKeyNeverSuffix", {contact("123", "Short")}, "9123", ""},
        NameCase{"FourCharactersInFrontIsNoSuffix", {contact("5551234", "Ann")}, "12345551234", ""},
        NameCase{"KeyFoundEarlierIsNoSuffix", {contact("1111", "Ones")}, "11111", ""},
        NameCase{"NoMatch", {contact("100", "A")}, "200", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactsTest, NameLookupUsesTheDialledFormAndFollowsChanges)
{
    Contacts::Hooks hooks = engine.hooks();
    QString prefix = "0";
    // The prefix is captured by reference, so the test can change the dialling rule without
    // setting the hooks again. With "0", the number "100" becomes "<sip:0100@pbx>"; a raw request
    // leaves the prefix out.
    hooks.numberToSipUri = [&prefix](const QString& number, bool raw) {
        return QStringLiteral("<sip:%1%2@pbx>").arg(raw ? QString() : prefix, number);
    };
    contacts.setHooks(hooks);
    contacts.AddToList(contact("100", "A"), false);
    EXPECT_EQ(contacts.GetNameByNumber("0100"), "A");
    prefix = "9";
    // The book can't see that the hook now answers differently. Its lookup still holds keys made
    // with "0", and this call makes it build them anew.
    contacts.invalidateLookups();
    EXPECT_EQ(contacts.GetNameByNumber("9100"), "A");
    contacts.AddContact(true, false, nullptr, "100", true, contact("101", "A"));
    // No invalidation by hand this time: an edit made through the book has to drop the old key
    // "9100" and bring in "9101" by itself.
    EXPECT_EQ(contacts.GetNameByNumber("9101"), "A");
    EXPECT_EQ(contacts.GetNameByNumber("9100"), "");
}

TEST_F(ContactsTest, FindByNumberExactOrBySubscriptionAddress)
{
    contacts.AddToList(contact("100", "Plain"), false);
    contacts.AddToList(contact("100", "Watched", false, true), false);
    EXPECT_EQ(contacts.FindByNumber("100", false)->name, "Plain");
    // With true, only contacts with presence are searched, by their full address. Plain stands
    // earlier in the list and has the same number, but is passed over.
    EXPECT_EQ(contacts.FindByNumber("<sip:100>", true)->name, "Watched");
    // The bare number is not an address, so this kind of search finds nothing, just as part of a
    // number finds nothing in an exact one.
    EXPECT_EQ(contacts.FindByNumber("100", true), nullptr);
    EXPECT_EQ(contacts.FindByNumber("10", false), nullptr);
}

TEST_F(ContactsTest, PresenceReachesSubscribedContactsOrEveryOneByNumber)
{
    contacts.AddToList(contact("100", "Watched", false, true), false);
    contacts.AddToList(contact("100", "Plain"), false);
    // The last argument picks the audience: false reaches the watched contacts with this address,
    // true reaches every contact with this number, watched or not.
    contacts.PresenceReceived("<sip:100>", 6, false, "Busy", false);
    EXPECT_EQ(contacts.contactAt(0).image, 6);
    EXPECT_EQ(contacts.contactAt(1).image, Contacts::kNoPresenceImage);
    contacts.PresenceReceived("100", 4, false, "", true);
    EXPECT_EQ(contacts.contactAt(0).image, 4);
    EXPECT_EQ(contacts.contactAt(1).image, 4);
    // The empty text of the second report replaces "Busy"; an old text is not kept when a report
    // brings none.
    EXPECT_TRUE(contacts.contactAt(0).info.isEmpty());
    // A report for a number that is not in the book has to pass without effect.
    contacts.PresenceReceived("999", 4, false, "", true);
}

TEST_F(ContactsTest, RingingBlinksUntilTheFirstTickWithoutRinging)
{
    Contact c = contact("100", "A");
    c.starred = true;
    contacts.AddToList(c, false);
    // The first ringing report starts the timer and also ticks once at once, so the row is dark
    // right after it. Starred image 5 would otherwise show as 5 + 7 = 12.
    contacts.PresenceReceived("100", 5, true, "Ringing", true);
    EXPECT_EQ(contacts.rowImage(0), 0); // the immediate tick: dark phase
    contacts.PresenceReceived("100", 5, true, "Ringing", true);
    EXPECT_EQ(engine.timer, std::vector<bool>{true}); // one timer
    EXPECT_EQ(contacts.contactsBlinkTimer, Contacts::kBlinkTimerId);
    EXPECT_EQ(contacts.rowImage(0), 12); // a report shows its image
    contacts.BlinkTimer();
    // This tick is the light phase, so the image stays at 12, and the following tick turns it dark
    // again.
    EXPECT_EQ(contacts.rowImage(0), 12);
    contacts.BlinkTimer();
    EXPECT_EQ(contacts.rowImage(0), 0);
    // The ringing has ended, but the report itself doesn't stop the timer: the next tick finds no
    // contact ringing, stops it and resets the phase. The image 4 + 7 = 11 must survive that last
    // tick and not be left dark.
    contacts.PresenceReceived("100", 4, false, "", true);
    EXPECT_EQ(contacts.rowImage(0), 11);
    contacts.BlinkTimer();
    EXPECT_EQ(engine.timer, (std::vector<bool>{true, false}));
    EXPECT_EQ(contacts.contactsBlinkTimer, 0);
    EXPECT_FALSE(contacts.contactsBlinkPhase);
    EXPECT_EQ(contacts.rowImage(0), 11);
}

TEST_F(ContactsTest, ResetPresenceShowsEveryContactWithoutState)
{
    contacts.AddToList(contact("100", "A", false, true), false);
    contacts.PresenceReceived("<sip:100>", 4, true, "x", false);
    contacts.setFilterText("zzz");
    contacts.ResetPresence();
    // The reset lifts the filter too. Without that the row asked for at the end would not exist,
    // as "zzz" hides the only contact.
    EXPECT_TRUE(contacts.filterText().isEmpty());
    EXPECT_EQ(contacts.contactAt(0).image, Contacts::kNoPresenceImage);
    EXPECT_FALSE(contacts.contactAt(0).ringing);
    EXPECT_TRUE(contacts.contactAt(0).info.isEmpty());
    // The image for no presence is 7, with nothing added because the contact has no star.
    EXPECT_EQ(contacts.rowImage(0), 7);
}

TEST_F(ContactsTest, SubscribeAllSubscribesAndFilterChangesDoNot)
{
    contacts.AddToList(contact("100", "A", false, true), false);
    contacts.AddToList(contact("200", "B"), false);
    // B has no presence, so only "100" is asked for.
    contacts.SubscribeAll();
    EXPECT_EQ(engine.subscribed, QStringList{"100"});
    // A keystroke that shows thousands of contacts again must not send thousands of SUBSCRIBEs.
    contacts.setFilterText("a");
    contacts.setFilterText("");
    EXPECT_EQ(engine.subscribed, QStringList{"100"});
    contacts.setFilterText("a");
    EXPECT_EQ(names(), QStringList{"A"});
}

TEST_F(ContactsTest, TheFilterFollowsRenamesAndNewContacts)
{
    contacts.AddToList(contact("100", "Anna"), false);
    contacts.setFilterText("ann");
    ASSERT_EQ(names(), QStringList{"Anna"});
    Contact renamed = contact("100", "Berta");
    // Renamed while the filter is on. The text that the filter searches has to follow, or "BER"
    // would still be compared with "Anna".
    contacts.UpdateContact(0, renamed, nullptr);
    contacts.setFilterText("BER");
    EXPECT_EQ(names(), QStringList{"Berta"});
    contacts.setFilterText("");
    contacts.AddToList(contact("2001", "Cid"), false);
    // The filter looks into numbers as well as names, and part of one is enough: "200" finds
    // "2001".
    contacts.setFilterText("200");
    EXPECT_EQ(names(), QStringList{"Cid"});
    // Berta ends in "a" and her number begins with "1", so this would match if both were searched
    // as a single text joined by that character.
    contacts.setFilterText(QStringLiteral("a") + QChar(0xFFFF) + u"1"); // no match across name and number
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(ContactsTest, LookupsBuiltBeforeAnAdditionFindTheNewContact)
{
    contacts.AddToList(contact("100", "Ann", false, true), false);
    ASSERT_NE(contacts.FindByNumber("100", false), nullptr); // the indexes exist now
    // From here on the additions must enter indexes that are already built. A contact missing from
    // one of them would be in the list but never be found.
    contacts.AddToList(contact("100", "Ann two"), false);
    contacts.AddToList(contact("2001", "Bob", false, true), false);
    EXPECT_EQ(contacts.FindByNumber("100", false)->name, "Ann"); // the first in list order
    EXPECT_EQ(contacts.FindByNumber("2001", false)->name, "Bob");
    EXPECT_NE(contacts.FindByNumber("<sip:2001>", true), nullptr);
    EXPECT_EQ(contacts.GetNameByNumber("2001"), "Bob");
    // Two characters in front of a four-character number, so it is found as an ending.
    EXPECT_EQ(contacts.GetNameByNumber("002001"), "Bob"); // a prefix in front
    contacts.setFilterText("bo");
    EXPECT_EQ(names(), QStringList{"Bob"});
}

TEST_F(ContactsTest, HandlesStayWithTheirContactAndAreNeverReused)
{
    contacts.AddToList(contact("100", "A"), false);
    contacts.AddToList(contact("100", "B"), false);
    const quint64 a = contacts.handleOf(&contacts.contactAt(0));
    const quint64 b = contacts.handleOf(&contacts.contactAt(1));
    EXPECT_NE(a, b);
    // Sorting gives the contacts other rows; the handle must still lead to the same one.
    contacts.SortColumn(Contacts::ColumnName, false);
    EXPECT_EQ(contacts.contactOfHandle(a)->name, "A");
    contacts.deleteRows({contacts.rowOf(contacts.contactOfHandle(a))});
    EXPECT_EQ(contacts.contactOfHandle(a), nullptr);
    contacts.AddToList(contact("100", "C"), false);
    // An editor may still hold the handle of a deleted contact. If the new contact had inherited
    // it, saving there would overwrite the wrong person.
    EXPECT_EQ(contacts.contactOfHandle(a), nullptr);
    EXPECT_EQ(contacts.contactOfHandle(contacts.newestHandle())->name, "C");
}

TEST_F(ContactsTest, ControlCharactersNeverReachTheContactFile)
{
    // Only the two control characters go. The printable rest of the escape sequence, "[31m", is
    // ordinary text and stays in the name.
    Contact c = contact("100", "Caller\x01\x1b[31m");
    // Tab and line break are allowed in XML 1.0, while U+FFFF is not: a file containing it would
    // not be well-formed.
    c.comment = QStringLiteral("a\tb\nc\x7f") + QChar(0xFFFF);
    contacts.AddToList(c, false);
    ASSERT_TRUE(contacts.SaveXml());
    // The file can be read straight after the save, because this fixture leaves saving on the
    // calling thread.
    QFile file(contacts.contactFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<Contact> read;
    ASSERT_TRUE(ContactFile::Parse(file.readAll(), read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "Caller[31m");
}

TEST_F(ContactsTest, StarredStayOnTopInBothDirections)
{
    contacts.AddToList(contact("1", "b"), false);
    Contact star = contact("2", "z");
    star.starred = true;
    contacts.AddToList(star, false);
    contacts.AddToList(contact("3", "A"), false);
    contacts.SortColumn(Contacts::ColumnName, true);
    // Capitals sort before small letters, as the character codes do: "A" comes before "b".
    EXPECT_EQ(names(), (QStringList{"z", "A", "b"}));
    contacts.SortColumn(Contacts::ColumnName, false);
    EXPECT_EQ(names(), (QStringList{"z", "b", "A"}));
    // Nothing but the star and the names tells these rows apart. The tie is broken by ascending
    // name even though the column itself runs downwards.
    contacts.SortColumn(Contacts::ColumnInfo, false); // equal infos: names ascending
    EXPECT_EQ(names(), (QStringList{"z", "A", "b"}));
}

TEST_F(ContactsTest, EveryColumnSortsInOrdinalOrderWithStarredFirstAndNamesBreakingTies)
{
    // Texts that share long beginnings, are beginnings of each other, are empty, or hold code units
    // above 0x7FFF, which must order as unsigned.
    const QStringList pieces{QString(),
                             "A",
                             "Ann",
                             "Anna",
                             "Ann ",
                             "Annabelle",
                             "annabelle",
                             "First1",
                             "First10",
                             "First100",
                             QString(QChar(0x00e9)),
                             QString(QChar(0x4e2d)),
                             QString(QChar(0xffff)),
                             "+4930000001",
                             "+4930000002",
                             "+49300000010"};
    Engine translating;
    Contacts::Hooks hooks = translating.hooks();
    // The info column sorts by what is shown, not by what is stored: "Online" takes its place as
    // "En ligne".
    hooks.translate = [](const QString& text) { return text == "Online" ? QStringLiteral("En ligne") : text; };
    contacts.setHooks(hooks);
    unsigned seed = 7;
    // Steps the seed, then returns 15 of its bits, 0 to 32767. The unsigned arithmetic wraps by
    // definition, and the fixed seed gives the same sequence on each run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 32768u; };
    for (int i = 0; i < 400; ++i) {
        // Sixteen pieces with three endings make at most 48 different numbers for 400 contacts, so
        // ties are certain to occur.
        Contact c = contact(pieces.at(int(next()) % pieces.size()) + QString::number(next() % 3),
                            pieces.at(int(next()) % pieces.size()));
        c.info = next() % 3 == 0 ? QStringLiteral("Online") : pieces.at(int(next()) % pieces.size());
        c.starred = next() % 7 == 0;
        contacts.AddToList(c, false);
    }
    // An independent yardstick: compares the UTF-16 code units as unsigned values, without using
    // the string comparison of Qt. Only the sign of the result matters.
    auto ordinal = [](const QString& a, const QString& b) {
        return std::u16string_view(reinterpret_cast<const char16_t*>(a.constData()), size_t(a.size()))
            .compare(std::u16string_view(reinterpret_cast<const char16_t*>(b.constData()), size_t(b.size())));
    };
    for (int column : {Contacts::ColumnName, Contacts::ColumnNumber, Contacts::ColumnInfo}) {
        for (bool ascending : {true, false}) {
            auto text = [&](const Contact& c) {
                return column == Contacts::ColumnName     ? c.name
                       : column == Contacts::ColumnNumber ? c.number
                                                          : hooks.translate(c.info);
            };
            contacts.SortColumn(column, ascending);
            for (int row = 1; row < contacts.rowCount(); ++row) {
                const Contact& a = contacts.rowContact(row - 1);
                const Contact& b = contacts.rowContact(row);
                SCOPED_TRACE(testing::Message()
                             << "column " << column << (ascending ? " up" : " down") << " row " << row);
                // Holds in both directions: a row without a star is never followed by one with a
                // star.
                ASSERT_TRUE(a.starred || !b.starred);
                // At the border between the two groups the texts may stand in any order.
                if (a.starred != b.starred) {
                    continue;
                }
                // Swapping the two sides for a descending column makes "not above zero" the right
                // answer in both directions.
                const int order = ascending ? ordinal(text(a), text(b)) : ordinal(text(b), text(a));
                ASSERT_LE(order, 0);
                // Ties are ordered by ascending name in both directions. In the name column a tie
                // already means equal names, so there is nothing left to compare.
                if (order == 0 && column != Contacts::ColumnName) {
                    ASSERT_LE(ordinal(a.name, b.name), 0);
                }
            }
            // A contact changed afterwards finds its place among the sorted rows by the same order.
            const quint64 handle = contacts.handleOf(&contacts.rowContact(contacts.rowCount() / 2));
            Contact changed = *contacts.contactOfHandle(handle);
            // Both new texts are beginnings of others in the book, "Annabel" of "Annabelle", so a
            // comparison that stops at the shorter length would misplace the row.
            changed.name = "Annabel";
            changed.number = "+493000000";
            ASSERT_TRUE(contacts.updateByHandle(handle, nullptr, changed));
            const int at = contacts.rowOf(contacts.contactOfHandle(handle));
            // The other rows were in order before the change, so comparing with the two neighbours
            // is enough. Either may be missing at the ends of the list.
            for (int row : {at - 1, at + 1}) {
                if (row < 0 || row >= contacts.rowCount()) {
                    continue;
                }
                const Contact& other = contacts.rowContact(row);
                if (other.starred != changed.starred) {
                    continue;
                }
                // The upper row always goes first, whichever of the two is the changed contact;
                // the sign is then turned for a descending column.
                const int order = ordinal(text(row < at ? other : changed), text(row < at ? changed : other));
                EXPECT_LE(ascending ? order : -order, 0) << "row " << row;
            }
        }
    }
}

// Plays the engine's rule: a subscription goes only when no contact with presence still uses its key.
struct Buddies
{
    // Must be set before the book can report an unsubscription, since that hook searches the book.
    Contacts* contacts = nullptr;
    QStringList keys;

    static QString key(const QString& number)
    {
        return u"<sip:" + number + u'>';
    }
    Contacts::Hooks hooks()
    {
        Contacts::Hooks h;
        h.presenceSubscribe = [this](const QString& n) {
            // Contacts sharing a number share one subscription, so its key is kept only once.
            if (!keys.contains(key(n))) {
                keys.append(key(n));
            }
        };
        h.presenceUnsubscribe = [this](const QString& n) {
            // Asks the book from inside its own call. The contact must therefore be gone or
            // changed, and the lookups up to date, before the book calls this hook; otherwise the
            // search still finds it and the key stays for good.
            if (contacts->FindByNumber(key(n), true) == nullptr) {
                keys.removeAll(key(n));
            }
        };
        return h;
    }
};

// Gives the row now showing this name, or -1 if there is none. Added contacts take the top row, so
// the cases can't rely on fixed row numbers.
int rowNamed(const Contacts& contacts, const QString& name)
{
    for (int row = 0; row < contacts.rowCount(); ++row) {
        if (contacts.rowContact(row).name == name) {
            return row;
        }
    }
    return -1;
}

struct UnsubscribeCase
{
    const char* name;
    std::function<void(Contacts&)> change;
    QStringList buddies; // the keys left
};

VELMARODIN_NAMED_CASE_PRINTER(UnsubscribeCase);

class ContactsUnsubscribe : public ::testing::TestWithParam<UnsubscribeCase>
{
};

TEST_P(ContactsUnsubscribe, SubscriptionGoesWithItsLastContact)
{
    Contacts contacts;
    Buddies buddies;
    buddies.contacts = &contacts;
    contacts.setHooks(buddies.hooks());
    contacts.AddToList(contact("100", "A", true, true), true);
    contacts.AddToList(contact("200", "B", false, true), true);
    contacts.AddToList(contact("200", "C", false, true), true);
    contacts.AddToList(contact("300", "D"), true);
    // B and C share the key for "200", and D has no presence: four contacts, two subscriptions.
    ASSERT_EQ(buddies.keys, (QStringList{"<sip:100>", "<sip:200>"}));
    // Reports have come in: the lookups are built.
    contacts.PresenceReceived("<sip:100>", 4, false, "Online", false);
    // With the lookups already built, a change that fails to update them would make the hook find
    // a contact that no longer counts.
    contacts.PresenceReceived("<sip:200>", 4, false, "Online", false);
    GetParam().change(contacts);
    // A changed number puts its key at the end, so sorting keeps the comparison independent of the
    // order of the calls.
    buddies.keys.sort();
    EXPECT_EQ(buddies.keys, GetParam().buddies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactsUnsubscribe,
    ::testing::Values(UnsubscribeCase{"Deleted", [](Contacts& c) { c.DeleteRow(rowNamed(c, "A")); }, {"<sip:200>"}},
                      UnsubscribeCase{"OneOfTwoSharingTheNumberDeleted",
                                      [](Contacts& c) { c.DeleteRow(rowNamed(c, "B")); },
                                      {"<sip:100>", "<sip:200>"}},
                      UnsubscribeCase{"BothSharingTheNumberDeletedAtOnce",
                                      [](Contacts& c) {
                                          // Both rows are looked up before anything is deleted.
                                          // The key goes only if an unsubscribe call comes when
                                          // neither contact can be found any more.
                                          c.deleteRows({rowNamed(c, "B"), rowNamed(c, "C")});
                                      },
                                      {"<sip:100>"}},
                      UnsubscribeCase{"NumberChanged",
                                      [](Contacts& c) {
                                          Contact changed = c.rowContact(rowNamed(c, "A"));
                                          changed.number = "400";
                                          // The key for "100" has to go and that for "400" has to
                                          // come, so this case checks both hooks.
                                          c.UpdateContact(rowNamed(c, "A"), changed, nullptr);
                                      },
                                      {"<sip:200>", "<sip:400>"}},
                      UnsubscribeCase{"PresenceTurnedOff",
                                      [](Contacts& c) {
                                          // The list limits the update to this one field, which is
                                          // false in the record passed along.
                                          const QStringList fields{"presence"};
                                          c.UpdateContact(rowNamed(c, "A"), contact("100", "A"), &fields);
                                      },
                                      {"<sip:200>"}},
                      UnsubscribeCase{"PresenceOffOnOneOfTwoSharingTheNumber",
                                      [](Contacts& c) {
                                          const QStringList fields{"presence"};
                                          c.UpdateContact(rowNamed(c, "B"), contact("200", "B"), &fields);
                                      },
                                      {"<sip:100>", "<sip:200>"}},
                      UnsubscribeCase{"DirectoryContactMissingFromAMerge",
                                      [](Contacts& c) {
                                          std::vector<ContactWithFields> none;
                                          // An empty directory with removal on. Only A is a
                                          // directory contact, so B and C keep theirs.
                                          c.Merge(none, true);
                                      },
                                      {"<sip:200>"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactsTest, ModelFollowsEveryOperation)
{
    ContactsModel model(contacts);
    // The tester watches the signals of all the steps below and ends the program if one of them is
    // inconsistent, so the few explicit checks are only part of the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // No contact file has been written yet, so the book starts out empty.
    contacts.LoadContacts();
    contacts.AddContact(true, false, nullptr, QString(), true, contact("100", "A", false, true));
    contacts.AddToList(contact("200", "B"), true);
    EXPECT_EQ(model.rowCount(), 2);
    contacts.PresenceReceived("<sip:100>", 5, true, "Ringing", false);
    contacts.BlinkTimer();
    contacts.setFilterText("b");
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, Contacts::ColumnName)).toString(), "B");
    std::vector<ContactWithFields> records{record("300", "C")};
    // Merging while the filter hides a contact makes the rows come back in the middle of the
    // operation. Neither stored contact is from the directory, so both stay and C joins them:
    // three rows.
    contacts.Merge(records, true);
    contacts.DeleteRow(0);
    // One of the three rows is already deleted, so this takes the remaining two and leaves an
    // empty model, on which the final reset has to work as well.
    contacts.deleteRows({0, 1});
    EXPECT_EQ(model.rowCount(), contacts.rowCount());
    contacts.ResetPresence();
}

} // namespace
