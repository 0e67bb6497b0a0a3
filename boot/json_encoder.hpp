// The JSON writer's direct road: writes the JSON text of a value of the usual datatypes as the
// writer's Kov code (boot/json.kov) writes it, without running that code. It takes only values
// made of none!, logic!, integer!, finite float!, string!, block! and map! (with word and string
// keys), nested at most MAX_DEPTH deep; for anything else it answers false and to-json runs the
// Kov writer, which has the rules for every other datatype and raises where the text cannot be
// written (NaN, infinities, a block that holds itself).
//
// The walk allocates nothing in Kov memory: it reads the value's cells in place and writes into a
// C++ buffer, and the string! result is made at the end.
#pragma once

#include <cstdint>

#include "core/value.hpp"

namespace kov::json_encoder {

constexpr uint32_t MAX_DEPTH = 100;

// The JSON text of `value` into `out` (a rooted cell) as a new string!. `indent`: none! for the
// compact layout, else the string! written once per level (the /pretty layout). `ascii`: every
// character outside printable ASCII escaped. Both value cells must be rooted.
bool encode(const Cell* value, const Cell* indent, bool ascii, Cell* out);

}  // namespace kov::json_encoder
