// Drawing text into the screen buffer: strings and prepared cells, embedded SGR sequences, the
// text measure and alignment. Every write goes through one clipped store.
#include "tui/text.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace kov::tui {

namespace {

// Puts strings and prepared cells into the screen buffer through one templated walk, which reads
// code points from a small source type and advances a column and a line from the origin. For
// strings it can hand escape sequences to the SGR parser, which changes the state that the
// following characters are drawn with. Nothing but the buffer lasts between calls, and string text
// leaves the background of the cells it covers, so a fill has to come before the text. The
// measuring functions touch no buffer but use the same character widths, so text can be placed
// before it is drawn.
constexpr uint32_t ESC = 27, LF = 10;

// The walk shared by strings and prepared cells. Source gives size(), code(i) and, for prepared
// cells, the cell itself; sgr is on for strings drawn with RENDER_SGR.
template <typename Source>
void walk(Screen& screen, const Source& src, int origin_x, int origin_y, Clip clip_in,
          const TextStyle& style, bool sgr) {
    Clip clip = clip_to(screen, clip_in);
    if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    const bool wrap = style.para_flags & PARA_WRAP;
    // The render flags seed the attributes, so they apply to string text until a sequence changes
    // them; code 0 clears them too.
    SgrState state{style.background, style.foreground, style.render_flags};
    const size_t n = src.size();
    int64_t x = origin_x, line = origin_y;
    // The column and line are 64-bit, and the cast to int comes only after the clip test has
    // bounded them.
    size_t i = 0;
    // Lines above the clip top are walked without drawing.
    while (i < n && line < clip.top) {
        uint32_t c = src.code(i);
        if (sgr && c == ESC) {
            // Sequences above the clip are still parsed, because their colours carry over to the
            // first visible line.
            size_t used = parse_sgr_sequence(src.text(), i, state);
            if (used) {
                i += used;
                continue;
            }
        }
        i++;
        if (c == LF) {
            x = origin_x;
            line++;
            continue;
        }
        x += char_width(c);
        if (wrap && x >= clip.right) {
            x = origin_x;
            line++;
        }
    }
    // Both bounds matter: the clip may begin right of the origin, and then the characters in
    // between advance x without being stored.
    const int64_t left = std::max<int64_t>(clip.left, origin_x);
    line = std::max<int64_t>(line, origin_y);
    bool skipping = false;  // without wrap: the rest of a line past the right edge
    while (i < n && line < clip.bottom) {
        uint32_t c = src.code(i);
        if (sgr && c == ESC) {
            size_t used = parse_sgr_sequence(src.text(), i, state);
            if (used) {
                i += used;
                continue;
            }
        }
        if (c == LF) {
            i++;
            x = origin_x;
            line++;
            skipping = false;
            continue;
        }
        // This test stands after the sequence and line feed handling, so a colour set in the
        // cut-off part still reaches later lines and a line feed ends the skip.
        if (skipping) {
            i++;
            continue;
        }
        int w = char_width(c);
        if (w == 0) {  // nothing to place: a NUL or a zero-width mark
            i++;
            continue;
        }
        // Only a character wider than one cell gets here: with clip.right 10, x 9 and w 2 it would
        // end at 11. The retry below needs x past the origin and room for the character on a fresh
        // row; without both, the same character would fail again and the loop would not end.
        if (x + w > clip.right && x < clip.right && x >= left) {
            // Does not fit on what is left of the row.
            if (wrap && origin_x + w <= clip.right && x > origin_x) {
                x = origin_x;
                line++;
                continue;  // the same character again on the next row
            }
            // The character is dropped, which guarantees progress when no row could hold it.
            i++;
            if (wrap) {
                x = origin_x;
                line++;
            } else {
                skipping = true;
            }
            continue;
        }
        i++;
        if (x + w <= left) {
            x += w;
        } else if (x < left) {
            x += w;  // straddles the left edge: only its hidden part would be drawn
        } else if (x + w <= clip.right && line >= clip.top) {
            // The tests above bound x, x + w and line by a clip already cut to the buffer, so the
            // head and its tail cells are all valid positions. The background is left as it was
            // for strings.
            ScreenCell& cell = screen.at(int(x), int(line));
            cell.ch = c;
            cell.foreground = state.foreground;
            cell.attributes = state.attributes;
            // Has to be decided at compile time, since StringSource has no cell(). The index is i
            // - 1 because i has already moved past this character.
            if constexpr (Source::PREPARED) {
                const ScreenCell& own = src.cell(i - 1);
                cell.foreground = own.foreground;
                cell.background = own.background;
                cell.attributes = own.attributes | style.render_flags;
            }
            // A wide character owns its following cells too; marking them replaces whatever
            // character stood there before.
            for (int k = 1; k < w; k++) {
                ScreenCell& tail = screen.at(int(x) + k, int(line));
                tail.ch = 0;
                tail.attributes = ATTR_WIDE_TAIL;
            }
            x += w;
        } else {
            x += w;
        }
        if (x >= clip.right) {
            if (wrap) {
                x = origin_x;
                line++;
            } else {
                skipping = true;
            }
        }
    }
}

struct StringSource {
    static constexpr bool PREPARED = false;
    std::u32string_view s;
    size_t size() const { return s.size(); }
    uint32_t code(size_t i) const { return s[i]; }
    std::u32string_view text() const { return s; }
};

// Holds a reference, so the vector must outlive the walk. The empty text() exists only so that the
// shared template compiles; draw_cells turns sequence parsing off.
struct CellSource {
    static constexpr bool PREPARED = true;
    const std::vector<ScreenCell>& cells;
    size_t size() const { return cells.size(); }
    uint32_t code(size_t i) const { return cells[i].ch; }
    const ScreenCell& cell(size_t i) const { return cells[i]; }
    std::u32string_view text() const { return {}; }
};

}  // namespace

void apply_sgr_code(uint32_t code, SgrState& st) {
    switch (code) {
    case 0: st = SgrState{}; return;
    case 1: st.attributes |= ATTR_BOLD; return;
    case 2: st.attributes |= ATTR_DIM; return;
    case 3: st.attributes |= ATTR_ITALIC; return;
    case 4: st.attributes |= ATTR_UNDERLINE; return;
    case 5: st.attributes |= ATTR_BLINK; return;
    case 7: st.attributes |= ATTR_REVERSE; return;
    case 8: st.attributes |= ATTR_HIDDEN; return;
    case 9: st.attributes |= ATTR_STRIKE; return;
    case 21: st.attributes &= ~ATTR_BOLD; return;
    case 22: st.attributes &= ~ATTR_DIM; return;
    case 23: st.attributes &= ~ATTR_ITALIC; return;
    case 24: st.attributes &= ~ATTR_UNDERLINE; return;
    case 25: st.attributes &= ~ATTR_BLINK; return;
    case 27: st.attributes &= ~ATTR_REVERSE; return;
    case 28: st.attributes &= ~ATTR_HIDDEN; return;
    case 29: st.attributes &= ~ATTR_STRIKE; return;
    default: break;
    }
    // Basic colours are numbered without overlap: 31 gives 1, 39 gives 9, 90 gives 10 and 97 gives
    // 17, and backgrounds follow the same scheme. A code outside these ranges, such as a lone 38,
    // changes nothing.
    if ((code >= 30 && code <= 37) || code == 39) st.foreground = COLOR_BASIC | (code - 30);
    else if ((code >= 40 && code <= 47) || code == 49) st.background = COLOR_BASIC | (code - 40);
    else if (code >= 90 && code <= 97) st.foreground = COLOR_BASIC | (code - 80);
    else if (code >= 100 && code <= 107) st.background = COLOR_BASIC | (code - 90);
}

size_t parse_sgr_sequence(std::u32string_view t, size_t at, SgrState& st) {
    if (at + 1 >= t.size() || t[at + 1] != '[') return 0;
    size_t i = at + 2;
    uint32_t params[3] = {0, 0, 0};
    // Starting at one makes an empty sequence, ESC [ m, apply a single parameter of 0, which is a
    // reset.
    int count = 1;  // parameters of the current group (the one being read included)
    // Codes are applied to a copy, so a sequence that ends in another final or is cut short leaves
    // the caller's state alone.
    SgrState work = st;
    while (i < t.size()) {
        uint32_t c = t[i++];
        if (c >= '0' && c <= '9') {
            // The remainder keeps a long run of digits from overflowing: the largest intermediate
            // value is 65534 * 10 + 9.
            params[count - 1] = (params[count - 1] * 10 + (c - '0')) % 65535;
            continue;
        }
        if (c == ';') {
            if (count == 3) {
                params[0] = params[1] = params[2] = 0;
                count = 1;
            } else {
                count++;
            }
            continue;
        }
        if (c == 'm') {
            // 38;5;196 selects palette entry 196 as one unit. Otherwise each parameter is a code
            // of its own, so 1;31 sets bold and then colour 1.
            if (count == 3 && (params[0] == 38 || params[0] == 48) && params[1] == 5) {
                uint32_t color = COLOR_PALETTE | (params[2] & 0xFF);
                if (params[0] == 38) work.foreground = color;
                else work.background = color;
            } else {
                for (int k = 0; k < count; k++) apply_sgr_code(params[k], work);
            }
            // A background set here is not used: string text keeps the face's background.
            work.background = st.background;
            st = work;
        }
        // Any other final (cursor movement and erasing among them) ends it without effect.
        return i - at;
    }
    return i - at;  // cut short by the end of the text
}

// The result can be empty or inverted when the rectangle lies outside the buffer; walk tests for
// that, and the loops of fill_rect then do not run.
Clip clip_to(const Screen& screen, Clip c) {
    c.right = std::min(c.right, screen.width);
    c.bottom = std::min(c.bottom, screen.height);
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    return c;
}

void draw_text(Screen& screen, std::u32string_view text, int ox, int oy, Clip clip,
               const TextStyle& style) {
    walk(screen, StringSource{text}, ox, oy, clip, style, style.render_flags & RENDER_SGR);
}

void draw_cells(Screen& screen, const std::vector<ScreenCell>& cells, int ox, int oy, Clip clip,
                const TextStyle& style) {
    walk(screen, CellSource{cells}, ox, oy, clip, style, false);
}

void fill_rect(Screen& screen, Clip clip, uint32_t background) {
    Clip c = clip_to(screen, clip);
    // Replaces whole cells, so old characters, colours and wide-tail marks are gone before text is
    // drawn over them.
    for (int y = c.top; y < c.bottom; y++)
        for (int x = c.left; x < c.right; x++) screen.at(x, y) = ScreenCell{' ', background, 0, 0};
}

// Values past the Unicode range are answered here and do not reach the lookup.
int char_width(uint32_t cp) { return cp > 0x10FFFF ? 1 : unicode::char_width(cp); }

TextExtent take_text(std::u32string_view text, int limit) {
    TextExtent e;
    e.lines = 1;
    int x = 0, last = 0;
    // The limit is tested before each character, so a limit of 0 takes nothing, and only the last
    // character taken can pass the limit. The line count is 1 even then, whereas measure_text
    // answers 0 lines for an empty text.
    for (size_t i = 0; i < text.size() && x < limit; i++) {
        uint32_t c = text[i];
        if (c == LF) {
            e.width = std::max(e.width, x);
            x = 0;
            e.lines++;
            last = 0;
        } else {
            last = char_width(c);
            x += last;
        }
        e.taken++;
    }
    e.width = std::max(e.width, x);
    // With limit 5 and x at 4, a two-cell character makes the width 6; giving it back leaves 4.
    // Earlier lines were all below the limit, so the excess always belongs to the last character.
    // The test on taken covers a negative limit.
    if (e.width > limit && e.taken > 0) {
        e.width -= last;
        e.taken--;
    }
    return e;
}

TextExtent measure_text(std::u32string_view text, int limit) {
    TextExtent e;
    if (text.empty()) return e;
    int line_width = 0;
    e.lines = 1;
    for (uint32_t c : text) {
        if (c == LF) {
            e.width = std::max(e.width, line_width);
            line_width = 0;
            e.lines++;
            e.taken++;
            continue;
        }
        int w = char_width(c);
        // Wraps before the character that would pass the limit: five one-cell characters at limit
        // 4 give 2 lines and width 4. A character wider than the limit stays on an empty line
        // instead of adding a blank one, so the width can then exceed the limit.
        if (limit > 0 && line_width + w > limit && line_width > 0) {
            e.width = std::max(e.width, line_width);
            line_width = 0;
            e.lines++;
        }
        line_width += w;
        e.taken++;
    }
    // The last line has no line feed to close it, so its width is counted here.
    e.width = std::max(e.width, line_width);
    return e;
}

void align_text(std::u32string_view text, int fw, int fh, uint32_t para, int& dx, int& dy) {
    dx = dy = 0;
    if (!para) return;
    // A limit of 0 turns wrapping off in the measure.
    TextExtent e = measure_text(text, (para & PARA_WRAP) ? fw : 0);
    // The text moves as one block, by its widest line. With a face 10 wide and text 5 wide,
    // centring gives 2 (rounded down) and right alignment 5; text as wide as the face or wider
    // stays at 0, so the offset is not negative. Centre wins if both flags are set.
    if (e.width < fw) {
        if (para & PARA_CENTER) dx += (fw - e.width) / 2;
        else if (para & PARA_RIGHT) dx += fw - e.width;
    }
    // The same rule for rows: 2 lines in a face 5 high start at row 1 for middle and row 3 for
    // bottom.
    if (e.lines < fh) {
        if (para & PARA_MIDDLE) dy += (fh - e.lines) / 2;
        else if (para & PARA_BOTTOM) dy += fh - e.lines;
    }
}

}  // namespace kov::tui
