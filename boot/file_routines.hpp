// The system routines of files and directories: the current directory, making a directory,
// existence, the home directory and the private directories the boot library keeps its data in.
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::file_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::file_routines
