// The set-operation natives: union, intersect, unique, difference and exclude, which check the
// datatypes of their sets and hand the work to the datatype that owns it (block! and hash!,
// string!, bitset!, typeset!, and date! for difference), and complement?.
#pragma once

#include "evaluator/natives.hpp"

namespace kov::natives::sets {

// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry union_, intersect, unique, difference, exclude, complement_q;

}  // namespace kov::natives::sets
