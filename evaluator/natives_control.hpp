// The natives that steer evaluation: conditionals and loops, break and continue, try, catch,
// throw, return and exit, the function makers, do and reduce, and print. Each follows the
// natives' calling convention (core/runtime.hpp: NativeFn).
#pragma once

#include <cstdint>

#include "core/runtime.hpp"
#include "core/value.hpp"
#include "evaluator/natives.hpp"

namespace kov::natives {

namespace control {
// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry if_, unless, either, any, all, while_, until, loop, repeat, forever, func, function_, does,
    has, switch_, case_, do_, print, prin, reduce, compose, try_, break_, continue_, exit_, return_,
    throw_, catch_;
}  // namespace control

// Evaluates every expression of the block value (from its index) and appends each value to the
// block `into` (rooted) at its tail. Answers a pending transfer or normal.
Status reduce_into(const Cell* block, Cell* into);

// The count of loop and repeat: a float! is truncated toward zero; a NaN or a value outside the
// 32-bit range raises script error type-limit (integer!).
int32_t loop_count(const Cell* count);

}  // namespace kov::natives
