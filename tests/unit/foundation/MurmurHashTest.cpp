/*
 * Pins a 32-bit hash to a known check value, then requires that hashing a QString gives the same
 * result as hashing a plain byte string. The parameter cases state expected bytes, not hash
 * numbers, so HashLangText and HashLangBytes are checked against each other.
 */
#include <QString>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>

#include "foundation/LanguagePack.h"
#include "foundation/MurmurHash2.h"
#include "support/NamedCase.h"

namespace {

// Fixes the byte order whatever the host uses: 0x27864C1E becomes 1E 4C 86 27. The final hash over
// the collected results depends on it.
std::array<unsigned char, 4> littleEndian(quint32 value)
{
    return {static_cast<unsigned char>(value),
            static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 24)};
}

// The published verification of the algorithm: hash keys 0..255 bytes long (bytes 0, 1, 2, ...)
// with seeds 256 - length, then hash the 256 results with seed 0.
TEST(MurmurHash2, MatchesThePublishedVerificationValue)
{
    std::array<unsigned char, 256> key = {};
    std::array<unsigned char, 1024> hashes = {};
    // Round i hashes only key[0] to key[i - 1]. Round 3 hashes 00 01 02 with seed 253 and stores
    // its result at offset 12.
    for (int i = 0; i < 256; ++i) {
        key[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        const auto h = littleEndian(MurmurHash2(key.data(), i, static_cast<quint32>(256 - i)));
        std::copy(h.begin(), h.end(), hashes.begin() + 4 * i);
    }
    EXPECT_EQ(MurmurHash2(hashes.data(), static_cast<qsizetype>(hashes.size()), 0), 0x27864C1Eu);
}

TEST(MurmurHash2, EmptyKeyWithSeedZeroIsZero)
{
    EXPECT_EQ(MurmurHash2("", 0, 0), 0u);
}

struct TextCase
{
    // Ends up in the test's name, so it must be unique within the table and hold only letters,
    // digits and underscores.
    const char* name;
    QString text;
    QByteArray bytes; // what the text must hash like
};

VELMARODIN_NAMED_CASE_PRINTER(TextCase);

class LangTextHash : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(LangTextHash, HashesTheLowByteOfEachUnit)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(HashLangText(c.text), HashLangBytes(c.bytes.constData(), c.bytes.size()));
}

// U+0101 must count as the byte 01. Its expected literal is split because "\x01b" would be read as
// one hex escape.
INSTANTIATE_TEST_SUITE_P(Cases,
                         LangTextHash,
                         ::testing::Values(TextCase{"Ascii", QStringLiteral("Phone"), QByteArray("Phone")},
                                           TextCase{"TailOfThree", QStringLiteral("Contacts"), QByteArray("Contacts")},
                                           TextCase{"Latin1Letter", QStringLiteral("Caf\u00e9"), QByteArray("Caf\xe9")},
                                           TextCase{"BeyondLatin1KeepsLowByte",
                                                    QStringLiteral("\u0101b"),
                                                    QByteArray("\x01"
                                                               "b")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LangTextHash, NonAsciiUtf8KeyDoesNotMatchTheText)
{
    // In UTF-8 the last letter is the two bytes C3 A9, while the text contributes the single byte
    // E9.
    const QByteArray utf8 = QStringLiteral("Caf\u00e9").toUtf8();
    EXPECT_NE(HashLangText(QStringLiteral("Caf\u00e9")), HashLangBytes(utf8.constData(), utf8.size()));
}

} // namespace
