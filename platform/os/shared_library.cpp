// Opening a library at run time and resolving its entry points (see shared_library.hpp).
#include "platform/os/shared_library.hpp"

#include <dlfcn.h>

namespace kov::shared_library {

bool open(std::initializer_list<const char*> candidates, std::span<const Symbol> symbols) {
    void* library = nullptr;
    for (const char* name : candidates)
        if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!library) return false;
    for (const Symbol& s : symbols) {
        void* address = dlsym(library, s.name);
        if (!address) {
            dlclose(library);
            return false;
        }
        s.assign(s.entry, address);
    }
    return true;
}

}  // namespace kov::shared_library
