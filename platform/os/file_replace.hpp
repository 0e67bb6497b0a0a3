// file_replace: writing a whole file so that a crash at any moment leaves either its old content
// or its new one, never a part. The bytes go to a temporary file in the target's directory, are
// flushed to the disk (fsync) and the temporary is renamed over the target; the directory is then
// flushed too. A temporary is named "." NAME "." PID "." 12 hex digits ".tmp" after the target
// NAME and the writer's process id PID; a writer killed in the middle leaves it behind, and the
// next whole-file write of the same target removes those whose writer no longer runs (never one
// of a live process, nor one of another target). The target keeps its permission bits (and its owner and group where the process
// may set them); a new file gets `new_mode` under the process's umask. A symbolic link is followed
// and the file it names is replaced, the link staying as it is.
//
// What cannot be replaced that way is written in place, as an ordinary truncating write:
// devices, FIFOs and sockets (/dev/null, /dev/full, a terminal), a file with more than one hard
// link (replacing it would cut the links), and an existing file whose directory refuses new
// entries (the user may write the file but not beside it).
//
// Used by file!'s whole-file write (and so by save) and by the console's settings writer.
#pragma once

#include <string>
#include <string_view>

namespace kov::file_replace {

// The result: 0 when the bytes are in place; otherwise the errno of the step that failed, and
// `opening` tells whether it failed before any byte was written (the file could not be opened or
// created) or while writing (no space left, an I/O error). The target is untouched on failure,
// except by an in-place write that failed part way.
struct Result {
    int error = 0;
    bool opening = false;
};

Result replace(const std::string& path, std::string_view bytes, unsigned new_mode = 0666);

// Writes all bytes to the descriptor, continuing after partial writes and EINTR; false with errno
// set when a write fails (a write that makes no progress counts as ENOSPC).
bool write_all(int fd, std::string_view bytes);

}  // namespace kov::file_replace
