// string_compare: the order of texts character by character, as comparisons and sorts read it.
// Two texts are compared by code point, each folded to its upper case unless the comparison is
// exact; the first pair that differs decides. The loops are written per pair of unit widths, so
// that no character goes through a width switch: two 1-byte texts compare as bytes (equal runs
// passed over eight at a time, a differing pair folded through a table of the 256 code points),
// the other pairs as typed units with the table below 0x100 and the full case mapping above.
// compare_parts (string.cpp) and the sort of blocks of texts (block.cpp) compare through these.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory.hpp"
#include "core/unicode.hpp"
#include "core/value.hpp"

namespace kov::string {

// The upper case of each code point 0..0xFF, the fold of a case-insensitive comparison (a few
// lie above 0xFF: µ and ÿ).
const uint32_t* upper_latin1();

// A text from its head as comparisons read it: the head's address, the characters from the head
// to the tail (0 when the head lies past the tail) and the unit (1, 2 or 4). Good until the next
// allocation.
struct TextSpan {
    const uint8_t* chars;
    uint32_t length;
    uint32_t unit;
};
TextSpan text_span(const Cell* text);

// The first n bytes of two 1-byte texts: -1 or 1 by the first pair of characters that differ
// (folded through `upper`, the table of upper_latin1, unless exact), 0 when none does.
inline int32_t compare_latin1(const uint8_t* a, const uint8_t* b, uint32_t n, bool exact,
                              const uint32_t* upper) {
    if (exact) {
        if (n == 0) return 0;
        if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;  // most pairs differ at once
        int r = std::memcmp(a + 1, b + 1, n - 1);
        return (r > 0) - (r < 0);
    }
    uint32_t i = 0;
    while (i < n) {
        uint32_t end = n;
        if (n - i >= 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x == y) {
                i += 8;
                continue;
            }
            end = i + 8;
        }
        for (; i < end; i++) {
            uint32_t x = a[i], y = b[i];
            if (x == y) continue;
            x = upper[x];
            y = upper[y];
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return 0;
}

// The same for the first n characters of texts of any units (`upper` as above).
int32_t compare_chars(const uint8_t* a, uint32_t unit_a, const uint8_t* b, uint32_t unit_b,
                      uint32_t n, bool exact, const uint32_t* upper);

// The order of two whole texts: the first differing character, else the shorter first.
inline int32_t compare_spans(const TextSpan& a, const TextSpan& b, bool exact) {
    uint32_t n = a.length < b.length ? a.length : b.length;
    if (int32_t r = compare_chars(a.chars, a.unit, b.chars, b.unit, n, exact, upper_latin1()))
        return r;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

}  // namespace kov::string
