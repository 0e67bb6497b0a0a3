// Virtual memory on POSIX: mmap of PROT_NONE with MAP_NORESERVE, mprotect to commit (with huge
// pages asked for large blocks), and MADV_DONTNEED + PROT_NONE to release pages.
#include "core/vmem.hpp"

#include <sys/mman.h>

namespace kov::vmem {

uint8_t* reserve(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

bool commit(uint8_t* start, size_t bytes) {
    if (mprotect(start, bytes, PROT_READ | PROT_WRITE) != 0) return false;
    // Blocks of 2 MiB or more (big series, large frames) ask for huge pages, so that their first
    // touch faults 2 MiB at a time rather than 4 KiB; a refusal changes nothing.
    if (bytes >= (size_t(2) << 20)) madvise(start, bytes, MADV_HUGEPAGE);
    return true;
}

bool decommit(uint8_t* start, size_t bytes) {
    if (madvise(start, bytes, MADV_DONTNEED) != 0) return false;
    return mprotect(start, bytes, PROT_NONE) == 0;
}

bool discard(uint8_t* start, size_t bytes) { return madvise(start, bytes, MADV_DONTNEED) == 0; }

void release(uint8_t* start, size_t bytes) { munmap(start, bytes); }

}  // namespace kov::vmem
