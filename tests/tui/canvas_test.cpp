// The cell canvas on bare screen buffers: goldens of boxes, lines, triangles, circles, ellipses
// and text cell for cell; boxes that start before the clip rectangle or the buffer; the
// triangle's stable order of points; 64-bit ellipse terms; the exact ellipse beside a literal
// reference of the midpoint algorithm; and huge points and radii that end at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/tui/draw_fixture.hpp"
#include "tui/canvas.hpp"
#include "tui/screen.hpp"

namespace kov {
namespace {

using tui::Clip;
using tui::Screen;
using tui::ScreenCell;
using testing::row;
using testing::utf8;
using tui::canvas::DrawContext;
using tui::canvas::Point;

constexpr uint32_t BLUE = tui::COLOR_PALETTE | 21;
constexpr uint32_t RED = tui::COLOR_PALETTE | 196;

std::vector<std::string> rows(const Screen& s) {
    std::vector<std::string> out;
    for (int y = 0; y < s.height; y++) out.push_back(row(s, y));
    return out;
}

struct Canvas {
    Screen screen;
    DrawContext ctx;
    Canvas(int w, int h, int ox = 0, int oy = 0, Clip clip = Clip{0, 0, 1 << 20, 1 << 20}) {
        screen.resize(w, h);
        ctx.screen = &screen;
        ctx.origin_x = ox;
        ctx.origin_y = oy;
        ctx.clip = clip;
        tui::canvas::begin(ctx);
    }
};

using V = std::vector<std::string>;

TEST(Canvas, BoxOnAFace) {
    // A face of 6x4 at column 10, row 3: the default pen frames the box.
    Canvas c(20, 8, 10, 3, Clip{10, 3, 16, 7});
    tui::canvas::box(c.ctx, Point{0, 0}, Point{4, 2});
    EXPECT_EQ(row(c.screen, 3, 10, 15), "┌───┐");
    EXPECT_EQ(row(c.screen, 4, 10, 15), "│...│");  // the inside keeps its cells
    EXPECT_EQ(row(c.screen, 5, 10, 15), "└───┘");
    EXPECT_EQ(row(c.screen, 6), "....................");
    EXPECT_EQ(row(c.screen, 2), "....................");
    EXPECT_EQ(c.screen.at(10, 3).foreground, 0u);
    // Corners given in any order give the same box.
    Canvas d(20, 8, 10, 3, Clip{10, 3, 16, 7});
    tui::canvas::box(d.ctx, Point{4, 0}, Point{0, 2});
    EXPECT_EQ(rows(d.screen), rows(c.screen));
}

TEST(Canvas, BoxFilledWithoutPen) {
    Canvas c(10, 4, 1, 1, Clip{1, 1, 9, 4});
    tui::canvas::pen(c.ctx, 0, true);
    tui::canvas::fill_pen(c.ctx, BLUE, false);
    tui::canvas::box(c.ctx, Point{0, 0}, Point{3, 1});
    EXPECT_EQ(rows(c.screen), (V{"..........", ".    .....", ".    .....", ".........."}));
    for (int x = 1; x <= 4; x++)
        for (int y = 1; y <= 2; y++) {
            EXPECT_EQ(c.screen.at(x, y).background, BLUE);
            EXPECT_EQ(c.screen.at(x, y).foreground, 0u);
        }
    // With a pen colour the frame is drawn over the fill.
    Canvas d(10, 4);
    tui::canvas::pen(d.ctx, RED, false);
    tui::canvas::fill_pen(d.ctx, BLUE, false);
    tui::canvas::box(d.ctx, Point{0, 0}, Point{2, 2});
    EXPECT_EQ(rows(d.screen), (V{"┌─┐.......", "│ │.......", "└─┘.......", ".........."}));
    EXPECT_EQ(d.screen.at(0, 0).foreground, RED);
    EXPECT_EQ(d.screen.at(1, 1).foreground, 0u);
    EXPECT_EQ(d.screen.at(1, 1).background, BLUE);
}

// A box is cut by the clip rectangle: it starts there, never at a column or row before it, and
// the border characters stay where the box's own edges are.
TEST(Canvas, BoxStartsAtTheClipRectangle) {
    struct Case {
        const char* name;
        int ox, oy;
        Clip clip;
        Point p, q;
        V want;
    } cases[] = {
        {"face above and left of the buffer", -2, -1, Clip{-2, -1, 4, 3}, {0, 0}, {4, 2},
         V{"..│...", "──┘...", "......"}},
        {"clip raised inside the face", 0, 0, Clip{2, 1, 6, 3}, {0, 0}, {4, 2},
         V{"......", "....│.", "..──┘."}},
        {"clip cuts the right and bottom", 0, 0, Clip{0, 0, 3, 2}, {0, 0}, {4, 2},
         V{"┌──...", "│.....", "......"}},
        {"negative corner inside a face", 2, 1, Clip{2, 1, 6, 3}, {-3, -3}, {1, 1},
         V{"......", "...│..", "..─┘.."}},
        {"right edge at the face's left", 2, 0, Clip{2, 0, 6, 3}, {-3, 0}, {0, 2},
         V{"......", "......", "......"}},
        {"far outside", 0, 0, Clip{0, 0, 6, 3}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX},
         V{"      ", "      ", "      "}},
    };
    for (const Case& k : cases) {
        Canvas c(6, 3, k.ox, k.oy, k.clip);
        if (std::string(k.name) == "far outside") tui::canvas::fill_pen(c.ctx, BLUE, false);
        tui::canvas::box(c.ctx, k.p, k.q);
        EXPECT_EQ(rows(c.screen), k.want) << k.name;
    }
}

TEST(Canvas, LinesAreInBufferCells) {
    // The face's position does not move a line.
    Canvas c(6, 5, 3, 2, Clip{3, 2, 5, 4});
    tui::canvas::line(c.ctx, Point{0, 0}, Point{3, 3});
    EXPECT_EQ(rows(c.screen), (V{"█.....", ".█....", "..█...", "...█..", "......"}));
    // Lines draw whether or not the pen is on, and end at the first cell outside.
    Canvas d(6, 3);
    tui::canvas::pen(d.ctx, 0, true);
    tui::canvas::line(d.ctx, Point{0, 1}, Point{100, 1});
    tui::canvas::line(d.ctx, Point{-1, 0}, Point{5, 0});  // starts outside: nothing
    EXPECT_EQ(rows(d.screen), (V{"......", "██████", "......"}));
    struct Case {
        Point a, b;
        V want;
    } cases[] = {
        {{4, 0}, {0, 2}, V{"....█.", "..██..", "██....", "......"}},
        {{0, 3}, {5, 0}, V{".....█", "...██.", ".██...", "█....."}},
        {{2, 2}, {2, 2}, V{"......", "......", "..█...", "......"}},
        {{0, 0}, {INT32_MAX, INT32_MAX}, V{"█.....", ".█....", "..█...", "...█.."}},
        {{5, 3}, {INT32_MIN, INT32_MIN}, V{"..█...", "...█..", "....█.", ".....█"}},
    };
    for (const Case& k : cases) {
        Canvas e(6, 4);
        tui::canvas::line(e.ctx, k.a, k.b);
        EXPECT_EQ(rows(e.screen), k.want) << k.a.x << "," << k.a.y << " " << k.b.x << "," << k.b.y;
    }
}

TEST(Canvas, TriangleFillsAllButTheLastRow) {
    Canvas c(6, 4);
    tui::canvas::pen(c.ctx, 0, true);
    tui::canvas::fill_pen(c.ctx, BLUE, false);
    tui::canvas::triangle(c.ctx, Point{0, 0}, Point{4, 0}, Point{2, 2});
    EXPECT_EQ(rows(c.screen), (V{"     .", ".   ..", "......", "......"}));
    EXPECT_EQ(c.screen.at(0, 0).background, BLUE);
    // With the pen the outline reaches row 2.
    Canvas d(6, 4);
    tui::canvas::fill_pen(d.ctx, BLUE, false);
    tui::canvas::triangle(d.ctx, Point{0, 0}, Point{4, 0}, Point{2, 2});
    EXPECT_EQ(rows(d.screen), (V{"█████.", ".█ █..", "..█...", "......"}));
    EXPECT_EQ(d.screen.at(2, 1).background, BLUE);
    EXPECT_EQ(d.screen.at(2, 1).ch, uint32_t(' '));
}

// Points on one row keep the order they were given in: the outline is the three lines in that
// order, each drawn from its first point.
TEST(Canvas, TriangleSortsPointsStably) {
    Point p{0, 0}, q{7, 0}, r{3, 5}, s{7, 5};
    struct Case {
        Point a, b, c;
        Point first, second, third;  // the order by row, ties as given
    } cases[] = {
        {p, q, r, p, q, r}, {q, p, r, q, p, r}, {r, q, p, q, p, r}, {r, p, q, p, q, r},
        {r, s, p, p, r, s}, {s, r, p, p, s, r},
    };
    for (const Case& k : cases) {
        Canvas got(9, 7), want(9, 7);
        tui::canvas::triangle(got.ctx, k.a, k.b, k.c);
        tui::canvas::line(want.ctx, k.first, k.second);
        tui::canvas::line(want.ctx, k.second, k.third);
        tui::canvas::line(want.ctx, k.third, k.first);
        EXPECT_EQ(rows(got.screen), rows(want.screen));
    }
}

TEST(Canvas, TriangleWithHugePointsEndsAtOnce) {
    Canvas c(8, 4);
    tui::canvas::fill_pen(c.ctx, BLUE, false);
    auto start = std::chrono::steady_clock::now();
    tui::canvas::triangle(c.ctx, Point{INT32_MIN, INT32_MIN}, Point{INT32_MAX, INT32_MIN},
                          Point{0, INT32_MAX});
    tui::canvas::triangle(c.ctx, Point{-5, -1000000000}, Point{4, 0}, Point{INT32_MAX, INT32_MAX});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // The first covers the whole buffer.
    for (int y = 0; y < 4; y++) EXPECT_EQ(row(c.screen, y).find('.'), std::string::npos) << y;
}

TEST(Canvas, CircleAndEllipse) {
    // Radius 2 about column 10, row 5: 9 columns wide, 5 rows high.
    Canvas c(21, 11);
    tui::canvas::circle(c.ctx, Point{10, 5}, 2);
    V want{".....................", ".....................", ".....................",
           "........█████........", ".......█.....█.......", "......█.......█......",
           ".......█.....█.......", "........█████........", ".....................",
           ".....................", "....................."};
    EXPECT_EQ(rows(c.screen), want);
    // Filled: spaces inside with the fill colour, the outline kept.
    Canvas f(21, 11);
    tui::canvas::fill_pen(f.ctx, BLUE, false);
    tui::canvas::circle(f.ctx, Point{10, 5}, 2);
    EXPECT_EQ(row(f.screen, 5), "......█       █......");
    EXPECT_EQ(row(f.screen, 4), ".......█     █.......");
    EXPECT_EQ(f.screen.at(10, 5).background, BLUE);
    EXPECT_EQ(f.screen.at(6, 5).background, 0u);
    // Radius 0 or less, and sizes below 1, draw nothing.
    Canvas n(8, 4);
    tui::canvas::circle(n.ctx, Point{3, 2}, 0);
    tui::canvas::circle(n.ctx, Point{3, 2}, -4);
    tui::canvas::ellipse(n.ctx, Point{0, 0}, Point{0, 3});
    tui::canvas::ellipse(n.ctx, Point{0, 0}, Point{3, -1});
    EXPECT_EQ(rows(n.screen), (V{"........", "........", "........", "........"}));
    // The ellipse command: the box at 1x1 of size 6x4 gives radii 3 and 2 about (4, 3).
    Canvas e(9, 7);
    tui::canvas::ellipse(e.ctx, Point{1, 1}, Point{6, 4});
    V ellipse{".........", "...███...", ".██...██.", ".█.....█.", ".██...██.", "...███...",
              "........."};
    EXPECT_EQ(rows(e.screen), ellipse);
    // A zero-width ellipse is a column of its centre and its tips below the vertical radius.
    Canvas t(5, 7);
    tui::canvas::ellipse_at(t.ctx, 2, 3, 0, 3);
    EXPECT_EQ(rows(t.screen), (V{".....", "..█..", "..█..", "..█..", "..█..", "..█..", "....."}));
}

// The terms of a tall ellipse pass 32 bits: its top still lands at the right row.
TEST(Canvas, EllipseTermsAre64Bit) {
    Canvas c(20, 6);
    const int64_t b = 100000;
    tui::canvas::ellipse_at(c.ctx, 10, b + 2, 5, b);
    // A thin ellipse ends in its tips, one row inside the vertical radius.
    for (int y = 3; y < 6; y++) EXPECT_EQ(row(c.screen, y), "..........█.........") << y;
    EXPECT_EQ(row(c.screen, 2), "....................");
}

// The midpoint algorithm as written down, plotting through a bounds check, for comparison with
// the canvas's exact ellipse (which fills each row once and skips rows outside the buffer).
void reference_ellipse(Screen& s, const DrawContext& ctx, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    auto plot = [&](int64_t px, int64_t py) {
        bool in = px >= 0 && py >= 0 && px < s.width && py < s.height;
        if (ctx.pen_on && in) {
            s.at(int(px), int(py)).ch = tui::canvas::FULL_BLOCK;
            s.at(int(px), int(py)).foreground = ctx.pen_color;
        }
        if (ctx.fill_on && px != cx) {
            int64_t step = px < cx ? 1 : -1;
            for (int64_t x = px + step;; x += step) {
                if (x >= 0 && py >= 0 && x < s.width && py < s.height) {
                    s.at(int(x), int(py)).ch = ' ';
                    s.at(int(x), int(py)).background = ctx.fill_color;
                }
                if (x == cx) break;
            }
        }
    };
    int64_t x = -a, y = 0, dx = (2 * x + 1) * b * b, dy = x * x, err = dx + dy;
    while (x <= 0) {
        plot(cx - x, cy + y);
        plot(cx + x, cy + y);
        plot(cx + x, cy - y);
        plot(cx - x, cy - y);
        int64_t e2 = 2 * err;
        if (e2 >= dx) {
            x++;
            dx += 2 * b * b;
            err += dx;
        }
        if (e2 <= dy) {
            y++;
            dy += 2 * a * a;
            err += dy;
        }
    }
    while (++y < b) {
        plot(cx, cy + y);
        plot(cx, cy - y);
    }
}

TEST(Canvas, EllipseMatchesTheMidpointAlgorithm) {
    std::mt19937 rng(1234);
    for (int n = 0; n < 3000; n++) {
        int w = 1 + int(rng() % 30), h = 1 + int(rng() % 15);
        Canvas got(w, h), want(w, h);
        int64_t cx = int64_t(rng() % 60) - 15, cy = int64_t(rng() % 30) - 8;
        int64_t a = rng() % 40, b = rng() % 20;
        bool pen = rng() % 4 != 0, fill = rng() % 2;
        for (Canvas* c : {&got, &want}) {
            tui::canvas::pen(c->ctx, RED, !pen);
            tui::canvas::fill_pen(c->ctx, BLUE, !fill);
        }
        tui::canvas::ellipse_at(got.ctx, cx, cy, a, b);
        reference_ellipse(want.screen, want.ctx, cx, cy, a, b);
        ASSERT_EQ(got.screen.cells, want.screen.cells)
            << "w=" << w << " h=" << h << " c=" << cx << "," << cy << " r=" << a << "," << b
            << " pen=" << pen << " fill=" << fill;
    }
}

TEST(Canvas, HugeRadiiEndAtOnce) {
    auto start = std::chrono::steady_clock::now();
    // Centred in the buffer: the fill covers it all, the outline is far outside.
    Canvas c(30, 10);
    tui::canvas::pen(c.ctx, RED, false);
    tui::canvas::fill_pen(c.ctx, BLUE, false);
    tui::canvas::circle(c.ctx, Point{15, 5}, INT32_MAX);
    for (const ScreenCell& cell : c.screen.cells) {
        EXPECT_EQ(cell.ch, uint32_t(' '));
        EXPECT_EQ(cell.background, BLUE);
    }
    // Just past the exact algorithm's radii, and at them.
    Canvas d(30, 10);
    tui::canvas::fill_pen(d.ctx, BLUE, false);
    tui::canvas::ellipse_at(d.ctx, 15, 5, (int64_t(1) << 19) + 1, (int64_t(1) << 19) + 1);
    tui::canvas::ellipse_at(d.ctx, 15, 5, int64_t(1) << 19, int64_t(1) << 19);
    tui::canvas::ellipse_at(d.ctx, 15, 5, int64_t(1) << 19, 1);
    // Far away: nothing at all.
    Canvas e(30, 10);
    tui::canvas::fill_pen(e.ctx, BLUE, false);
    tui::canvas::circle(e.ctx, Point{INT32_MIN, INT32_MIN}, INT32_MAX);
    tui::canvas::circle(e.ctx, Point{INT32_MAX, 5}, 1000000);
    tui::canvas::ellipse(e.ctx, Point{INT32_MAX, INT32_MAX}, Point{INT32_MAX, INT32_MAX});
    for (const ScreenCell& cell : e.screen.cells) EXPECT_EQ(cell, ScreenCell{});
    // A huge ellipse whose top crosses the buffer shows its outline there.
    Canvas t(30, 10);
    tui::canvas::ellipse_at(t.ctx, 15, 4000000 + 3, 3000000, 4000000);
    EXPECT_EQ(t.screen.at(15, 3).ch, tui::canvas::FULL_BLOCK);
    EXPECT_EQ(row(t.screen, 2), "..............................");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Canvas, TextFromTheFace) {
    Canvas c(10, 5, 5, 2, Clip{5, 2, 10, 5});
    tui::canvas::text(c.ctx, Point{1, 1}, U"ab");
    EXPECT_EQ(row(c.screen, 3), "......ab..");
    EXPECT_EQ(c.screen.at(6, 3).foreground, 0u);
    // The pen colour, then the font colour once set; text wraps at the clip's right edge.
    tui::canvas::pen(c.ctx, RED, false);
    tui::canvas::text(c.ctx, Point{0, 0}, U"x");
    EXPECT_EQ(c.screen.at(5, 2).foreground, RED);
    tui::canvas::font_color(c.ctx, true, BLUE);
    tui::canvas::pen(c.ctx, RED, false);  // no longer changes the text colour
    tui::canvas::text(c.ctx, Point{3, 0}, U"wxyz");
    // Wrapped lines start again at the text's own column.
    EXPECT_EQ(row(c.screen, 2), ".....x..wx");
    EXPECT_EQ(row(c.screen, 3), "......abyz");
    EXPECT_EQ(c.screen.at(8, 2).foreground, BLUE);
    // Pen off and no font colour: the default colour.
    tui::canvas::font_color(c.ctx, false, 0);
    tui::canvas::pen(c.ctx, 0, true);
    tui::canvas::text(c.ctx, Point{0, 2}, U"q");
    EXPECT_EQ(c.screen.at(5, 4).foreground, 0u);
    // Far away positions write nothing.
    Canvas d(4, 2);
    tui::canvas::text(d.ctx, Point{INT32_MIN, INT32_MAX}, U"abc");
    tui::canvas::text(d.ctx, Point{INT32_MAX, 0}, U"abc");
    for (const ScreenCell& cell : d.screen.cells) EXPECT_EQ(cell, ScreenCell{});
}

// Without a target buffer (a block run for an image) nothing is drawn and nothing fails.
TEST(Canvas, NoTarget) {
    DrawContext ctx;
    tui::canvas::begin(ctx);
    tui::canvas::line(ctx, Point{0, 0}, Point{3, 3});
    tui::canvas::box(ctx, Point{0, 0}, Point{3, 3});
    tui::canvas::triangle(ctx, Point{0, 0}, Point{3, 0}, Point{1, 2});
    tui::canvas::circle(ctx, Point{2, 2}, 2);
    tui::canvas::ellipse(ctx, Point{0, 0}, Point{4, 4});
    tui::canvas::text(ctx, Point{0, 0}, U"a");
    EXPECT_TRUE(ctx.pen_on);
}

}  // namespace
}  // namespace kov
