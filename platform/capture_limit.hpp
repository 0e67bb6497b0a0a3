// capture_limit: how many bytes the platform services gather from outside the process (an HTTP
// body, a child process's captured output, a file or device of unknown size, the desktop
// clipboard) before they give up: the most that a series can hold. Past it the service stops
// gathering at once (it never holds more than the limit and a read's worth) and raises internal
// error no-memory, as making a series that large would: a part is never returned as the whole.
//
// The limit is a variable so that tests can reach it with small data.
#pragma once

#include <cstdint>

namespace kov::capture_limit {

// The most bytes of a series buffer (see memory::alloc_buffer).
constexpr uint64_t SERIES_BYTES = 0x7FFF0000u;

// The limit in force (SERIES_BYTES unless a test lowered it).
uint64_t bytes();
// Sets the limit (tests); never above SERIES_BYTES.
void set_bytes(uint64_t limit);
// True when `n` bytes are within the limit.
inline bool fits(uint64_t n) { return n <= bytes(); }
// Internal error no-memory.
[[noreturn]] void raise();

}  // namespace kov::capture_limit
