// The series loops foreach, forall and remove-each, and apply. The loops keep their state in
// the cells just below their loop frame and advance with the shared loop steps
// (evaluator/natives_support.hpp), the same steps that library code drives one by one; apply
// hands a function and a block of arguments to the invocation machinery in one of its
// positional modes.
#pragma once

#include "evaluator/natives.hpp"

namespace kov::natives::loops {

// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry foreach, forall, remove_each, apply;

}  // namespace kov::natives::loops
