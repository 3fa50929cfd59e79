/*
 * Puts two questions to a stored value: whether its text has the form of cipher text, and whether
 * it decrypts under a given key. Each test walks a table of cases and prints the label of a row
 * that fails. The second test checks the length of its sample cipher texts before it damages one
 * or uses them, since both steps rely on 64 digits.
 */
#include "crypto/CipherTextCheck.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Which stored values can tell a key at all: only the cipher text's form.
TEST(CipherTextCheckTest, OnlyHexOfWholeThirtyTwoByteUnitsHasTheForm)
{
    const QString unit(64, 'a');
    const struct
    {
        const char *what;
        QString text;
        bool form;
    } cases[] = {
        {"one unit", unit, true},
        {"two units", unit + unit, true},
        {"upper case", QString(64, 'F'), true},
        {"empty", QString(), false},
        {"a plain user name", "admin", false},
        {"short hex", "00aa11bb", false},
        {"one digit short", QString(63, 'a'), false},
        {"half a unit more", unit + QString(32, 'a'), false},
        {"a digit that is no hex digit", QString(63, 'a') + "g", false},
        {"a blank", QString(63, 'a') + " ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hasCipherTextForm(c.text), c.form) << c.what;
}

// A credential encrypted by an independent tool under the key decrypts under
// that key and under no other; a damaged one decrypts under none.
TEST(CipherTextCheckTest, TheProductsKeyAloneDecryptsItsCipherTexts)
{
    const QString cipher = QString::fromStdString(opensslCipherHex("secret-password"));
    // The ten digits and the letters a to v make 32 characters, just the 32 bytes that 64 hex
    // digits stand for, so no room is left for padding. The other text has 15 characters and
    // leaves 17 bytes over.
    const QString filled = QString::fromStdString(opensslCipherHex("0123456789abcdefghijklmnopqrstuv"));
    ASSERT_EQ(cipher.size(), 64);
    ASSERT_EQ(filled.size(), 64);
    const QByteArray otherKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    QString flipped = cipher;
    // The new digit differs from the old one whatever that was, and is still a hex digit, so the
    // text keeps its form and only the decryption can turn it down.
    flipped[40] = flipped[40] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const struct
    {
        const char *what;
        QString cipherHex;
        QByteArray key;
        bool decrypts;
    } cases[] = {
        {"padded text, its key", cipher, kCredentialKey, true},
        {"padded text in upper case", cipher.toUpper(), kCredentialKey, true},
        {"a text that fills the unit", filled, kCredentialKey, true},
        {"another key", cipher, otherKey, false},
        {"a damaged last unit", flipped, kCredentialKey, false},
        {"no cipher text at all", "admin", kCredentialKey, false},
        {"empty", QString(), kCredentialKey, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decryptsUnderKey(c.cipherHex, c.key), c.decrypts) << c.what;
}

} // namespace
