// Drawing text into the screen buffer: a string (with embedded SGR sequences interpreted on
// request) or prepared cells, from an origin, clipped to a rectangle and to the buffer, with or
// without wrapping; the SGR parser of embedded sequences; the measure and alignment of text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/screen.hpp"

namespace kov::tui {

// Render flags given to the face drawing.
constexpr uint32_t RENDER_DIM = 0x4;
constexpr uint32_t RENDER_REVERSE = 0x8;
constexpr uint32_t RENDER_PASSWORD = 0x800;
constexpr uint32_t RENDER_SGR = 0x1000;      // interpret SGR sequences embedded in the text
constexpr uint32_t RENDER_NO_TEXT = 0x2000;  // leave out the face text

// A clip rectangle in buffer cells: left and top included, right and bottom excluded.
struct Clip {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The current colours and attributes while text is drawn.
struct SgrState {
    uint32_t background = 0, foreground = 0, attributes = 0;
};

struct TextStyle {
    uint32_t render_flags = 0;
    uint32_t para_flags = 0;
    uint32_t foreground = 0;
    uint32_t background = 0;
};

// One embedded SGR code on the state.
void apply_sgr_code(uint32_t code, SgrState& state);
// At an ESC at text[at]: consumes an embedded sequence and answers the characters it took (ESC
// and final included); 0 when the ESC is not followed by "[" (the ESC is then drawn).
size_t parse_sgr_sequence(std::u32string_view text, size_t at, SgrState& state);

// The clip rectangle cut to the buffer and to non-negative coordinates.
Clip clip_to(const Screen& screen, Clip clip);

// Draws a string. Cells outside the clip rectangle and the buffer are never written.
void draw_text(Screen& screen, std::u32string_view text, int origin_x, int origin_y, Clip clip,
               const TextStyle& style);
// Draws prepared cells (each with its own colours and attributes; a code point 10 starts a line).
void draw_cells(Screen& screen, const std::vector<ScreenCell>& cells, int origin_x, int origin_y,
                Clip clip, const TextStyle& style);

// Fills the clipped rectangle with spaces of the background colour.
void fill_rect(Screen& screen, Clip clip, uint32_t background);

struct TextExtent {
    int width = 0;   // the widest line in cells
    int lines = 0;   // lines (a line feed starts one; wrapping at `limit` too when above 0)
    size_t taken = 0;  // characters taken
};
// Terminal columns of a character: the runtime's display width (1 for a value past U+10FFFF).
int char_width(uint32_t cp);
// Measures a text; with limit > 0 lines wrap at that many cells.
TextExtent measure_text(std::u32string_view text, int limit);
// Takes characters from the head while the running width of the current line is below `limit`
// (a line feed starts a new line and is taken too); when the widest line then passes the limit,
// the last character taken is given back. The extent of what was taken: the widest line, the
// lines, the characters.
TextExtent take_text(std::u32string_view text, int limit);
// The offset of the text inside a face of that size, by the para flags.
void align_text(std::u32string_view text, int face_width, int face_height, uint32_t para_flags,
                int& dx, int& dy);

}  // namespace kov::tui
