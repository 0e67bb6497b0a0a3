// email!: a text datatype stored and handled as string! (its parent), differing in that it molds
// as its plain text and reads or changes its user and host parts through paths.
#pragma once

#include <cstdint>

#include "core/action_table.hpp"
#include "core/value.hpp"

namespace kov::email {

void init();  // after string!
int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent);
// The words user and host read (a new string!) or change (in place) the text before the first
// "@" and the text after it (setting the host of an address without "@" adds one); an integer!
// picks or pokes one character.
Cell* eval_path(const PathStep& step);

}  // namespace kov::email
