// Virtual memory on POSIX: mmap of PROT_NONE with MAP_NORESERVE, mprotect to commit, and
// MADV_DONTNEED + PROT_NONE to release pages. The C heap's free pages go back through glibc's
// malloc_trim, which releases the free pages inside the heap as well as its top.
//
// The reservation is aligned to 2 MiB and asks for huge pages, and commits are widened to whole
// 2 MiB granules (within the reservation): the arena's first touches then fault 2 MiB at a time
// instead of 4 KiB, which matters most at start-up, when the library's values fill the first
// megabytes (on virtual machines a fresh 4 KiB page costs microseconds). A granule widened this
// way is only made accessible; its pages take memory when first written, as any committed page.
#include "core/vmem.hpp"

#include <malloc.h>
#include <sys/mman.h>

namespace kov::vmem {

namespace {

constexpr size_t GRANULE = size_t(2) << 20;

uint8_t* reserved = nullptr;  // the reservation, for widening commits within it
size_t reserved_bytes = 0;

}  // namespace

uint8_t* reserve(size_t bytes) {
    size_t asked = bytes + GRANULE;
    void* p = mmap(nullptr, asked, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto raw = static_cast<uint8_t*>(p);
    auto start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + GRANULE - 1) & ~uintptr_t(GRANULE - 1));
    if (start > raw) munmap(raw, size_t(start - raw));
    if (raw + asked > start + bytes) munmap(start + bytes, size_t(raw + asked - (start + bytes)));
    madvise(start, bytes, MADV_HUGEPAGE);  // a refusal changes nothing
    reserved = start;
    reserved_bytes = bytes;
    return start;
}

bool commit(uint8_t* start, size_t bytes) {
    if (reserved && start >= reserved && start + bytes <= reserved + reserved_bytes) {
        size_t from = size_t(start - reserved) & ~(GRANULE - 1);
        size_t to = (size_t(start - reserved) + bytes + GRANULE - 1) & ~(GRANULE - 1);
        if (to > reserved_bytes) to = reserved_bytes;
        return mprotect(reserved + from, to - from, PROT_READ | PROT_WRITE) == 0;
    }
    return mprotect(start, bytes, PROT_READ | PROT_WRITE) == 0;
}

bool decommit(uint8_t* start, size_t bytes) {
    if (madvise(start, bytes, MADV_DONTNEED) != 0) return false;
    return mprotect(start, bytes, PROT_NONE) == 0;
}

bool discard(uint8_t* start, size_t bytes) { return madvise(start, bytes, MADV_DONTNEED) == 0; }

void release(uint8_t* start, size_t bytes) {
    munmap(start, bytes);
    if (start == reserved) {
        reserved = nullptr;
        reserved_bytes = 0;
    }
}

size_t heap_free_bytes() { return mallinfo2().fordblks; }

void trim_heap() { malloc_trim(0); }

}  // namespace kov::vmem
