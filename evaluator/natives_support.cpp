// Shared routines of the math and loop natives: numeric argument conversions, max/min, loop
// counts, word assignment and the loop steps.
#include "evaluator/natives_support.hpp"

#include <algorithm>
#include <cmath>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/dispatch.hpp"
#include "core/math.hpp"
#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "core/type_classes.hpp"
#include "datatypes/block.hpp"
#include "datatypes/image.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/series.hpp"
#include "datatypes/tuple.hpp"

namespace kov::natives {

using type_classes::any_block;

namespace {

using collector::Root;

[[noreturn]] void type_limit() {
    Cell dt = cells::make_datatype(T_INTEGER);
    stack::raise_error("script", "type-limit", {&dt});
}

// A percent! keeps its number in the same float field, so it is tested for NaN as a float! is; any
// other datatype gives false.
bool is_nan(const Cell* c) { return (c->is(T_FLOAT) || c->is(T_PERCENT)) && std::isnan(c->get_float()); }
bool int_or_float(uint32_t t) { return t == T_INTEGER || t == T_FLOAT; }
bool is_compound(uint32_t t) { return t == T_PAIR || t == T_POINT2D || t == T_POINT3D || t == T_TUPLE; }

// A number as a 32-bit integer: floats truncate toward zero; NaN or out of range raises
// type-limit.
int32_t to_int(const Cell* c) {
    // Every datatype but integer! is read through its float field, so the caller must pass a
    // number.
    if (c->is(T_INTEGER)) return cells::integer(*c);
    double d = c->get_float();
    // The bounds are tested before the cast because casting an out-of-range double is undefined.
    // 2147483647.5 passes and gives 2147483647, while -2147483648.5 is refused although its
    // truncation would fit.
    if (std::isnan(d) || d < -2147483648.0 || d >= 2147483648.0) type_limit();
    return int32_t(std::trunc(d));
}
double to_double(const Cell* c) { return c->is(T_INTEGER) ? double(cells::integer(*c)) : c->get_float(); }

inline int32_t pick_int(int32_t x, int32_t y, bool max_q) { return max_q ? std::max(x, y) : std::min(x, y); }
// A NaN in the second operand replaces the component.
inline double pick_float(double x, double y, bool max_q) {
    // Without this test both comparisons below would be false for a NaN y and x would win. A NaN x
    // needs no test: the same false comparisons keep it, so a NaN on either side is the result.
    if (std::isnan(y)) return y;
    return max_q ? (y > x ? y : x) : (y < x ? y : x);
}

// The point2D! of a pair!, in place.
void pair_to_point(Cell* c) { point2d::make_at(c, float(pair::x(c)), float(pair::y(c))); }

// Component i of a point (or a pair seen as a point), or the scalar.
double point_part(const Cell* c, int i) {
    if (c->is(T_PAIR)) return double(i == 0 ? pair::x(c) : pair::y(c));
    if (c->is(T_POINT2D) || c->is(T_POINT3D)) return double(point::component(c, i));
    // A scalar answers the same number for every i, so it is compared with each component in turn.
    return to_double(c);
}

// Rule of the compound values; false when the pair of datatypes is not one of them.
bool compound_max_min(Cell* a, const Cell* b, bool max_q) {
    // The result is written over a. Each false return comes before a is changed, so the caller can
    // still compare the two original values.
    uint32_t tb = b->type();
    switch (a->type()) {
    case T_PAIR:
        // A whole float keeps the result a pair!: the max of 3x7 and 5.0 is 5x7. An infinity also
        // equals its own truncation, so it takes this branch and to_int raises type-limit.
        if (tb == T_PAIR || tb == T_INTEGER ||
            (tb == T_FLOAT && !std::isnan(b->get_float()) && b->get_float() == std::trunc(b->get_float()))) {
            int32_t bx = tb == T_PAIR ? pair::x(b) : to_int(b);
            int32_t by = tb == T_PAIR ? pair::y(b) : bx;
            pair::make_at(a, pick_int(pair::x(a), bx, max_q), pick_int(pair::y(a), by, max_q));
            return true;
        }
        // What is left is a fractional or NaN float, or a point: a becomes a point2D! and the
        // point rule below finishes the work, so the max of 3x7 and 2.5 is the point 3, 7.
        if (tb != T_FLOAT && tb != T_POINT2D) return false;
        pair_to_point(a);
        [[fallthrough]];
    case T_POINT2D:
        if (tb != T_POINT2D && tb != T_PAIR && !int_or_float(tb)) return false;
        for (int i = 0; i < 2; i++)
            point::set_component(a, i, float(pick_float(point::component(a, i), point_part(b, i), max_q)));
        return true;
    case T_POINT3D:
        if (tb != T_POINT3D && !int_or_float(tb)) return false;
        for (int i = 0; i < 3; i++)
            point::set_component(a, i, float(pick_float(point::component(a, i), point_part(b, i), max_q)));
        return true;
    case T_TUPLE: {
        if (tb != T_TUPLE && !int_or_float(tb)) return false;
        tuple::Bytes x = tuple::bytes(a);
        tuple::Bytes y{};
        if (tb == T_TUPLE) {
            y = tuple::bytes(b);
        } else {
            // A scalar becomes a tuple of equal bytes, as long as the other operand. It is
            // truncated and then clamped to a byte, so 300 counts as 255 and -4 as 0.
            int32_t n = std::clamp(to_int(b), 0, 255);
            std::fill(std::begin(y.b), std::end(y.b), uint8_t(n));
            y.count = x.count;
        }
        uint32_t count = std::max(x.count, y.count);
        uint8_t out[tuple::MAX_BYTES] = {};
        for (uint32_t i = 0; i < count; i++) {
            uint8_t p = i < x.count ? x.b[i] : 0, q = i < y.count ? y.b[i] : 0;
            out[i] = max_q ? std::max(p, q) : std::min(p, q);
        }
        *a = tuple::make_cell(out, count);
        return true;
    }
    default: return false;
    }
}

// The loop series and the loop word (or word block) below the frame base.
inline Cell* loop_series() { return stack::arguments - 2; }
inline Cell* loop_word() { return stack::arguments - 1; }

void assign(const Cell* word, const Cell* value) {
    // Both cells are rooted for the length of the set, since the pointers passed in may lead into
    // a frame or a series buffer.
    Root w(*word), v(*value);
    context::set(w.get(), v.get());
}

bool assignable(uint32_t t) { return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD; }

// The map's next live pair at or after the series index: its key and value set to the two words,
// the index moved past it; false when no pair is left.
bool map_step(Cell* series, const Cell* words) {
    // Keys and values alternate in the buffer and the index stands on a key. A value cell of type
    // 0 marks a dead pair: with the pair at 2 dead, a step from index 2 reads cells 4 and 5 and
    // leaves the index at 6.
    uint32_t len = uint32_t(series::buffer_length(series));
    uint32_t i = cells::series_index(*series);
    Handle node = cells::series_node(*series);
    while (i + 1 < len && memory::buffer_of(node)->head_cell()[i + 1].type() == 0) i += 2;
    if (i + 1 >= len) return false;
    Root key(memory::buffer_of(node)->head_cell()[i]), value(memory::buffer_of(node)->head_cell()[i + 1]);
    // The loop word receives a set-word key as a plain word. Only the rooted cell is changed, not
    // the key in the map.
    if (key->is(T_SET_WORD)) key->header = (key->header & ~CELL_TYPE_MASK) | T_WORD;
    key->header &= ~CELL_NEW_LINE;
    Root ws(*words);
    Root w0(*block::ks_abs_at(ws.get(), cells::series_index(*ws)));
    Root w1(*block::ks_abs_at(ws.get(), cells::series_index(*ws) + 1));
    // Both words are checked before either is assigned, so a bad second word leaves the first
    // untouched.
    if (!assignable(w0->type())) stack::raise_error("script", "invalid-arg", {w0.get()});
    if (!assignable(w1->type())) stack::raise_error("script", "invalid-arg", {w1.get()});
    assign(w0.get(), key.get());
    assign(w1.get(), value.get());
    cells::set_series_index(*loop_series(), i + 2);
    return true;
}

}  // namespace

// ---- numeric arguments ----

Cell* float_arg() {
    // The first argument is converted in place. A percent! only changes its type tag, as 50%
    // already holds 0.5; a datatype that is not a number is left as it is.
    Cell* c = stack::arg(0);
    if (c->is(T_INTEGER)) *c = cells::make_float(double(cells::integer(*c)));
    else if (c->is(T_PERCENT)) c->header = (c->header & ~CELL_TYPE_MASK) | T_FLOAT;
    return c;
}

// Leaves the angle in the first argument, ready for the trigonometric call. With radians given,
// only the conversion to float! takes place.
void degrees_to_radians(bool radians, int32_t mode) {
    Cell* c = float_arg();
    if (!radians && c->is(T_FLOAT)) c->set_float(math::normalize_degrees(c->get_float(), mode));
}

// Replaces the first argument with the angle. A sine or cosine outside -1 to 1 gives NaN, which is
// stored like any other result.
void arc_function(bool radians, int32_t kind) {
    Cell* c = float_arg();
    double x = c->get_float(), r;
    switch (kind) {
    case ARC_TANGENT: r = std::atan(x); break;
    case ARC_COSINE: r = std::acos(x); break;
    case ARC_SINE: r = std::asin(x); break;
    default: runtime::runtime_error(FATAL_NO_SWITCH, 0);
    }
    // The library answers in radians: the arctangent of 1 is about 0.785398, which becomes 45
    // degrees.
    if (!radians) r = r * 180.0 / 3.141592653589793;
    *stack::arguments = cells::make_float(r);
}

// The answer is left in the first argument, so a plain return means that the first value wins.
void max_min(bool max_q) {
    Cell* a = stack::arg(0);
    Cell* b = stack::arg(1);
    // Between two numbers a NaN on either side is the answer; this is settled first because an
    // ordinary comparison could not pick it.
    if (is_nan(a) && type_classes::number(b->type())) return;
    if (is_nan(b) && type_classes::number(a->type())) {
        *a = *b;
        return;
    }
    // compound_max_min expects the compound value first. The max of 5 and 3x7 is therefore worked
    // out as 3x7 with 5, giving 5x7.
    if (int_or_float(a->type()) && is_compound(b->type())) std::swap(*a, *b);
    if (compound_max_min(a, b, max_q)) return;
    bool lesser = dispatch::compare(stack::arg(0), stack::arg(1), COMP_LESSER) != 0;
    // The second value wins for max when the first is lesser, and for min when it is not. For 3
    // and 5, lesser is true: max takes 5 and min keeps 3. When neither is lesser, max keeps the
    // first and min takes the second.
    if (max_q == lesser) *stack::arguments = *stack::arg(1);
}

// ---- loop counts ----

void loop_count(Cell* count) {
    // A float count is truncated, 3.9 to 3, and raises type-limit when it is NaN or does not fit;
    // other datatypes pass unchanged.
    if (count->is(T_FLOAT)) *count = cells::make_integer(to_int(count));
}

void loop_count_arg() { loop_count(stack::arg(0)); }

// ---- assigning words ----

void set_words_from_block(const Cell* words, const Cell* values, int32_t count, bool any, bool some) {
    Root ws(*words), vs(*values);
    for (int32_t i = 0; i < count; i++) {
        Root w(*block::ks_abs_at(ws.get(), cells::series_index(*ws) + uint32_t(i)));
        // Words are checked one at a time, so those before a bad one have already been assigned
        // when the error is raised.
        if (!assignable(w->type())) stack::raise_error("script", "invalid-arg", {w.get()});
        uint32_t at = cells::series_index(*vs) + uint32_t(i);
        // Words left over when the values run out get none.
        Root v(at < uint32_t(series::buffer_length(vs.get())) ? *block::ks_abs_at(vs.get(), at)
                                                              : cells::make_none());
        v->header &= ~CELL_NEW_LINE;
        if (!any && v->is(T_UNSET)) stack::raise_error("script", "need-value", {w.get()});
        // Under some, a none leaves its word alone, including the none that stands for a missing
        // value: three words set from one value change only the first.
        if (some && v->is(T_NONE)) continue;
        assign(w.get(), v.get());
    }
}

void set_words_from_series(const Cell* words, const Cell* series, int32_t count) {
    Root ws(*words), s(*series);
    for (int32_t i = 0; i < count; i++) {
        Root w(*block::ks_abs_at(ws.get(), cells::series_index(*ws) + uint32_t(i)));
        if (!assignable(w->type())) stack::raise_error("script", "invalid-arg", {w.get()});
        Root index(cells::make_integer(i + 1));
        // pick counts from 1 at the series' current index, hence i + 1.
        Root v(*dispatch::pick(s.get(), i + 1, index.get()));
        assign(w.get(), v.get());
    }
}

// ---- loop steps ----

bool foreach_more_q(const Cell* series) {
    uint32_t t = series->type();
    // An image's index counts pixels, so it is measured against the pixel count and not the buffer
    // length.
    if (t == T_IMAGE) return cells::series_index(*series) < image::pixel_count(series);
    if (!type_classes::series(t) && t != T_MAP) return false;  // image! was handled above
    return int64_t(cells::series_index(*series)) < int64_t(series::buffer_length(series));
}

bool foreach_step() {
    Cell* s = loop_series();
    if (!foreach_more_q(s)) return false;
    if (any_block(s->type())) {
        Root v(*block::ks_abs_at(s, cells::series_index(*s)));
        v->header &= ~CELL_NEW_LINE;
        assign(loop_word(), v.get());
    } else {
        Root copy(*s), index(cells::make_integer(1));
        Root v(*dispatch::pick(copy.get(), 1, index.get()));
        assign(loop_word(), v.get());
    }
    // The series cell is fetched from the frame again after the assignment, and the index moves
    // only once the word is set.
    s = loop_series();
    cells::set_series_index(*s, cells::series_index(*s) + 1);
    return true;
}

bool foreach_step_multi(int32_t n) {
    Cell* s = loop_series();
    // A step of no words would never move the index, so it ends the loop at once.
    if (n <= 0 || !foreach_more_q(s)) return false;
    if (s->is(T_MAP)) {
        if (n != 2) stack::raise_error("script", "invalid-arg", {loop_word()});
        return map_step(s, loop_word());
    }
    // Unset values are accepted here. A short last record is filled with none: five values taken
    // by two end with 5 and none, and the index at 6, past the tail.
    if (any_block(s->type())) set_words_from_block(loop_word(), s, n, true, false);
    else set_words_from_series(loop_word(), s, n);
    s = loop_series();
    cells::set_series_index(*s, cells::series_index(*s) + uint32_t(n));
    return true;
}

// True means that the series is finished. The caller passes advance as false to test without
// moving, and true to go on to the next position first.
bool forall_loop_q(bool advance) {
    Cell* s = loop_series();
    if (advance) cells::set_series_index(*s, cells::series_index(*s) + 1);
    if (s->is(T_IMAGE)) return cells::series_index(*s) >= image::pixel_count(s);
    return int64_t(cells::series_index(*s)) >= int64_t(series::buffer_length(s));
}

// The word gets the series itself at its current index, not the element found there.
void forall_step() { assign(loop_word(), loop_series()); }

// Runs after a foreach step has already moved the index past the record. With index 4 and count 2,
// a truthy result removes the two elements at 2 and leaves the index at 2, where the following
// elements have slid in.
void remove_each_step(int32_t count, const Cell* result) {
    if (!cells::truthy(*result) || count <= 0) return;
    Cell* s = loop_series();
    uint32_t index = cells::series_index(*s);
    // The index is unsigned, so stepping back further than its value would wrap round.
    uint32_t back = std::min(index, uint32_t(count));
    if (back == 0) return;
    cells::set_series_index(*s, index - back);
    const ActionTable& t = dispatch::get_handler(s, A_REMOVE);
    Root part(cells::make_integer(int32_t(back)));
    // A single element is removed without a part argument.
    t.remove(loop_series(), back > 1 ? part.get() : nullptr, nullptr);
    s = loop_series();
    cells::set_series_index(*s, index - back);
}

void repeat_step(Cell* word) {
    Root w(*word);
    const Cell* v = context::get(w.get());
    // The count lives in the word itself, so a body that changes the word changes the count; a
    // value that is no longer an integer is left alone.
    if (!v->is(T_INTEGER)) return;
    // The addition is unsigned so that 2147483647 wraps to -2147483648 instead of overflowing a
    // signed integer.
    Root n(cells::make_integer(int32_t(uint32_t(cells::integer(*v)) + 1u)));
    context::set(w.get(), n.get());
}

}  // namespace kov::natives
