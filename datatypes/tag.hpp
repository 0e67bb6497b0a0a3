// tag!: a text datatype stored and handled as string! (its parent), differing only in forming
// and molding between "<" and ">". The stored text has no delimiters. Its siblings email! and
// ref! are in email.hpp and ref.hpp.
#pragma once

#include <cstdint>

#include "core/action_table.hpp"
#include "core/value.hpp"

namespace kov::tag {

void init();  // after string!
Cell* push(const Cell* tag);
// form and mold write the same text: "<", the text as it is stored, ">".
int32_t form(const Cell* value, Cell* out, bool part, int32_t limit);
int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent);

}  // namespace kov::tag
