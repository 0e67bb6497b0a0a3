// The value routines (see value_routines.hpp).
#include "boot/value_routines.hpp"

#include <string_view>

#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/block.hpp"
#include "datatypes/float.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/word.hpp"
#include "evaluator/natives_math.hpp"

namespace kov::value_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::int_arg;
using routine_frame::result;

// Script error expect-arg naming the routine, the value's datatype and the parameter.
[[noreturn]] void expect_arg(const char* routine, const char* param, const Cell* value) {
    Root name(*word::load(routine));
    Root type(cells::make_datatype(value->type()));
    Root p(*word::load(param));
    stack::raise_error("script", "expect-arg", {name.get(), type.get(), p.get()});
}

// ---- quiet stores ----

void set_quiet() {
    uint32_t t = arg(1)->type();
    if (t != T_WORD && t != T_SET_WORD && t != T_LIT_WORD && t != T_GET_WORD) expect_arg("set-quiet", "word", arg(1));
    Root w(*arg(1)), v(*arg(2));
    context::set_in(w.get(), v.get(), w->data1, false);
    result(*v);
}

// The slot is overwritten in place, so a hash! (whose index would go stale) is refused; the
// series itself is the result.
void set_slot_quiet() {
    if (!type_classes::any_block(arg(1)->type()) || arg(1)->is(T_HASH)) expect_arg("set-slot-quiet", "series", arg(1));
    Cell* blk = arg(1);
    if (!block::ks_tail_q(blk)) *block::ks_head(blk) = *arg(2);
}

// ---- shifts ----

void shift_right() { result(cells::make_integer(natives::math_natives::shift(int_arg(1), int_arg(2), false, false))); }
void shift_left() { result(cells::make_integer(natives::math_natives::shift(int_arg(1), int_arg(2), true, false))); }
void shift_logical() { result(cells::make_integer(natives::math_natives::shift(int_arg(1), int_arg(2), false, true))); }

// ---- colours and addresses ----

// The integer arguments 1..count; the first negative one raises invalid-arg with it.
void non_negative_args(int count) {
    for (int i = 1; i <= count; i++)
        if (int_arg(i) < 0) {
            Root bad(*arg(i));
            stack::raise_error("script", "invalid-arg", {bad.get()});
        }
}

// r.g.b, each component taken modulo 256.
void as_color() {
    non_negative_args(3);
    uint8_t bytes[3];
    for (int i = 0; i < 3; i++) bytes[i] = uint8_t(int_arg(i + 1) & 0xFF);
    result(tuple::make_cell(bytes, 3));
}

// a.b.c.d from the word (d << 24) | (c << 16) | (b << 8) | a: a component above 255 spills into
// the following ones, bits beyond the fourth byte are lost.
void as_ipv4() {
    non_negative_args(4);
    uint32_t word = uint32_t(int_arg(4)) << 24 | uint32_t(int_arg(3)) << 16 | uint32_t(int_arg(2)) << 8 |
                    uint32_t(int_arg(1));
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) bytes[i] = uint8_t(word >> (8 * i));
    result(tuple::make_cell(bytes, 4));
}

// ---- values of the boot top level ----

void make_null_handle() {
    Root h(*handle::push_null());
    result(*h);
}

// float-switch name on: the float formatter's switch behind system/options/float/<name>.
void float_switch() {
    std::string_view name = symbol::spelling(cells::word_symbol(*arg(1)));
    bool on = cells::logic(*arg(2));
    if (name == "pretty?") float_::pretty_print_q = on;
    result(*arg(2));
}

const routine_frame::Entry ENTRIES[] = {
    {"set-quiet", set_quiet},
    {"set-slot-quiet", set_slot_quiet},
    {"shift-right", shift_right},
    {"shift-left", shift_left},
    {"shift-logical", shift_logical},
    {"as-color", as_color},
    {"as-ipv4", as_ipv4},
    {"as-rgba", as_ipv4},
    {"make-null-handle", make_null_handle},
    {"float-switch", float_switch},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::value_routines
