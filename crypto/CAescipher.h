#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// AES-256-CBC as the product stores credentials: a zero initialisation
// vector and padding to a multiple of 32 bytes with bytes of value p (none
// when already a multiple). Only encryption is ever needed.
class CAescipher
{
public:
    CAescipher() = default;
    virtual ~CAescipher() = default;

    // Encrypts length bytes of plain under the key in the first 64 hex
    // characters of keyText. On success cipher holds the result and length
    // its size; false (length 0, cipher empty) for absent input or a key that
    // decodes to no bytes.
    [[nodiscard]] bool encrypt(const unsigned char *plain, int &length, const QByteArray &keyText,
                               QByteArray &cipher) const;
    // Two lower-case hex characters per byte.
    QByteArray toHex(const unsigned char *bytes, int length) const;
    // length / 2 bytes; characters that are not hex digits count 0; a
    // trailing odd character is ignored.
    QByteArray fromHex(const char *characters, int length) const;
};

// Lower-case hex cipher text of the text's UTF-8 bytes under the key in the
// first 64 characters of keyText; the empty text is returned unchanged. None
// when the key decodes to no bytes. Nothing is printed: the caller reports.
std::optional<QString> encryptText(const QString &text, const QByteArray &keyText);
// Lower-case hex cipher text of the bytes themselves (whatever text they
// are, or none); empty bytes give the empty text. None when the key decodes
// to no bytes.
std::optional<QString> encryptBytes(const QByteArray &plain, const QByteArray &keyText);
// The bytes that well-formed hexadecimal spells, up to the first zero byte
// (the product reads them as a C string). None, with the reason in problem,
// for an odd number of characters, a character that is not a hex digit, or
// characters that spell nothing (a zero byte first); the empty text gives
// empty bytes.
std::optional<QByteArray> decodeHexStrictly(const QByteArray &characters, QString *problem = nullptr);
// The text whose UTF-8 bytes the argument spells in hex, up to the first zero
// byte; the empty text is returned unchanged. None when a text that is not
// empty decodes to nothing.
std::optional<QString> decodeHexText(const QString &text);
