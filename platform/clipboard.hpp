// clipboard: the bytes side of read-clipboard and write-clipboard. The in-process store lives
// with the routines (boot/io_routines.cpp); this module is the bridge to the desktop's
// clipboard through its command-line tools, used when a display is set: wl-copy and wl-paste
// under Wayland (WAYLAND_DISPLAY), xclip under X11 (DISPLAY). The tools are spawned directly,
// never through a shell, with a time limit.
#pragma once

#include <string>
#include <vector>

namespace kov::clipboard {

// The desktop tool set in use, or none (no display, or the tools are missing).
enum class Desktop { none, wayland, x11 };
Desktop desktop();

// The media types exchanged.
inline constexpr const char* TEXT = "text/plain;charset=utf-8";
inline constexpr const char* URI_LIST = "text/uri-list";
inline constexpr const char* PNG = "image/png";

// Puts the bytes on the desktop clipboard under a media type (an empty type empties it): true
// when the tool ran and succeeded.
bool write(const std::string& type, const std::vector<uint8_t>& bytes);

enum class ReadResult { ok, empty, failed, too_big };
// Reads the clipboard: the first type offered of text, then file list, then PNG image, with its
// bytes. `empty` when the clipboard offers none of them, `failed` when a tool failed, `too_big`
// when the content passes the capture limit (capture_limit.hpp; nothing more is read).
ReadResult read(std::string& type, std::vector<uint8_t>& bytes);

// Runs a program (argv[0] found on PATH) with `input` on its standard input, collecting its
// standard output; false when it cannot start, does not end within `seconds` (it is then
// killed), or exits with a status other than 0. Output past the capture limit is not kept: the
// program is killed, the output emptied, `too_big` (when given) set and the answer false.
bool run(const std::vector<std::string>& argv, const std::vector<uint8_t>& input,
         std::vector<uint8_t>* output, double seconds, bool* too_big = nullptr);

// file:// URIs of absolute paths (percent-encoded), one a line, and back.
std::string to_uri_list(const std::vector<std::string>& paths);
std::vector<std::string> from_uri_list(const std::string& text);

}  // namespace kov::clipboard
