#pragma once

#include <QByteArray>

#include <cstddef>

// AES-256-CBC without padding through Windows' own cryptography (CNG), the
// credential cipher's engine on Windows, where no OpenSSL is shipped. The
// callers pad and check padding themselves, as they do with OpenSSL.
class CngAes256Cbc
{
public:
    // Encrypts or decrypts length bytes (a multiple of 16) of input under the
    // 32 key bytes and the 16-byte initialisation vector into output, which
    // holds length bytes. False when the system refuses any step.
    [[nodiscard]] static bool encrypt(const QByteArray &key, const unsigned char *iv, const unsigned char *input,
                                      int length, unsigned char *output);
    [[nodiscard]] static bool decrypt(const QByteArray &key, const unsigned char *iv, const unsigned char *input,
                                      int length, unsigned char *output);
    // Overwrites bytes that held a key or plain text, in a way the compiler
    // does not leave out.
    static void wipe(void *data, std::size_t size);
};
