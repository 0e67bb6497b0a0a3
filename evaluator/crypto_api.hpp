// crypto_api: the few entry points of libcrypto that the digests and HMACs need, reached through a
// table that the first digest fills by loading the library. Most runs compute no digest, and
// libcrypto's tables would otherwise be mapped and relocated at every start. checksum.cpp computes
// through it.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kov::crypto_api {

struct Api {
    const EVP_MD* (*md5)();
    const EVP_MD* (*sha1)();
    const EVP_MD* (*sha256)();
    const EVP_MD* (*sha384)();
    const EVP_MD* (*sha512)();
    int (*digest)(const void* data, size_t count, unsigned char* md, unsigned int* size,
                  const EVP_MD* type, ENGINE* impl);
    unsigned char* (*hmac)(const EVP_MD* md, const void* key, int key_len, const unsigned char* data,
                           size_t data_len, unsigned char* md_out, unsigned int* md_len);
};

// The entry points, with the library loaded on the first call; null when it cannot be loaded
// (every later call answers the same).
const Api* get();

}  // namespace kov::crypto_api
