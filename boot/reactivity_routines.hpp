// The reactivity routines: the work of one change of a reactive source field (finding its
// relations, planning the formulas it reaches, running the reactions and working off the queue
// of those they set off), called by `check` of boot/reactivity.kov.
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::reactivity_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::reactivity_routines
