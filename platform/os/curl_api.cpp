// The loading of libcurl on first use (see curl_api.hpp).
#include "platform/os/curl_api.hpp"

#include "platform/os/shared_library.hpp"

namespace kov::curl_api {

namespace {

using shared_library::symbol;

// The table is static because get() hands its address to callers for the rest of the run. Being
// static it also starts zeroed.
const Api* load() {
    static Api api;
    // Each entry ties an exported libcurl name to the field that receives its address; a field
    // added to Api needs a line here, or it stays null.
    const shared_library::Symbol symbols[] = {
        symbol("curl_global_init", api.global_init),
        symbol("curl_easy_init", api.easy_init),
        symbol("curl_easy_cleanup", api.easy_cleanup),
        symbol("curl_easy_setopt", api.easy_setopt),
        symbol("curl_easy_perform", api.easy_perform),
        symbol("curl_easy_getinfo", api.easy_getinfo),
        symbol("curl_slist_append", api.slist_append),
        symbol("curl_slist_free_all", api.slist_free_all),
        symbol("curl_multi_init", api.multi_init),
        symbol("curl_multi_cleanup", api.multi_cleanup),
        symbol("curl_multi_add_handle", api.multi_add_handle),
        symbol("curl_multi_remove_handle", api.multi_remove_handle),
        symbol("curl_multi_perform", api.multi_perform),
        symbol("curl_multi_poll", api.multi_poll),
        symbol("curl_multi_info_read", api.multi_info_read),
    };
    // The order matters: global_init is itself one of the loaded entries, so it can be called only
    // after open has succeeded.
    if (!shared_library::open({"libcurl.so.4"}, symbols) ||
        api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    return &api;
}

}  // namespace

const Api* get() {
    // The initialiser of a local static runs once, even with several threads arriving together, so
    // a failed load is remembered as null and not tried again.
    static const Api* api = load();
    return api;
}

}  // namespace kov::curl_api
