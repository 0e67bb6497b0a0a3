// The text-UI backend's part in console output (tui/ui_terminal.cpp holds it): the console printer
// reaches suspend_for_output and resume_after_output only through the output hooks that
// register_output_hooks installs at start-up. While no text UI is active both do nothing.
#pragma once

namespace kov::tui {

// True while a text UI is drawn on the terminal.
bool active();

// Before console output: when the text UI is active, erases what it drew and restores the
// terminal's normal output mode.
void suspend_for_output();

// After console output: when the text UI is active, switches its output mode back on and asks
// for a redraw.
void resume_after_output();

// Installs the two above as the console writer's UI hooks (output::ui_hooks).
void register_output_hooks();

}  // namespace kov::tui
