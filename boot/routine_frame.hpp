// What the system routines share. A system routine reads its arguments from the current frame
// (arguments[1] onward, already checked against the routine's spec by the interpreter) and leaves
// its result in arguments[0]; each themed module (file_routines, io_routines, codec_routines,
// system_info_routines, runtime_routines, value_routines, reactivity_routines) lists its routines as {name, routine}
// entries, which system_routines.cpp gathers into the table by name.
#pragma once

#include <cstdint>

#include "core/cells.hpp"
#include "core/stack.hpp"
#include "evaluator/routines.hpp"

namespace kov::routine_frame {

struct Entry {
    const char* name;
    routines::Fn fn;
};

// Argument n (from 1); the result later overwrites argument 1.
inline Cell* arg(int n) { return stack::arguments + n - 1; }
inline void result(const Cell& c) { *stack::arguments = c; }
inline int32_t int_arg(int n) { return cells::integer(*arg(n)); }

}  // namespace kov::routine_frame
