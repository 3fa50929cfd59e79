/*
 * Tells whether a hexadecimal cipher text decrypts to well-formed text under a given key, or
 * returns its decrypted units with the padding left on. Both ways test the form of the text first,
 * turn text and key into bytes and hand them to decryptUnpadded, which uses CNG on Windows and
 * OpenSSL elsewhere. Padding is judged here and not by the cipher engine, since it fills units of
 * 32 bytes rather than AES blocks. The key bytes and the plain buffer are wiped after use.
 */
#include "crypto/CipherTextCheck.h"

#include "crypto/HexDigits.h"

#include <QStringDecoder>

#include <memory>

#ifdef Q_OS_WIN
#include "crypto/CngAes256Cbc.h"
#else
#include "crypto/CipherContext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace {

constexpr int kKeyTextLength = 64;
constexpr int kPadUnit = 32;

#ifdef Q_OS_WIN
// AES-256-CBC without padding under the key, from a zero vector, into plain
// (as large as cipher); how many bytes came out.
bool decryptUnpadded(const QByteArray &key, const QByteArray &cipher, QByteArray &plain, int &length)
{
    const unsigned char iv[16] = {};
    length = int(cipher.size());
    return CngAes256Cbc::decrypt(key, iv, reinterpret_cast<const unsigned char *>(cipher.constData()), length,
                                 reinterpret_cast<unsigned char *>(plain.data()));
}

void wipeBytes(QByteArray &bytes)
{
    CngAes256Cbc::wipe(bytes.data(), size_t(bytes.size()));
}
#else
bool decryptUnpadded(const QByteArray &key, const QByteArray &cipher, QByteArray &plain, int &length)
{
    const CipherContextPtr context = newCipherContext();
    const unsigned char iv[16] = {};
    int written = 0;
    int finished = 0;
    // The chain stops at the first step that fails, a null context included. Both counts start at
    // 0, so length has a defined value even then.
    const bool decrypted = context
        && EVP_DecryptInit_ex2(context.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char *>(key.constData()),
                               iv, nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size())) == 1
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &finished) == 1;
    length = written + finished;
    return decrypted;
}

void wipeBytes(QByteArray &bytes)
{
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}
#endif

// The bytes spelled by hex text; false when it is not hex of whole bytes.
bool hexBytes(const QByteArray &text, QByteArray &bytes)
{
    // QByteArray::fromHex skips characters that are not digits, so bad text has to be refused
    // before the call.
    if (text.size() % 2 != 0 || !isHexDigits(text))
        return false;
    bytes = QByteArray::fromHex(text);
    return true;
}

} // namespace

bool hasCipherTextForm(const QString &text)
{
    // Two digits a byte: a unit is twice as many digits as it has bytes. A
    // character beyond Latin-1 becomes '?', which is no digit.
    return !text.isEmpty() && text.size() % (2 * kPadUnit) == 0 && isHexDigits(text.toLatin1());
}

bool decryptsUnderKey(const QString &cipherHex, const QByteArray &keyText)
{
    QByteArray cipher;
    if (!hasCipherTextForm(cipherHex) || !hexBytes(cipherHex.toLatin1(), cipher))
        return false;
    QByteArray key;
    if (keyText.size() < kKeyTextLength || !hexBytes(keyText.left(kKeyTextLength), key))
        return false;
    // One unit longer than the cipher text, so length, not plain.size(), marks where the decrypted
    // bytes end.
    QByteArray plain(cipher.size() + kPadUnit, '\0');
    int length = 0;
    const bool decrypted = decryptUnpadded(key, cipher, plain, length);
    wipeBytes(key);
    bool valid = false;
    if (decrypted) {
        // Text of 40 bytes is stored as 64, the last 24 of value 24: pad is 24, bytes 40 to 63 are
        // compared and length drops to 40. A last byte of 0, or of 32 and above, counts as no
        // padding and length stays.
        const int pad = length > 0 ? static_cast<unsigned char>(plain.at(length - 1)) : 0;
        if (pad >= 1 && pad < kPadUnit) {
            bool consistent = true;
            for (int i = length - pad; i < length; ++i)
                consistent = consistent && static_cast<unsigned char>(plain.at(i)) == pad;
            // Without consistent padding the units must have been full, and
            // then the last byte is text, never a control byte below 32.
            length = consistent ? length - pad : -1;
        }
        if (length >= 0) {
            // Stateless makes a character cut off at the end an error, not input kept for a next
            // call.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(QByteArrayView(plain.constData(), length));
            valid = !utf8.hasError();
            static_cast<void>(text);
        }
    }
    wipeBytes(plain);
    return valid;
}

std::optional<QByteArray> decryptCipherUnits(const QString &cipherHex, const QByteArray &keyText)
{
    QByteArray cipher;
    if (!hasCipherTextForm(cipherHex) || !hexBytes(cipherHex.toLatin1(), cipher))
        return std::nullopt;
    QByteArray key;
    if (keyText.size() < kKeyTextLength || !hexBytes(keyText.left(kKeyTextLength), key))
        return std::nullopt;
    QByteArray plain(cipher.size() + kPadUnit, '\0');
    int length = 0;
    const bool decrypted = decryptUnpadded(key, cipher, plain, length);
    wipeBytes(key);
    if (!decrypted) {
        wipeBytes(plain);
        return std::nullopt;
    }
    // plain is longer than length, so left makes a copy and wiping plain leaves units intact.
    QByteArray units = plain.left(length);
    wipeBytes(plain);
    return units;
}

// The array keeps its size. If it shares its data with another QByteArray, data() detaches first
// and the other keeps its bytes.
void wipeSecret(QByteArray &bytes)
{
    wipeBytes(bytes);
}
