// The loading of libcrypto on first use (see crypto_api.hpp).
#include "evaluator/crypto_api.hpp"

#include "platform/os/shared_library.hpp"

namespace kov::crypto_api {

namespace {

using shared_library::symbol;

const Api* load() {
    // Static because the address handed out below is kept by get() and must outlive this call.
    static Api api;
    const shared_library::Symbol symbols[] = {
        symbol("EVP_md5", api.md5),       symbol("EVP_sha1", api.sha1),
        symbol("EVP_sha256", api.sha256), symbol("EVP_sha384", api.sha384),
        symbol("EVP_sha512", api.sha512), symbol("EVP_Digest", api.digest),
        symbol("HMAC", api.hmac),
    };
    // The table is handed out only when open reports success, so callers test one pointer before
    // using its entries.
    return shared_library::open({"libcrypto.so.3"}, symbols) ? &api : nullptr;
}

}  // namespace

const Api* get() {
    // The static's initializer runs load() once, even with concurrent first calls, and a null
    // result is kept too, so a failed load is not retried.
    static const Api* api = load();
    return api;
}

}  // namespace kov::crypto_api
