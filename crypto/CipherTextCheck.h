#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whether cipherHex is a credential that the product encrypted under the key
// in the first 64 hex characters of keyText: lower- or upper-case hex of
// whole 32-byte units whose AES-256-CBC decryption (zero initialisation
// vector) ends in consistent padding (p bytes of value p, 1 <= p < 32, or none
// when the plain text filled the units) and leaves valid UTF-8. Under any
// other key, random bytes meet both rules with vanishing odds. The plain text
// is wiped and never returned.
bool decryptsUnderKey(const QString &cipherHex, const QByteArray &keyText);

// Whether text has the form of what the product's cipher stores: not empty,
// hexadecimal digits only, and whole 32-byte units (a multiple of 64 digits).
// Only such a value can tell whether a key is the product's: a plain or
// shorter value decrypts under no key at all.
bool hasCipherTextForm(const QString &text);
// The AES-256-CBC decryption (zero initialisation vector) of cipherHex under
// the key in the first 64 hex characters of keyText, whole units, the
// product's padding left on: a caller that knows the plain text to expect
// pads it the same way and compares, so that a plain text whose last bytes
// look like padding is no ambiguity. None when cipherHex has not the cipher
// text's form or the key is no key. The caller wipes the result.
std::optional<QByteArray> decryptCipherUnits(const QString &cipherHex, const QByteArray &keyText);
// Overwrites bytes that held plain text or a key.
void wipeSecret(QByteArray &bytes);
