// The text UI's screen: the palette mapping, SGR output between cells, the frame writer,
// write-out and the small sequences the backend sends, and the face flag and para decoders.
#include "tui/screen.hpp"

#include <cerrno>
#include <charconv>
#include <unistd.h>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/tuple.hpp"

namespace kov::tui {

namespace {

// Channel values of the six steps of the palette's colour cube; palette_rgb picks one for each of
// R, G and B.
constexpr uint8_t CUBE[6] = {0, 95, 135, 175, 215, 255};
constexpr uint32_t BASIC_RGB[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                    0x008080, 0xc0c0c0, 0x808080, 0xff0000, 0x00ff00, 0xffff00,
                                    0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

// The 24 bytes hold any int64_t with its sign (20 characters at most). to_chars writes no
// terminator, so the end comes from r.ptr.
void append_int(std::string& out, int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// ESC "[" prefix n suffix.
void csi(std::string& out, const char* prefix, int64_t n, char final) {
    out += "\x1b[";
    out += prefix;
    append_int(out, n);
    out += final;
}

// Squared distance between two colours, the second packed as 0xRRGGBB. The differences are signed
// because either side may be larger; the sum is at most 195075, so it cannot overflow.
uint32_t distance(uint32_t r, uint32_t g, uint32_t b, uint32_t rgb) {
    int32_t dr = int32_t(r) - int32_t(rgb >> 16 & 0xFF), dg = int32_t(g) - int32_t(rgb >> 8 & 0xFF),
            db = int32_t(b) - int32_t(rgb & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

// One attribute bit with the sequences that switch it on and off. ATTR_WIDE_TAIL and ATTR_PASSWORD
// have no row: write_frame acts on them itself.
struct AttrSgr {
    uint32_t bit;
    const char* on;
    const char* off;
};
// In the order the writer compares them.
constexpr AttrSgr ATTR_SGR[] = {{ATTR_DIM, "\x1b[2m", "\x1b[22m"},
                                {ATTR_REVERSE, "\x1b[7m", "\x1b[27m"},
                                {ATTR_BOLD, "\x1b[1m", "\x1b[22m"},
                                {ATTR_ITALIC, "\x1b[3m", "\x1b[23m"},
                                {ATTR_STRIKE, "\x1b[9m", "\x1b[29m"},
                                {ATTR_UNDERLINE, "\x1b[4m", "\x1b[24m"}};

struct FlagWord {
    const char* name;
    uint32_t bit;
};
// The bits must stay distinct and nonzero, since get_flags ORs them together and 0 means "no such
// word". Four of them are repeated as FLAG_ constants in screen.hpp, so change both together.
constexpr FlagWord FLAG_WORDS[] = {
    {"all-over", 0x00000001},  {"focusable", 0x00000002},  {"tri-state", 0x00020000},
    {"scrollable", 0x00040000}, {"password", 0x00080000},  {"no-sync", 0x00100000},
    {"fullscreen", 0x00200000}, {"popup", 0x01000000},     {"modal", 0x02000000},
    {"resize", 0x04000000},    {"no-buttons", 0x08000000}, {"no-max", 0x10000000},
    {"no-min", 0x20000000},    {"no-title", 0x40000000},   {"no-border", 0x80000000}};

// Folds ASCII letters only; other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

uint32_t word_flag(const Cell& word) {
    uint32_t bit = flag_bit(symbol::spelling_c_string(cells::word_symbol(word)));
    if (!bit) {
        // The error gets a local copy, which stays put even if raising allocates and the block's
        // buffer moves.
        Cell w = word;
        stack::raise_error("script", "invalid-arg", {&w});
    }
    return bit;
}

}  // namespace

// ---- colours ----

uint32_t cube_level(uint32_t v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

// Entries 16 to 231 are base-6 digits over CUBE: index 110 gives 94, digits 2, 3, 4, so 135, 175,
// 215 or 0x87AFD7. The last 24 are greys from 8 (232) to 238 (255).
uint32_t palette_rgb(uint32_t index) {
    index &= 0xFF;
    if (index < 16) return BASIC_RGB[index];
    if (index < 232) {
        uint32_t i = index - 16;
        return uint32_t(CUBE[i / 36]) << 16 | uint32_t(CUBE[i / 6 % 6]) << 8 | CUBE[i % 6];
    }
    uint32_t v = 8 + 10 * (index - 232);
    return v << 16 | v << 8 | v;
}

// Finds one candidate in the cube and one among the greys, then keeps the closer. For R 255, G
// 128, B 0 the cube gives 208 (255, 135, 0) at distance 49 and the greys give 244 at 32513, so 208
// wins.
uint32_t rgb_to_256(uint32_t c) {
    if ((c >> 24) == 255) return COLOR_DEFAULT;
    uint32_t r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    uint32_t cube = 16 + 36 * cube_level(r) + 6 * cube_level(g) + cube_level(b);
    int32_t avg = int32_t(r + g + b) / 3;
    // The cap keeps the index at 255 or below: an average of 255 would otherwise give 257.
    // Averages under 3 divide to 0 because signed division truncates, so black gets 232.
    int32_t grey = avg > 238 ? 23 : (avg - 3) / 10;
    uint32_t grey_index = uint32_t(232 + grey);
    uint32_t d1 = distance(r, g, b, palette_rgb(cube)), d2 = distance(r, g, b, palette_rgb(grey_index));
    return COLOR_PALETTE | (d1 < d2 ? cube : grey_index);
}

// Bytes the tuple lacks count as 0, so a three-part tuple has alpha 0 and rgb_to_256 doesn't take
// it for the default colour. 255.128.0 gives 0x000080FF.
uint32_t color_of(const Cell* tuple) {
    tuple::Bytes t = tuple::bytes(tuple);
    uint32_t c = 0;
    for (uint32_t i = 0; i < 4; i++) c |= uint32_t(i < t.count ? t.b[i] : 0) << (8 * i);
    return c;
}

// ---- SGR ----

void set_color(std::string& out, uint32_t color, bool fg) {
    out += "\x1b[";
    switch (color_kind(color)) {
    case 0: out += fg ? "39" : "49"; break;
    case 1: {
        // 0 to 7 map to 30-37 (background 40-47) and 10 to 17 to the bright 90-97 (100-107): 12 as
        // a foreground is 92. 9 is the default colour.
        uint32_t i = color & 0xFF;
        if (i < 8) append_int(out, (fg ? 30 : 40) + i);
        else if (i == 8) out += "0";
        else if (i == 9) out += fg ? "39" : "49";
        else if (i <= 17) append_int(out, (fg ? 90 : 100) + (i - 10));
        else out += "0";
        break;
    }
    case 2:
        out += fg ? "38;5;" : "48;5;";
        append_int(out, color & 0xFF);
        break;
    case 4:
        // R sits in the high byte here, the reverse of color_of's order, so a tuple colour can't
        // be passed with just its kind set. 0x04FF8000 as foreground gives "38;2;255;128;0".
        out += fg ? "38;2;" : "48;2;";
        append_int(out, color >> 16 & 0xFF);
        out += ';';
        append_int(out, color >> 8 & 0xFF);
        out += ';';
        append_int(out, color & 0xFF);
        break;
    default: out += "0"; break;
    }
    out += 'm';
}

void reset_color(std::string& out, bool fg) { out += fg ? "\x1b[39m" : "\x1b[49m"; }

// Only differences are written, so `prev` must be what the terminal really has in force; equal
// cells add nothing.
void write_cell_attributes(std::string& out, const ScreenCell& prev, const ScreenCell& next) {
    for (const AttrSgr& a : ATTR_SGR) {
        bool was = prev.attributes & a.bit, is = next.attributes & a.bit;
        if (was != is) out += is ? a.on : a.off;
    }
    if (prev.foreground != next.foreground) set_color(out, next.foreground, true);
    if (prev.background != next.background) set_color(out, next.background, false);
}

// The lead byte carries the length and top bits, each later byte six more: U+20AC becomes E2 82
// AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// ---- the screen buffer ----

void Screen::resize(int w, int h) {
    // A negative size would turn into a huge count in the size_t product below.
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    size_t need = size_t(w) * size_t(h);
    // `cells` may stay larger than the screen, so its size says nothing about the visible area;
    // use width and height.
    if (need > cells.size()) cells.resize(need);
    width = w;
    height = h;
    // Must follow the new width and height, which clear reads. Old contents can't be kept as they
    // are, since the width sets where each row starts.
    clear();
}

void Screen::clear() {
    std::fill(cells.begin(), cells.begin() + ptrdiff_t(size_t(width) * size_t(height)), ScreenCell{});
}

void write_frame(std::string& out, const Screen& s, FrameState& st) {
    out.clear();
    // Leaves the state untouched, so `drawn` and the cursor row still describe the last real
    // frame.
    if (s.width < 1 || s.height < 1) return;
    if (st.fullscreen) {
        out += "\x1b[H";
    } else {
        out += '\r';
        // Climbs from where the previous frame left the cursor to the first UI row, so
        // lines_below_top must match the real cursor position.
        if (st.lines_below_top > 0) csi(out, "", st.lines_below_top, 'A');
        out += "\x1b[0J";
    }
    // Each frame assumes the terminal starts with default colours and attributes; the closing
    // write_cell_attributes call restores them for the next one.
    ScreenCell prev{};
    for (int y = 0; y < s.height; y++) {
        for (int x = 0; x < s.width; x++) {
            const ScreenCell& c = s.at(x, y);
            // The wide character before it already covers this column, so writing anything here
            // would shift the rest of the row.
            if (c.attributes & ATTR_WIDE_TAIL) continue;
            write_cell_attributes(out, prev, c);
            prev = c;
            if (c.attributes & ATTR_PASSWORD) out += '*';
            else append_utf8(out, c.ch ? c.ch : ' ');
        }
        if (y + 1 < s.height) {
            // The background goes back to default before the line break, so a scrolled-in line
            // isn't filled with it. `prev` is changed to match, or the next row's first cell would
            // be compared with a stale colour.
            prev.background = 0;
            out += "\x1b[49m\r\n";
        }
    }
    write_cell_attributes(out, prev, ScreenCell{});
    if (st.caret_wanted && !(st.caret_column < 0 && st.caret_row < 0)) {
        out += '\r';
        // The cursor is on the last row, as no line break follows it. With height 5 and caret_row
        // 2 it goes up 2, and lines_below_top becomes 2 for the next frame.
        int up = s.height - (st.caret_row + 1);
        if (up > 0) csi(out, "", up, 'A');
        if (st.caret_column > 0) csi(out, "", st.caret_column, 'C');
        st.lines_below_top = st.caret_row;
    } else {
        st.lines_below_top = s.height - 1;
    }
    st.drawn = true;
}

// ---- terminal bytes ----

void write_out(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) return;
        bytes += n;
        count -= size_t(n);
    }
}

std::string private_mode(int n, bool set) {
    std::string out;
    csi(out, "?", n, set ? 'h' : 'l');
    return out;
}

std::string cursor_down(int n) {
    std::string out;
    // Terminals take a count of 0 as 1, so nothing may be sent for it.
    if (n >= 1) csi(out, "", n, 'B');
    return out;
}

// Sends the same bytes with which write_frame opens an inline frame.
std::string erase_inline(int lines) {
    std::string out = "\r";
    if (lines > 0) csi(out, "", lines, 'A');
    out += "\x1b[0J";
    return out;
}

std::string mouse_modes(bool on) {
    std::string out;
    for (int m : {1000, 1003, 1015, 1006}) csi(out, "?", m, on ? 'h' : 'l');
    return out;
}

// ---- decoders ----

uint32_t flag_bit(std::string_view name) {
    for (const FlagWord& f : FLAG_WORDS)
        if (equal_ignoring_case(name, f.name)) return f.bit;
    return 0;
}

// Reads a block from its current index, skipping values that are not words. A lit-word counts only
// inside a block. [modal no-title] gives 0x42000000.
uint32_t get_flags(const Cell* flags) {
    if (flags->is(T_WORD)) return word_flag(*flags);
    if (!flags->is(T_BLOCK)) return 0;
    Handle node = cells::series_node(*flags);
    uint32_t from = cells::series_index(*flags), bits = 0;
    // Nothing below allocates before it raises, so the buffer stays put for the walk.
    SeriesBuffer* b = memory::buffer_of(node);
    for (uint32_t i = from; i < b->length(); i++) {
        const Cell& v = b->head_cell()[i];
        if (v.is(T_WORD) || v.is(T_LIT_WORD)) bits |= word_flag(v);
    }
    return bits;
}

// Left, top and unknown words set no bit. Matching is case-sensitive, unlike flag_bit. "center",
// "middle" and wrap give 0x26.
uint32_t para_flags(std::string_view align, std::string_view v_align, bool wrap) {
    uint32_t f = 0;
    if (align == "right") f |= PARA_RIGHT;
    else if (align == "center") f |= PARA_CENTER;
    if (v_align == "middle") f |= PARA_MIDDLE;
    else if (v_align == "bottom") f |= PARA_BOTTOM;
    if (wrap) f |= PARA_WRAP;
    return f;
}

}  // namespace kov::tui
