// string_compare: character-by-character comparison of texts, one loop per pair of unit widths
// (see string_compare.hpp).
#include "datatypes/string_compare.hpp"

#include "core/runtime.hpp"

namespace kov::string {

namespace {

// Compares two texts unit by unit, picking the loop for the two unit widths once per call.
// compare_chars switches on the first width and compare_with on the second, so compare_units runs
// with both types fixed; two 1-byte texts go to compare_latin1 instead. The caller passes in the
// fold table from upper_latin1, and text_span turns a cell into the address, length and unit that
// the loops take.
struct UpperLatin1 {
    uint32_t map[256];
    UpperLatin1() {
        for (uint32_t c = 0; c < 256; c++) map[c] = unicode::change_case_char(c, true);
    }
};

// The first difference between n characters of unit types A and B.
template <class A, class B>
int32_t compare_units(const uint8_t* pa, const uint8_t* pb, uint32_t n, bool exact,
                      const uint32_t* upper) {
    // Case-insensitive 'a' against 'B' folds 97 to 65 and compares it with 66, giving -1; with
    // exact, 97 against 66 gives 1.
    for (uint32_t i = 0; i < n; i++) {
        A a;
        B b;
        std::memcpy(&a, pa + size_t(i) * sizeof(A), sizeof(A));
        std::memcpy(&b, pb + size_t(i) * sizeof(B), sizeof(B));
        uint32_t x = a, y = b;
        if (x == y) continue;
        if (!exact) {
            x = x < 0x100 ? upper[x] : unicode::change_case_char(x, true);
            y = y < 0x100 ? upper[y] : unicode::change_case_char(y, true);
            if (x == y) continue;
        }
        return x < y ? -1 : 1;
    }
    return 0;
}

template <class A>
int32_t compare_with(const uint8_t* a, const uint8_t* b, uint32_t unit_b, uint32_t n, bool exact,
                     const uint32_t* upper) {
    switch (unit_b) {
        case 1: return compare_units<A, uint8_t>(a, b, n, exact, upper);
        case 2: return compare_units<A, uint16_t>(a, b, n, exact, upper);
        case 4: return compare_units<A, uint32_t>(a, b, n, exact, upper);
        default: runtime::runtime_error(FATAL_NO_SWITCH, 0);
    }
}

}  // namespace

const uint32_t* upper_latin1() {
    // Built on the first call and kept for the rest of the run, so callers may hold the pointer.
    static const UpperLatin1 table;
    return table.map;
}

TextSpan text_span(const Cell* text) {
    SeriesBuffer* b = memory::buffer_of(text->data2);
    uint32_t unit = b->unit();
    uint32_t shift = unit == 1 ? 0 : unit == 2 ? 1 : unit == 4 ? 2 : 3;
    if (shift == 3) runtime::runtime_error(FATAL_NO_SWITCH, 0);
    uint32_t n = b->length();
    // Clamped before the subtraction below, which is unsigned and would wrap: index 7 in a text of
    // 5 gives head 5, length 0.
    uint32_t head = text->data1 < n ? text->data1 : n;
    return {b->head_ptr() + (size_t(head) << shift), n - head, unit};
}

// n must not exceed either text's length, as no bound is checked here; compare_spans passes the
// shorter one.
int32_t compare_chars(const uint8_t* a, uint32_t unit_a, const uint8_t* b, uint32_t unit_b,
                      uint32_t n, bool exact, const uint32_t* upper) {
    switch (unit_a) {
        case 1:
            if (unit_b == 1) return compare_latin1(a, b, n, exact, upper);
            return compare_with<uint8_t>(a, b, unit_b, n, exact, upper);
        case 2: return compare_with<uint16_t>(a, b, unit_b, n, exact, upper);
        case 4: return compare_with<uint32_t>(a, b, unit_b, n, exact, upper);
        default: runtime::runtime_error(FATAL_NO_SWITCH, 0);
    }
}

}  // namespace kov::string
