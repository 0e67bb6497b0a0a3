// Entries of a shared library opened at run time (libcrypto, libcurl): each found by name into
// a typed function pointer.
#pragma once

#include <dlfcn.h>

namespace kov::shared_library {

// Sets `entry` to the library's symbol `name`; false when the library has none.
template <class F> bool find(void* library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

}  // namespace kov::shared_library
