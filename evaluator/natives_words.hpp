// The word and context natives: get, set, unset, value?, context?, bind, in, construct and
// extend. They read and write the values of words in their contexts and move words between
// contexts; each follows the natives' calling convention (core/runtime.hpp: NativeFn).
#pragma once

#include "evaluator/natives.hpp"

namespace kov::natives::words {

// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry get, set, unset, value_q, context_q, bind, in, construct, extend;

}  // namespace kov::natives::words
