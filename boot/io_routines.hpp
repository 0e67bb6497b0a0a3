// The system routines of the console's standard output and of the clipboard: whether the last
// output ended a line, writing bytes or text straight to standard output, and reading and
// writing the clipboard (a store of this process, or the desktop's through platform/clipboard).
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::io_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::io_routines
