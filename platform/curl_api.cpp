// The loading of libcurl on first use (see curl_api.hpp).
#include "platform/curl_api.hpp"

#include <dlfcn.h>

#include "core/shared_library.hpp"

namespace kov::curl_api {

namespace {

using shared_library::find;

// Opens libcurl at run time and looks up the functions used, so the program can start without the
// library. `get` runs `load` on its first call and keeps the answer, a null one included: a failed
// load is not tried again. The table is handed out only when it is complete and the library
// initialised.
const Api* load() {
    static Api api;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    bool found = find(library, "curl_global_init", api.global_init) &&
                 find(library, "curl_easy_init", api.easy_init) &&
                 find(library, "curl_easy_cleanup", api.easy_cleanup) &&
                 find(library, "curl_easy_setopt", api.easy_setopt) &&
                 find(library, "curl_easy_perform", api.easy_perform) &&
                 find(library, "curl_easy_getinfo", api.easy_getinfo) &&
                 find(library, "curl_slist_append", api.slist_append) &&
                 find(library, "curl_slist_free_all", api.slist_free_all) &&
                 find(library, "curl_multi_init", api.multi_init) &&
                 find(library, "curl_multi_cleanup", api.multi_cleanup) &&
                 find(library, "curl_multi_add_handle", api.multi_add_handle) &&
                 find(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                 find(library, "curl_multi_perform", api.multi_perform) &&
                 find(library, "curl_multi_poll", api.multi_poll) &&
                 find(library, "curl_multi_info_read", api.multi_info_read);
    // The short circuit matters: the initialiser is called only once its pointer is known to be
    // found.
    if (!found || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
}

}  // namespace

const Api* get() {
    // A local static is initialised once even when several threads arrive together.
    static const Api* api = load();
    return api;
}

}  // namespace kov::curl_api
