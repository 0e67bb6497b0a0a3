// The JSON writer's direct road (see json_encoder.hpp): a recursive walk done twice, once to
// count the code points of the text and find the widest, then, into a string! of that length and
// the narrowest unit that holds them, to write them. No copy of the text is held beside the
// result.
#include "boot/json_encoder.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "core/cells.hpp"
#include "core/memory.hpp"
#include "core/symbol.hpp"
#include "core/unicode.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/string.hpp"

namespace kov::json_encoder {

namespace {

// Turns a value into JSON text by sending every code point through the one-character `put`, which
// tallies or stores it depending on `counting`. `encode` fills in the options and calls `value`,
// which recurses through `block` and `map`, while `character` decides the escapes of strings and
// word keys. The storing pass relies on the tally, so both passes must take the same branches over
// an unchanged value, with `level` and `depth` starting at zero. A false anywhere ends the walk at
// once and leaves those two unbalanced.
struct Writer {
    bool ascii = false;
    bool pretty = false;
    std::u32string indent;
    uint32_t level = 0;   // the writer's indent-level
    uint32_t depth = 0;
    // Counting: `count` and `widest` grow. Writing: each code point goes to `at` in `unit`s.
    bool counting = true;
    // 64 bits, because the limit is checked only after the whole walk, and a narrower count could
    // wrap before that.
    uint64_t count = 0;
    uint32_t widest = 0;
    uint8_t* at = nullptr;
    uint32_t unit = 1;

    void put(uint32_t c) {
        if (counting) {
            count++;
            if (c > widest) widest = c;
            return;
        }
        // Nothing checks for room here: the buffer holds exactly what was counted, and `unit` was
        // chosen from `widest`, so the narrowing casts lose nothing.
        if (unit == 1) {
            *at++ = uint8_t(c);
        } else if (unit == 2) {
            uint16_t v = uint16_t(c);
            std::memcpy(at, &v, 2);
            at += 2;
        } else {
            std::memcpy(at, &c, 4);
            at += 4;
        }
    }
    // Each byte counts as one code point, so this overload suits ASCII text only; UTF-8 has to be
    // decoded first, as `spelling` does.
    void put(std::string_view s) {
        for (char c : s) put(uint32_t(uint8_t(c)));
    }
    // The indent goes out unescaped, so a wide character in it widens the result even under
    // `ascii`.
    void indentation() {
        for (uint32_t i = 0; i < level; i++)
            for (char32_t c : indent) put(uint32_t(c));
    }

    bool normal(uint32_t c) const {
        if (ascii) return c >= 32 && c <= 127 && c != '"' && c != '\\';
        return c >= 32 && c != '"' && c != '\\';
    }
    void hex4(uint32_t code) {
        static const char digits[] = "0123456789ABCDEF";
        char b[7] = {'\\', 'u', digits[(code >> 12) & 15], digits[(code >> 8) & 15],
                     digits[(code >> 4) & 15], digits[code & 15], 0};
        put(b);
    }
    void character(uint32_t c) {
        if (normal(c)) {
            put(c);
            return;
        }
        switch (c) {
        case '"': put("\\\""); return;
        case '\\': put("\\\\"); return;
        case 0x08: put("\\b"); return;
        case 0x0C: put("\\f"); return;
        case 0x0A: put("\\n"); return;
        case 0x0D: put("\\r"); return;
        case 0x09: put("\\t"); return;
        default: break;
        }
        if (c < 0x10000) {
            hex4(c);
        } else {
            // Only `ascii` brings a character this large here. For 0x1F600, `code` is 0xF600, its
            // upper bits give 0xD83D and its low ten bits 0xDE00.
            uint32_t code = c - 0x10000;
            hex4(0xD800 + (code >> 10));
            hex4(0xDC00 + (code & 1023));
        }
    }

    // A string! from its head to its tail.
    void text(const Cell& s) {
        SeriesBuffer* b = memory::buffer_of(cells::series_node(s));
        uint32_t unit = b->unit(), n = b->length();
        const uint8_t* p = b->head_ptr();
        put('"');
        for (uint32_t i = cells::series_index(s); i < n; i++) character(string::get_char(p + size_t(i) * unit, unit));
        put('"');
    }
    // A word's spelling as a string.
    void spelling(uint32_t sym) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(symbol::spelling_c_string(sym));
        put('"');
        while (*p) {
            int32_t cp;
            const uint8_t* next = unicode::fast_decode_utf8_char(p, cp);
            // Steps at least one byte, so the loop ends even if the decoder does not advance.
            p = next > p ? next : p + 1;
            character(uint32_t(cp));
        }
        put('"');
    }

    bool value(const Cell& v) {
        switch (v.type()) {
        case T_NONE: put("null"); return true;
        case T_LOGIC: put(cells::logic(v) ? "true" : "false"); return true;
        case T_INTEGER: put(integer::form_signed(cells::integer(v)).view()); return true;
        case T_FLOAT: {
            double x = v.get_float();
            // Only NaN differs from itself, and only the infinities lie beyond the largest finite
            // double.
            if (x != x || x > 1.7976931348623157e308 || x < -1.7976931348623157e308) return false;
            put(float_::form_float(x, float_::FORM_FLOAT).view());
            return true;
        }
        case T_STRING: text(v); return true;
        case T_BLOCK: return block(v);
        case T_MAP: return map(v);
        default: return false;
        }
    }

    // The layout around a container's items, as the writer lays them out.
    void open(char bracket) {
        put(uint32_t(uint8_t(bracket)));
        if (pretty) {
            put('\n');
            level++;
            indentation();
        }
    }
    void between() {
        put(',');
        if (pretty) {
            put('\n');
            indentation();
        }
    }
    void close(char bracket) {
        if (pretty) {
            put('\n');
            // Lowered before indenting, so that the bracket lines up with the line that opened the
            // container.
            level--;
            indentation();
        }
        put(uint32_t(uint8_t(bracket)));
    }

    bool block(const Cell& v) {
        // The limit also ends the walk of a block that holds itself. A hundred nested containers
        // pass; the next one is refused.
        if (++depth > MAX_DEPTH) return false;
        SeriesBuffer* b = memory::buffer_of(cells::series_node(v));
        uint32_t n = b->length(), first = cells::series_index(v);
        if (first >= n) {
            put("[]");
        } else {
            const Cell* c = b->head_cell();
            open('[');
            for (uint32_t i = first; i < n; i++) {
                if (i > first) between();
                if (!value(c[i])) return false;
            }
            close(']');
        }
        depth--;
        return true;
    }

    bool map(const Cell& v) {
        if (++depth > MAX_DEPTH) return false;
        SeriesBuffer* b = memory::buffer_of(cells::series_node(v));
        const Cell* c = b->head_cell();
        uint32_t n = b->used() / 16;
        bool any = false;
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            // The bracket waits for the first live pair, since the leading pairs may be removed
            // ones; a map with none left is written as {}.
            if (c[i + 1].header == 0) continue;  // a removed key
            if (!any) open('{');
            else between();
            any = true;
            const Cell& key = c[i];
            if (key.is(T_SET_WORD)) spelling(key.data2);
            else if (key.is(T_STRING)) text(key);
            else return false;
            put(pretty ? ": " : ":");
            if (!value(c[i + 1])) return false;
        }
        if (any) close('}');
        else put("{}");
        depth--;
        return true;
    }
};

}  // namespace

bool encode(const Cell* value, const Cell* indent, bool ascii, Cell* out) {
    Writer w;
    w.ascii = ascii;
    // An empty indent string still selects the pretty layout, with line breaks but no indentation.
    if (indent->is(T_STRING)) {
        w.pretty = true;
        SeriesBuffer* b = memory::buffer_of(cells::series_node(*indent));
        uint32_t unit = b->unit(), n = b->length();
        for (uint32_t i = cells::series_index(*indent); i < n; i++)
            w.indent.push_back(char32_t(string::get_char(b->head_ptr() + size_t(i) * unit, unit)));
    } else if (!indent->is(T_NONE)) {
        return false;
    }
    if (!w.value(*value)) return false;
    // Dividing by 4 allows for the widest unit, so the byte length computed below stays under 2^31
    // whichever unit is chosen.
    if (w.count > 0x7FFF0000u / 4) return false;
    // The walks allocate nothing: the result is the one allocation, between them.
    w.unit = w.widest < 0x80 ? 1 : w.widest < 0x10000 ? 2 : 4;
    string::make_at(out, uint32_t(w.count), w.unit);
    SeriesBuffer* b = memory::buffer_of(out->data2);
    w.counting = false;
    w.at = b->head_ptr();
    w.level = 0;
    w.depth = 0;
    // The answer can be ignored: the counting pass has already accepted this same value.
    w.value(*value);
    // `put` writes through a bare pointer and leaves the tail alone, so it is set here in bytes: 3
    // code points in unit 2 put it 6 past the head.
    b->tail = b->head + uint32_t(w.count) * w.unit;
    return true;
}

}  // namespace kov::json_encoder
