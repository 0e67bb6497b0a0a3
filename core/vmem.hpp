// Virtual memory for the value arena: one reservation, committed and released page-wise; and the
// C heap's free pages, given back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kov::vmem {

// Reserves an address range without backing store; null on failure.
uint8_t* reserve(size_t bytes);
// Makes a page-aligned range readable and writable; false when the system refuses.
bool commit(uint8_t* start, size_t bytes);
// Returns a page-aligned range to the system, leaving it reserved and inaccessible.
bool decommit(uint8_t* start, size_t bytes);
// Returns a page-aligned range's memory to the system, leaving it accessible (it reads as zero
// bytes when touched again).
bool discard(uint8_t* start, size_t bytes);
// Gives a whole reservation back.
void release(uint8_t* start, size_t bytes);

// The bytes the C heap (malloc) holds free, and giving the whole pages among them back to the
// system (they stay the heap's, and take memory again when used).
size_t heap_free_bytes();
void trim_heap();

}  // namespace kov::vmem
