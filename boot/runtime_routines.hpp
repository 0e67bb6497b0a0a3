// The system routines over the runtime's state: leaving the process, the argument stack and call
// frames, tracing, the collector's counters, and raising an error of the catalogue.
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::runtime_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::runtime_routines
