/*
 * Checks the stored form of passwords at each layer: hex text to bytes, the length-prefixed string
 * image, the cipher around that image, and the functions that tell encrypted values from plain
 * ones. Encrypting goes from text to image to cipher to hex, and decrypting runs the same path
 * backwards, rejecting the value if a step does not fit. EncryptPassword and DecryptPassword
 * depend on a shared pass phrase, so their tests use a fixture that sets a known one and restores
 * the old one. CCrypto objects are given their pass phrase directly.
 */
#include "foundation/PasswordCrypto.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

// The expected values below were computed from the format's definition with a separate RC2
// reference (and cross-checked against a second RC2 implementation): MD5 over the pass phrase's
// UTF-16LE bytes, key = its first 5 bytes + 11 zero bytes, 40 effective bits, CBC, zero IV, PKCS#5.

namespace {

const QString DefaultPassphrase = QStringLiteral("Cu0Gv");

// Gives each test the same pass phrase to start from, whatever ran before.
class PasswordCryptoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be read before the next line overwrites it. TearDown also runs after a failed
        // assertion, so the old phrase comes back in that case too.
        m_saved = passwordPassphrase();
        setPasswordPassphrase(DefaultPassphrase);
    }
    void TearDown() override
    {
        setPasswordPassphrase(m_saved);
    }

private:
    QString m_saved;
};

// A text of n UTF-16 units, "ABC...ZABC...".
QString letters(qsizetype n)
{
    // The buffer starts uninitialized, so the loop has to write every unit. Unit 25 is "Z" and
    // unit 26 is "A" again.
    QString text(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        text[i] = QChar(static_cast<char16_t>(u'A' + i % 26));
    }
    return text;
}

struct StoredCase
{
    const char* name;
    const char16_t* passphrase;
    const char16_t* password;
    // Lower-case hex of the cipher bytes, compared digit by digit.
    const char* stored;
};

VELMARODIN_NAMED_CASE_PRINTER(StoredCase);

class StoredForm : public PasswordCryptoTest, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredForm, EncryptsToTheValueAndBack)
{
    const StoredCase& c = GetParam();
    // Replaces the phrase set by the fixture, because the table also holds values for other
    // phrases.
    setPasswordPassphrase(QString::fromUtf16(c.passphrase));
    const QString password = QString::fromUtf16(c.password);

    EXPECT_EQ(EncryptPassword(password).toStdString(), c.stored);
    // DecryptPassword works in place: it takes the stored value and leaves the password in the
    // same variable.
    QString text = QString::fromLatin1(c.stored);
    EXPECT_TRUE(DecryptPassword(text));
    EXPECT_EQ(text, password);
}

// The lengths follow from the image, a 4-byte header plus two bytes per unit, padded to blocks of
// 8. "a" makes 6 bytes and so one block, or 16 digits. "secret" makes exactly 16 bytes, and the
// padding then adds a whole block: 24 bytes, or 48 digits.
INSTANTIATE_TEST_SUITE_P(
    Vectors,
    StoredForm,
    ::testing::Values(
        StoredCase{"OneLetter", u"Cu0Gv", u"a", "9ffe1fac80e326fa"},
        StoredCase{"Word", u"Cu0Gv", u"secret", "0f9618245f5ba59c6c8dfd609d7c06625296dca5437e25d6"},
        StoredCase{
            "NonAscii", u"Cu0Gv", u"p\u00e4ssw\u00f6rd\u20ac", "52d713ccf213b4a4e1440ec78c3b5f74cea727823a605af6"},
        StoredCase{"HexLooking",
                   u"Cu0Gv",
                   u"0123456789abcdef",
                   "4aa4f8718fe1fcce136e89652018c9b3613dd0babaafab1cc7aebcc751f6067d77fecb5efcb15003"},
        StoredCase{"OtherPassphrase", u"Xy9Qz", u"secret", "fdc2525cd6394036f92d49045a36a6e11d84765e8e29d7b0"},
        StoredCase{"PassphraseOneCharOff", u"Cu0Gw", u"a", "d0b99da1c879ca2f"}),
    [](const auto& info) { return std::string(info.param.name); });

// No cipher text is made for an empty password, and an empty stored value counts as successfully
// decrypted. An encrypted empty string is still readable, as the DecryptStored table shows.
TEST_F(PasswordCryptoTest, EmptyPasswordIsStoredEmpty)
{
    EXPECT_TRUE(EncryptPassword(QString()).isEmpty());
    EXPECT_TRUE(EncryptPassword(QStringLiteral("")).isEmpty());
    QString text;
    EXPECT_TRUE(DecryptPassword(text));
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(PasswordCryptoTest, DefaultPassphraseIsTheBuildSetting)
{
    // Moves away from the default first; otherwise the return to it below would prove nothing.
    setPasswordPassphrase(QStringLiteral("Xy9Qz"));
    EXPECT_EQ(passwordPassphrase(), QStringLiteral("Xy9Qz"));
    // A blank value (say from the install-time file) goes back to the default instead of a new key.
    setPasswordPassphrase(QString());
    EXPECT_EQ(passwordPassphrase(), DefaultPassphrase);
}

struct LengthCase
{
    const char* name;
    // Counts UTF-16 units, so the text takes twice as many bytes.
    qsizetype units;
    // Hex of the tag and length field; blanks in it are skipped by fromHex.
    const char* header;
    // Size and MD5 of the stored cipher bytes; empty when only the round trip is checked.
    qsizetype cipherSize;
    const char* cipherMd5;
};

VELMARODIN_NAMED_CASE_PRINTER(LengthCase);

class ArchiveLength : public PasswordCryptoTest, public ::testing::WithParamInterface<LengthCase>
{
};

TEST_P(ArchiveLength, ImageAndStoredValueRoundTrip)
{
    const LengthCase& c = GetParam();
    const QString password = letters(c.units);
    const QByteArray header = QByteArray::fromHex(c.header);

    const QByteArray image = MFC::CCrypto::archiveString(password);
    EXPECT_EQ(image.left(header.size()).toHex(), header.toHex());
    // Checked before the contents, so a wrong header form cannot pass by matching only at its
    // start.
    ASSERT_EQ(image.size(), header.size() + 2 * c.units);
    QByteArray units;
    for (const QChar ch : password) {
        // Rebuilds the expected text bytes by hand, low byte first.
        units.append(static_cast<char>(ch.unicode() & 0xff)).append(static_cast<char>(ch.unicode() >> 8));
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print both arrays, which reach 140000
    // bytes.
    EXPECT_TRUE(image.mid(header.size()) == units);
    QString read;
    ASSERT_TRUE(MFC::CCrypto::readArchivedString(image, read));
    EXPECT_EQ(read, password);

    // An empty password is stored as empty text, so there is no cipher to examine.
    if (c.units == 0) {
        return;
    }
    const QString stored = EncryptPassword(password);
    if (c.cipherSize > 0) {
        const QByteArray cipher = QByteArray::fromHex(stored.toLatin1());
        EXPECT_EQ(cipher.size(), c.cipherSize);
        EXPECT_EQ(QCryptographicHash::hash(cipher, QCryptographicHash::Md5).toHex(), c.cipherMd5);
    }
    QString text = stored;
    ASSERT_TRUE(DecryptPassword(text));
    EXPECT_EQ(text, password);
}

// The length follows the tag fffeff. Up to 254 it is one byte; from 255 it is ff and a 16-bit
// value, and from 65534 it is ff, ffff and a 32-bit value, all low byte first. 65534 itself needs
// the longer form because fffe is avoided as a 16-bit length. 70000 is 0x11170, hence 70110100.
// For 255 units the image has 6 + 510 = 516 bytes, padded to 520.
INSTANTIATE_TEST_SUITE_P(
    Forms,
    ArchiveLength,
    ::testing::Values(
        LengthCase{"Empty", 0, "fffeff00", 0, ""},
        LengthCase{"One", 1, "fffeff01", 0, ""},
        LengthCase{"ByteLongest254", 254, "fffefffe", 520, "4edb10792227f6611dee9fb65de8b05a"},
        LengthCase{"WordShortest255", 255, "fffeffffff00", 520, "bdc6f3f7d1ae49853b76cf9d46cdf328"},
        LengthCase{"Word256", 256, "fffeffff0001", 0, ""},
        LengthCase{"WordLongest65533", 65533, "fffeffff fdff", 131080, "b5966970a60ebb6bcedf22b0320f6957"},
        LengthCase{"DwordShortest65534", 65534, "fffeffffffff feff0000", 131080, "91edc39fe780f3fa10867aaa37c36fbc"},
        LengthCase{"Dword65535", 65535, "fffeffffffff ffff0000", 131088, "42109d86d2eb0a7ac94eb1767449c5ae"},
        LengthCase{"Dword70000", 70000, "fffeffffffff 70110100", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecryptCase
{
    const char* name;
    const char16_t* stored;
    // Expected return value of DecryptPassword; false means the text is to be taken as a plain
    // password.
    bool encrypted;
    // The plain password for an encrypted value; a value that is not encrypted must stay as it was.
    const char16_t* plain;
};

VELMARODIN_NAMED_CASE_PRINTER(DecryptCase);

class DecryptStored : public PasswordCryptoTest, public ::testing::WithParamInterface<DecryptCase>
{
};

TEST_P(DecryptStored, ReplacesOnlyEncryptedValues)
{
    const DecryptCase& c = GetParam();
    QString text = QString::fromUtf16(c.stored);
    EXPECT_EQ(DecryptPassword(text), c.encrypted);
    // The plain pointer is read only for encrypted cases, which is why the other rows can leave it
    // null.
    EXPECT_EQ(text, QString::fromUtf16(c.encrypted ? c.plain : c.stored));
}

// A value is replaced only if all layers fit. The odd-length row has 47 digits, and the next one
// has 44, which is 22 bytes and no multiple of 8. The row with a blank keeps the full 48
// characters, so its length alone would pass. The eight-bit rows hold a one-byte length and one
// byte per character: "secret" takes 7 bytes and fits one block. Both encodings of the accented
// word must give the same text.
INSTANTIATE_TEST_SUITE_P(
    Values,
    DecryptStored,
    ::testing::Values(
        DecryptCase{"PlainWord", u"hunter2", false, nullptr},
        DecryptCase{"PlainSixteenLetters", u"zzzzzzzzzzzzzzzz", false, nullptr},
        DecryptCase{"PlainWithNonAscii", u"gr\u00fc\u00dfe-aus-k\u00f6ln!", false, nullptr},
        DecryptCase{
            "EncryptedUnderOtherPassphrase", u"fdc2525cd6394036f92d49045a36a6e11d84765e8e29d7b0", false, nullptr},
        DecryptCase{"OddLengthHex", u"0fe3af587266ba69eecacaf3ead98b03a8f1ca0ff44aa91", false, nullptr},
        DecryptCase{"NotWholeBlocks", u"0fe3af587266ba69eecacaf3ead98b03a8f1ca0ff44a", false, nullptr},
        DecryptCase{"BlankInside", u"0fe3af587266ba69 ecacaf3ead98b03a8f1ca0ff44aa910", false, nullptr},
        DecryptCase{"LastBlockDamaged", u"0fe3af587266ba69eecacaf3ead98b03a8f1ca0ff44aa911", false, nullptr},
        // Decrypts with good padding, but the image is cut short or carries extra bytes.
        DecryptCase{"ImageTruncated", u"ed2d5eef619959be", false, nullptr},
        DecryptCase{"ImageWithTrailingByte", u"0fe3af587266ba69eecacaf3ead98b033f2e85033089ad61", false, nullptr},
        // Plain passwords whose hex reading decrypts with good padding to bytes that start like an image.
        DecryptCase{"PlainLettersThatWouldDecrypt", u"ChGvNYsadFp9TzaX", false, nullptr},
        DecryptCase{"PlainHexThatDecryptsWithLeftovers", u"1472d62f7ca9b056", false, nullptr},
        DecryptCase{"UpperCaseHex", u"0FABC2A1AF13CAADA5E44C6B95A84137F10DE94685D4C93D", true, u"secret"},
        DecryptCase{"EncryptedEmptyString", u"ce2f017c39cd1e01", true, u""},
        DecryptCase{"EightBitForm", u"da07c1574cc9c689", true, u"secret"},
        DecryptCase{"EightBitFormWindows1252", u"379635e5d985c650", true, u"caf\u00e9"},
        DecryptCase{"EightBitFormUtf8", u"fbafe8dce93622d0", true, u"caf\u00e9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordCryptoTest, ValueOfAnotherPassphraseStaysPlainUntilThatPassphraseIsBack)
{
    setPasswordPassphrase(QStringLiteral("Xy9Qz"));
    const QString stored = EncryptPassword(QStringLiteral("secret"));
    setPasswordPassphrase(DefaultPassphrase);
    QString text = stored;
    // The failed attempt must leave the text untouched, because the same variable is decrypted
    // again below under the right phrase.
    EXPECT_FALSE(DecryptPassword(text));
    EXPECT_EQ(text, stored);
    setPasswordPassphrase(QStringLiteral("Xy9Qz"));
    EXPECT_TRUE(DecryptPassword(text));
    EXPECT_EQ(text, QStringLiteral("secret"));
}

struct HexCase
{
    const char* name;
    const char16_t* text;
    const char* bytes;
};

VELMARODIN_NAMED_CASE_PRINTER(HexCase);

class HexBytes : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexBytes, ReadsTwoCharactersAtATime)
{
    // The old content must be replaced, not appended to, even for empty input.
    QByteArray out = "stale";
    BytesFromHex(QString::fromUtf16(GetParam().text), out);
    EXPECT_EQ(out.toHex().toStdString(), GetParam().bytes);
}

// Each pair is read up to its first non-digit, and a pair that starts with one gives 00. "hunter2"
// splits into "hu", "nt", "er" and "2", giving 00 00 0e 02. Reading never fails, so this step
// alone cannot tell a plain password from hex.
INSTANTIATE_TEST_SUITE_P(Rules,
                         HexBytes,
                         ::testing::Values(HexCase{"Empty", u"", ""},
                                           HexCase{"LowerCase", u"0fa9", "0fa9"},
                                           HexCase{"UpperCase", u"FFA0", "ffa0"},
                                           HexCase{"NoDigitGivesZero", u"zz", "00"},
                                           HexCase{"OddTrailingPiece", u"1", "01"},
                                           HexCase{"OddTrailingPieceAfterPairs", u"abc", "ab0c"},
                                           HexCase{"StopsAtNonHexDigit", u"1g", "01"},
                                           HexCase{"NonHexFirstGivesZero", u"g1", "00"},
                                           HexCase{"NoBlanksOrSigns", u" 1-1+f", "000000"},
                                           HexCase{"NonAsciiIsNoDigit", u"\u00e91\uff11f", "0000"},
                                           HexCase{"PlainPassword", u"hunter2", "00000e02"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArchiveCase
{
    const char* name;
    const char* image;
    bool ok;
    // Null where the image must be refused; the test then skips the text comparison and demands
    // nothing of the output.
    const char16_t* text;
};

VELMARODIN_NAMED_CASE_PRINTER(ArchiveCase);

class ArchiveRead : public ::testing::TestWithParam<ArchiveCase>
{
};

TEST_P(ArchiveRead, AcceptsOnlyAWholeString)
{
    const ArchiveCase& c = GetParam();
    QString out = QStringLiteral("stale");
    EXPECT_EQ(MFC::CCrypto::readArchivedString(QByteArray::fromHex(c.image), out), c.ok);
    if (c.ok) {
        EXPECT_EQ(out, QString::fromUtf16(c.text));
    }
}

// The image must end exactly where its length says, with no bytes short or left over. In the
// overflow row the length is 0x8000000000000001 units; doubled in 64 bits it wraps to 2, just the
// number of bytes that follow, so the length has to be checked before multiplying. Longer length
// forms are accepted for short texts. The surrogate pair counts as two units though it is one
// character. Without the tag the first byte is an eight-bit length, and 80 reads as the euro sign.
INSTANTIATE_TEST_SUITE_P(
    Images,
    ArchiveRead,
    ::testing::Values(ArchiveCase{"Nothing", "", false, nullptr},
                      ArchiveCase{"TagOnly", "fffeff", false, nullptr},
                      ArchiveCase{"HalfTag", "fffe", false, nullptr},
                      ArchiveCase{"UnitsMissing", "fffeff01", false, nullptr},
                      ArchiveCase{"HalfUnit", "fffeff0161", false, nullptr},
                      ArchiveCase{"TrailingByte", "fffeff01610000", false, nullptr},
                      ArchiveCase{"HugeDwordLength", "fffeffffffff feffffff 6100", false, nullptr},
                      ArchiveCase{"HugeQwordLength", "fffeffffffff ffffffff ffffffffffffff7f 6100", false, nullptr},
                      ArchiveCase{"QwordLengthOverflow", "fffeffffffff ffffffff 0100000000000080 6100", false, nullptr},
                      ArchiveCase{"EightBitTooShort", "05616263", false, nullptr},
                      ArchiveCase{"UnicodeEmpty", "fffeff00", true, u""},
                      ArchiveCase{"UnicodeSurrogatePair", "fffeff02 3dd8 00de", true, u"\U0001f600"},
                      ArchiveCase{"UnicodeLongFormForShortText", "fffeffff0100 6100", true, u"a"},
                      ArchiveCase{"UnicodeDwordFormForShortText", "fffeffffffff 01000000 6100", true, u"a"},
                      ArchiveCase{"UnicodeQwordForm", "fffeffffffff ffffffff 0100000000000000 6100", true, u"a"},
                      ArchiveCase{"EightBitEmpty", "00", true, u""},
                      ArchiveCase{"EightBit", "03616263", true, u"abc"},
                      ArchiveCase{"EightBitWordForm", "ff0300 616263", true, u"abc"},
                      ArchiveCase{"EightBitDwordForm", "ffffff 03000000 616263", true, u"abc"},
                      ArchiveCase{"EightBitWindows1252", "0480e9e8fc", true, u"\u20ac\u00e9\u00e8\u00fc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CCrypto, WithoutPassphraseNothingIsEncrypted)
{
    MFC::CCrypto crypto;
    QByteArray out;
    QString text;
    EXPECT_FALSE(crypto.hasKey());
    EXPECT_FALSE(crypto.EncryptString(QStringLiteral("secret"), out));
    // These bytes are a valid value under the default phrase, as the vector for "a" shows, so the
    // refusal comes from the missing key.
    EXPECT_FALSE(crypto.DecryptString(QByteArray::fromHex("9ffe1fac80e326fa"), text));
}

TEST(CCrypto, StringRoundTripLeavesThePlainImageInTheBuffer)
{
    MFC::CCrypto crypto;
    ASSERT_TRUE(crypto.SetPassphrase(DefaultPassphrase));
    QByteArray cipher;
    ASSERT_TRUE(crypto.EncryptString(QStringLiteral("secret"), cipher));
    EXPECT_EQ(cipher.toHex(), "0f9618245f5ba59c6c8dfd609d7c06625296dca5437e25d6");
    QString text;
    ASSERT_TRUE(crypto.DecryptString(cipher, text));
    EXPECT_EQ(text, QStringLiteral("secret"));
    // The tag, the length 06 and the six letters at two bytes each; the padding is already
    // removed.
    EXPECT_EQ(crypto.buffer().toHex(), "fffeff06730065006300720065007400");
    // The first block alone decrypts to ff fe ff 06 73 00 65 00, and a final 00 is not valid
    // padding. The failure must also clear the plain image left by the call before.
    EXPECT_FALSE(crypto.DecryptBuffer(cipher.left(8)));
    EXPECT_TRUE(crypto.buffer().isEmpty());
}

} // namespace
