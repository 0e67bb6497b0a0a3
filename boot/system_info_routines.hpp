// The system routines that describe the system: the operating system (os-info), this build and
// process (boot-info, from the build stamp CMake writes), and the objects of the system object
// (the global words, the error catalogue).
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::system_info_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::system_info_routines
