// The metrics of a rich-text box in the text UI: where a caret index sits, which caret or
// character a position falls on, the size of the laid-out text and its line count. Text is
// walked character by character in terminal columns (a line feed starts a line) and wraps at the
// box's width. The platform routine `text-box-metrics` reads the box and calls these.
#pragma once

#include <cstdint>
#include <string_view>

namespace kov::tui::text_box {

// Wrap width and height of a box without a size: no wrapping.
constexpr int32_t UNBOUNDED = 2147483647;

// Metric kinds, as the view utilities ask for them.
enum Kind : int32_t {
    CARET_TO_OFFSET = 0,
    OFFSET_TO_CARET = 1,
    LINE_HEIGHT = 2,
    TEXT_SIZE = 3,
    OFFSET_TO_CHAR = 5,
    CARET_TO_OFFSET_LOWER = 6,
};

struct Point {
    float x = 0, y = 0;
};

// Kind 0: the column and line where the character at the 1-based caret starts. Kind 6 (lower):
// the column after that character, on the line below it.
Point caret_to_offset(std::u32string_view text, int32_t width, int32_t caret, bool lower);
// Kind 1: the 1-based caret index at the position (columns, lines, truncated toward zero).
// Kind 5 (char): the index of the character there, one less at or past the end of the text.
int32_t offset_to_caret(std::u32string_view text, int32_t width, int32_t column, int32_t line,
                        bool char_index);
// Kind 3: the widest line in columns and the number of lines, wrapped at the width.
Point text_size(std::u32string_view text, int32_t width);
// Any other kind: the number of lines.
int32_t line_count(std::u32string_view text, int32_t width);

}  // namespace kov::tui::text_box
