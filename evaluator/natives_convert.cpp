// uppercase, lowercase, dehex, enhex, debase, enbase, as-pair, as-point2D, as-point3D,
// as-money, as, new-line and new-line?.
//
// Arguments stay where the interpreter pushed them (stack::arguments of the frame, which never
// moves); a new series is built in a rooted cell and copied into the result slot at the end.
#include "evaluator/natives_convert.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/type_classes.hpp"
#include "core/unicode.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/file.hpp"
#include "datatypes/money.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/string.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::natives::convert {

using collector::Root;

// Argument i of the running native is args()[i]; a[0] doubles as the result slot.
inline Cell* args() { return stack::arguments; }

// Overwrites the first argument, so a native has to finish reading a[0] before calling this.
// Lowering top to one cell drops the remaining arguments.
inline void result(const Cell& v) {
    *stack::arguments = v;
    stack::top = stack::arguments + 1;
}

// ---- case change ----

// The /part limit as change_case takes it: a float! or percent! count truncated toward zero
// (clamped to the integer range), NaN left as it is so that it is refused there; a position in
// the same text seen through another text type (as makes those) retyped to the value's type.
Cell part_limit(const Cell* value, const Cell* limit) {
    if (type_classes::any_string(limit->type()) && type_classes::any_string(value->type()) && limit->data2 == value->data2) {
        // Only the type bits are swapped in a copy; the limit's index and its other header flags
        // stay as they were.
        Cell c = *limit;
        c.header = (c.header & ~CELL_TYPE_MASK) | value->type();
        return c;
    }
    if (!limit->is(T_FLOAT) && !limit->is(T_PERCENT)) return *limit;
    double d = limit->get_float();
    if (std::isnan(d)) return *limit;
    d = std::trunc(d);
    // The bounds are tested before the cast because converting an out-of-range double to int32_t
    // is undefined in C++. So 3e9 becomes INT32_MAX, and -2.7, already truncated, becomes -2.
    int32_t n = d <= -2147483648.0 ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d);
    return cells::make_integer(n);
}

// change_case reads refs by the layout of uppercase for both natives, so the build must stop if
// lowercase ever declares its refinements differently.
static_assert(natives::same_refinements("uppercase", "lowercase"));

// Shared body of uppercase and lowercase. The text in a[0] is both the operand and the answer,
// which is why no new string is built and only top is moved at the end.
Status change_case(const int32_t* refs, bool upper) {
    Cell* a = args();
    if (const natives::Refinements<"uppercase"> ref{refs}; ref.given<"part">()) {
        Cell* part = ref.arg<"part">();
        *part = part_limit(&a[0], part);
        unicode::change_case(&a[0], part, upper);
    } else {
        unicode::change_case(&a[0], nullptr, upper);
    }
    stack::top = a + 1;
    return Status::normal;
}

// refs goes through unread; the two entries differ only in the flag.
Status uppercase(const int32_t* refs) { return change_case(refs, true); }
Status lowercase(const int32_t* refs) { return change_case(refs, false); }

// ---- percent coding ----

Status dehex(const int32_t*) {
    Cell* a = args();
    Root out;
    // Sized by the source length, which is enough because percent decoding shortens text: the
    // three characters %41 become the single A.
    string::make_at(&out.cell, string::length(&a[0]), 1);
    url::decode(&a[0], &out.cell);
    result(out.cell);
    return Status::normal;
}

Status enhex(const int32_t*) {
    Cell* a = args();
    // The datatype of the argument picks the escaping mode: a string! gets ENCODE_STRICT, any
    // other type gets ENCODE_URL.
    int mode = a[0].is(T_STRING) ? url::ENCODE_STRICT : url::ENCODE_URL;
    Root out;
    string::make_at(&out.cell, string::length(&a[0]), 1);
    url::encode_into(&a[0], &out.cell, mode);
    result(out.cell);
    return Status::normal;
}

// ---- base coding ----

// The base of debase and enbase: 64, or the /base argument, which must be 2, 16, 58 or 64.
static_assert(natives::same_refinements("debase", "enbase"));
int base_of(const int32_t* refs) {
    const natives::Refinements<"debase"> ref{refs};
    if (!ref.given<"base">()) return 64;
    Cell* v = ref.arg<"base">();
    int32_t b = cells::integer(*v);
    // raise_error does not return, so callers can rely on getting one of these four bases.
    if (b != 2 && b != 16 && b != 58 && b != 64) stack::raise_error("script", "invalid-arg", {v});
    return b;
}

Status debase(const int32_t* refs) {
    int base = base_of(refs);
    Root out;
    // Text that does not decode in the given base yields none rather than an error; only a bad
    // base raises.
    if (binary::decode_text(&args()[0], base, &out.cell))
        result(out.cell);
    else
        result(cells::make_none());
    return Status::normal;
}

Status enbase(const int32_t* refs) {
    Cell* a = args();
    int base = base_of(refs);
    std::vector<uint8_t> bytes;
    if (a[0].is(T_STRING)) {
        // A string! is encoded as its UTF-8 bytes, not its code points: é is two bytes, so base 16
        // gives C3A9.
        std::string text = string::to_utf8(&a[0]);
        bytes.assign(text.begin(), text.end());
    } else {
        int32_t n = binary::ks_length(&a[0]);
        const uint8_t* p = binary::ks_head(&a[0]);
        bytes.assign(p, p + n);
    }
    // Checked in 64 bits before the buffer is allocated. In base 2, 268435456 bytes need
    // 2147483648 characters, one more than an int32_t holds, and raise too-long.
    int64_t size = encoded_length(base, bytes.size());
    if (size > std::numeric_limits<int32_t>::max()) stack::raise_error("script", "too-long");
    std::string text(binary::encoded_size(base, uint32_t(bytes.size())), '\0');
    auto* o = reinterpret_cast<uint8_t*>(text.data());
    uint8_t* end = o;
    switch (base) {
    case 2: end = binary::encode_base2(o, bytes.data(), uint32_t(bytes.size())); break;
    case 16: end = binary::encode_base16(o, bytes.data(), uint32_t(bytes.size())); break;
    case 58: end = binary::encode_base58(o, bytes.data(), uint32_t(bytes.size())); break;
    // Stands for base 64, the only value base_of can still return here.
    default: end = binary::encode_base64(o, bytes.data(), uint32_t(bytes.size())); break;
    }
    // Each encoder returns the position after its last character. Trimming to it matters for base
    // 58, where the output length depends on the byte values and not just on their count.
    text.resize(size_t(end - o));
    Root out;
    string::make_at(&out.cell, uint32_t(text.size()), 1);
    string::concatenate_cstring(&out.cell, std::string_view(text));
    result(out.cell);
    return Status::normal;
}

// ---- combining makers ----

// A pair coordinate: an integer! as it is; a float! truncated toward zero. A NaN or infinite
// float raises invalid-arg; a finite one whose whole part is no 32-bit integer raises
// type-limit for pair!.
int32_t pair_coordinate(const Cell* v) {
    if (v->is(T_INTEGER)) return cells::integer(*v);
    double d = v->get_float();
    // Has to come before the range test, since fits_int32 is also false for NaN and infinities and
    // would turn this error into type-limit.
    if (!std::isfinite(d)) stack::raise_error("script", "invalid-arg", {v});
    if (!fits_int32(d)) {
        Cell dt = cells::make_datatype(T_PAIR);
        stack::raise_error("script", "type-limit", {&dt});
    }
    return int32_t(std::trunc(d));
}

// The pair is built in a local cell, as are the points and money below, so that a[0] is replaced
// only once every argument has been read.
Status as_pair(const int32_t*) {
    Cell* a = args();
    int32_t x = pair_coordinate(&a[0]);
    int32_t y = pair_coordinate(&a[1]);
    Cell c{T_PAIR, 0, 0, 0};
    pair::make_at(&c, x, y);
    result(c);
    return Status::normal;
}

Status as_point2d(const int32_t*) {
    Cell* a = args();
    Cell c{T_POINT2D, 0, 0, 0};
    point2d::make_at(&c, point2d::number_to_float32(&a[0]), point2d::number_to_float32(&a[1]));
    result(c);
    return Status::normal;
}

Status as_point3d(const int32_t*) {
    Cell* a = args();
    Cell c{T_POINT3D, 0, 0, 0};
    point3d::make_at(&c, point3d::number_to_float32(&a[0]), point3d::number_to_float32(&a[1]),
                     point3d::number_to_float32(&a[2]));
    result(c);
    return Status::normal;
}

Status as_money(const int32_t*) {
    Cell* a = args();
    int32_t currency = money::find_currency(&a[0]);
    // A negative index means the currency was not found; the check also keeps it from being
    // narrowed to uint8_t below.
    if (currency < 0) stack::raise_error("script", "bad-denom", {&a[0]});
    money::Amount amount = a[1].is(T_INTEGER) ? money::from_integer(cells::integer(a[1]))
                                              : money::from_float(a[1].get_float(), false);
    amount.currency = uint8_t(currency);
    Cell c{T_MONEY, 0, 0, 0};
    money::write(&c, amount);
    money::set_currency(&c, uint8_t(currency));
    result(c);
    return Status::normal;
}

// ---- coercion ----

// 1 for the list class (block!, paren! and the paths), 2 for the string class, 0 otherwise.
int coercion_class(uint32_t t) {
    // The numbers are only compared for equality and against 0, so their order has no meaning.
    switch (t) {
    case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
        return 1;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
        return 2;
    default:
        return 0;
    }
}

Status as(const int32_t*) {
    Cell* a = args();
    // The target may be a datatype or a sample value, in which case just the sample's type is
    // used.
    uint32_t target = a[0].is(T_DATATYPE) ? cells::datatype(a[0]) : a[0].type();
    uint32_t from = a[1].type();
    int cls = coercion_class(target);
    // The test for 0 is needed on its own: two types outside both classes would otherwise compare
    // as equal.
    if (cls == 0 || cls != coercion_class(from)) {
        Cell spec_type = cells::make_datatype(from);
        Cell target_type = cells::make_datatype(target);
        stack::raise_error("script", "not-same-class", {&spec_type, &target_type});
    }
    // Copying the cell copies the reference to the series and the index, not the content, so the
    // result and the original are two views of the same data.
    Cell c = a[1];
    c.header = (c.header & ~CELL_TYPE_MASK) | target;
    result(c);
    return Status::normal;
}

// ---- new-line markers ----

Status new_line(const int32_t* refs) {
    Cell* a = args();
    bool on = cells::truthy(a[1]);
    // Step 0 stands for marking just the cell at the index; /skip wins over /all when both are
    // given.
    int32_t step = 0;
    if (const natives::Refinements<"new-line"> ref{refs}; ref.given<"skip">()) {
        step = cells::integer(*ref.arg<"skip">());
        // Zero must be refused because it would select the single-cell case, and a negative step
        // would become a huge unsigned divisor.
        if (step <= 0) stack::raise_error("script", "out-of-range", {ref.arg<"skip">()});
    } else if (ref.given<"all">()) {
        step = 1;
    }
    SeriesBuffer* b = memory::buffer_of(cells::series_node(a[0]));
    uint32_t len = b->length();
    uint32_t i = cells::series_index(a[0]);
    Cell* cell = b->head_cell();
    if (step == 0) {
        // At the tail there is no cell to mark, and the call leaves the block as it is.
        if (i < len) {
            if (on) cell[i].header |= CELL_NEW_LINE;
            else cell[i].header &= ~CELL_NEW_LINE;
        }
    } else {
        for (uint32_t k = 0; i + k < len; k++) {
            // Every cell up to the tail is written, not only those on the step. With step 2 and on
            // true, cells 0, 1, 2, 3 are set, cleared, set, cleared; with on false the pattern is
            // reversed. With step 1 all cells get the value of on.
            bool mark = (k % uint32_t(step) == 0) == on;
            if (mark) cell[i + k].header |= CELL_NEW_LINE;
            else cell[i + k].header &= ~CELL_NEW_LINE;
        }
    }
    // The block argument itself is the result; the markers live in its cells, so other references
    // to the same series see them too.
    stack::top = a + 1;
    return Status::normal;
}

Status new_line_q(const int32_t*) {
    Cell* a = args();
    SeriesBuffer* b = memory::buffer_of(cells::series_node(a[0]));
    uint32_t i = cells::series_index(a[0]);
    // The bounds test comes first so that no cell is read at the tail, where the answer is false.
    bool marked = i < b->length() && (b->head_cell()[i].header & CELL_NEW_LINE) != 0;
    result(cells::make_logic(marked));
    return Status::normal;
}

int64_t encoded_length(int base, uint64_t n) {
    switch (base) {
    case 2: return int64_t(n * 8);
    case 16: return int64_t(n * 2);
    // An upper bound, as a byte needs about 1.37 base 58 digits. Multiplying before dividing keeps
    // the fraction: 1 byte gives 138 / 100 + 1 = 2, and 100 bytes give 139.
    case 58: return int64_t(n * 138 / 100 + 1);
    // Rounds up to whole groups of three bytes, padding included: 5 bytes give 7 / 3 * 4 = 8.
    case 64: return int64_t((n + 2) / 3 * 4);
    default: return -1;
    }
}

// The open bounds lie one beyond the integer range because truncation follows: 2147483647.9 is
// accepted and becomes 2147483647. NaN fails both comparisons.
bool fits_int32(double d) { return d > -2147483649.0 && d < 2147483648.0; }

}  // namespace kov::natives::convert
