// The cell canvas: the shapes of the draw dialect drawn into the text UI's screen buffer with
// block characters in the pen colour and spaces of the fill colour. A draw context carries the
// target buffer, the face's origin and clip rectangle, and the pen, fill and text colours through
// one run of a draw block (tui/draw_dialect.* walks the block and calls these operations).
//
// Coordinate spaces: `box` and `text` take cells relative to the face's top-left corner and are
// clipped to the clip rectangle; `line`, `triangle`, `circle` and `ellipse` take cells of the
// buffer itself and are bounded only by the buffer. No operation writes outside the buffer, and
// work whose cells cannot reach the buffer is skipped, so huge points and radii end at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/screen.hpp"
#include "tui/text.hpp"

namespace kov::tui::canvas {

// A point of the canvas: pair! integers, or point2D! floats truncated toward zero.
struct Point {
    int64_t x = 0, y = 0;
};

// The character of outlines and lines.
constexpr uint32_t FULL_BLOCK = 0x2588;

struct DrawContext {
    Screen* screen = nullptr;  // the target; null draws nothing (a block run for an image)
    uint32_t widget = 0;       // the face's widget (0 when drawing onto an image)
    int origin_x = 0, origin_y = 0;  // absolute cell of the face's top-left corner
    Clip clip;                 // the face's clipped rectangle
    bool pen_on = true;
    uint32_t pen_color = 0;    // cell colours
    uint32_t fill_color = 0;
    bool fill_on = false;
    uint32_t text_color = 0;
    bool font_color_set = false;
    uint32_t render_flags = 0;  // or'ed into text
};

// Pen on with the default colour, no fill, no font colour.
void begin(DrawContext& ctx);
void end(DrawContext& ctx);

// Colours are cell colours (rgb_to_256 of a tuple's bytes).
void pen(DrawContext& ctx, uint32_t color, bool off);
void fill_pen(DrawContext& ctx, uint32_t color, bool off);
// A font's colour: `has` false when the font's color is not a tuple!.
void font_color(DrawContext& ctx, bool has, uint32_t color);

// One segment (Bresenham, "█" in the pen colour), whether or not the pen is on; it ends at the
// first point outside the buffer.
void line(DrawContext& ctx, Point from, Point to);
// Framed and/or filled rectangle, relative to the face; corners are ordered first.
void box(DrawContext& ctx, Point p, Point q);
// Filled and/or outlined triangle; the points are sorted by row with a stable sort.
void triangle(DrawContext& ctx, Point a, Point b, Point c);
// The ellipse of centre (cx, cy) and radii a, b (midpoint algorithm with optional fill).
void ellipse_at(DrawContext& ctx, int64_t cx, int64_t cy, int64_t a, int64_t b);
// Radius r > 0: the ellipse with radii 2r and r (a cell is about twice as high as wide).
void circle(DrawContext& ctx, Point centre, int64_t r);
// The ellipse inscribed in the box of that top-left corner and size; nothing below 1x1.
void ellipse(DrawContext& ctx, Point top_left, Point size);
// Text from a position relative to the face, clipped, wrapped at the clip's right edge.
void text(DrawContext& ctx, Point at, std::u32string_view s);
// Prepared cells (a rich-text face's styled text) from a position relative to the face.
void text_cells(DrawContext& ctx, Point at, const std::vector<ScreenCell>& cells,
                uint32_t para_flags);

}  // namespace kov::tui::canvas
