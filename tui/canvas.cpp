// The cell canvas: lines, boxes, triangles, ellipses and text drawn into the screen buffer. Every
// store goes through one bounded cell accessor; loops run only over rows and columns that lie in
// the buffer, and coordinates are 64-bit so that no term overflows.
#include "tui/canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kov::tui::canvas {

namespace {

constexpr uint32_t SPACE = ' ';

// Radii up to this size run the exact midpoint algorithm, whose 64-bit terms then stay far
// below overflow (about 2^61 at most); larger ellipses are rasterised row by row.
constexpr int64_t EXACT_RADIUS = int64_t(1) << 19;

bool inside(const Screen& s, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < s.width && y < s.height;
}

ScreenCell& at(Screen& s, int64_t x, int64_t y) { return s.at(int(x), int(y)); }

void put_block(const DrawContext& ctx, int64_t x, int64_t y) {
    ScreenCell& c = at(*ctx.screen, x, y);
    c.ch = FULL_BLOCK;
    c.foreground = ctx.pen_color;
}

// Fills the cells of one row from x0 to x1 (both included, any order) that lie in the buffer.
void fill_span(const DrawContext& ctx, int64_t y, int64_t x0, int64_t x1) {
    Screen& s = *ctx.screen;
    if (y < 0 || y >= s.height) return;
    int64_t lo = std::max<int64_t>(std::min(x0, x1), 0);
    int64_t hi = std::min<int64_t>(std::max(x0, x1), s.width - 1);
    for (int64_t x = lo; x <= hi; x++) {
        ScreenCell& c = at(s, x, y);
        c.ch = SPACE;
        c.background = ctx.fill_color;
    }
}

int clamp_int(int64_t v) {
    constexpr int64_t LIMIT = int64_t(1) << 30;
    return int(std::clamp(v, -LIMIT, LIMIT));
}

// One point of the midpoint ellipse: the outline cell, and with `fill_row` the fill from the
// point toward the centre (the point excluded, the centre included).
void ellipse_point(const DrawContext& ctx, int64_t cx, int64_t px, int64_t py, bool fill_row) {
    Screen& s = *ctx.screen;
    if (py < 0 || py >= s.height) return;
    if (ctx.pen_on && inside(s, px, py)) put_block(ctx, px, py);
    if (ctx.fill_on && fill_row && px != cx) fill_span(ctx, py, px < cx ? px + 1 : px - 1, cx);
}

// The exact midpoint ellipse. Along one row the points come from the outside in, so the fill of
// the first point of a row covers the fills of the later ones: only that one is drawn, which
// keeps the work on a row to one span whatever the radius.
void ellipse_exact(const DrawContext& ctx, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    const int64_t a2 = a * a, b2 = b * b;
    int64_t x = -a, y = 0;
    int64_t dx = (2 * x + 1) * b2, dy = a2, err = dx + dy;
    int64_t filled_y = -1;
    const int64_t h = ctx.screen->height;
    while (x <= 0) {
        bool row_visible = (cy + y >= 0 && cy + y < h) || (cy - y >= 0 && cy - y < h);
        if (row_visible) {
            bool fill_row = y != filled_y;
            filled_y = y;
            ellipse_point(ctx, cx, cx - x, cy + y, fill_row);
            ellipse_point(ctx, cx, cx + x, cy + y, fill_row);
            ellipse_point(ctx, cx, cx + x, cy - y, fill_row);
            ellipse_point(ctx, cx, cx - x, cy - y, fill_row);
        }
        int64_t e2 = 2 * err;
        if (e2 >= dx) {
            x++;
            dx += 2 * b2;
            err += dx;
        }
        if (e2 <= dy) {
            y++;
            dy += 2 * a2;
            err += dy;
        }
    }
    // The tips of a flat ellipse.
    while (++y < b) {
        ellipse_point(ctx, cx, cx, cy + y, false);
        ellipse_point(ctx, cx, cx, cy - y, false);
    }
}

// An ellipse far larger than any buffer: each visible row gets the fill inside the curve and
// the outline cells between this row's half-width and the next row's.
void ellipse_rows(const DrawContext& ctx, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    Screen& s = *ctx.screen;
    auto half_width = [&](int64_t y) -> int64_t {
        if (y >= b) return 0;
        long double t = (long double)y / (long double)b;
        return int64_t(std::floor((long double)a * std::sqrt(1.0L - t * t) + 0.5L));
    };
    int64_t first = std::max<int64_t>(cy - b, 0), last = std::min<int64_t>(cy + b, s.height - 1);
    for (int64_t row = first; row <= last; row++) {
        int64_t y = row > cy ? row - cy : cy - row;
        int64_t hi = half_width(y), lo = std::min(half_width(y + 1) + 1, hi);
        if (ctx.fill_on && hi > 0) fill_span(ctx, row, cx - hi + 1, cx + hi - 1);
        if (!ctx.pen_on) continue;
        for (int64_t side : {-1, 1}) {
            int64_t x0 = cx + side * lo, x1 = cx + side * hi;
            int64_t from = std::max<int64_t>(std::min(x0, x1), 0);
            int64_t to = std::min<int64_t>(std::max(x0, x1), s.width - 1);
            for (int64_t x = from; x <= to; x++) put_block(ctx, x, row);
        }
    }
}

}  // namespace

void begin(DrawContext& ctx) {
    ctx.pen_on = true;
    ctx.pen_color = 0;
    ctx.fill_on = false;
    ctx.font_color_set = false;
}

void end(DrawContext&) {}

void pen(DrawContext& ctx, uint32_t color, bool off) {
    if (off) {
        ctx.pen_on = false;
        return;
    }
    if (!ctx.font_color_set) ctx.text_color = color;
    ctx.pen_color = color;
    ctx.pen_on = true;
}

void fill_pen(DrawContext& ctx, uint32_t color, bool off) {
    if (off) {
        ctx.fill_on = false;
        return;
    }
    ctx.fill_color = color;
    ctx.fill_on = true;
}

void font_color(DrawContext& ctx, bool has, uint32_t color) {
    if (has) ctx.text_color = color;
    ctx.font_color_set = has;
}

void line(DrawContext& ctx, Point from, Point to) {
    if (!ctx.screen) return;
    Screen& s = *ctx.screen;
    int64_t x = from.x, y = from.y;
    const int64_t dx = to.x > x ? to.x - x : x - to.x;
    const int64_t dy = -(to.y > y ? to.y - y : y - to.y);
    const int64_t sx = x < to.x ? 1 : -1, sy = y < to.y ? 1 : -1;
    int64_t err = dx + dy;
    // Every step stays next to the last one, so a point outside ends the line: the loop runs at
    // most width + height times.
    while (inside(s, x, y)) {
        put_block(ctx, x, y);
        if (x == to.x && y == to.y) return;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            if (x == to.x) return;
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            if (y == to.y) return;
            err += dx;
            y += sy;
        }
    }
}

void box(DrawContext& ctx, Point p, Point q) {
    if (!ctx.screen) return;
    Screen& s = *ctx.screen;
    int64_t left = std::min(p.x, q.x), right = std::max(p.x, q.x);
    int64_t top = std::min(p.y, q.y), bottom = std::max(p.y, q.y);
    if (right <= 0 || bottom <= 0) return;
    left += ctx.origin_x;
    right += ctx.origin_x;
    top += ctx.origin_y;
    bottom += ctx.origin_y;
    // The drawn cells start at the clip rectangle (never at a negative column or row) and end
    // inside it; the border characters follow the box's own edges.
    Clip clip = clip_to(s, ctx.clip);
    int64_t x0 = std::max<int64_t>(left, clip.left), x1 = std::min<int64_t>(right, clip.right - 1);
    int64_t y0 = std::max<int64_t>(top, clip.top), y1 = std::min<int64_t>(bottom, clip.bottom - 1);
    for (int64_t y = y0; y <= y1; y++) {
        for (int64_t x = x0; x <= x1; x++) {
            ScreenCell& c = at(s, x, y);
            if (ctx.fill_on) {
                c.background = ctx.fill_color;
                c.ch = SPACE;
            }
            if (!ctx.pen_on) continue;
            uint32_t ch = 0;
            if (y == top) ch = x == left ? 0x250C : x == right ? 0x2510 : 0x2500;
            else if (y == bottom) ch = x == left ? 0x2514 : x == right ? 0x2518 : 0x2500;
            else if (x == left || x == right) ch = 0x2502;
            if (ch) {
                c.ch = ch;
                c.foreground = ctx.pen_color;
            }
        }
    }
}

void triangle(DrawContext& ctx, Point a, Point b, Point c) {
    if (!ctx.screen) return;
    std::array<Point, 3> t{a, b, c};
    std::stable_sort(t.begin(), t.end(), [](const Point& p, const Point& q) { return p.y < q.y; });
    if (ctx.fill_on) {
        const int64_t total = t[2].y - t[0].y, first_half = t[1].y - t[0].y;
        // Only the rows of the buffer: i runs where t0.row + i lies in 0 .. height - 1.
        int64_t from = std::max<int64_t>(0, -t[0].y);
        int64_t to = std::min<int64_t>(total, ctx.screen->height - t[0].y);
        for (int64_t i = from; i < to; i++) {
            bool second = i > first_half || t[1].y == t[0].y;
            int64_t segment = second ? t[2].y - t[1].y : first_half;
            double alpha = double(i) / double(total);
            double beta = double(i - (second ? first_half : 0)) / double(segment);
            int64_t xa = t[0].x + int64_t(std::trunc(double(t[2].x - t[0].x) * alpha));
            int64_t xb = second ? t[1].x + int64_t(std::trunc(double(t[2].x - t[1].x) * beta))
                                : t[0].x + int64_t(std::trunc(double(t[1].x - t[0].x) * beta));
            fill_span(ctx, t[0].y + i, xa, xb);
        }
    }
    if (ctx.pen_on) {
        line(ctx, t[0], t[1]);
        line(ctx, t[1], t[2]);
        line(ctx, t[2], t[0]);
    }
}

void ellipse_at(DrawContext& ctx, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    if (!ctx.screen || a < 0 || b < 0) return;
    const Screen& s = *ctx.screen;
    // Every cell of the ellipse, outline and fill, lies in its bounding box.
    if (cx + a < 0 || cx - a >= s.width || cy + b < 0 || cy - b >= s.height) return;
    if (a <= EXACT_RADIUS && b <= EXACT_RADIUS) ellipse_exact(ctx, cx, cy, a, b);
    else ellipse_rows(ctx, cx, cy, a, b);
}

void circle(DrawContext& ctx, Point centre, int64_t r) {
    if (r > 0) ellipse_at(ctx, centre.x, centre.y, 2 * r, r);
}

void ellipse(DrawContext& ctx, Point top_left, Point size) {
    if (size.x < 1 || size.y < 1) return;
    int64_t a = int64_t((double(size.x) + 0.5) / 2), b = int64_t((double(size.y) + 0.5) / 2);
    ellipse_at(ctx, top_left.x + a, top_left.y + b, a, b);
}

namespace {
TextStyle text_style(const DrawContext& ctx, uint32_t para) {
    uint32_t fg = ctx.font_color_set ? ctx.text_color : ctx.pen_on ? ctx.pen_color : 0;
    return TextStyle{ctx.render_flags | RENDER_SGR, para, fg, 0};
}
}  // namespace

void text(DrawContext& ctx, Point at, std::u32string_view s) {
    if (!ctx.screen) return;
    draw_text(*ctx.screen, s, clamp_int(ctx.origin_x + at.x), clamp_int(ctx.origin_y + at.y),
              ctx.clip, text_style(ctx, PARA_WRAP));
}

void text_cells(DrawContext& ctx, Point at, const std::vector<ScreenCell>& cells,
                uint32_t para_flags) {
    if (!ctx.screen) return;
    draw_cells(*ctx.screen, cells, clamp_int(ctx.origin_x + at.x), clamp_int(ctx.origin_y + at.y),
               ctx.clip, text_style(ctx, para_flags));
}

}  // namespace kov::tui::canvas
