// curl_api: libcurl's easy and multi interfaces reached through a table of entry points that the
// first HTTP request fills by loading the library (libcurl and the many libraries it needs cost
// the dynamic loader more than the rest of start-up, and most runs make no request). http.cpp
// makes its requests through it.
#pragma once

#include <curl/curl.h>

namespace kov::curl_api {

struct Api {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* easy);
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* easy);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    curl_slist* (*slist_append)(curl_slist* list, const char* line);
    void (*slist_free_all)(curl_slist* list);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned extra_count, int timeout_ms,
                            int* ready);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
};

// The entry points, with the library loaded and initialised on the first call; null when the
// library cannot be loaded or does not initialise (every later call answers the same).
const Api* get();

}  // namespace kov::curl_api
