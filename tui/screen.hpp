// The text UI's screen: cells and colours, the mapping of RGB colours to the 256-colour palette,
// the SGR bytes that turn a change between two cells into escape sequences, the frame writer
// that turns the whole buffer into one byte string, the single routine through which every byte
// reaches the terminal, and the decoders of a face's flag words and a para's alignment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace kov::tui {

// ---- cells and colours ----

// A colour's top byte is its kind.
constexpr uint32_t COLOR_DEFAULT = 0;
constexpr uint32_t COLOR_BASIC = 1u << 24;    // basic colour 0..17 in the low byte
constexpr uint32_t COLOR_PALETTE = 2u << 24;  // 256-colour palette index in the low byte
constexpr uint32_t COLOR_RGB = 4u << 24;      // R in bits 16-23, G 8-15, B 0-7
constexpr uint32_t color_kind(uint32_t c) { return c >> 24; }

// Attribute bits of a cell.
constexpr uint32_t ATTR_BLINK = 0x001;
constexpr uint32_t ATTR_BOLD = 0x002;
constexpr uint32_t ATTR_DIM = 0x004;
constexpr uint32_t ATTR_REVERSE = 0x008;
constexpr uint32_t ATTR_UNDERLINE = 0x010;
constexpr uint32_t ATTR_STRIKE = 0x040;
constexpr uint32_t ATTR_ITALIC = 0x100;
constexpr uint32_t ATTR_HIDDEN = 0x200;
constexpr uint32_t ATTR_WIDE_TAIL = 0x400;  // second cell of a wide character: not written
constexpr uint32_t ATTR_PASSWORD = 0x800;   // written as "*"

struct ScreenCell {
    uint32_t ch = 0;  // code point; 0 shows a space
    uint32_t background = 0;
    uint32_t foreground = 0;
    uint32_t attributes = 0;
    bool operator==(const ScreenCell&) const = default;
};

// 0 below 48, 1 below 115, else (v - 35) / 40.
uint32_t cube_level(uint32_t v);
// A colour in tuple order (R bits 0-7, G 8-15, B 16-23, alpha 24-31) as a palette colour; the
// default colour when alpha is 255. The nearer of the cube and grey entries; a tie gives the grey.
uint32_t rgb_to_256(uint32_t tuple_color);
// The R, G, B of a palette entry, packed as 0xRRGGBB.
uint32_t palette_rgb(uint32_t index);
// The first four bytes of a tuple!, first byte lowest (a tuple of 3 has top byte 0).
uint32_t color_of(const Cell* tuple);

// ---- SGR output ----

// ESC "[" colour "m" for a foreground or background colour.
void set_color(std::string& out, uint32_t color, bool foreground);
void reset_color(std::string& out, bool foreground);
// The sequences that take the terminal from cell `prev`'s attributes and colours to `next`'s.
void write_cell_attributes(std::string& out, const ScreenCell& prev, const ScreenCell& next);
// The UTF-8 form of a code point (U+FFFD for one above U+10FFFF).
void append_utf8(std::string& out, uint32_t cp);

// ---- the screen buffer and the frame writer ----

struct Screen {
    std::vector<ScreenCell> cells;
    int width = 0, height = 0;
    // Sets the size; the storage only grows. Every cell is zeroed.
    void resize(int w, int h);
    void clear();
    ScreenCell& at(int x, int y) { return cells[size_t(y) * size_t(width) + size_t(x)]; }
    const ScreenCell& at(int x, int y) const { return cells[size_t(y) * size_t(width) + size_t(x)]; }
};

// What the frame writer reads and updates of the backend's state.
struct FrameState {
    bool fullscreen = false;    // alternate screen: a frame starts at the home position
    int lines_below_top = 0;    // rows the cursor sits below the first UI row
    bool caret_wanted = false;  // the focused widget shows the cursor
    int caret_column = -1, caret_row = -1;
    bool drawn = false;         // a frame has been written since the UI started
};

// Collects one frame into `out` (cleared first): nothing for an empty buffer.
void write_frame(std::string& out, const Screen& screen, FrameState& state);

// ---- terminal bytes ----

// Writes all bytes to the descriptor, over EINTR and short writes; other failures end it quietly.
void write_out(int fd, const char* bytes, size_t count);
inline void write_out(int fd, std::string_view s) { write_out(fd, s.data(), s.size()); }

// ESC "[?" n "h" / "l".
std::string private_mode(int n, bool set);
// ESC "[" n "B", or nothing when n < 1.
std::string cursor_down(int n);
// Back to the line start, up by `lines` when above 0, clear to the end of the screen.
std::string erase_inline(int lines);
// ESC "[?1000h" .. "[?1006h" (or "l"), in that order.
std::string mouse_modes(bool on);

// ---- decoders ----

// Face flag words.
constexpr uint32_t FLAG_ALL_OVER = 0x00000001;
constexpr uint32_t FLAG_FOCUSABLE = 0x00000002;
constexpr uint32_t FLAG_PASSWORD = 0x00080000;
constexpr uint32_t FLAG_FULLSCREEN = 0x00200000;
// The bit of a flag word by name (0 when it is none).
uint32_t flag_bit(std::string_view name);
// A `flags` facet value: a word is one flag, a block is read value by value (its words), anything
// else gives 0. A word that is no flag word raises script error invalid-arg with the word.
uint32_t get_flags(const Cell* flags);

// Para flags.
constexpr uint32_t PARA_RIGHT = 1, PARA_CENTER = 2, PARA_MIDDLE = 4, PARA_BOTTOM = 8,
                   PARA_WRAP = 0x20;
// From the words of `align` and `v-align` (empty: not a word) and `wrap?`.
uint32_t para_flags(std::string_view align, std::string_view v_align, bool wrap);

}  // namespace kov::tui
