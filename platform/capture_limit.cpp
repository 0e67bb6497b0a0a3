// The limit on bytes gathered from outside (see capture_limit.hpp).
#include "platform/capture_limit.hpp"

#include <algorithm>

#include "core/stack.hpp"

namespace kov::capture_limit {

namespace {
uint64_t limit = SERIES_BYTES;
}

uint64_t bytes() { return limit; }

void set_bytes(uint64_t n) { limit = std::min(n, SERIES_BYTES); }

void raise() { stack::raise_error("internal", "no-memory"); }

}  // namespace kov::capture_limit
