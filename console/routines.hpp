// The console's routines: the C++ side of the console engine written in Kov (console/*.kov),
// a table by name that start-up adds to the system routines (boot/system_routines.hpp), through
// which the boot sources make them routine! values. They read input lines (console/input.hpp), mark the console's frames above
// which error reports trace what the user ran, write the console's error reports (on standard
// error), set the title, answer the console size, the command line and the environment, and give
// the console the few file services its settings and directory commands need.
#pragma once

namespace kov::console {

// Adds the console's routines to the system routines (start-up, before the boot sources run).
void init_routines();

}  // namespace kov::console
