// float!: cell routines, IEEE arithmetic with the type rules of float!, percent! and time!,
// tolerant equality, rounding, conversions, random draws, and the text of every float-based value.
// Text never depends on the C locale: std::to_chars in place of printf's "%.Ng".
#include "datatypes/float.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/buffer.hpp"
#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/math.hpp"
#include "core/memory.hpp"
#include "core/ownership.hpp"
#include "core/random.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/money.hpp"
#include "datatypes/number_text.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/time.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/vector.hpp"
#include "datatypes/word.hpp"

namespace kov::float_ {

// Read by form_float alone in this module: when set, near-zero values become plain zero text and a
// long text ending in 01 or 99 is printed again with fewer digits. Clearing it gives the digits of
// the mode's precision as they come.
bool pretty_print_q = true;

namespace {

// The quiet NaN that remainder answers: high word 0x7FF80000, low word 0.
const double QUIET_NAN = std::bit_cast<double>(uint64_t(0x7FF8000000000000ull));

// Raises a script error whose arguments are the name taken from the current frame and the datatype
// `type`. It does not return, so callers need no value after it.
[[noreturn]] void raise_with_name(const char* id, uint32_t type) {
    Cell name, dt{T_DATATYPE, type, 0, 0};
    stack::frame_name(&name);
    stack::raise_error("script", id, {&name, &dt});
}

// `type` is the datatype being made, not that of `source`; from_block passes T_FLOAT for a bad
// element whatever it is making.
[[noreturn]] void raise_bad_to_arg(uint32_t type, const Cell* source) {
    Cell dt{T_DATATYPE, type, 0, 0};
    stack::raise_error("script", "bad-to-arg", {&dt, source});
}

// These types all keep a double in the cell, so get_float can read any of them; integer! and char!
// keep theirs in data2 and need the int32_t conversion.
bool float_type_q(uint32_t t) { return t == T_FLOAT || t == T_PERCENT || t == T_TIME; }

// ---- forming ----

// printf's "%.Pg" in the C locale.
uint32_t print_g(char* buf, size_t cap, double x, int precision) {
    // std::to_chars writes no terminator, so the returned length is the only mark of where the
    // text ends.
    auto r = std::to_chars(buf, buf + cap, x, std::chars_format::general, precision);
    return uint32_t(r.ptr - buf);
}

// Where the point and the exponent stand in a text (npos when absent).
struct Layout {
    // Indexes into the text that was scanned: once set_text replaces that text they are stale,
    // which is why form_float scans again.
    size_t point, e;
};

Layout scan_layout(const char* s, size_t n) {
    std::string_view v(s, n);
    return {v.find('.'), v.find('e')};
}

// Cuts the text to the capacity less one so that the terminator fits. `s` must not point into
// t.text, because memcpy does not allow overlap; callers build their text in a separate buffer.
void set_text(Text& t, const char* s, size_t n) {
    if (n >= sizeof t.text) n = sizeof t.text - 1;
    std::memcpy(t.text, s, n);
    t.text[n] = 0;
    t.length = uint32_t(n);
}

// Prints x for the mode into t (no clean-up, no suffix).
void print_number(Text& t, double x, int mode, int precision) {
    // Precision 0 stands for the default of the mode; only then does FORM_TIME take the
    // form_decimal route.
    char buf[64];
    uint32_t n;
    if (precision == 0 && mode == FORM_TIME) {
        math::DecimalText d = math::form_decimal(x, 6, false);
        set_text(t, d.text, d.length);
        return;
    }
    // Sixteen digits hide the usual noise of binary fractions: 0.1 + 0.2 is 0.30000000000000004
    // with 17 digits, but prints as 0.3 here.
    if (precision == 0)
        precision = mode == FORM_FLOAT ? 16 : mode == FORM_PERCENT ? 13 : 7;
    n = print_g(buf, sizeof buf, x, precision);
    set_text(t, buf, n);
}

// Removes the "+" and the leading zeros of the exponent ("1e+20" -> "1e20", "1e-05" -> "1e-5").
void compact_exponent(Text& t, size_t e) {
    // `e` is the index of the "e". Everything up to it is copied unchanged, and the zero-skipping
    // loop stops before the last character, so an exponent always keeps one digit.
    char out[sizeof t.text];
    size_t k = 0;
    for (size_t i = 0; i <= e; ++i) out[k++] = t.text[i];
    size_t i = e + 1;
    if (i < t.length && (t.text[i] == '+' || t.text[i] == '-')) {
        if (t.text[i] == '-') out[k++] = '-';
        ++i;
    }
    while (i + 1 < t.length && t.text[i] == '0') ++i;
    while (i < t.length) out[k++] = t.text[i++];
    set_text(t, out, k);
}

}  // namespace

// ---- cells ----

Cell* make_at(Cell* c, double value) {
    *c = Cell{T_FLOAT, 0, 0, 0};
    // The whole cell is reset before this, so no header flag or data1 of an earlier value survives
    // in a reused slot.
    c->set_float(value);
    return c;
}

Cell* make_in(const Cell* block, double value) { return make_at(buffer::alloc_block_tail(block), value); }

Cell* push(double value) { return make_at(stack::push_slot(), value); }

// Takes the two halves of the IEEE pattern, low word in data2 and high word in data3: high
// 0x3FF00000 with low 0 is 1.0.
Cell* push_parts(uint32_t high, uint32_t low) {
    Cell* c = stack::push_slot();
    *c = Cell{T_FLOAT, 0, low, high};
    return c;
}

// Overwrites the cell at stack::arguments, so an argument still needed from there must be read
// first.
Cell* box(double value) { return make_at(stack::arguments, value); }

// ---- helpers ----

double abs(double x) {
    // Clears the sign bit and touches nothing else: -0.0 becomes 0.0 and a NaN stays a NaN.
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t(1) << 63));
}

// True for NaN only: the exponent bits are all ones and the fraction is not zero. An infinity has
// a zero fraction and answers false.
bool special_q(double x) {
    uint64_t b = std::bit_cast<uint64_t>(x);
    return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull);
}

bool nan_q(float x) { return x != x; }

// Converting an out-of-range double to int32_t is undefined in C++, hence the test first. The
// lower bound is one below INT32_MIN because -2147483648.9 still truncates into range. NaN fails
// both comparisons and gives INT32_MIN, like any value out of range.
int32_t to_int32_unchecked(double x) {
    if (x > -2147483649.0 && x < 2147483648.0) return int32_t(x);  // truncates toward zero
    return INT32_MIN;
}

// ---- forming ----

Text form_float(double x, int mode) {
    // Works in stages: special values, near-zero, printing at the mode's precision, a shorter
    // second print when the tail looks like rounding noise, exponent clean-up, then "%" or ".0".
    // The number is never scaled, so a percent mode needs it already multiplied by 100: 5.0 gives
    // "5%".
    Text t{};
    bool percent = mode == FORM_VECTOR32_PERCENT || mode == FORM_PERCENT;
    // NaN and the infinities return before the suffix step, so they carry no "%" even in percent
    // modes.
    if (std::isnan(x)) {
        set_text(t, "1.#NaN", 6);
        return t;
    }
    if (std::isinf(x)) {
        if (x < 0) set_text(t, "-1.#INF", 7);
        else set_text(t, "1.#INF", 6);
        return t;
    }
    // The sign is dropped here: -0.0 forms as "0.0", whereas with pretty_print_q off it forms as
    // "-0.0".
    if (pretty_print_q && std::fabs(x) < EPSILON) {
        if (percent) set_text(t, "0%", 2);
        else if (mode == FORM_POINT) set_text(t, "0", 1);
        else set_text(t, "0.0", 3);
        return t;
    }
    print_number(t, x, mode, 0);
    Layout at = scan_layout(t.text, t.length);
    if (pretty_print_q) {
        size_t first = t.text[0] == '-' ? 1 : 0;
        bool has_e = at.e != std::string_view::npos;
        // Only a text that used up about 16 digits can show rounding noise. A leading "0" takes
        // one place without being a significant digit, so such a text must be one character
        // longer.
        bool long_plain =
            !has_e && t.length > 16 && (t.text[first] != '0' || t.length > 17);
        bool long_exp = has_e && at.e > 16;
        if (long_plain || long_exp) {
            size_t end = has_e ? at.e : t.length;
            // Takes the last two characters of the mantissa. Example: 4.35 * 100 prints as
            // 434.9999999999999, 17 characters ending in 99; printed again with 14 digits it
            // becomes 435, and the ".0" step makes it 435.0.
            std::string_view last(t.text + end - 2, 2);
            if (last == "01" || last == "99") {
                bool short_mode = mode == FORM_VECTOR32 || mode == FORM_TIME || mode == FORM_POINT;
                char buf[64];
                uint32_t n = print_g(buf, sizeof buf, x, short_mode ? 5 : 14);
                set_text(t, buf, n);
                // The second print may have lost its point or changed its exponent, so the
                // positions are taken again before they are used.
                at = scan_layout(t.text, t.length);
            }
        }
    }
    if (at.e != std::string_view::npos) compact_exponent(t, at.e);
    at = scan_layout(t.text, t.length);
    if (percent) {
        // The "%" goes in only if both it and the terminator fit.
        if (t.length + 1 < sizeof t.text) {
            t.text[t.length++] = '%';
            t.text[t.length] = 0;
        }
    } else if ((mode == FORM_VECTOR32 || mode == FORM_FLOAT) && at.point == std::string_view::npos) {
        // Puts ".0" before the exponent, or at the end when there is none, so that the text still
        // shows a float: "5" becomes "5.0" and "1e20" becomes "1.0e20".
        char out[sizeof t.text];
        size_t cut = at.e == std::string_view::npos ? t.length : at.e;
        std::memcpy(out, t.text, cut);
        std::memcpy(out + cut, ".0", 2);
        std::memcpy(out + cut + 2, t.text + cut, t.length - cut);
        set_text(t, out, t.length + 2);
    }
    return t;
}

// ---- arithmetic and comparison ----

double do_math_op(double a, double b, int op) {
    // Plain IEEE arithmetic: dividing by zero gives an infinity or NaN and raises nothing here.
    switch (op) {
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    case OP_DIV: return a / b;
    case OP_REM:
        // std::fmod gives the result the sign of the dividend: -7 and 3 give -1. A zero divisor
        // gives NaN.
        if (std::isfinite(b)) return std::fmod(a, b);
        if (std::isnan(b)) return QUIET_NAN;
        // A finite number is its own remainder by an infinity; an infinite or NaN dividend gives
        // NaN.
        return std::isfinite(a) ? a : QUIET_NAN;
    default: raise_with_name("cannot-use", T_FLOAT);
    }
}

// Takes its operands from argument slots 0 and 1 and leaves the result in slot 0. The type of the
// right operand decides first, since tuple!, money!, vector! and the coordinate types have their
// own arithmetic.
Cell* do_math(int op) {
    Cell* left = stack::arg(0);
    const Cell* right = stack::arg(1);
    uint32_t l = left->type(), r = right->type();
    switch (r) {
    case T_TUPLE: return tuple::do_math(op);
    case T_MONEY: return money::do_math(op);
    case T_VECTOR:
        vector::do_math_scalar(op, right, left, true);
        return left;
    case T_PAIR: case T_POINT2D: case T_POINT3D: {
        // A time! on the left has no arithmetic with coordinates: leaving the switch brings it to
        // the accepted test below, which raises invalid-type.
        if (l == T_TIME) break;
        // The operands are exchanged further down, which would turn 10 - 2x3 into 2x3 - 10.
        // Subtraction and division depend on the order, so they raise not-related instead.
        if (op == OP_SUB || op == OP_DIV) {
            Cell dt{T_DATATYPE, r, 0, 0};
            Cell word = *word::load(op == OP_SUB ? "subtract" : "divide");
            stack::raise_error("script", "not-related", {&word, &dt});
        }
        // The operands change places: the coordinate value on the left, the number on the right.
        double x = l == T_INTEGER ? double(int32_t(left->data2)) : left->get_float();
        *left = *stack::arg(1);
        *stack::arg(1) = cells::make_float(x, l == T_INTEGER ? T_FLOAT : l);
        // The number now in slot 1 is a float! if it was an integer!; otherwise it keeps its own
        // type, so a percent! reaches the coordinate code as a percent!.
        return r == T_PAIR ? pair::do_math(op) : r == T_POINT2D ? point2d::do_math(op)
                                                               : point3d::do_math(op);
    }
    default: break;
    }
    bool accepted = r == T_INTEGER || float_type_q(r) ||
                    (r == T_CHAR && l != T_PERCENT && l != T_TIME);
    if (!accepted) {
        Cell dt{T_DATATYPE, r, 0, 0};
        stack::raise_error("script", "invalid-type", {&dt});
    }
    double x = l == T_INTEGER ? double(int32_t(left->data2)) : left->get_float();
    double y = r == T_INTEGER || r == T_CHAR ? double(int32_t(right->data2)) : right->get_float();
    double z = do_math_op(x, y, op);
    // A time! on either side makes the result a time!, but a percent! counts only on the left: 50%
    // * 2 is a percent!, 2 * 50% is a float!.
    uint32_t type = l == T_TIME || r == T_TIME ? T_TIME : l == T_PERCENT ? T_PERCENT : T_FLOAT;
    if (type == T_TIME && !(op == OP_DIV && r == T_TIME)) z = time_::checked(z);
    *left = Cell{type, 0, 0, 0};
    left->set_float(z);
    return left;
}

// Three tests, from cheap to fine: exact equality, which also settles equal infinities whose
// difference would be NaN; an absolute tolerance for numbers near zero; and a distance in
// representable doubles, which grows with the magnitude.
bool equal_within(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    if (std::fabs(a - b) < EPSILON) return true;
    // Maps the bit patterns to unsigned keys in numeric order. Both zeros get the key 1 << 63,
    // negatives lie below it and positives above, so the distance also holds across zero.
    auto key = [](double d) {
        uint64_t bits = std::bit_cast<uint64_t>(d);
        return bits >> 63 ? uint64_t(0) - bits : bits | (uint64_t(1) << 63);
    };
    uint64_t ka = key(a), kb = key(b);
    // The smaller key is taken from the larger because an unsigned difference would wrap. Up to 10
    // steps count as equal.
    return (ka > kb ? ka - kb : kb - ka) <= 10;
}

// Equality operations answer 0 for a match and 1 for none; ordering operations answer -1, 0 or 1.
// A type on the right that has no relation to a float gives NOT_COMPARABLE.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    // For these operations the type is part of the value: 1.0 and the integer 1 never match,
    // though COMP_EQUAL accepts them.
    if ((op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_FIND) && a->type() != b->type())
        return 1;
    double x = a->get_float(), y;
    switch (b->type()) {
    case T_INTEGER: y = double(int32_t(b->data2)); break;
    case T_FLOAT: case T_PERCENT: case T_TIME: y = b->get_float(); break;
    case T_MONEY: return -money::compare(b, a, op);  // the same relation seen from the amount
    default: return NOT_COMPARABLE;
    }
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: return equal_within(x, y) ? 0 : 1;
    case COMP_STRICT_EQUAL: return x == y ? 0 : 1;
    // Compares bits, not numbers: 0.0 and -0.0 differ here but are strictly equal, while a NaN is
    // the same as a NaN with identical bits.
    case COMP_SAME:
        return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y) ? 0 : 1;
    default:
        // NaN has no order. The answer is chosen against the question, "greater" to a less-than
        // test and "less" to a greater-than test, so that neither relation holds.
        if (std::isnan(x) || std::isnan(y)) {
            if (op == COMP_LESSER || op == COMP_LESSER_EQUAL) return 1;
            if (op == COMP_GREATER || op == COMP_GREATER_EQUAL) return -1;
            return 0;
        }
        // Ordering is exact: two numbers equal within the tolerance can still be ordered one
        // before the other.
        return (x > y) - (x < y);
    }
}

// Rounds x to a multiple of s, which must not be negative; callers pass its absolute value. The
// value is turned into a count of scales v, v is rounded to a whole number by the mode, and the
// count is turned back.
double round_to(double x, double s, int mode) {
    // Such a scale is finer than the precision of x, so rounding could change nothing: with x =
    // 1e17 the limit is about 11, and a scale of 1 returns x as it is. An infinite x also leaves
    // here for any finite scale.
    if (s < std::fabs(x) * 0x1p-53) return x;
    if (s == 0) return x;  // only a zero value gets here: it stays zero
    // A scale below the smallest normal double is split into fraction and exponent, so that
    // 1 / s stays finite; the value is scaled alike before and the result after.
    int k = 0;
    if (s < DBL_MIN) {
        s = std::frexp(s, &k);
        x = std::ldexp(x, -k);
    }
    // A scale below 1 is used through its reciprocal, often a whole number when the scale itself
    // is inexact. For 2.346 and 0.01, 1 / s is 100, v is about 234.6 and rounds to 235, and 235 /
    // 100 gives 2.35.
    double v = s >= 1 ? x / s : x * (1 / s);
    // h is the halfway point above the whole part of the magnitude, so t > h, t < h and a tie can
    // be told apart without rounding twice.
    double t = std::fabs(v), h = std::floor(t) + 0.5;
    auto with_sign = [&](double m) { return v < 0 ? -m : m; };
    double r;
    switch (mode) {
    case integer::ROUND_DOWN: r = with_sign(std::floor(t)); break;
    case integer::ROUND_FLOOR: r = std::floor(v); break;
    case integer::ROUND_CEILING: r = std::ceil(v); break;
    default:
        // Modes that get here differ only on ties. For -2.5, ROUND_EVEN and ROUND_HALF_DOWN give
        // -2, ROUND_HALF_CEILING gives -2 because it rounds the signed value up, and the default
        // goes away from zero to -3. ROUND_EVEN sends 3.5 to 4, since fmod(3.5, 2) is 1.5.
        if (t > h) r = with_sign(std::ceil(t));
        else if (t < h) r = with_sign(std::floor(t));
        else if (mode == integer::ROUND_EVEN)
            r = with_sign(std::fmod(t, 2.0) < 1 ? std::floor(t) : std::ceil(t));
        else if (mode == integer::ROUND_HALF_DOWN) r = with_sign(std::floor(t));
        else if (mode == integer::ROUND_HALF_CEILING) r = std::ceil(v);
        else r = with_sign(std::ceil(t));
    }
    double result;
    if (s >= 1) {
        result = r * s;
        // A finite value whose rounding reaches the largest double, or beyond it, overflows.
        if (std::fabs(result) == MAX_FINITE || std::isinf(result))
            stack::raise_error("math", "overflow");
    } else {
        result = r / (1 / s);
    }
    // Undoes the scaling by the exponent k; k is 0 for a normal scale.
    return k ? std::ldexp(result, k) : result;
}

// The character filter only keeps out foreign forms; std::from_chars does the real parsing. "1-2"
// passes the filter but fails because parsing stops before the end, and "1e400" fails as out of
// range.
bool scan_text(std::string_view text, double& out) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits or a point must follow the sign: no "inf", "nan" or hexadecimal forms.
    if (i == text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return false;
    for (size_t k = i; k < text.size(); ++k) {
        char c = text[k];
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return false;
    }
    // std::from_chars accepts a leading "-" but not a "+", so the plus is skipped. text[0] exists,
    // as an empty text was refused above.
    const char* start = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    auto r = std::from_chars(start, end, out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == end;
}

// ---- actions ----

namespace {

// The number of a text for percent!: a number ("5" is 500%) or a percentage ("5%" is 5%), blanks
// around it allowed and nothing else.
bool scan_percent_text(std::string_view text, double& out) {
    // The sign is cut off first and the number divided by 100 afterwards, so "5%" gives 0.05 while
    // "5" gives 5, which is 500%.
    std::string_view token = string::trim_blanks(text);
    bool percent = !token.empty() && token.back() == '%';
    if (percent) token.remove_suffix(1);
    int32_t n;
    if (integer::scan_text(token, n)) out = n;
    else if (!scan_text(token, out)) return false;
    if (percent) out /= 100;
    return true;
}

// The raw bits of a double from the first eight bytes from the head, most significant first;
// fewer bytes fill the low end.
double from_binary(const Cell* binary) {
    // The bytes 3F F0 followed by six zero bytes give 1.0; the single byte 01 gives the bit
    // pattern 1, the smallest subnormal. An index past the tail is brought back to the tail and
    // gives 0.0.
    SeriesBuffer* b = memory::buffer_of(binary->data2);
    uint32_t total = b->length();
    uint32_t head = std::min(binary->data1, total);
    uint32_t n = std::min<uint32_t>(total - head, 8);
    uint64_t bits = 0;
    for (uint32_t i = 0; i < n; i++) bits = (bits << 8) | b->head_ptr()[head + i];
    return std::bit_cast<double>(bits);
}

// [m e]: m times ten to the power e (e truncated to an integer).
double from_block(const Cell* block, uint32_t type) {
    // [1.5 3] gives 1500.0 and [2 1.9] gives 20.0. The block is counted from its index, and an
    // index past the tail counts as no values, so it is refused like any count other than two.
    SeriesBuffer* b = memory::buffer_of(block->data2);
    uint32_t length = b->length();
    uint32_t count = block->data1 >= length ? 0 : length - block->data1;
    if (count != 2) raise_bad_to_arg(type, block);
    const Cell* items = b->head_cell() + block->data1;
    double parts[2];
    for (int i = 0; i < 2; ++i) {
        const Cell* c = items + i;
        if (c->is(T_INTEGER)) parts[i] = int32_t(c->data2);
        else if (c->is(T_FLOAT)) parts[i] = c->get_float();
        else {
            Cell element = *c;
            raise_bad_to_arg(T_FLOAT, &element);
        }
    }
    return parts[0] * std::pow(10.0, double(to_int32_unchecked(parts[1])));
}

}  // namespace

// Serves both make and to, and any float-based type through `type`. The number is fully worked out
// before stack::arguments is overwritten, since `spec` may be that very cell.
Cell* make(const Cell*, const Cell* spec, uint32_t type) {
    double d = 0;
    uint32_t t = spec->type();
    switch (t) {
    // The number is taken as it is, without scaling: 5 made into a percent! is 500%.
    case T_CHAR: case T_INTEGER: d = int32_t(spec->data2); break;
    case T_FLOAT: case T_PERCENT: case T_TIME: d = spec->get_float(); break;
    case T_BLOCK: case T_PAREN: case T_HASH: d = from_block(spec, type); break;
    case T_MONEY: d = money::to_float(money::read(spec)); break;
    case T_BINARY: d = from_binary(spec); break;
    default: {
        if (!type_classes::any_string(t)) raise_bad_to_arg(type, spec);
        bool ok;
        // Only percent! accepts a trailing "%" in the text; the other types go through
        // number_text::scan_float, which reports failure in `error`.
        if (type == T_PERCENT) {
            ok = scan_percent_text(string::to_utf8(spec), d);
        } else {
            int32_t error = 0;
            d = number_text::scan_float(spec, error);
            ok = error == 0;
        }
        if (!ok) raise_bad_to_arg(type, spec);
    }
    }
    *stack::arguments = Cell{type, 0, 0, 0};
    stack::arguments->set_float(d);
    return stack::arguments;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    double x = value->get_float();
    if (seed) {
        // Both halves of the double go into the seed, because a small whole number such as 3.0 has
        // a low word of zero and would otherwise share it with many others.
        uint64_t bits = std::bit_cast<uint64_t>(x);
        random::seed(uint32_t(bits) ^ uint32_t(bits >> 32));
        *stack::arguments = Cell{T_UNSET, 0, 0, 0};
        return stack::arguments;
    }
    double r = random_draw(x, secure);
    // The type is read before the result cell is written, as `value` may be that cell; a percent!
    // or time! therefore keeps its type.
    uint32_t type = value->type();
    *stack::arguments = Cell{type, 0, 0, 0};
    stack::arguments->set_float(r);
    return stack::arguments;
}

// The whole text is appended even when it exceeds the limit; the return value is what remains of
// the limit and may be negative.
int32_t form(const Cell* value, Cell* out, bool, int32_t limit) {
    Text t = form_float(value->get_float(), FORM_FLOAT);
    string::concatenate_cstring(out, t.text, t.length);
    return limit - int32_t(t.length);
}

// Goes through math::form_decimal rather than form_float, so the digit limits and noise removal of
// form_float do not apply.
int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool, int32_t limit, int32_t) {
    math::DecimalText t = math::form_decimal(value->get_float(), 0, true);
    string::concatenate_cstring(out, t.text, t.length);
    return limit - int32_t(t.length);
}

Cell* round(Cell* value, const Cell* scale, bool even, bool down, bool half_down, bool floor,
            bool ceiling, bool half_ceiling) {
    if (scale && scale->is(T_MONEY)) raise_with_name("not-related", T_MONEY);
    bool percent = value->is(T_PERCENT);
    // Without a scale the unit is 1, or one percent for a percent!: 12.3% is stored as 0.123 and
    // rounds to 0.12.
    double s = percent ? 0.01 : 1.0;
    if (scale) {
        if (scale->is(T_INTEGER)) s = std::fabs(double(int32_t(scale->data2)));
        else if (float_type_q(scale->type())) s = std::fabs(scale->get_float());
        else {
            Cell dt{T_DATATYPE, scale->type(), 0, 0};
            stack::raise_error("script", "invalid-type", {&dt});
        }
        if (percent) s /= 100;
    }
    double x = value->get_float();
    // round_to has the same test, but returning here also keeps the value's own type, which the
    // code below would replace by that of the scale.
    if (s < std::fabs(x) * 0x1p-53) return value;
    int mode = integer::round_mode(even, down, half_down, floor, ceiling, half_ceiling);
    double r = round_to(x, s, mode);
    // An integer! scale gives an integer! result: 7.6 to a scale of 5 is 1.52 scales, rounds to 2
    // and gives 10.
    if (scale && scale->is(T_INTEGER)) {
        *value = Cell{T_INTEGER, 0, uint32_t(to_int32_unchecked(r)), 0};
    } else {
        // Copying the header makes the result take the type of the scale; without a scale the
        // value keeps its own.
        if (scale) value->header = scale->header;
        value->data1 = 0;
        value->set_float(r);
    }
    return value;
}

// The exponent is checked here, before any arithmetic. Only the number in slot 0 is replaced, so
// the type of the base stays.
void power() {
    Cell* base = stack::arg(0);
    const Cell* exponent = stack::arg(1);
    if (!exponent->is(T_INTEGER) && !exponent->is(T_FLOAT)) {
        Cell name, dt{T_DATATYPE, exponent->type(), 0, 0}, param;
        stack::frame_name(&name);
        stack::param_word(1, &param);
        stack::raise_error("script", "expect-arg", {&name, &dt, &param});
    }
    double y = exponent->is(T_INTEGER) ? double(int32_t(exponent->data2)) : exponent->get_float();
    base->set_float(std::pow(base->get_float(), y));
}

void absolute() { stack::arguments->set_float(abs(stack::arguments->get_float())); }
Cell* negate(Cell* value) {
    // Subtracting from 0.0 instead of flipping the sign keeps zero positive: 0.0 gives 0.0, not
    // -0.0.
    value->set_float(0.0 - value->get_float());
    return value;
}

// Parity is that of the number truncated toward zero: 3.9 is odd like 3, and 2.7 is even.
bool even_q(const Cell* value) { return (to_int32_unchecked(value->get_float()) & 1) == 0; }
bool odd_q(const Cell* value) { return (to_int32_unchecked(value->get_float()) & 1) != 0; }

void add() { do_math(OP_ADD); }
void subtract() { do_math(OP_SUB); }
void multiply() { do_math(OP_MUL); }
void divide() { do_math(OP_DIV); }
void remainder() { do_math(OP_REM); }

// The result has the sign of x and scales with it. In the secure case the second draw sets the
// coarse position and the first, reduced to a fraction, fills in finer steps than a single draw
// can give.
double random_draw(double x, bool secure) {
    if (secure) {
        double s1 = random::secure_int31(), s2 = random::secure_int31();
        return x * (s2 + s1 / 2147483647.0) / 2147483648.0;
    }
    return x * (random::next() / 2147483647.0);
}

// The 32-bit counterpart of equal_within, but with no absolute tolerance: numbers near zero must
// also lie within 10 representable steps.
bool almost_equal32(float a, float b) {
    if (a != a || b != b) return false;
    if (a == b) return true;
    uint32_t pa = std::bit_cast<uint32_t>(a), pb = std::bit_cast<uint32_t>(b);
    if (std::isfinite(a) && std::isfinite(b)) {
        // Order-preserving signed keys: a negative pattern p becomes -p - 2147483648.
        auto key = [](uint32_t p) {
            // Widened to 64 bits so that negating the lowest pattern and subtracting two keys
            // cannot overflow. Pattern 0x80000000, which is -0.0, gets key 0 like +0.0.
            int64_t k = int32_t(p);
            return k < 0 ? -k - 2147483648LL : k;
        };
        int64_t d = key(pa) - key(pb);
        return (d < 0 ? -d : d) <= 10;
    }
    // Reached when at least one side is infinite. The signs must agree and the patterns lie less
    // than 0x100000 apart, so an infinity also matches the largest finite floats of its sign.
    uint32_t ma = pa & 0x7FFFFFFFu, mb = pb & 0x7FFFFFFFu;
    return (pa >> 31) == (pb >> 31) && (ma > mb ? ma - mb : mb - ma) < 0x100000u;
}

Cell* push_field(const Cell& value) { return stack::push(&value); }

// Last step of setting a value through a path: pushes the assigned value as the result of the
// expression, then tells the owner of the changed value, if there is one. `old_value` comes from
// the caller because step.value is read here as the new state.
Cell* finish_path_set(const PathStep& step, const Cell& old_value) {
    Cell* result = stack::push(step.set_value);
    if (!step.notify || !step.grandparent) return result;
    // The cells are held as collector roots because the hook and the ownership check receive them
    // and may run other code, during which a collection must not free what they refer to.
    collector::Root fresh(*step.value), old(old_value), owner(*step.grandparent);
    if (owner->is(T_OBJECT)) {
        // An object is told only when a hook is installed and the path step gives the word of the
        // changed field.
        if (context::fire_on_change_hook && step.previous) {
            collector::Root word(*step.previous);
            context::fire_on_change_hook(owner.get(), word.get(), old.get(), fresh.get());
        }
    } else {
        // An owner that is not an object is reported through the ownership check as a set-path
        // change of one element at step.position.
        ownership::check(owner.get(), &runtime_words::words::set_path, fresh.get(),
                         step.position, 1);
    }
    return result;
}

void init() {
    // `make` fills both the make and to entries. The parent is 0, so no actions are inherited from
    // another type.
    type_registry::register_type(
        T_FLOAT, 0, "float!",
        {.make = make, .random = random, .to = make, .form = form, .mold = mold,
         .compare = compare, .absolute = absolute, .add = add, .divide = divide,
         .multiply = multiply, .negate = negate, .power = power, .remainder = remainder,
         .round = round, .subtract = subtract, .even_q = even_q, .odd_q = odd_q});
}

}  // namespace kov::float_
