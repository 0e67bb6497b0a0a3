// The metrics of a rich-text box (see text_box.hpp). Every walk advances by at least one
// character or stops, so a character wider than the box ends it rather than looping.
#include "tui/text_box.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace kov::tui::text_box {

namespace {

constexpr uint32_t LF = 10;

int64_t width_of(uint32_t cp) { return cp > 0x10FFFF ? 1 : unicode::char_width(cp); }

// The layout shared by the size and the line count.
struct Layout {
    int64_t widest = 0;
    int32_t lines = 1;
};

Layout lay_out(std::u32string_view text, int64_t width) {
    Layout l;
    int64_t x = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = text[i];
        if (c == LF) {
            l.widest = std::max(l.widest, x);
            x = 0;
            l.lines++;
            i++;
            continue;
        }
        int64_t w = width_of(c);
        x += w;
        if (x > width) {
            // The character goes to the next line and is measured again there.
            l.lines++;
            x -= w;
            l.widest = std::max(l.widest, x);
            if (x <= 0) break;  // wider than the box
            x = 0;
            continue;
        }
        i++;
    }
    l.widest = std::max(l.widest, x);
    return l;
}

}  // namespace

Point caret_to_offset(std::u32string_view text, int32_t width, int32_t caret, bool lower) {
    int64_t x = 0, line = 0, last = 0;
    bool measured = false, stopped = false;
    size_t i = 0;
    int64_t counted = 0;
    while (counted < caret && i < text.size()) {
        uint32_t c = text[i];
        if (c == LF) {
            line++;
            x = 0;
            last = 0;  // a line feed takes no column
            measured = true;
            i++;
            counted++;
            continue;
        }
        int64_t w = width_of(c);
        x += w;
        last = w;
        measured = true;
        if (x > width) {
            line++;
            x -= w;
            if (x <= 0) {  // wider than the box: it starts the new line, and the walk ends
                x = 0;
                stopped = true;
                break;
            }
            x = 0;
            continue;  // measured again on the new line, counted once
        }
        i++;
        counted++;
    }
    if (lower) line++;
    else if (measured && !stopped) x -= last;
    return Point{float(x), float(line)};
}

int32_t offset_to_caret(std::u32string_view text, int32_t width, int32_t column, int32_t line_at,
                        bool char_index) {
    int64_t index = 1, x = 0, line = 0;
    size_t i = 0;
    while (i < text.size() && line < line_at) {
        uint32_t c = text[i];
        if (c == LF) {
            line++;
            x = 0;
            i++;
            index++;
            continue;
        }
        int64_t w = width_of(c);
        x += w;
        if (x > width && x - w > 0) {
            // Beyond the edge: the character goes to the new line and is measured there.
            line++;
            x = 0;
            continue;
        }
        i++;
        index++;
        if (x >= width) {  // the edge reached (or a character wider than the box taken alone)
            line++;
            x = 0;
        }
    }
    while (i < text.size() && x < column) {
        uint32_t c = text[i++];
        index++;
        if (c == LF) break;
        x += width_of(c);
    }
    if (char_index && x <= column && line <= line_at && i >= text.size()) index--;
    return int32_t(std::min<int64_t>(index, 2147483647));
}

Point text_size(std::u32string_view text, int32_t width) {
    Layout l = lay_out(text, width);
    return Point{float(l.widest), float(l.lines)};
}

int32_t line_count(std::u32string_view text, int32_t width) { return lay_out(text, width).lines; }

}  // namespace kov::tui::text_box
