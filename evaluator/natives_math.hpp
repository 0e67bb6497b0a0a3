// The numeric natives that are not datatype actions: sign tests (negative?, positive?, sign?,
// zero?), max and min, shift, to-hex, trigonometry in degrees or radians, logarithms, exp,
// square-root and NaN?. Floats are 64-bit IEEE values; no domain checks are made, so NaN and
// the infinities come back as float! results.
#pragma once

#include <cstdint>

#include "evaluator/natives.hpp"

namespace kov::natives::math_natives {

// The bit shift of shift: a negative count counts as 0; left (tested first) and logical shifts
// give 0 past 31 bits; an arithmetic right shift past 31 bits gives -1 for a negative data, else 0.
int32_t shift(int32_t data, int32_t bits, bool left, bool logical);

// The functions of one number that log-2, log-10, log-e, exp and square-root compute (on their
// argument taken as a double): the natives and the compiled road (natives::pure_signature) both
// call these.
double log_2_of(double x);
double log_10_of(double x);
double log_e_of(double x);
double exp_of(double x);
double square_root_of(double x);

// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry negative_q, positive_q, sign_q, zero_q, max_, min_, shift_, to_hex, sine, cosine, tangent,
    arcsine, arccosine, arctangent, arctangent2, nan_q, log_2, log_10, log_e, exp_, square_root;

}  // namespace kov::natives::math_natives
