// The comparison and type natives: equal? and its kin, same?, not and type?.
#pragma once

#include <cstdint>

#include "core/value.hpp"
#include "evaluator/natives.hpp"

namespace kov::natives::compare {

// Identity of two values (same?).
bool same_values_q(const Cell* a, const Cell* b);
// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry equal_q, not_equal_q, strict_equal_q, lesser_q, greater_q, lesser_or_equal_q,
    greater_or_equal_q, same_q, not_, type_q;

}  // namespace kov::natives::compare
