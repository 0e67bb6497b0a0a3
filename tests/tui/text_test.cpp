// Drawing text into the screen buffer: clipping and wrapping, wide characters at the right edge,
// embedded SGR sequences, prepared cells, and the measure and alignment of text.
#include <gtest/gtest.h>

#include <string>

#include "tui/text.hpp"

namespace kov {
namespace {

using namespace tui;

// The buffer's characters, one row per line, "." for an empty cell and "_" for a wide tail.
std::string rows(const Screen& s) {
    std::string out;
    for (int y = 0; y < s.height; y++) {
        for (int x = 0; x < s.width; x++) {
            const ScreenCell& c = s.at(x, y);
            // Tested before the character, so that a tail shows as "_" whatever its cell holds.
            if (c.attributes & ATTR_WIDE_TAIL) out += '_';
            else if (c.ch == 0) out += '.';
            else append_utf8(out, c.ch);
        }
        out += '\n';
    }
    return out;
}

// The origin may be negative, which moves the start of the text out of the buffer. The clip is
// left, top, right, bottom, with the last two exclusive: {2, 1, 5, 2} lets through columns 2 to 4
// of row 1.
struct DrawCase {
    const char* name;
    std::u32string text;
    int ox, oy;
    Clip clip;
    uint32_t para;
    const char* expected;
};

// Hidden rows and columns still count in the layout. With the origin at row -1 and a right edge of
// 3, "abcdefgh" puts "abc" above the top, then "def" and "gh" on rows 0 and 1. A wide character is
// drawn whole or not at all, and when its left half is cut off, its other column stays blank.
TEST(TuiDrawText, ClipsWrapsAndSkips) {
    const DrawCase cases[] = {
        {"fits", U"abc", 1, 0, {0, 0, 6, 2}, 0, ".abc..\n......\n"},
        {"no wrap: cut at the right edge, goes on after a line feed", U"abcdefg\nhi", 0, 0,
         {0, 0, 4, 2}, 0, "abcd..\nhi....\n"},
        {"wrap flows onto the next row", U"abcdefg", 0, 0, {0, 0, 4, 3}, PARA_WRAP,
         "abcd..\nefg...\n"},
        {"lines above the clip top are skipped", U"l1\nl2\nl3", 0, -1, {0, 0, 6, 2}, 0,
         "l2....\nl3....\n"},
        {"wrapped lines above the top", U"abcdefgh", 0, -1, {0, 0, 3, 2}, PARA_WRAP,
         "def...\ngh....\n"},
        {"left clip: characters before the edge hidden", U"abcdef", -2, 0, {0, 0, 6, 1}, 0,
         "cdef..\n......\n"},
        {"clip left inside the buffer", U"abcdef", 0, 1, {2, 1, 5, 2}, 0, "......\n..cde.\n"},
        {"wide character that ends at the right edge is drawn", U"a\u4e2d", 0, 0, {0, 0, 3, 1},
         0, "a\u4e2d_...\n......\n"},
        {"wide character crossing the right edge is not", U"ab\u4e2dc", 0, 0, {0, 0, 3, 1}, 0,
         "ab....\n......\n"},
        {"wide character wraps whole", U"ab\u4e2dc", 0, 0, {0, 0, 3, 2}, PARA_WRAP,
         "ab....\n\u4e2d_c...\n"},
        {"wide character straddling the left edge", U"\u4e2dxy", -1, 0, {0, 0, 6, 1}, 0,
         ".xy...\n......\n"},
        {"clip outside the buffer", U"abcdefgh", -3, -3, {-5, -5, 50, 50}, PARA_WRAP,
         "......\n......\n"},
        {"origin far right", U"abc", 5, 1, {0, 0, 6, 2}, 0, "......\n.....a\n"},
        {"empty clip", U"abc", 0, 0, {3, 0, 3, 2}, 0, "......\n......\n"},
    };
    for (const DrawCase& c : cases) {
        // A new buffer for each case, since drawing leaves the cells it doesn't reach as they
        // were.
        Screen s;
        s.resize(6, 2);
        draw_text(s, c.text, c.ox, c.oy, c.clip, TextStyle{0, c.para, 0, 0});
        EXPECT_EQ(rows(s), c.expected) << c.name;
    }
}

TEST(TuiDrawText, EmbeddedSgr) {
    Screen s;
    s.resize(8, 1);
    s.at(3, 0).background = COLOR_PALETTE | 4;  // strings keep the background in the cells
    // The sequences take up no cells, so six characters fill six columns. In "31;1" the first code
    // gives basic colour 1 and the second adds bold.
    draw_text(s, U"a\x1b[7mbc\x1b[27md\x1b[31;1me\x1b[0mf", 0, 0, {0, 0, 8, 1},
              TextStyle{RENDER_SGR, 0, COLOR_PALETTE | 2, 0});
    EXPECT_EQ(rows(s), "abcdef..\n");
    // The style's render flags are kept in the cell beside the attributes, so checks on a cell
    // must expect both.
    EXPECT_EQ(s.at(0, 0).attributes, RENDER_SGR);
    EXPECT_EQ(s.at(1, 0).attributes, RENDER_SGR | ATTR_REVERSE);
    EXPECT_EQ(s.at(2, 0).attributes, RENDER_SGR | ATTR_REVERSE);
    EXPECT_EQ(s.at(3, 0).attributes, RENDER_SGR);
    EXPECT_EQ(s.at(3, 0).background, COLOR_PALETTE | 4);
    EXPECT_EQ(s.at(3, 0).foreground, COLOR_PALETTE | 2);
    EXPECT_EQ(s.at(4, 0).foreground, COLOR_BASIC | 1);
    EXPECT_EQ(s.at(4, 0).attributes, RENDER_SGR | ATTR_BOLD);
    EXPECT_EQ(s.at(5, 0).attributes, 0u);  // code 0 clears the render flags too
    // Code 0 goes back to the default colour, not to the foreground the style was drawn with.
    EXPECT_EQ(s.at(5, 0).foreground, 0u);
    // Without the SGR render flag, the escape is drawn as a character.
    Screen t;
    t.resize(6, 1);
    // An empty style has no RENDER_SGR, so the escape takes a cell of its own.
    draw_text(t, U"\x1b[7mx", 0, 0, {0, 0, 6, 1}, TextStyle{});
    EXPECT_EQ(t.at(0, 0).ch, 27u);
    EXPECT_EQ(t.at(1, 0).ch, U'[');
}

// A result of 0 means that no sequence starts here. Once the bracket is seen, the sequence is
// consumed even if it is cut short or has another final letter, and the state stays as it was.
// Bright colours shift into the basic range: 92 gives 92 - 90 + 10 = 12. A number too long for an
// integer must be skipped without harm to the state.
TEST(TuiDrawText, SgrParser) {
    struct Case {
        std::u32string text;
        size_t used;
        SgrState expected;
    } cases[] = {
        {U"\x1bx", 0, {}},
        {U"\x1b", 0, {}},
        {U"\x1b[1m", 4, {0, 0, ATTR_BOLD}},
        {U"\x1b[m", 3, {}},
        {U"\x1b[38;5;196mz", 11, {0, COLOR_PALETTE | 196, 0}},
        {U"\x1b[48;5;21m", 10, {}},  // the background it sets is not used for strings
        {U"\x1b[1;2;3;4m", 10, {0, 0, ATTR_UNDERLINE}},  // only the last group of three counts
        {U"\x1b[92;104m", 9, {0, COLOR_BASIC | 12, 0}},
        {U"\x1b[39m", 5, {0, COLOR_BASIC | 9, 0}},
        {U"\x1b[2J", 4, {}},
        {U"\x1b[5H", 4, {}},
        {U"\x1b[1x", 4, {}},
        {U"\x1b[12", 4, {}},  // cut short by the end of the text
        {U"\x1b[99999999999m", 14, {}},
    };
    for (const Case& c : cases) {
        // Fresh for each case, because the parser changes the state it is given.
        SgrState st;
        EXPECT_EQ(parse_sgr_sequence(c.text, 0, st), c.used);
        EXPECT_EQ(st.attributes, c.expected.attributes);
        EXPECT_EQ(st.foreground, c.expected.foreground);
        EXPECT_EQ(st.background, c.expected.background);
    }
    SgrState st{0, 0, ATTR_BOLD | ATTR_DIM | ATTR_REVERSE | ATTR_STRIKE | ATTR_HIDDEN};
    // Bold, reverse and hidden are switched off, while dim and strike stay because their own off
    // codes, 22 and 29, aren't sent. Codes 6 and 38 on their own add nothing.
    for (uint32_t code : {21u, 26u, 27u, 28u, 6u, 38u}) apply_sgr_code(code, st);
    EXPECT_EQ(st.attributes, ATTR_DIM | ATTR_STRIKE);
    apply_sgr_code(45, st);
    apply_sgr_code(101, st);
    // The later code replaces the earlier one: 101 - 100 + 10 = 11.
    EXPECT_EQ(st.background, COLOR_BASIC | 11);
}

TEST(TuiDrawText, PreparedCells) {
    // Each cell brings its own colours and attributes. The one with character 10 acts as a line
    // feed and is not drawn.
    std::vector<ScreenCell> cells = {{'a', COLOR_PALETTE | 1, COLOR_PALETTE | 2, ATTR_BOLD},
                                     {10, 0, 0, 0},
                                     {'b', COLOR_PALETTE | 3, 0, ATTR_ITALIC},
                                     {'c', 0, 0, 0},
                                     {'d', 0, 0, 0}};
    Screen s;
    s.resize(2, 3);
    draw_cells(s, cells, 0, 0, {0, 0, 2, 3}, TextStyle{0, PARA_WRAP, 0, 0});
    // The line feed ends the first row after "a", and the width of 2 then wraps "d" onto the
    // third.
    EXPECT_EQ(rows(s), "a.\nbc\nd.\n");
    EXPECT_EQ(s.at(0, 0), (ScreenCell{'a', COLOR_PALETTE | 1, COLOR_PALETTE | 2, ATTR_BOLD}));
    EXPECT_EQ(s.at(0, 1), (ScreenCell{'b', COLOR_PALETTE | 3, 0, ATTR_ITALIC}));
}

TEST(TuiDrawText, PasswordAndFill) {
    Screen s;
    s.resize(5, 1);
    // The fill comes first, and the text then keeps the background it finds in the cells.
    fill_rect(s, {0, 0, 5, 1}, COLOR_PALETTE | 8);
    draw_text(s, U"pw", 0, 0, {0, 0, 5, 1}, TextStyle{RENDER_SGR | RENDER_PASSWORD, 0, 0, 0});
    FrameState st;
    std::string out;
    write_frame(out, s, st);
    // One background sequence covers the row because all five cells share the colour. The password
    // flag turns only the two typed characters into stars, while the empty cells stay spaces.
    EXPECT_EQ(out, "\r\x1b[0J\x1b[48;5;8m**   \x1b[49m");
}

TEST(TuiMeasure, ExtentAndAlignment) {
    // A width of 0 turns wrapping off, so the widest line, "cdef", sets the width.
    TextExtent e = measure_text(U"ab\ncdef\n\u4e2d", 0);
    EXPECT_EQ(e.width, 4);
    EXPECT_EQ(e.lines, 3);
    e = measure_text(U"abcdefg", 3);
    EXPECT_EQ(e.width, 3);
    EXPECT_EQ(e.lines, 3);
    // An empty text measures 0 lines here, unlike line_count of the text box, which answers 1.
    EXPECT_EQ(measure_text(U"", 0).lines, 0);
    int dx, dy;
    // The space left over is halved: (10 - 2) / 2 = 4 across and (5 - 1) / 2 = 2 down. Right and
    // bottom take all of it, 8 and 4.
    align_text(U"ab", 10, 5, PARA_CENTER | PARA_MIDDLE, dx, dy);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, 2);
    align_text(U"ab", 10, 5, PARA_RIGHT | PARA_BOTTOM, dx, dy);
    EXPECT_EQ(dx, 8);
    EXPECT_EQ(dy, 4);
    align_text(U"abcdefghijkl", 10, 5, PARA_CENTER, dx, dy);
    // Twelve characters in ten columns would centre at -1. The offset stops at 0, so the start of
    // the text stays visible.
    EXPECT_EQ(dx, 0);
    align_text(U"ab", 10, 5, 0, dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

}  // namespace
}  // namespace kov
