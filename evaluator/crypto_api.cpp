// The loading of libcrypto on first use (see crypto_api.hpp).
#include "evaluator/crypto_api.hpp"

#include <dlfcn.h>

#include "core/shared_library.hpp"

namespace kov::crypto_api {

namespace {

using shared_library::find;

const Api* load() {
    static Api api;
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    bool found = find(library, "EVP_md5", api.md5) && find(library, "EVP_sha1", api.sha1) &&
                 find(library, "EVP_sha256", api.sha256) && find(library, "EVP_sha384", api.sha384) &&
                 find(library, "EVP_sha512", api.sha512) && find(library, "EVP_Digest", api.digest) &&
                 find(library, "HMAC", api.hmac);
    return found ? &api : nullptr;
}

}  // namespace

const Api* get() {
    static const Api* api = load();
    return api;
}

}  // namespace kov::crypto_api
