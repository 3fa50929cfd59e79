/*
 * Allocates OpenSSL cipher contexts and frees each when its owning pointer dies.
 */
#include "crypto/CipherContext.h"

#include <openssl/evp.h>

void CipherContextFree::operator()(EVP_CIPHER_CTX *context) const
{
    EVP_CIPHER_CTX_free(context);
}

CipherContextPtr newCipherContext()
{
    return CipherContextPtr(EVP_CIPHER_CTX_new());
}
