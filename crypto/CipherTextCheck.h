#pragma once

#include <QByteArray>
#include <QString>

// Whether cipherHex is a credential that the product encrypted under the key
// in the first 64 hex characters of keyText: lower- or upper-case hex of
// whole 32-byte units whose AES-256-CBC decryption (zero initialisation
// vector) ends in consistent padding (p bytes of value p, 1 <= p < 32, or none
// when the plain text filled the units) and leaves valid UTF-8. Under any
// other key, random bytes meet both rules with vanishing odds. The plain text
// is wiped and never returned.
bool decryptsUnderKey(const QString &cipherHex, const QByteArray &keyText);
