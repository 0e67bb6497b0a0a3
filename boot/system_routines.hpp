// The system routines: the C++ routines that the boot library names as routine! values, kept in
// a table by name. The routines themselves live in modules by theme (file_routines, io_routines,
// codec_routines, system_info_routines, runtime_routines, value_routines; routine_frame.hpp says
// what they share); the type predicates, and the tables that the floors above add (the console's
// routines, the text UI's platform routines), are found through this table too. The boot sources make each routine! value with the boot-only native `system-routine`
// (natives table entry 108), which adds the routine to the routine table (evaluator/routines.hpp)
// and builds the value from the spec block the source gives.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boot/routine_frame.hpp"
#include "evaluator/routines.hpp"

namespace kov::system_routines {

// The routine of that name, or null.
routines::Fn find(std::string_view name);

// Adds a table of routines from a layer above the boot library (the text UI's platform routines,
// the console's routines), found after the themed modules' own; adding the same table again
// changes nothing. Start-up adds them before the boot sources run.
void add_table(std::span<const routine_frame::Entry> table);

// The names of the routines that system-routine added to the routine table, in the table's order
// (the boot image keeps them); `adopt_names` adds them again in that order to an empty table, and
// answers false when a name is unknown or the table was not empty.
std::vector<std::string> added_names();
bool adopt_names(const std::vector<std::string>& names);

// Supplies the entry of the `system-routine` native to the natives table (after natives::init).
void init();

}  // namespace kov::system_routines
