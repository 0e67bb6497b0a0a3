// The metrics of a rich-text box: caret to offset (and its lower form), offset to caret and to
// character, the laid-out size and the line count, with line feeds, wrapping at the box width,
// wide characters and characters wider than the box.
#include <gtest/gtest.h>

#include <string>

#include "tui/text_box.hpp"

namespace kov {
namespace {

using namespace tui::text_box;

// With this width only line feeds end a line.
constexpr int32_t NO_WRAP = UNBOUNDED;

// The caret is a character's number counted from 1, and x and y are the column and row in cells,
// counted from 0.
struct CaretCase {
    const char* name;
    std::u32string text;
    int32_t width, caret;
    bool lower;
    float x, y;
};

// Carets below 1 count as the first character and those past the end as the last. The lower form
// gives the far corner of the character: caret 2 of "abc" is at column 1, and its lower point at
// column 2, row 1. A line feed counts as a character, placed at the start of the line after it.
TEST(TuiTextBox, CaretToOffset) {
    const CaretCase cases[] = {
        {"second character", U"abc", 10, 2, false, 1, 0},
        {"first character", U"abc", 10, 1, false, 0, 0},
        {"no caret", U"abc", 10, 0, false, 0, 0},
        {"negative caret", U"abc", 10, -3, false, 0, 0},
        {"past the end", U"abc", 10, 9, false, 2, 0},
        {"empty text", U"", 10, 1, false, 0, 0},
        {"lower: after the character, next line", U"abc", 10, 2, true, 2, 1},
        {"lower without caret", U"abc", 10, 0, true, 0, 1},
        {"after a line feed", U"ab\ncd", NO_WRAP, 4, false, 0, 1},
        {"second line", U"ab\ncd", NO_WRAP, 5, false, 1, 1},
        {"the line feed itself", U"ab\ncd", NO_WRAP, 3, false, 0, 1},
        {"wrapped to the next line", U"abcd", 2, 3, false, 0, 1},
        {"last on the first line", U"abcd", 2, 2, false, 1, 0},
        {"lower of a wrapped character", U"abcd", 2, 3, true, 1, 2},
        {"wide characters", U"a\u4e16b", NO_WRAP, 3, false, 3, 0},
        {"wide character wraps whole", U"a\u4e16", 2, 2, false, 0, 1},
        {"wider than the box", U"\u4e16a", 1, 1, false, 0, 1},
        {"zero-width box", U"ab", 0, 2, false, 0, 1},
    };
    for (const CaretCase& c : cases) {
        Point p = caret_to_offset(c.text, c.width, c.caret, c.lower);
        // Exact comparison of floats works here because the offsets are whole cells.
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.y, c.y) << c.name;
    }
}

// Column and line count from 0, while both answers count from 1. They are kept apart because they
// differ at the end of a text.
struct OffsetCase {
    const char* name;
    std::u32string text;
    int32_t width, column, line;
    int32_t caret, character;
};

// Past the end of "abc" the caret goes to 4, after the last character, while the character stays
// 3. An empty text has caret 1 but character 0. The right half of a wide character already belongs
// to what follows it.
TEST(TuiTextBox, OffsetToCaretAndChar) {
    const OffsetCase cases[] = {
        {"origin", U"abc", 10, 0, 0, 1, 1},
        {"between a and b", U"abc", 10, 1, 0, 2, 2},
        {"at the end", U"abc", 10, 3, 0, 4, 3},
        {"far right", U"abc", 10, 40, 0, 4, 3},
        {"below the text", U"abc", 10, 0, 5, 4, 4},
        {"empty text", U"", 10, 3, 2, 1, 0},
        {"second line", U"ab\ncd", NO_WRAP, 1, 1, 5, 5},
        {"line feed ends the line", U"ab\ncd", NO_WRAP, 9, 0, 4, 4},
        {"wrapped line", U"abcd", 2, 0, 1, 3, 3},
        {"wrapped line, second column", U"abcd", 2, 1, 1, 4, 4},
        {"wide character moved down", U"a\u4e16", 2, 0, 1, 2, 2},
        {"inside a wide character", U"\u4e16b", NO_WRAP, 1, 0, 2, 2},
        {"negative position", U"abc", 10, -4, -1, 1, 1},
        {"wider than the box", U"\u4e16\u4e16", 1, 0, 1, 2, 2},
    };
    for (const OffsetCase& c : cases) {
        // The last argument picks the answer: false for the caret, true for the character.
        EXPECT_EQ(offset_to_caret(c.text, c.width, c.column, c.line, false), c.caret) << c.name;
        EXPECT_EQ(offset_to_caret(c.text, c.width, c.column, c.line, true), c.character) << c.name;
    }
}

// The expected y is also the expected line count.
struct SizeCase {
    const char* name;
    std::u32string text;
    int32_t width;
    float x, y;
};

// The width is that of the widest line: three wide characters in 5 columns break after two, giving
// 4 by 2. An empty text still has one line, and a trailing line feed opens another. A character
// that can't fit the box ends the layout with width 0 and two lines.
TEST(TuiTextBox, SizeAndLineCount) {
    const SizeCase cases[] = {
        {"two lines", U"ab\ncde", 10, 3, 2},
        {"one line", U"ab", 10, 2, 1},
        {"empty", U"", 10, 0, 1},
        {"trailing line feed", U"ab\n", 10, 2, 2},
        {"wrapped", U"abcde", 2, 2, 3},
        {"exact fit", U"ab", 2, 2, 1},
        {"wide characters", U"\u4e16\u4e16", NO_WRAP, 4, 1},
        {"wide characters wrapped", U"\u4e16\u4e16\u4e16", 5, 4, 2},
        {"wider than the box stops", U"\u4e16ab", 1, 0, 2},
        {"zero-width box", U"ab", 0, 0, 2},
    };
    for (const SizeCase& c : cases) {
        Point p = text_size(c.text, c.width);
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.y, c.y) << c.name;
        EXPECT_EQ(line_count(c.text, c.width), int32_t(c.y)) << c.name;
    }
}

}  // namespace
}  // namespace kov
