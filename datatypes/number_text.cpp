// The text readers of the number datatypes (see number_text.hpp).
#include "datatypes/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/cells.hpp"
#include "core/memory.hpp"
#include "datatypes/money.hpp"
#include "datatypes/tuple.hpp"

namespace kov::number_text {

namespace {

bool digit_q(uint8_t c) { return c >= '0' && c <= '9'; }

// The float syntax automaton: classes sign, digit, exponent mark, dot, apostrophe.
constexpr int8_t FLOAT_STATES[9][5] = {
    // sign digit e  .  '
    {0, 1, -1, 4, -1},    // 0 start
    {-1, 1, 6, 5, 2},     // 1 integer digits
    {-1, 1, -1, -1, -1},  // 2 after '
    {-1, 3, 6, -1, 4},    // 3 fraction digits
    {-1, 3, -1, -1, -1},  // 4 after a leading . or a ' in the fraction
    {-1, 3, -1, -1, -1},  // 5 after digits.
    {7, 8, -1, -1, -1},   // 6 after the exponent mark
    {-1, 8, -1, -1, -1},  // 7 exponent sign
    {-1, 8, -1, -1, -1},  // 8 exponent digits
};
// A text may end after an apostrophe or a dot, so "1'" and "1." pass, but not after a sign or an
// exponent mark: "1e" ends in state 6 and fails. A lone "." ends in state 4 and passes here;
// decimal_to_double then turns it down because it has no digit.
constexpr bool FLOAT_END_OK[9] = {false, true, true, true, true, true, false, false, true};

// A comma has no class here, so scan_float turns commas into dots before it runs the automaton.
int float_class(uint8_t c) {
    if (c == '+' || c == '-') return 0;
    if (digit_q(c)) return 1;
    if (c == 'e' || c == 'E') return 2;
    if (c == '.') return 3;
    if (c == '\'') return 4;
    return -1;
}

}  // namespace

bool float_syntax_q(const uint8_t* p, const uint8_t* end) {
    if (end - p > 312) return false;
    int state = 0;
    for (; p < end; p++) {
        int cls = float_class(*p);
        if (cls < 0) return false;
        // "1.5e3" goes through states 0, 1, 5, 3, 6 and 8, and 8 may end a number. A second dot
        // finds -1 in the row of state 3 and stops the scan.
        state = FLOAT_STATES[state][cls];
        if (state < 0) return false;
    }
    return FLOAT_END_OK[state];
}

// The significant digits are gathered as one whole number and the decimal point is moved into the
// exponent. "0.0125e2" gives mantissa "125" with fraction 4, so exponent 2 - 4 = -2 and from_chars
// reads "125e-2", which is 1.25.
bool decimal_to_double(const uint8_t* p, const uint8_t* end, int32_t extra, double& out) {
    std::string mantissa;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int32_t fraction = 0;
    bool in_fraction = false;
    bool any = false;
    for (; p < end && *p != 'e' && *p != 'E'; p++) {
        if (*p == '\'') continue;
        if (*p == '.' || *p == ',') {
            in_fraction = true;
            continue;
        }
        if (!digit_q(*p)) return false;
        any = true;
        // Leading zeros never enter the mantissa, so an empty mantissa after the loop means the
        // value is zero. Those behind the point must still be counted in fraction, or 0.05 would
        // read as 0.5.
        if (mantissa.empty() && *p == '0') {
            if (in_fraction) fraction++;
            continue;
        }
        mantissa.push_back(char(*p));
        if (in_fraction) fraction++;
    }
    if (!any) return false;
    int64_t exponent = 0;
    if (p < end) {
        p++;
        bool eneg = false;
        if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        if (p == end) return false;
        for (; p < end; p++) {
            if (!digit_q(*p)) return false;
            // The exponent stops growing once it reaches 100000, so a long run of exponent digits
            // cannot overflow it, while the remaining characters are still checked to be digits.
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        }
        if (eneg) exponent = -exponent;
    }
    // Zero is answered before the exponent is applied, so "0e999" stays zero, and a minus sign is
    // kept as negative zero.
    if (mantissa.empty()) {
        out = negative ? -0.0 : 0.0;
        return true;
    }
    exponent += extra - fraction;
    std::string text = mantissa + "e" + std::to_string(exponent);
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) v = exponent > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc()) return false;
    out = negative ? -v : v;
    return true;
}

// `bytes` needs room for 12 parts, and after a false answer it and `count` may hold the parts read
// so far. A single number such as "7" succeeds with count 1; scan_tuple adds its own minimum.
bool tuple_parts(const uint8_t* p, const uint8_t* end, uint8_t* bytes, uint32_t& count) {
    count = 0;
    while (true) {
        if (p >= end || !digit_q(*p)) return false;
        uint32_t v = 0;
        while (p < end && digit_q(*p)) {
            v = v * 10 + uint32_t(*p++ - '0');
            // Checking after each digit keeps v small however many digits a part has. Leading
            // zeros are accepted, so "007" is 7.
            if (v > 255) return false;
        }
        if (count == 12) return false;
        bytes[count++] = uint8_t(v);
        if (p == end) return true;
        if (*p != '.') return false;
        p++;
    }
}

namespace {

// The characters of a text of any unit, as ASCII bytes (0 for anything above 0x7F).
std::string ascii_of(const uint8_t* text, uint32_t length, uint32_t unit) {
    std::string out(length, '\0');
    for (uint32_t i = 0; i < length; i++) {
        // Wider characters are put together from their bytes with the lowest byte first.
        uint32_t c = unit == 1 ? text[i] : unit == 2 ? uint32_t(text[2 * i] | text[2 * i + 1] << 8)
                                                     : uint32_t(text[4 * i] | text[4 * i + 1] << 8 |
                                                                text[4 * i + 2] << 16 | uint32_t(text[4 * i + 3]) << 24);
        // A character from 0x80 up becomes byte 1, which is no digit, sign or mark, so the readers
        // below refuse it as bad text.
        out[i] = c < 0x80 ? char(c) : '\x01';
    }
    return out;
}

}  // namespace

int32_t scan_integer(const uint8_t* text, uint32_t length, uint32_t unit, int32_t& error) {
    std::string a = ascii_of(text, length, unit);
    error = 0;
    size_t i = 0;
    bool negative = false;
    if (i < a.size() && (a[i] == '+' || a[i] == '-')) negative = a[i++] == '-';
    int64_t n = 0;
    int digits = 0;
    for (; i < a.size(); i++) {
        if (a[i] == '\'') continue;
        if (a[i] < '0' || a[i] > '9') {
            error = -1;
            return 0;
        }
        n = n * 10 + (a[i] - '0');
        digits++;
        // The bound is one above INT32_MAX because the sign is applied later: "-2147483648" must
        // get through here, while "2147483648" is refused by the range check after the loop.
        // Stopping at once also keeps n far from the limits of int64_t.
        if (n > 2147483648LL) {
            error = -2;
            return 0;
        }
    }
    // Empty text, a lone sign or nothing but apostrophes comes here and counts as bad text, not as
    // zero.
    if (!digits) {
        error = -1;
        return 0;
    }
    if (negative) n = -n;
    if (n > INT32_MAX || n < INT32_MIN) {
        error = -2;
        return 0;
    }
    return int32_t(n);
}

double scan_float(const uint8_t* text, uint32_t length, uint32_t unit, int32_t& error) {
    // The error is set to bad text first and cleared only at the end, so each early return reports
    // failure along with NaN.
    error = -1;
    if (length >= 313) return std::nan("");
    std::string a = ascii_of(text, length, unit);
    for (char& c : a)
        if (c == ',') c = '.';
    const uint8_t* b = reinterpret_cast<const uint8_t*>(a.data());
    double d;
    if (!float_syntax_q(b, b + a.size()) || !decimal_to_double(b, b + a.size(), 0, d))
        return std::nan("");
    error = 0;
    return d;
}

bool scan_tuple(const uint8_t* text, uint32_t length, uint32_t unit, Cell& out) {
    std::string a = ascii_of(text, length, unit);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(a.data());
    uint8_t bytes[12] = {};
    uint32_t count;
    // Three parts at least, as a tuple token has: "1.2" is no tuple.
    if (!tuple_parts(b, b + a.size(), bytes, count) || count < 3) return false;
    out = tuple::make_cell(bytes, count);
    return true;
}

// The accepted order is sign, three currency letters, dollar sign, digits, fraction. In
// "-USD$1'000.50" `currency` points at "USD", `digits` at "1'000.50" and `mark` at the dot. "$-5"
// fails because the sign must come first.
bool scan_money(const uint8_t* text, uint32_t length, uint32_t unit, Cell& out) {
    std::string a = ascii_of(text, length, unit);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(a.data());
    const uint8_t* p = b;
    const uint8_t* end = b + a.size();
    auto letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const uint8_t* currency = nullptr;
    if (end - p >= 3 && letter(p[0]) && letter(p[1]) && letter(p[2])) {
        // Three letters, the dollar sign and one digit make five characters, the least a text with
        // a currency can have.
        if (a.size() < 5) return false;
        currency = p;
        p += 3;
        if (p >= end || *p != '$') return false;
    }
    bool dollar = p < end && *p == '$';
    if (dollar) p++;
    if (p >= end || !digit_q(*p)) return false;  // no apostrophe first
    const uint8_t* digits = p;
    while (p < end && (digit_q(*p) || *p == '\'')) {
        if (*p == '\'' && (p + 1 >= end || !digit_q(p[1]))) return false;
        p++;
    }
    // Without a fraction `mark` stays at `end`. With one, at least one character must follow the
    // dot, so "1." is refused.
    const uint8_t* mark = end;
    if (p < end && *p == '.') {
        mark = p++;
        if (p >= end) return false;
        while (p < end && digit_q(*p)) p++;
    }
    if (p != end) return false;
    Cell c{};
    // The cell is built in a local, so `out` is left untouched when make_from_text reports
    // failure.
    if (money::make_from_text(&c, negative, currency, digits, mark, end)) return false;
    out = c;
    return true;
}

namespace {

struct Run {
    const uint8_t* p;
    uint32_t length;
    uint32_t unit;
};

// The characters of a text value from its head (a head past the tail reads as empty).
Run run_of(const Cell* text) {
    SeriesBuffer* b = memory::buffer_of(text->data2);
    uint32_t total = b->length();
    uint32_t head = std::min(text->data1, total);
    // The head counts characters, so it is shifted by the buffer's unit size to reach a byte: with
    // a shift of 1, head 3 starts 6 bytes in. The pointer is borrowed from the buffer, not a copy.
    return Run{b->head_ptr() + (size_t(head) << b->shift()), total - head, b->unit()};
}

}  // namespace

int32_t scan_integer(const Cell* text, int32_t& error) {
    Run r = run_of(text);
    return scan_integer(r.p, r.length, r.unit, error);
}
double scan_float(const Cell* text, int32_t& error) {
    Run r = run_of(text);
    return scan_float(r.p, r.length, r.unit, error);
}
bool scan_tuple(const Cell* text, Cell& out) {
    Run r = run_of(text);
    return scan_tuple(r.p, r.length, r.unit, out);
}
bool scan_money(const Cell* text, Cell& out) {
    Run r = run_of(text);
    return scan_money(r.p, r.length, r.unit, out);
}

}  // namespace kov::number_text
