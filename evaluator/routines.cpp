// The routine table.
#include "evaluator/routines.hpp"

#include <array>
#include <cstddef>

namespace kov::routines {

namespace {
std::array<Fn, CAPACITY> table{};
std::array<bool, CAPACITY> pure_entries{};
int32_t used = 0;
}  // namespace

int32_t add(Fn fn, bool pure) {
    // A null routine also gets 0, which at() and pure() treat as no entry.
    if (used >= CAPACITY || !fn) return 0;
    pure_entries[std::size_t(used)] = pure;
    table[std::size_t(used++)] = fn;
    // used has already moved on: the first routine sits in slot 0 and gets index 1.
    return used;
}

Fn at(int32_t index) { return index >= 1 && index <= used ? table[std::size_t(index - 1)] : nullptr; }

bool pure(int32_t index) { return index >= 1 && index <= used && pure_entries[std::size_t(index - 1)]; }

int32_t count() { return used; }

// Indexes handed out earlier answer null until later adds reuse them.
void reset() {
    table.fill(nullptr);
    pure_entries.fill(false);
    used = 0;
}

}  // namespace kov::routines
