// The JSON reader's fast road: the routine `json-read`, which reads a JSON text in one pass of
// C++ and builds the same values as the reader object's parse grammar (boot/json.kov), with the
// same parse state left behind. It answers none, having built nothing that anyone sees, for every
// text it does not take whole: a text that is not JSON, a string whose escapes the unescaping
// routine refuses, a number that the lexer refuses, or nesting deeper than MAX_DEPTH. load-json
// then runs the grammar, which gives the error, the thrown error or the value itself as before.
#pragma once

#include "boot/routine_frame.hpp"

namespace kov::json_reader {

// Containers nested deeper than this are left to the grammar (whose parse stack has its own
// limit).
constexpr uint32_t MAX_DEPTH = 400;

// json-read input: on success the block [value tmp str s e mark line-ct last-lf] where value is
// what the text denotes and the others are the final values of the grammar's fields `_tmp`,
// `_str`, `_s`, `_e`, `mark`, `line-ct` and `last-lf` (none for a field the text never set);
// none when the grammar must read the text.
void read();

}  // namespace kov::json_reader
