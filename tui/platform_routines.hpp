// The routines of the view engine's platform object (`system/view/platform`, made in
// tui/platform.kov) for the text UI: thin wrappers that check and convert their arguments and
// call one backend operation (tui/backend.hpp) or the text metrics (tui/text_box.hpp). They are
// found by name like the system routines: the backend's start-up step (tui::unbind) adds this
// table to theirs, so the boot source makes each routine! value with `system-routine`.
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::tui::platform_routines {

// The routines of this module by name.
std::span<const routine_frame::Entry> entries();

// Adds the table to the system routines' (before the boot sources run; again changes nothing).
void init();

}  // namespace kov::tui::platform_routines
