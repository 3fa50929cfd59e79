/*
 * Runs AES-256-CBC through Windows CNG, one whole message a call. Encrypting and decrypting differ
 * only in the flag passed to run, which opens the provider, makes the key, ciphers and releases
 * both handles, so no cipher state survives between calls. Output is as long as input, since no
 * padding is added or removed.
 */
#include "crypto/CngAes256Cbc.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace {

constexpr int kKeyLength = 32;
constexpr int kBlockLength = 16;

// Both ways share the set-up: the AES provider in CBC mode and a key object
// for the key bytes; the vector is copied, since CNG updates it in place.
bool run(bool encrypting, const QByteArray &key, const unsigned char *iv, const unsigned char *input, int length,
         unsigned char *output)
{
    // Refused before a handle is opened, so there is nothing to release. Null buffers pass only
    // with length 0.
    if (key.size() != kKeyLength || length < 0 || length % kBlockLength != 0 || (length > 0 && (!input || !output)))
        return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    // The mode is set before the key is made, because the key object takes it over from the
    // provider.
    bool done = BCRYPT_SUCCESS(BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                                                 reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC)),
                                                 ULONG(sizeof(BCRYPT_CHAIN_MODE_CBC)), 0))
                && BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(
                    algorithm, &keyHandle, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char *>(key.constData())),
                    ULONG(key.size()), 0));
    unsigned char vector[kBlockLength];
    // A null iv counts as sixteen zero bytes.
    for (int i = 0; i < kBlockLength; ++i)
        vector[i] = iv ? iv[i] : 0;
    // With length 0 the cipher call is skipped, and done tells only whether the set-up worked.
    if (done && length > 0) {
        ULONG written = 0;
        const NTSTATUS status = encrypting
            ? BCryptEncrypt(keyHandle, const_cast<PUCHAR>(input), ULONG(length), nullptr, vector, kBlockLength,
                            output, ULONG(length), &written, 0)
            : BCryptDecrypt(keyHandle, const_cast<PUCHAR>(input), ULONG(length), nullptr, vector, kBlockLength,
                            output, ULONG(length), &written, 0);
        done = BCRYPT_SUCCESS(status) && written == ULONG(length);
    }
    // The key goes before its provider; keyHandle is still null when setting the mode failed.
    if (keyHandle)
        BCryptDestroyKey(keyHandle);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done;
}

} // namespace

bool CngAes256Cbc::encrypt(const QByteArray &key, const unsigned char *iv, const unsigned char *input, int length,
                           unsigned char *output)
{
    return run(true, key, iv, input, length, output);
}

bool CngAes256Cbc::decrypt(const QByteArray &key, const unsigned char *iv, const unsigned char *input, int length,
                           unsigned char *output)
{
    return run(false, key, iv, input, length, output);
}

void CngAes256Cbc::wipe(void *data, std::size_t size)
{
    if (data && size > 0)
        SecureZeroMemory(data, size);
}
