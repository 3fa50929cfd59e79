#include "crypto/CAescipher.h"

#include "crypto/HexDigits.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include "crypto/CngAes256Cbc.h"
#else
#include "crypto/CipherContext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace {

// Characters of key text that spell the 32 key bytes.
constexpr int kKeyTextLength = 64;
// The product pads to a multiple of 32 bytes, not to the AES block size.
constexpr int kPadUnit = 32;

#ifndef Q_OS_WIN
struct CipherFree
{
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
};

// AES-256-CBC, fetched from the default provider once per process: naming
// the cipher at every encryption makes OpenSSL look it up again each time,
// under a lock. Null when the provider has no such cipher.
const EVP_CIPHER *aes256Cbc()
{
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    return cipher.get();
}
#endif

// Overwrites bytes that held a key or plain text.
void wipeBytes(void *data, size_t size)
{
#ifdef Q_OS_WIN
    CngAes256Cbc::wipe(data, size);
#else
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
#endif
}

// Overwrites a buffer that held key or plain bytes when it goes out of scope,
// on every path out of encrypt.
class WipeOnExit
{
public:
    WipeOnExit(void *data, size_t size) : m_data(data), m_size(size) {}
    ~WipeOnExit()
    {
        wipeBytes(m_data, m_size);
    }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    void *m_data;
    size_t m_size;
};

// A character that is no hex digit counts 0.
int digitOrZero(char character)
{
    return std::max(0, hexDigitValue(character));
}

} // namespace

bool CAescipher::encrypt(const unsigned char *plain, int &length, const QByteArray &keyText,
                         QByteArray &cipher) const
{
    const int plainLength = length;
    length = 0;
    cipher.clear();
    if (!plain || plainLength < 0 || plainLength > INT_MAX - kPadUnit)
        return false;
    // A shorter key text would leave the AES-256 key schedule reading past the
    // decoded bytes.
    if (keyText.size() < kKeyTextLength)
        return false;

    QByteArray key = fromHex(keyText.constData(), kKeyTextLength);
    const WipeOnExit wipeKey(key.data(), size_t(key.size()));
    if (key.isEmpty())
        return false;

    const int padCount = plainLength % kPadUnit == 0 ? 0 : kPadUnit - plainLength % kPadUnit;
    const int paddedLength = plainLength + padCount;
    std::vector<unsigned char> padded(size_t(paddedLength), static_cast<unsigned char>(padCount));
    const WipeOnExit wipePadded(padded.data(), padded.size());
    std::copy(plain, plain + plainLength, padded.begin());

    // The same zero vector for every encryption: equal texts give equal
    // cipher texts, which is what the product expects to find.
    const unsigned char initialisationVector[16] = {};
#ifdef Q_OS_WIN
    QByteArray output(paddedLength, '\0');
    if (!CngAes256Cbc::encrypt(key, initialisationVector, padded.data(), paddedLength,
                               reinterpret_cast<unsigned char *>(output.data())))
        return false;
#else
    const EVP_CIPHER *algorithm = aes256Cbc();
    CipherContextPtr context = newCipherContext();
    if (!algorithm || !context)
        return false;
    if (EVP_EncryptInit_ex(context.get(), algorithm, nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), initialisationVector)
            != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;

    QByteArray output(paddedLength, '\0');
    int written = 0;
    if (paddedLength > 0
        && EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(output.data()), &written,
                             padded.data(), paddedLength)
               != 1)
        return false;
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(output.data()) + written,
                            &finalWritten)
            != 1
        || written + finalWritten != paddedLength)
        return false;
#endif

    cipher = output;
    length = paddedLength;
    return true;
}

QByteArray CAescipher::toHex(const unsigned char *bytes, int length) const
{
    static const char digits[] = "0123456789abcdef";
    if (!bytes || length <= 0)
        return QByteArray();
    QByteArray characters(2 * length, '\0');
    for (int i = 0; i < length; ++i) {
        characters[2 * i] = digits[bytes[i] >> 4];
        characters[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return characters;
}

QByteArray CAescipher::fromHex(const char *characters, int length) const
{
    if (!characters || length <= 1)
        return QByteArray();
    const int count = length / 2;
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char((digitOrZero(characters[2 * i]) << 4) | digitOrZero(characters[2 * i + 1]));
    return bytes;
}

std::optional<QString> encryptText(const QString &text, const QByteArray &fullKeyText)
{
    if (text.isEmpty())
        return text;
    QByteArray plain = text.toUtf8();
    const WipeOnExit wipePlain(plain.data(), size_t(plain.size()));
    return encryptBytes(plain, fullKeyText);
}

std::optional<QString> encryptBytes(const QByteArray &plain, const QByteArray &fullKeyText)
{
    if (plain.isEmpty())
        return QString(QLatin1String(""));
    const QByteArray keyText = fullKeyText.left(kKeyTextLength);

    const CAescipher cipher;
    int length = int(plain.size());
    QByteArray cipherBytes;
    if (!cipher.encrypt(reinterpret_cast<const unsigned char *>(plain.constData()), length, keyText,
                        cipherBytes))
        return std::nullopt;
    return QString::fromLatin1(
        cipher.toHex(reinterpret_cast<const unsigned char *>(cipherBytes.constData()), length));
}

std::optional<QByteArray> decodeHexStrictly(const QByteArray &characters, QString *problem)
{
    const auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return std::optional<QByteArray>();
    };
    if (characters.size() % 2 != 0)
        return refuse(QStringLiteral("an odd number of hexadecimal digits"));
    if (!isHexDigits(characters))
        return refuse(QStringLiteral("a character that is not a hexadecimal digit"));
    const CAescipher cipher;
    QByteArray bytes = cipher.fromHex(characters.constData(), int(characters.size()));
    const qsizetype end = qsizetype(qstrnlen(bytes.constData(), size_t(bytes.size())));
    if (end == 0 && !characters.isEmpty()) {
        wipeBytes(bytes.data(), size_t(bytes.size()));
        return refuse(QStringLiteral("hexadecimal digits that decode to nothing"));
    }
    if (end < bytes.size()) {
        wipeBytes(bytes.data() + end, size_t(bytes.size() - end));
        bytes.truncate(end);
    }
    return bytes;
}

std::optional<QString> decodeHexText(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QByteArray characters = text.toUtf8();
    const CAescipher cipher;
    QByteArray bytes = cipher.fromHex(characters.constData(), int(characters.size()));
    const WipeOnExit wipeBytes(bytes.data(), size_t(bytes.size()));
    // The product reads the decoded bytes as a C string: a zero byte ends it.
    const QString result =
        QString::fromUtf8(bytes.constData(), qsizetype(qstrnlen(bytes.constData(), size_t(bytes.size()))));
    if (result.isEmpty())
        return std::nullopt;
    return result;
}
