/*
 * Runs tables of cases through two functions: NormalizeContact, which completes a record's number
 * and name from its other fields and refuses a record that has no number to offer, and
 * ParseLegacyContact, which splits a text at semicolons into number, name and two flags. Each
 * table has its own case struct, a fixture that takes it as parameter and one test body that
 * compares the outcome with the expected fields.
 */
#include "phonebook/Contact.h"

#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"
#include "unit/phonebook/QtPrinters.h"

namespace {

struct NormalizeCase
{
    // Ends up in the test's name, so it must be unique in its table and hold only letters, digits
    // and underscores, as GoogleTest demands.
    const char* name;
    Contact in;
    bool ok;
    QString number;
    QString contactName;
};

VELMARODIN_NAMED_CASE_PRINTER(NormalizeCase);

Contact make(QString name, QString number, QString first, QString last, QString phone, QString mobile)
{
    Contact c;
    c.name = name;
    c.number = number;
    c.firstname = first;
    c.lastname = last;
    c.phone = phone;
    c.mobile = mobile;
    return c;
}

class NormalizeContactTest : public ::testing::TestWithParam<NormalizeCase>
{
};

TEST_P(NormalizeContactTest, CompletesTheRecord)
{
    const NormalizeCase& c = GetParam();
    Contact contact = c.in;
    EXPECT_EQ(NormalizeContact(contact), c.ok);
    // A refused record has no expected number or name: the last two strings of such a case are
    // never read.
    if (c.ok) {
        EXPECT_EQ(contact.number, c.number);
        EXPECT_EQ(contact.name, c.contactName);
    }
}

// The phone number goes before the mobile one: "111" and "222" give "111". Without a name, first
// and last name are joined, and only when both are empty does the number stand in.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    NormalizeContactTest,
    ::testing::Values(
        NormalizeCase{"NoNumberAtAll", make("Ann", "", "", "", "", ""), false, "", ""},
        NormalizeCase{"NumberFromPhone", make("Ann", "", "", "", "111", "222"), true, "111", "Ann"},
        NormalizeCase{"NumberFromMobile", make("Ann", "", "", "", "", "222"), true, "222", "Ann"},
        NormalizeCase{"NameFromFirstAndLast", make("", "1", "Ann", "Lee", "", ""), true, "1", "Ann Lee"},
        NormalizeCase{"FirstNameAlone", make("", "1", "Ann", "", "", ""), true, "1", "Ann"},
        NormalizeCase{"LastNameAloneWithoutStraySpace", make("", "1", "", "Lee", "", ""), true, "1", "Lee"},
        NormalizeCase{"EqualFirstAndLastNotDoubled", make("", "", "Kim", "Kim", "", "333"), true, "333", "Kim"},
        NormalizeCase{"NameFromNumber", make("", "1", "", "", "", ""), true, "1", "1"},
        NormalizeCase{"GivenNameKeptUntrimmed", make(" Ann ", "1", "x", "y", "", ""), true, "1", " Ann "}),
    [](const auto& info) { return std::string(info.param.name); });

struct LegacyCase
{
    const char* name;
    QString value;
    QString number;
    QString contactName;
    bool presence;
    bool directory;
};

VELMARODIN_NAMED_CASE_PRINTER(LegacyCase);

class ParseLegacyContactTest : public ::testing::TestWithParam<LegacyCase>
{
};

TEST_P(ParseLegacyContactTest, Splits)
{
    const LegacyCase& c = GetParam();
    Contact contact;
    ParseLegacyContact(c.value, contact);
    EXPECT_EQ(contact.number, c.number);
    EXPECT_EQ(contact.name, c.contactName);
    EXPECT_EQ(contact.presence, c.presence);
    EXPECT_EQ(contact.directory, c.directory);
    // The text has no place for the star, so parsing must leave it unset.
    EXPECT_FALSE(contact.starred);
}

// Only the text "1" sets a flag; "true" and "2" both read as false, and a fifth part is ignored.
// "100" without a semicolon serves as its own name, while "100;" states an empty one.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ParseLegacyContactTest,
                         ::testing::Values(LegacyCase{"NumberAlone", "100", "100", "100", false, false},
                                           LegacyCase{"NumberAndName", "100;Ann", "100", "Ann", false, false},
                                           LegacyCase{"AllFourAndMore", "100;Ann;1;1;x", "100", "Ann", true, true},
                                           LegacyCase{"PresenceOnly", "100;Ann;1", "100", "Ann", true, false},
                                           LegacyCase{
                                               "OtherFlagTextIsFalse", "100;Ann;true;2", "100", "Ann", false, false},
                                           LegacyCase{"EmptyName", "100;", "100", "", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
