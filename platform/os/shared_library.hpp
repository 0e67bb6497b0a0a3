// shared-library: a library opened at run time (libcrypto, libcurl), its entry points resolved by
// name from a table into typed function pointers. The modules that reach such a library keep a
// record of those pointers and fill it on first use (crypto_api, curl_api).
#pragma once

#include <initializer_list>
#include <span>

namespace kov::shared_library {

// One entry point to resolve: its name, and where its address goes (typed by `symbol`).
struct Symbol {
    const char* name;
    void* entry;
    void (*assign)(void* entry, void* address);
};

// The symbol `name` into the function pointer `entry`.
template <class F> Symbol symbol(const char* name, F& entry) {
    return Symbol{name, &entry, [](void* e, void* address) {
                      *static_cast<F*>(e) = reinterpret_cast<F>(address);
                  }};
}

// Opens the first of the candidate file names that loads (resolving every reference now, its
// symbols kept to itself) and fills every entry of the table. False when no candidate loads or
// the library lacks one of the symbols; the library is then closed again.
bool open(std::initializer_list<const char*> candidates, std::span<const Symbol> symbols);

}  // namespace kov::shared_library
