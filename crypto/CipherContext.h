#pragma once

#include <memory>

// OpenSSL's cipher context, owned: freed on every path out of the code that
// made it. For the builds that encrypt with OpenSSL (not Windows, whose
// builds use CngAes256Cbc).
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const;
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A new context; null when OpenSSL cannot allocate one.
CipherContextPtr newCipherContext();
