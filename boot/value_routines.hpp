// The system routines that make or store values for the boot library: setting a word or a block
// slot without the checks of set, the bit shifts, colours and addresses as tuple!, the null
// handle, and the float formatter's switches.
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::value_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::value_routines
