// pair!: cells, arithmetic per coordinate with promotion to point2D!, the constructor, text,
// comparison, rounding, path access, pick, reverse and random draws.
#include "datatypes/pair.hpp"

#include <cmath>

#include "core/buffer.hpp"
#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/memory.hpp"
#include "core/random.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/point.hpp"
#include "datatypes/string.hpp"

namespace kov::pair {

namespace {

// The coordinates are stored as the bit pattern of a signed value, so -1 is held as 0xFFFFFFFF and
// has to be read back as int32_t. data1 is kept at zero.
Cell make_cell(int32_t x, int32_t y) { return Cell{T_PAIR, 0, uint32_t(x), uint32_t(y)}; }

[[noreturn]] void raise_with_type(const char* id, uint32_t type) {
    Cell dt = cells::make_datatype(type);
    stack::raise_error("script", id, {&dt});
}

[[noreturn]] void raise_invalid_arg(const Cell* value) {
    Cell v = *value;
    stack::raise_error("script", "invalid-arg", {&v});
}

// Answers 1 for x, 2 for y and 0 for every other word; callers turn the 0 into their own error.
// Both sides go through symbol::resolve, so what is compared is the resolved symbol and not the
// word's own.
int32_t word_field(const Cell* word) {
    uint32_t s = symbol::resolve(cells::word_symbol(*word));
    if (s == symbol::resolve(runtime_words::sym::x)) return 1;
    if (s == symbol::resolve(runtime_words::sym::y)) return 2;
    return 0;
}

// Replaces argument 0 and argument 1 by point2D! values of the given coordinates and runs the
// point2D! arithmetic.
Cell* redo_as_point(int op, int32_t lx, int32_t ly, int32_t rx, int32_t ry) {
    // The coordinates come in by value because these two writes overwrite the cells they were read
    // from. A float holds integers exactly only up to 16777216, so 16777217 becomes 16777216 here.
    point2d::make_at(stack::arg(0), float(lx), float(ly));
    point2d::make_at(stack::arg(1), float(rx), float(ry));
    return point2d::do_math(op);
}

}  // namespace

// ---- cells ----

Cell* make_at(Cell* c, int32_t x, int32_t y) {
    cell::set_type(c, T_PAIR);
    c->data1 = 0;
    c->data2 = uint32_t(x);
    c->data3 = uint32_t(y);
    return c;
}

Cell* make_in(const Cell* block, int32_t x, int32_t y) {
    Cell* c = buffer::alloc_block_tail(block);
    *c = make_cell(x, y);
    return c;
}

Cell* push(int32_t x, int32_t y) {
    Cell c = make_cell(x, y);
    return stack::push(&c);
}

// ---- helpers ----

Cell* do_math(int op) {
    // Operands are read from arguments 0 and 1, and a pair result is written over argument 0.
    Cell* left = stack::arg(0);
    const Cell* right = stack::arg(1);
    int32_t rx, ry;
    switch (right->type()) {
    case T_PAIR: rx = x(right); ry = y(right); break;
    // A single number applies to both coordinates: 3x4 + 2 gives 5x6.
    case T_INTEGER: rx = ry = cells::integer(*right); break;
    case T_POINT2D:
        // The right side is already a point, so only the left one needs converting before the
        // point2D! arithmetic runs.
        arg_to_point2d(0);
        return point2d::do_math(op);
    case T_FLOAT: case T_PERCENT: {
        double f = right->get_float();
        // Multiplying and dividing by a fraction keep it by turning the left cell into a point2D!:
        // 3x4 * 0.5 gives 1.5 and 2.0. Every other operation first converts the float to an
        // integer and stays with pair arithmetic.
        if (op == OP_MUL || op == OP_DIV) {
            // Multiplication refuses NaN and both infinities. Division refuses only NaN, so an
            // infinite divisor passes and gives zero coordinates.
            if (op == OP_MUL ? !std::isfinite(f) : std::isnan(f)) raise_invalid_arg(right);
            double lx = x(left), ly = y(left);
            point2d::make_at(left, float(op == OP_MUL ? lx * f : lx / f),
                             float(op == OP_MUL ? ly * f : ly / f));
            return left;
        }
        if (!std::isfinite(f)) raise_invalid_arg(right);
        rx = ry = float_::to_int32_unchecked(f);
        break;
    }
    default: raise_with_type("invalid-type", right->type());
    }
    int32_t lx = x(left), ly = y(left);
    // The scratch cells start as unset so that a float type found in one afterwards can only have
    // been put there by do_math_op.
    Cell scratch_x = cells::make_unset(), scratch_y = cells::make_unset();
    int32_t nx = integer::do_math_op(lx, rx, op, &scratch_x);
    int32_t ny = integer::do_math_op(ly, ry, op, &scratch_y);
    // One float coordinate is enough to redo both, since a pair cell holds only integers. The left
    // cell has not been written yet, and the saved integers feed the new calculation.
    if (scratch_x.is(T_FLOAT) || scratch_y.is(T_FLOAT)) return redo_as_point(op, lx, ly, rx, ry);
    left->data2 = uint32_t(nx);
    left->data3 = uint32_t(ny);
    return left;
}

void arg_to_point2d(int i) {
    // The cell is converted in place: x and y are read before make_at overwrites them. Its type is
    // not tested here, so the argument must be a pair.
    Cell* c = stack::arg(i);
    point2d::make_at(c, float(x(c)), float(y(c)));
}

int32_t field_index(const Cell* word, const Cell* value) {
    // Returns only 1 or 2; another word ends in an error, whose kind depends on whether the value
    // is a pair.
    int32_t i = word_field(word);
    if (i) return i;
    Cell w = *word, v = *value;
    if (value->is(T_PAIR)) stack::raise_error("script", "cannot-use", {&w, &v});
    stack::raise_error("script", "invalid-path", {&v, &w});
}

int32_t number_to_int(const Cell* c) {
    // Anything that is not an integer cell is read as a float, so callers must pass only those
    // kinds of number.
    if (c->is(T_INTEGER)) return cells::integer(*c);
    return float_::to_int32_unchecked(c->get_float());
}

bool scan_text(std::string_view text, int32_t& out_x, int32_t& out_y) {
    std::string_view t = string::trim_blanks(text);
    // The search starts at the second character, so a leading x is never taken as the separator
    // and "x5" fails. In "10x20" the split is at offset 2. out_x may already be set when the
    // answer is false.
    size_t sep = t.find_first_of("xX", 1);
    if (sep == std::string_view::npos) return false;
    return integer::scan_text(t.substr(0, sep), out_x) &&
           integer::scan_text(t.substr(sep + 1), out_y);
}

// ---- actions ----

Cell* make(const Cell*, const Cell* spec, uint32_t) {
    int32_t px = 0, py = 0;
    switch (spec->type()) {
    case T_PAIR: *stack::arguments = *spec; return stack::arguments;
    case T_INTEGER: px = py = cells::integer(*spec); break;
    case T_FLOAT: px = py = float_::to_int32_unchecked(spec->get_float()); break;
    case T_BLOCK: {
        SeriesBuffer* b = memory::buffer_of(cells::series_node(*spec));
        uint32_t length = b->length(), index = cells::series_index(*spec);
        // A block's index may lie past its tail. Without this test, length 2 and index 5 would
        // wrap around to a huge unsigned count.
        uint32_t count = index >= length ? 0 : length - index;
        const Cell* items = b->head_cell() + index;
        auto number = [](const Cell& c) { return c.is(T_INTEGER) || c.is(T_FLOAT); };
        // The count is tested first so that no cell beyond the tail is read. Further items are
        // ignored: [3 4 5] gives 3x4.
        if (count < 2 || !number(items[0]) || !number(items[1])) {
            Cell v = *spec;
            stack::raise_error("syntax", "malconstruct", {&v});
        }
        px = number_to_int(items);
        py = number_to_int(items + 1);
        break;
    }
    case T_POINT2D: {
        float fx = point::component(spec, 0), fy = point::component(spec, 1);
        if (!std::isfinite(fx) || !std::isfinite(fy)) raise_invalid_arg(spec);
        px = float_::to_int32_unchecked(fx);
        py = float_::to_int32_unchecked(fy);
        break;
    }
    case T_STRING:
        if (scan_text(string::to_utf8(spec), px, py)) break;
        [[fallthrough]];
    default: {
        Cell dt = cells::make_datatype(T_PAIR), v = *spec;
        stack::raise_error("script", "bad-to-arg", {&dt, &v});
    }
    }
    *stack::arguments = make_cell(px, py);
    return stack::arguments;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // The exclusive or makes the order of the coordinates irrelevant: 3x5 and 5x3 both seed
        // with 6.
        random::seed(value->data2 ^ value->data3);
        *stack::arguments = cells::make_unset();
        return stack::arguments;
    }
    int32_t px = x(value), py = y(value);
    // A zero coordinate stays zero and uses up no draw. x is drawn before y, so swapping these
    // lines would change the results that follow from a given seed.
    if (px) px = random::int_(secure, px);
    if (py) py = random::int_(secure, py);
    *stack::arguments = make_cell(px, py);
    return stack::arguments;
}

int32_t form(const Cell* value, Cell* out, bool, int32_t limit) {
    std::string text(integer::form_signed(x(value)).view());
    text += 'x';
    text += integer::form_signed(y(value)).view();
    string::concatenate_cstring(out, text);
    // The text is written whole whatever the limit, and the answer is what remains of it, possibly
    // negative: "-3x12" with limit 20 leaves 15.
    return limit - int32_t(text.size());
}

int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    return form(value, out, part, limit);
}

Cell* eval_path(const PathStep& step) {
    const Cell* e = step.element;
    int32_t index = 0;
    if (e->is(T_INTEGER)) index = cells::integer(*e);
    else if (e->is(T_WORD)) index = word_field(e);
    // Elements that are neither integer nor word keep index 0 and fail here too.
    if (index != 1 && index != 2) {
        Cell path = step.path ? *step.path : cells::make_none(), element = *e;
        stack::raise_error("script", "invalid-path", {&path, &element});
    }
    if (!step.set_value)
        return float_::push_field(cells::make_integer(index == 1 ? x(step.value) : y(step.value)));
    if (!step.set_value->is(T_INTEGER)) raise_with_type("invalid-type", step.set_value->type());
    // The old value must be copied before the write below, because finish_path_set is given it.
    Cell old = *step.value;
    (index == 1 ? step.value->data2 : step.value->data3) = step.set_value->data2;
    return float_::finish_path_set(step, old);
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (b->is(T_POINT2D)) {
        Cell copy = *a;  // a local copy: the caller's cell keeps its type
        point2d::make_at(&copy, float(x(a)), float(y(a)));
        return point2d::compare(&copy, b, op);
    }
    if (!b->is(T_PAIR)) return NOT_COMPARABLE;
    int32_t ax = x(a), bx = x(b);
    // x decides first and y only breaks ties, so 1x9 sorts before 2x0. Comparing instead of
    // subtracting avoids overflow for distant values.
    if (ax != bx) return ax < bx ? -1 : 1;
    int32_t ay = y(a), by = y(b);
    return (ay > by) - (ay < by);
}

void absolute() {
    Cell* v = stack::arguments;
    v->data2 = uint32_t(integer::abs(x(v)));
    v->data3 = uint32_t(integer::abs(y(v)));
}

Cell* negate(Cell* value) {
    // The negation of INT32_MIN does not fit in 32 bits. Both coordinates are checked before
    // either is written, so an error leaves the pair unchanged.
    if (x(value) == INT32_MIN || y(value) == INT32_MIN) stack::raise_error("math", "overflow");
    value->data2 = uint32_t(-x(value));
    value->data3 = uint32_t(-y(value));
    return value;
}

Cell* round(Cell* value, const Cell* scale, bool even, bool down, bool half_down, bool floor,
            bool ceiling, bool half_ceiling) {
    if (scale && scale->is(T_MONEY)) {
        Cell name, dt = cells::make_datatype(T_MONEY);
        stack::frame_name(&name);
        stack::raise_error("script", "not-related", {&name, &dt});
    }
    // Declared outside the block below because scale_x and scale_y may point at them until both
    // rounding calls are done.
    Cell sx, sy;
    const Cell* scale_x = scale;
    const Cell* scale_y = scale;
    if (scale && scale->is(T_PAIR)) {
        // A pair as scale gives each coordinate its own step: with 10x5, x is rounded by 10 and y
        // by 5.
        sx = cells::make_integer(x(scale));
        sy = cells::make_integer(y(scale));
        scale_x = &sx;
        scale_y = &sy;
    }
    Cell cx = cells::make_integer(x(value)), cy = cells::make_integer(y(value));
    integer::round(&cx, scale_x, even, down, half_down, floor, ceiling, half_ceiling);
    integer::round(&cy, scale_y, even, down, half_down, floor, ceiling, half_ceiling);
    // The rounded cell may be a float, so it is converted back and the result remains a pair.
    value->data2 = uint32_t(number_to_int(&cx));
    value->data3 = uint32_t(number_to_int(&cy));
    return value;
}

Cell* pick(Cell* value, int32_t index, const Cell* index_value) {
    if (index_value && index_value->is(T_WORD)) index = field_index(index_value, value);
    if (index != 1 && index != 2) {
        // The error shows the index as the caller gave it, or a cell built from the number when
        // there is none.
        Cell e = index_value ? *index_value : cells::make_integer(index);
        stack::raise_error("script", "out-of-range", {&e});
    }
    return float_::push_field(cells::make_integer(index == 1 ? x(value) : y(value)));
}

Cell* reverse(Cell* value, const Cell*, const Cell*) {
    std::swap(value->data2, value->data3);
    return value;
}

// These entries take no parameters: the operands already lie on the argument stack, where do_math
// finds them.
void add() { do_math(OP_ADD); }
void subtract() { do_math(OP_SUB); }
void multiply() { do_math(OP_MUL); }
void divide() { do_math(OP_DIV); }
void remainder() { do_math(OP_REM); }
void and_t() { do_math(OP_AND); }
void or_t() { do_math(OP_OR); }
void xor_t() { do_math(OP_XOR); }

void init() {
    // make also serves as the `to` conversion. The designated initializers must follow the order
    // in which the table declares its members.
    type_registry::register_type(
        T_PAIR, 0, "pair!",
        {.make = make, .random = random, .to = make, .form = form, .mold = mold,
         .eval_path = eval_path, .compare = compare, .absolute = absolute, .add = add,
         .divide = divide, .multiply = multiply, .negate = negate, .remainder = remainder,
         .round = round, .subtract = subtract, .and_t = and_t, .or_t = or_t, .xor_t = xor_t,
         .pick = pick, .reverse = reverse});
}

}  // namespace kov::pair
