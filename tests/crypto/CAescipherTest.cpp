/*
 * Pins the AES-256-CBC encryption and the hexadecimal conversions around it to fixed expected
 * values. CAescipher works on raw bytes with a key given as hexadecimal text; encryptText and
 * encryptBytes return the cipher text as lower-case hex, while decodeHexText and decodeHexStrictly
 * only undo the hex and decrypt nothing. Input is filled up to a multiple of 32 bytes with bytes
 * that hold the fill count, and input that already fits gets no fill. The lenient reader counts a
 * bad character as zero, where the strict one refuses with a reason.
 */
#include "crypto/CAescipher.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Two fixed keys, one spelled in upper case. The expected cipher texts below
// were computed once outside this code base, with
//   printf '<text><pad bytes>' | openssl enc -aes-256-cbc -nopad -K <key> -iv 0...0 | od -An -tx1
const QByteArray kKeyOne = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const QByteArray kKeyTwo = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

const char kThirtyTwoBytes[] = "0123456789abcdefghijklmnopqrstuv";
// Starts with the same 32 bytes as the text above, so under CBC with the same key and vector the
// first 32 bytes of both cipher texts must agree; the extra character affects only what follows.
const char kThirtyThreeBytes[] = "0123456789abcdefghijklmnopqrstuvw";

// Takes numbers instead of a string literal so that zero bytes and values above 0x7f can be listed
// plainly.
QByteArray bytesOf(const std::vector<int> &values)
{
    QByteArray bytes;
    for (const int value : values)
        bytes.append(char(value));
    return bytes;
}

// The pointer refers to the array's own storage, so the array must outlive its use and stay
// unchanged meanwhile.
const unsigned char *unsignedData(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

class CAescipherTest : public ::testing::Test
{
protected:
    CAescipher cipher;
};

TEST_F(CAescipherTest, ToHexWritesTwoLowerCaseDigitsPerByte)
{
    struct Case
    {
        std::vector<int> bytes;
        const char *hex;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x00, 0x7f, 0xa5, 0xff}, "007fa5ff"},
        {{0x0a, 0xb0}, "0ab0"},
        {{0x61, 0x62, 0x63}, "616263"},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = bytesOf(c.bytes);
        EXPECT_EQ(cipher.toHex(unsignedData(bytes), int(bytes.size())), QByteArray(c.hex)) << c.hex;
    }
    // A null pointer gives an empty result even though the length claims four bytes.
    EXPECT_TRUE(cipher.toHex(nullptr, 4).isEmpty());
}

TEST_F(CAescipherTest, FromHexReadsPairsAndCountsOtherCharactersAsZero)
{
    struct Case
    {
        const char *hex;
        std::vector<int> bytes;
    };
    // Digits are taken in pairs and a last one without a partner is dropped: "41424" gives 41 42,
    // and "4" gives nothing. Within a pair a bad character counts as zero in its own place, so
    // "4G" is 0x40 but "G4" is 0x04. In "-1 9" the pairs are "-1" and " 9", hence 01 09.
    const Case cases[] = {
        {"4A6b", {0x4a, 0x6b}},
        {"4G", {0x40}},
        {"G4", {0x04}},
        {"41424", {0x41, 0x42}},
        {"4", {}},
        {"", {}},
        {"007fa5ff", {0x00, 0x7f, 0xa5, 0xff}},
        {"zz", {0x00}},
        {"-1 9", {0x01, 0x09}},
    };
    for (const Case &c : cases) {
        const QByteArray text(c.hex);
        EXPECT_EQ(cipher.fromHex(text.constData(), int(text.size())), bytesOf(c.bytes)) << c.hex;
    }
    EXPECT_TRUE(cipher.fromHex(nullptr, 4).isEmpty());
}

TEST_F(CAescipherTest, EncryptMatchesAes256CbcWithZeroVectorOverPaddedBytes)
{
    struct Case
    {
        QByteArray key;
        QByteArray plain;
        const char *expected;
    };
    const Case cases[] = {
        // 8 bytes padded with 24 bytes of value 24.
        {kKeyOne, "secret-1", "662743b24a8b17d7f94252186800a062e204eeb44db9f2cfb21731dc96545b4c"},
        // 32 bytes: no padding at all.
        {kKeyTwo, kThirtyTwoBytes, "c6d9b457ebcf3f0b5aef67d293085804694bb7c7b466fd764d3e7ea3b2720f86"},
        // 33 bytes padded with 31 bytes of value 31.
        {kKeyTwo, kThirtyThreeBytes,
         "c6d9b457ebcf3f0b5aef67d293085804694bb7c7b466fd764d3e7ea3b2720f86"
         "55280841f84d84212be9d7775bd1c1d79ae16b34615d5fb82ef9a3b9b8a697fa"},
    };
    for (const Case &c : cases) {
        // Goes in as the number of plain bytes and comes back as the number of cipher bytes: 8
        // becomes 32, and 33 becomes 64. It therefore has to be set anew for each call.
        int length = int(c.plain.size());
        QByteArray cipherBytes;
        ASSERT_TRUE(cipher.encrypt(unsignedData(c.plain), length, c.key, cipherBytes)) << c.expected;
        EXPECT_EQ(length, int(cipherBytes.size()));
        EXPECT_EQ(cipher.toHex(unsignedData(cipherBytes), length), QByteArray(c.expected));
    }
}

TEST_F(CAescipherTest, EncryptUsesOnlyTheFirst64CharactersOfTheKeyText)
{
    const QByteArray plain = "secret-1";
    int length = int(plain.size());
    QByteArray cipherBytes;
    // The key text is 72 characters long here; the last eight are ignored, so the result equals
    // that of kKeyOne alone.
    ASSERT_TRUE(cipher.encrypt(unsignedData(plain), length, kKeyOne + "ffffffff", cipherBytes));
    EXPECT_EQ(cipher.toHex(unsignedData(cipherBytes), length),
              QByteArray("662743b24a8b17d7f94252186800a062e204eeb44db9f2cfb21731dc96545b4c"));
}

TEST_F(CAescipherTest, EncryptFailsWithoutInputOrWithAShortKeyText)
{
    const QByteArray plain = "secret-1";
    struct Case
    {
        const char *name;
        const unsigned char *plain;
        QByteArray key;
    };
    // 63 characters is the longest key text that is still too short, one below the 64 that spell a
    // 32-byte key.
    const Case cases[] = {
        {"absent plain bytes", nullptr, kKeyOne},
        {"empty key text", unsignedData(plain), QByteArray()},
        {"63 key characters", unsignedData(plain), kKeyOne.left(63)},
        {"one key character", unsignedData(plain), "0"},
    };
    for (const Case &c : cases) {
        int length = int(plain.size());
        // Starts out filled to prove that a failed call clears the output and sets the length to
        // 0, rather than leaving old values that could pass for a result.
        QByteArray cipherBytes = "stale";
        EXPECT_FALSE(cipher.encrypt(c.plain, length, c.key, cipherBytes)) << c.name;
        EXPECT_EQ(length, 0) << c.name;
        EXPECT_TRUE(cipherBytes.isEmpty()) << c.name;
    }
}

TEST_F(CAescipherTest, EncryptTextGivesKnownLowerCaseHexOfTheUtf8Bytes)
{
    struct Case
    {
        QByteArray key;
        QString text;
        const char *expected;
    };
    // The fill is counted on the UTF-8 bytes, not on the characters of the QString. The 32-byte
    // text gives the same hex as the direct encrypt test with kKeyTwo, so both routes must agree.
    const Case cases[] = {
        {kKeyOne, QStringLiteral("secret-1"), "662743b24a8b17d7f94252186800a062e204eeb44db9f2cfb21731dc96545b4c"},
        // Ten UTF-8 bytes for eight characters: padded by 22, not 24.
        {kKeyOne, QString::fromUtf8("p\xC3\xA4ssw\xC3\xB6rd"),
         "790c5b81c6df407a98d9617d532adc3932969ac9b1d491f2d5d60e44e0bb8985"},
        {kKeyTwo, QStringLiteral("admin-7"), "19f783ed8e41b38f84d96a275d3f877078bb7635abd258bffb0a4d3c9cdd73c8"},
        {kKeyTwo, QString::fromLatin1(kThirtyTwoBytes),
         "c6d9b457ebcf3f0b5aef67d293085804694bb7c7b466fd764d3e7ea3b2720f86"},
    };
    for (const Case &c : cases) {
        StdoutCapture capture;
        // The placeholder can never equal hexadecimal output, so a failed encryption shows up as a
        // mismatch instead of an access to an empty optional.
        const QString first = encryptText(c.text, c.key).value_or("<failed>");
        const QString second = encryptText(c.text, c.key).value_or("<failed>");
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(first.toStdString(), c.expected);
        EXPECT_EQ(second, first) << "a fixed key and vector must give the same cipher text twice";
    }
}

TEST_F(CAescipherTest, EncryptTextLengthIsAMultipleOf64HexCharacters)
{
    struct Case
    {
        int bytes;
        int hexCharacters;
    };
    // Bytes are rounded up to the next multiple of 32 and each takes two characters: 33 becomes 64
    // bytes or 128 characters, 65 becomes 96 bytes or 192. The pairs 32/33 and 64/65 sit on either
    // side of a step.
    const Case cases[] = {{1, 64}, {31, 64}, {32, 64}, {33, 128}, {64, 128}, {65, 192}};
    for (const Case &c : cases) {
        // 'x' is one byte in UTF-8, so the character count equals the byte count.
        const QString text(c.bytes, QLatin1Char('x'));
        EXPECT_EQ(encryptText(text, kKeyOne).value_or(QString()).size(), c.hexCharacters) << c.bytes << " bytes";
    }
}

TEST_F(CAescipherTest, EncryptTextWithoutUsableKeyFailsSilently)
{
    // One key text is missing and one is cut short; both must give no value and print nothing.
    for (const QByteArray &key : {QByteArray(), kKeyOne.left(40)}) {
        StdoutCapture capture;
        const std::optional<QString> result = encryptText(QStringLiteral("secret-1"), key);
        EXPECT_EQ(capture.text(), "") << key.size();
        EXPECT_FALSE(result.has_value()) << key.size();
    }
}

TEST_F(CAescipherTest, EmptyTextPassesThroughBothOperationsSilently)
{
    StdoutCapture capture;
    // Empty text succeeds even without a key, though any other text fails then. An optional
    // without a value does not equal QString(), so these checks also prove that a value is
    // returned.
    EXPECT_EQ(encryptText(QString(), QByteArray()), QString());
    EXPECT_EQ(encryptText(QStringLiteral(""), QByteArray()), QString());
    EXPECT_EQ(decodeHexText(QString()), QString());
    EXPECT_EQ(capture.text(), "");
}

TEST_F(CAescipherTest, DecodeHexTextReadsUtf8UpToTheFirstZeroByte)
{
    struct Case
    {
        const char *hex;
        QString text;
    };
    // The pair 00 ends the text, so "61006263" gives "a" and the two bytes after it are lost.
    // Upper and lower case digits are both accepted.
    const Case cases[] = {
        {"616263", QStringLiteral("abc")},
        {"61006263", QStringLiteral("a")},
        {"70C3A4737377C3B67264", QString::fromUtf8("p\xC3\xA4ssw\xC3\xB6rd")},
        {"7365637265742d31", QStringLiteral("secret-1")},
    };
    for (const Case &c : cases) {
        StdoutCapture capture;
        EXPECT_EQ(decodeHexText(QString::fromLatin1(c.hex)), c.text) << c.hex;
        EXPECT_EQ(capture.text(), "") << c.hex;
    }
}

TEST_F(CAescipherTest, DecodeHexTextWithNothingDecodableFailsSilently)
{
    // Each of these yields no byte before a zero byte or the end: "zz" counts as 00, "0" has no
    // full pair, and in "0061" the leading zero hides the 61. That is a failure, unlike empty
    // input, which gives empty text.
    for (const char *hex : {"zz", "00", "0", "0061"}) {
        StdoutCapture capture;
        EXPECT_FALSE(decodeHexText(QString::fromLatin1(hex)).has_value()) << hex;
        EXPECT_EQ(capture.text(), "") << hex;
    }
}

} // namespace

namespace {

// A stored legacy password is decoded only when it is well-formed: the bytes
// it spells up to a zero byte, or a reason.
TEST(DecodeHexStrictlyTest, OnlyWellFormedHexadecimalDecodes)
{
    struct Case
    {
        const char *characters;
        std::optional<QByteArray> bytes;
        QString problem;
    };
    // The length is checked before the characters: "61 62" has five and is reported as odd despite
    // its space, while "6 62" has four and is reported for the space. Empty input decodes to empty
    // bytes without a problem, but "00" is refused because nothing precedes its zero byte.
    const std::vector<Case> cases = {
        {"70e97373", QByteArray::fromHex("70e97373"), ""},
        {"4A6b", QByteArray("Jk"), ""},
        {"61006263", QByteArray("a"), ""},
        {"", QByteArray(), ""},
        {"41424", std::nullopt, "an odd number of hexadecimal digits"},
        {"4G", std::nullopt, "a character that is not a hexadecimal digit"},
        {"61 62", std::nullopt, "an odd number of hexadecimal digits"},
        {"6 62", std::nullopt, "a character that is not a hexadecimal digit"},
        {"0041", std::nullopt, "hexadecimal digits that decode to nothing"},
        {"00", std::nullopt, "hexadecimal digits that decode to nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.characters);
        QString problem;
        // Returns bytes rather than a QString because a stored value need not be UTF-8: in 70 e9
        // 73 73 the e9 would need continuation bytes that do not follow.
        const std::optional<QByteArray> bytes = decodeHexStrictly(QByteArray(c.characters), &problem);
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
        if (bytes) {
            EXPECT_EQ(bytes->toHex(), c.bytes->toHex());
        }
        // On success the expected problem is empty, so this also checks that no reason is reported
        // along with a result.
        EXPECT_EQ(problem.toStdString(), c.problem.toStdString());
    }
}

// The bytes themselves are encrypted, not a text made of them: bytes that
// are not UTF-8 give the cipher text of those bytes.
TEST(EncryptBytesTest, EncryptsTheBytesAsTheyAre)
{
    const QByteArray key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const QByteArray bytes = QByteArray::fromHex("70e97373");
    const CAescipher cipher;
    QByteArray expected;
    // Four bytes plus 28 bytes of value 28 make 32, the same fill encryptBytes has to add by
    // itself.
    QByteArray padded = bytes + QByteArray(28, char(28));
    int length = int(padded.size());
    ASSERT_TRUE(cipher.encrypt(reinterpret_cast<const unsigned char *>(padded.constData()), length, key, expected));
    // Padded by hand to 32 bytes, the encryption adds no padding of its own.
    EXPECT_EQ(encryptBytes(bytes, key), QString::fromLatin1(expected.toHex()));
    // Read as Latin-1 the e9 becomes one character that UTF-8 writes as c3 a9, so encryptText
    // works on five bytes instead of four and its cipher text differs.
    EXPECT_NE(encryptBytes(bytes, key), encryptText(QString::fromLatin1(bytes), key));
    // Empty bytes come back as an empty string, not as a cipher text made of fill alone.
    EXPECT_EQ(encryptBytes(QByteArray(), key), QString(QLatin1String("")));
}

} // namespace
