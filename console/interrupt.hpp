// Ctrl-C for the console. While the console evaluates a command, SIGINT asks the evaluation to
// stop (stack::interrupt_requested, which loops, parse and function calls turn into an error);
// the console's guard then reports "(halted)" and the session goes on. A SIGINT that comes while
// a request is still pending (the evaluation is stuck in a call that does not return), or while
// no command runs, ends the process: the settings text last kept is written to its file, the
// terminal is restored, and SIGINT is delivered with its default action.
#pragma once

#include <string>

namespace kov::console::interrupt {

// Installs the handler (once; a SIGINT the process ignores stays ignored).
void install();
// Marks the start or the end of an evaluation; answers the previous state.
bool set_evaluating(bool on);
// True when a stop was requested by SIGINT since the last call; clears the request.
bool take_halt();
// The settings file's path and text written when SIGINT ends the process.
void keep_settings(const std::string& path, const std::string& text);

}  // namespace kov::console::interrupt
