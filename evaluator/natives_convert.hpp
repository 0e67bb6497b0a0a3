// The conversion natives: case change (uppercase, lowercase), URL percent coding (dehex,
// enhex), base-N coding (debase, enbase), the combining makers (as-pair, as-point2D,
// as-point3D, as-money), the series coercion `as`, and the new-line marker of list cells
// (new-line, new-line?). Each hands its work to the datatype routines that own the encoding.
#pragma once

#include <cstdint>

#include "evaluator/natives.hpp"

namespace kov::natives::convert {

// The characters enbase writes for n bytes in a base (2, 16, 58 or 64), computed without
// overflow; -1 for another base.
int64_t encoded_length(int base, uint64_t n);
// True when a float truncated toward zero is a 32-bit integer (false for NaN and infinities).
bool fits_int32(double d);

// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry uppercase, lowercase, dehex, enhex, debase, enbase, as_pair, as_point2d, as_point3d,
    as_money, as, new_line, new_line_q;

}  // namespace kov::natives::convert
