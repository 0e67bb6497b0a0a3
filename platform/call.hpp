// call: running other programs for the `call` native. `run` prepares the values (input text or
// bytes, files to read from or append to, captures), `spawn` talks to the system and
// `decode_output` puts the captured bytes into the target values.
//
// A command is split into arguments as a POSIX shell splits words (below) and started with
// posix_spawnp; only with the shell flag does it run as `/bin/sh -c command`. Without it no
// shell ever runs: a program that is not found is a failure to start (-1), never a command line
// handed to the shell. The child inherits standard input, output and error only; output and
// error go to /dev/null unless redirected or run on the console. Input is fed and both captures
// drained together in one poll loop, so a child that writes much while it reads much finishes,
// and one that exits without reading its input is no error. A child killed by signal s gives
// 128 + s. Output captured past the capture limit (capture_limit.hpp) is dropped, its pipe
// closed, and the call raises no-memory once the child has ended. A child that is not waited for
// is reaped when it ends (a SIGCHLD handler that waits for the children started here, and only
// those).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace kov::call {

// One standard stream of the child.
struct Redirection {
    enum Kind : uint8_t {
        INHERIT,  // not redirected
        BYTES,    // input: `data` is fed to the child
        FILE,     // input: read from the file `data`; output: appended to the file `data`
        CAPTURE,  // output: the child's bytes come back in `data`
    };
    Kind kind = INHERIT;
    std::string data;
    bool overflow = false;  // CAPTURE: the child wrote more than the capture limit (data dropped)
};

// The arguments of a command line, split as a POSIX shell splits words, with no expansion: words
// end at unquoted blanks (space, tab, line feed); single quotes keep everything up to the next
// single quote; double quotes keep everything up to the next double quote except that a
// backslash there escapes only $ ` " \ and the line end; a backslash elsewhere keeps the next
// character; a backslash before a line end joins the lines. "" and '' make an empty argument.
// $, `, globs, ; | & < > and # are ordinary characters. Nothing (nullopt) for an unclosed quote.
std::optional<std::vector<std::string>> split_command(std::string_view command);

// Runs the command. With `shell` the command goes to /bin/sh -c; `argv_given` (not empty) is used
// as the argument vector instead of splitting the command. Any redirection other than INHERIT
// (or `console`) makes the call wait. Answers the exit code (128 + s for a death by signal s),
// the process id when it does not wait, or -1 when the child could not be started (a program
// not found, an unclosed quote, an input file that cannot be opened). `console` leaves the line editor's raw mode while the child runs
// and puts back the terminal's modes when it ends.
int32_t spawn(std::string_view command, const std::vector<std::string>& argv_given, bool wait,
              bool console, bool shell, Redirection& in, Redirection& out, Redirection& err);

// Inserts the captured bytes at the target's position: raw into a binary!, decoded from UTF-8
// into a string!. Nothing happens for no bytes. `target` rooted.
void decode_output(Cell* target, const Redirection& captured);

// The native's work: cmd a string! or file! (a file! runs as one program path), the flags, and
// in, out, err the redirection values or null. Answers the integer the native returns; raises
// no-memory when a capture passed the capture limit.
int32_t run(const Cell* cmd, bool wait, bool show, bool console, bool shell, const Cell* in,
            const Cell* out, const Cell* err);

// The number of children started without waiting that have not been reaped yet.
int pending_children();

}  // namespace kov::call
