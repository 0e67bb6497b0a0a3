// The system routines: the C++ routines that the boot library names as routine! values, kept in
// a table by name. The routines themselves live in modules by theme (file_routines, io_routines,
// codec_routines, system_info_routines, runtime_routines, value_routines; routine_frame.hpp says
// what they share); the console's routines and the type predicates are found through this table
// too. The boot sources make each routine! value with the boot-only native `system-routine`
// (natives table entry 108), which adds the routine to the routine table (evaluator/routines.hpp)
// and builds the value from the spec block the source gives.
#pragma once

#include <string_view>

#include "evaluator/routines.hpp"

namespace kov::system_routines {

// The routine of that name, or null.
routines::Fn find(std::string_view name);

// Supplies the entry of the `system-routine` native to the natives table (after natives::init).
void init();

}  // namespace kov::system_routines
