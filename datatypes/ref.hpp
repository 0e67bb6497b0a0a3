// ref!: a text datatype stored and handled as string! (its parent), differing in that it molds
// after "@" (the stored text has none) and has no append.
#pragma once

#include <cstdint>

#include "core/action_table.hpp"
#include "core/value.hpp"

namespace kov::ref {

void init();  // after string!
Cell* push(const Cell* ref);
int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent);

}  // namespace kov::ref
