// The CSV reader's direct road (see csv_decoder.hpp): each line is scanned first into the spans
// of its values, without allocating; only a line that reads whole is then made into a block of
// new strings, each value's units copied once from the input.
//
// Rooting: the input and the blocks under construction are in rooted cells. The input's units
// are read through `base`, which is fetched anew after every allocation, since a collection may
// move the input's buffer.
#include "boot/csv_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "datatypes/block.hpp"
#include "datatypes/string.hpp"

namespace kov::csv_decoder {

namespace {

using collector::Root;

constexpr uint32_t CR = '\r', LF = '\n';

// One value of a line: its units from `start` to `end` (inside the quotes of a quoted value);
// `pairs` counts the doubled quote characters in it, each giving one.
struct Span {
    uint32_t start, end, pairs;
};

struct Reader {
    Root text;
    const uint8_t* base = nullptr;
    uint32_t unit = 1;
    uint32_t at = 0, end = 0;  // unit positions from the buffer's first element
    std::vector<uint32_t> delimiter;
    uint32_t quote = '"';
    std::vector<Span> spans;  // the values of the line being read

    explicit Reader(const Cell& input) : text(input) {
        SeriesBuffer* b = memory::buffer_of(text->data2);
        end = b->length();
        refresh();
        at = std::min(cells::series_index(*text), end);
    }

    void refresh() {
        SeriesBuffer* b = memory::buffer_of(text->data2);
        base = b->head_ptr();
        unit = b->unit();
    }
    uint32_t cp(uint32_t i) const { return string::unit_at(base, unit, i); }

    bool in_delimiter(uint32_t c) const {
        return std::find(delimiter.begin(), delimiter.end(), c) != delimiter.end();
    }
    bool delimiter_at(uint32_t i) const {
        if (delimiter.size() > end - i) return false;
        for (uint32_t k = 0; k < delimiter.size(); k++)
            if (cp(i + k) != delimiter[k]) return false;
        return true;
    }

    // The end of a normal value from i: the first line break or delimiter character. A single
    // byte delimiter in a text of bytes (the usual case) is found by a scan for three bytes.
    uint32_t normal_end(uint32_t i) const {
        if (unit == 1 && delimiter.size() == 1) {
            uint8_t d = uint8_t(delimiter[0]);
            while (i < end) {
                uint8_t c = base[i];
                if (c == d || c == LF || c == CR) break;
                i++;
            }
            return i;
        }
        while (i < end) {
            uint32_t c = cp(i);
            if (c == LF || c == CR || in_delimiter(c)) break;
            i++;
        }
        return i;
    }

    // One value from i: its span, and the position after it. A quote character opens a quoted
    // value when a closing one follows (a pair is taken as one character before that test);
    // otherwise the value is a normal one, the quote character in it.
    uint32_t value(uint32_t i, Span& s) const {
        if (i < end && cp(i) == quote) {
            uint32_t j = i + 1, pairs = 0;
            while (j < end) {
                uint32_t c = cp(j);
                if (c != quote) {
                    j++;
                } else if (j + 1 < end && cp(j + 1) == quote) {
                    pairs++;
                    j += 2;
                } else {
                    s = {i + 1, j, pairs};
                    return j + 1;
                }
            }
        }
        uint32_t j = normal_end(i);
        s = {i, j, 0};
        return j;
    }

    // Reads the line at `at` into `spans` and moves past its line break. False when the line
    // stops before a line break or the end; with `need_break`, also when it ends at the end.
    bool line(bool need_break) {
        spans.clear();
        uint32_t i = at;
        for (;;) {
            Span s;
            i = value(i, s);
            spans.push_back(s);
            if (!delimiter_at(i)) break;
            i += uint32_t(delimiter.size());
        }
        if (i == end) {
            if (need_break) return false;
        } else if (cp(i) == CR) {
            i++;
            if (i < end && cp(i) == LF) i++;
        } else if (cp(i) == LF) {
            i++;
        } else {
            return false;
        }
        at = i;
        return true;
    }

    // A new string of the span's characters (pairs of quote characters taken as one), in unit 1
    // when the input is or when every character is below 0x80.
    void make_value(const Span& s, Cell* out) {
        uint32_t n = s.end - s.start - s.pairs;
        uint32_t u = 1;
        if (unit != 1) {
            uint32_t top = 0;
            for (uint32_t i = s.start; i < s.end; i++) top = std::max(top, cp(i));
            u = top < 0x80 ? 1 : top < 0x10000 ? 2 : 4;
        }
        string::make_at(out, n, u);
        refresh();
        SeriesBuffer* b = memory::buffer_of(out->data2);
        uint8_t* d = b->data();
        if (unit == 1 && s.pairs == 0) {
            std::memcpy(d, base + s.start, n);
        } else {
            // In a value with pairs every quote character is the first of a pair.
            bool pairs = s.pairs > 0;
            uint32_t k = 0;
            for (uint32_t i = s.start; i < s.end; i++, k++) {
                uint32_t c = cp(i);
                if (pairs && c == quote) i++;
                if (u == 1) {
                    d[k] = uint8_t(c);
                } else if (u == 2) {
                    uint16_t v = uint16_t(c);
                    std::memcpy(d + size_t(k) * 2, &v, 2);
                } else {
                    std::memcpy(d + size_t(k) * 4, &c, 4);
                }
            }
        }
        b->tail = b->head + n * u;
    }

    // The line's values appended to `into` (a rooted block).
    void append_values(Cell* into) {
        Root v;
        for (const Span& s : spans) {
            make_value(s, v.get());
            block::append_value(into, v.get());
            refresh();
        }
    }

    void append_line(Cell* result) {
        Root line;
        block::make_at(line.get(), int32_t(spans.size()));
        refresh();
        append_values(line.get());
        block::append_value(result, line.get());
        refresh();
    }
};

}  // namespace

bool decode(const Cell* input, const Cell* delimiter, uint32_t quote, Options options, Cell* out) {
    Reader r(*input);
    r.quote = quote;
    if (delimiter->is(T_CHAR)) {
        r.delimiter.push_back(delimiter->data2);
    } else {
        uint32_t head = delimiter->data1, n = string::length(delimiter);
        for (uint32_t i = 0; i < n; i++) r.delimiter.push_back(string::char_at(delimiter, head + i));
    }
    // Delimiters and quotes that the grammar reads in ways of their own are left to it.
    if (r.delimiter.empty() || r.in_delimiter(CR) || r.in_delimiter(LF) || r.in_delimiter(quote) ||
        quote == CR || quote == LF)
        return false;

    Root result;
    block::make_at(result.get(), int32_t((r.end - r.at) / 80 + 1));
    r.refresh();
    if (options.header) {
        // The header line ends with a line break, and lines follow it.
        if (!r.line(true) || r.at == r.end) return false;
        r.append_line(result.get());
    }
    uint32_t longest = 0;
    bool first = true;
    for (uint32_t lines = 0; r.at < r.end; lines++) {
        if ((lines & 1023) == 0) stack::check_interrupt();
        if (!r.line(false)) return false;
        if (first) {
            longest = uint32_t(r.spans.size());
            first = false;
        } else if (r.spans.size() != longest) {
            return false;
        }
        if (options.flat) r.append_values(result.get());
        else r.append_line(result.get());
    }
    *out = *result;
    return true;
}

}  // namespace kov::csv_decoder
