/*
 * Checks the RC2 cipher in layers: single blocks against published vectors, then key limits, then
 * CBC with padding. Text is turned from hex into bytes, passed through an Rc2 object and turned
 * back into hex for comparison. A key must be set before anything can be encrypted or decrypted.
 * The padding tests use encryptBlock to build ciphertexts whose decrypted padding is known, so
 * they rely on the block tests holding.
 */
#include "platform/crypto/Rc2.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "support/NamedCase.h"

namespace {

std::vector<std::uint8_t> fromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    // The braces pick the vector's range constructor, since iterators cannot convert to bytes.
    // QByteArray::fromHex skips characters that are not hex digits, so a typing slip gives fewer
    // bytes and not an error.
    return {bytes.begin(), bytes.end()};
}

// The digits come out in lower case, so expected values have to be written that way to match.
std::string toHex(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex()
        .toStdString();
}

struct BlockCase
{
    const char* name;
    // Independent of the key's length: a one-byte key is used with 64 bits, and one 16-byte key
    // gives different ciphertexts at 64 and 128 bits.
    int effectiveBits;
    const char* key;
    // Must be 16 hex digits, as must the cipher: the test views each through a fixed span of eight
    // bytes, and a shorter vector would be read past its end.
    const char* plain;
    const char* cipher;
};

VELMARODIN_NAMED_CASE_PRINTER(BlockCase);

class Rc2Vectors : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(Rc2Vectors, EncryptsAndDecryptsTheBlock)
{
    const BlockCase& c = GetParam();
    Rc2 rc2;
    ASSERT_TRUE(rc2.setKey(fromHex(c.key), c.effectiveBits));
    const std::vector<std::uint8_t> plain = fromHex(c.plain);
    const std::vector<std::uint8_t> cipher = fromHex(c.cipher);
    std::array<std::uint8_t, Rc2::BlockSize> out = {};

    rc2.encryptBlock(std::span<const std::uint8_t, 8>(plain.data(), 8), out);
    EXPECT_EQ(toHex(out), c.cipher);
    // Decrypts the expected ciphertext and not the output above, so the two directions are checked
    // independently and cannot hide each other's errors.
    rc2.decryptBlock(std::span<const std::uint8_t, 8>(cipher.data(), 8), out);
    EXPECT_EQ(toHex(out), c.plain);
}

// The test vectors of RFC 2268, section 5.
INSTANTIATE_TEST_SUITE_P(
    Rfc2268,
    Rc2Vectors,
    ::testing::Values(
        BlockCase{"Bits63ZeroKey", 63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
        BlockCase{"Bits64OnesKey", 64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        BlockCase{"Bits64Key30", 64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        BlockCase{"Bits64OneByteKey", 64, "88", "0000000000000000", "61a8a244adacccf0"},
        BlockCase{"Bits64SevenByteKey", 64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
        BlockCase{
            "Bits64SixteenByteKey", 64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
        BlockCase{
            "Bits128SixteenByteKey", 128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        BlockCase{"Bits129ThirtyThreeByteKey",
                  129,
                  "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
                  "0000000000000000",
                  "5b78d3a43dfff1f1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key may have 1 to 128 bytes and 1 to 1024 effective bits, 1024 being 128 times 8. The refused
// calls sit just outside those limits and the accepted ones on them.
TEST(Rc2Key, RejectsLengthsOutsideTheCipher)
{
    Rc2 rc2;
    const std::vector<std::uint8_t> key129(129, 0x11);
    const std::vector<std::uint8_t> key128(128, 0x11);
    EXPECT_FALSE(rc2.setKey({}, 64));
    EXPECT_FALSE(rc2.setKey(key129, 64));
    EXPECT_FALSE(rc2.setKey(key128, 0));
    EXPECT_FALSE(rc2.setKey(key128, 1025));
    EXPECT_FALSE(rc2.hasKey());
    EXPECT_TRUE(rc2.setKey(key128, 1024));
    EXPECT_TRUE(rc2.setKey(key128, 1));
    EXPECT_TRUE(rc2.hasKey());
    // A failed call drops the key it replaced.
    EXPECT_FALSE(rc2.setKey({}, 64));
    EXPECT_FALSE(rc2.hasKey());
}

// An empty result is a clear sign of failure, because with a key even empty text encrypts to one
// block. The ciphertext passed to decryptCbc is a whole block, so its length is no reason to
// refuse it, and the old output must still be cleared.
TEST(Rc2Cbc, WithoutKeyNothingIsProduced)
{
    Rc2 rc2;
    QByteArray plain = "left alone";
    EXPECT_TRUE(rc2.encryptCbc("text").isEmpty());
    EXPECT_FALSE(rc2.decryptCbc(QByteArray(8, '\0'), plain));
    EXPECT_TRUE(plain.isEmpty());
}

// Values made with an RC2 reference and checked against a second implementation.
TEST(Rc2Cbc, ChainsFromAZeroIvAndPads)
{
    Rc2 rc2;
    ASSERT_TRUE(rc2.setKey(fromHex("88bca90e90875a7f0f79c384627bafb2"), 128));
    // The text is 24 bytes, exactly three blocks, yet the result has four: a full block of padding
    // follows. For the same reason the empty input below gives eight bytes and not none.
    EXPECT_EQ(rc2.encryptCbc("RC2 in CBC mode, zero IV").toHex(),
              "b133e5155e3963e39727e2f9504fec9623df16b1595c551336108d30c4b94464");
    EXPECT_EQ(rc2.encryptCbc(QByteArray()).toHex(), "e35b3b2ce4e02191");
}

struct PaddingCase
{
    const char* name;
    int plainSize;
};

VELMARODIN_NAMED_CASE_PRINTER(PaddingCase);

class Rc2CbcRoundTrip : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P(Rc2CbcRoundTrip, PadsToTheNextWholeBlock)
{
    Rc2 rc2;
    ASSERT_TRUE(rc2.setKey(fromHex("0102030405"), 40));
    QByteArray plain;
    for (int i = 0; i < GetParam().plainSize; ++i) {
        // The cast keeps the low eight bits, so the data runs through zero and values above 127,
        // which shows that content is treated as raw bytes and not as text.
        plain.append(static_cast<char>(i * 7));
    }
    const QByteArray cipher = rc2.encryptCbc(plain);
    // At least one byte is always added: 7 bytes become 8, 8 become 16, 9 become 16 and 1000
    // become 1008.
    EXPECT_EQ(cipher.size(), (plain.size() / 8 + 1) * 8);
    QByteArray back;
    ASSERT_TRUE(rc2.decryptCbc(cipher, back));
    EXPECT_EQ(back, plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         Rc2CbcRoundTrip,
                         ::testing::Values(PaddingCase{"Empty", 0},
                                           PaddingCase{"OneByte", 1},
                                           PaddingCase{"SevenBytes", 7},
                                           PaddingCase{"OneBlock", 8},
                                           PaddingCase{"NineBytes", 9},
                                           PaddingCase{"ManyBlocks", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCipherCase
{
    const char* name;
    // The plain block (before padding removal) behind the cipher, or the cipher's size when no plain is given.
    const char* plainBlock;
    // Has to be 8 whenever a plain block is given, since encryptBlock writes eight bytes into a
    // buffer of this size.
    int cipherSize;
};

VELMARODIN_NAMED_CASE_PRINTER(BadCipherCase);

class Rc2CbcRejects : public ::testing::TestWithParam<BadCipherCase>
{
};

TEST_P(Rc2CbcRejects, WrongLengthOrPadding)
{
    const BadCipherCase& c = GetParam();
    Rc2 rc2;
    ASSERT_TRUE(rc2.setKey(fromHex("0102030405"), 40));
    QByteArray cipher(c.cipherSize, '\x5a');
    if (c.plainBlock != nullptr) {
        // With a zero IV, the cipher of one block is the block cipher of its plain block.
        const std::vector<std::uint8_t> plain = fromHex(c.plainBlock);
        rc2.encryptBlock(std::span<const std::uint8_t, 8>(plain.data(), 8),
                         std::span<std::uint8_t, 8>(reinterpret_cast<std::uint8_t*>(cipher.data()), 8));
    }
    // Starts out non-empty so that the test can tell clearing from leaving alone: after a refusal
    // the caller must find neither old nor partly decrypted data.
    QByteArray out = "stale";
    EXPECT_FALSE(rc2.decryptCbc(cipher, out));
    EXPECT_TRUE(out.isEmpty());
}

// The last byte gives the padding length and must lie between 1 and 8, which rules out 00 and 09.
// As many final bytes as it says must hold the same value: 03 02 fails because the 02 claims two
// bytes, and in the last case the seventh byte is 07 where eight times 08 is needed.
INSTANTIATE_TEST_SUITE_P(Cases,
                         Rc2CbcRejects,
                         ::testing::Values(BadCipherCase{"Empty", nullptr, 0},
                                           BadCipherCase{"ShortBlock", nullptr, 7},
                                           BadCipherCase{"BlockAndAByte", nullptr, 9},
                                           BadCipherCase{"PadZero", "6162636465666700", 8},
                                           BadCipherCase{"PadNine", "6162636465666709", 8},
                                           BadCipherCase{"PadBytesDiffer", "6162636465660302", 8},
                                           BadCipherCase{"PadEightNotAllEight", "0808080808080708", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to PadEightNotAllEight: eight bytes of 08 are valid and leave nothing behind.
// Empty output therefore does not mean failure; only the return value tells the two apart.
TEST(Rc2Cbc, AWholeBlockOfPaddingGivesEmptyPlain)
{
    Rc2 rc2;
    ASSERT_TRUE(rc2.setKey(fromHex("0102030405"), 40));
    const std::vector<std::uint8_t> plain = fromHex("0808080808080808");
    QByteArray cipher(8, '\0');
    rc2.encryptBlock(std::span<const std::uint8_t, 8>(plain.data(), 8),
                     std::span<std::uint8_t, 8>(reinterpret_cast<std::uint8_t*>(cipher.data()), 8));
    QByteArray out = "stale";
    ASSERT_TRUE(rc2.decryptCbc(cipher, out));
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
