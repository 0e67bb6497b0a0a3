// The hook records of core/host_hooks.hpp: null until the text UI and the console terminal
// install theirs.
#include "core/host_hooks.hpp"

namespace kov::host_hooks {

Ui ui;
Terminal terminal;

}  // namespace kov::host_hooks
