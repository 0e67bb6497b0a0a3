// pair!: arithmetic per coordinate and the moves to point2D!, the exchanged operands of integer!
// and float! arithmetic, the constructor, text, comparison (the caller's cells untouched),
// rounding, paths, pick and the unary actions.
#include <cmath>
#include <iterator>

#include "core/cells.hpp"
#include "core/context.hpp"
#include "core/symbol.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "tests/datatypes/scalar_fixture.hpp"

namespace kov {
namespace {

using testing::float_cell;
using testing::integer_cell;
using testing::Outcome;
using testing::run;

// Calls the pair! routines directly on hand-built cells and checks what comes back, mostly from
// tables of cases. run puts the operands in the stack slots that stack::arg reads, calls the
// routine, and returns an Outcome holding either a value or an error id. An empty error string in
// a table means success, and the value is looked at only then. The tests need the runtime that the
// fixture brings, since words are made from symbols. One test also replaces a global hook in
// context and has to put it back.
Cell P(int32_t x, int32_t y) { return Cell{T_PAIR, 0, uint32_t(x), uint32_t(y)}; }
Cell P2(float x, float y) {
    Cell c;
    point2d::make_at(&c, x, y);
    return c;
}
Cell word(const char* s) { return cells::make_word(T_WORD, 0, symbol::make(s)); }

class Pair : public testing::RuntimeTest {};

// Each case: left op right through an action routine; the result is a pair!, a point2D! or an
// error.
TEST_F(Pair, Arithmetic) {
    // When error is not empty, expect is left as an empty cell and is not compared.
    struct Case {
        Cell left, right;
        void (*action)();
        Cell expect;
        const char* error;
    };
    // A float! operand is cut to an integer for add (2+1, 3+1 gives 3x4) but used as it is for
    // multiply (2*1.5, 3*1.5 gives 3 and 4.5). The result turns into a point2D! when a coordinate
    // is no longer a whole number (5/2 is 2.5) or leaves the int32_t range (2147483647+1). Adding
    // 3e9 does not widen: the float itself converts to INT32_MIN, and 1 is added to that.
    // Remainder takes the sign of the left side, so -7 by 3 is -1.
    const Case cases[] = {
        {P(1, 2), P(3, 4), pair::add, P(4, 6), ""},
        {P(2, 3), integer_cell(2), pair::multiply, P(4, 6), ""},
        {P(2, 3), float_cell(1.5), pair::add, P(3, 4), ""},
        {P(2, 3), float_cell(1.5), pair::multiply, P2(3, 4.5), ""},
        {P(4, 6), integer_cell(2), pair::divide, P(2, 3), ""},
        {P(5, 6), integer_cell(2), pair::divide, P2(2.5, 3), ""},
        {P(2147483647, 1), integer_cell(1), pair::add, P2(2147483648.0f, 2), ""},
        {P(1, 2), P2(0.5, 0.5), pair::add, P2(1.5, 2.5), ""},
        {P(5, 5), integer_cell(0), pair::divide, {}, "math/zero-divide"},
        {P(5, 5), P(1, 0), pair::remainder, {}, "math/zero-divide"},
        {P(2, 3), P(1, 1), pair::and_t, P(0, 1), ""},
        {P(2, 3), P(1, 1), pair::or_t, P(3, 3), ""},
        {P(7, -7), integer_cell(3), pair::remainder, P(1, -1), ""},
        {P(1, 1), float_cell(INFINITY), pair::multiply, {}, "script/invalid-arg"},
        {P(1, 1), float_cell(NAN), pair::divide, {}, "script/invalid-arg"},
        {P(1, 1), float_cell(INFINITY), pair::divide, P2(0, 0), ""},
        {P(1, 1), float_cell(NAN), pair::add, {}, "script/invalid-arg"},
        {P(1, 1), float_cell(3e9), pair::add, P(INT32_MIN + 1, INT32_MIN + 1), ""},
        {P(1, 1), Cell{T_STRING, 0, 0, 0}, pair::add, {}, "script/invalid-type"},
        // integer! and float! on the left: the operands change places.
        {integer_cell(5), P(1, 2), integer::add, P(6, 7), ""},
        {integer_cell(5), P(1, 2), integer::subtract, P(4, 3), ""},
        {integer_cell(3), P(1, 2), integer::multiply, P(3, 6), ""},
        {integer_cell(5), P(1, 2), integer::divide, {}, "script/not-related"},
        {integer_cell(5), P2(1, 2), integer::subtract, P2(4, 3), ""},
        {float_cell(1.5), P(2, 3), float_::multiply, P2(3, 4.5), ""},
        {float_cell(1.5), P(2, 3), float_::subtract, {}, "script/not-related"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The actions take no parameters and return nothing: they find both operands on the stack
        // and leave the result there, so the lambda has only nullptr to return.
        Outcome o = run({c.left, c.right}, [&] { c.action(); return nullptr; });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        // The readers below depend on the cell's type, so a wrong type must stop here. ASSERT
        // leaves the whole test, so later cases do not run after such a failure.
        ASSERT_EQ(o.value.type(), c.expect.type()) << "case " << i;
        if (c.expect.is(T_PAIR)) {
            EXPECT_EQ(pair::x(&o.value), pair::x(&c.expect)) << "case " << i;
            EXPECT_EQ(pair::y(&o.value), pair::y(&c.expect)) << "case " << i;
        } else {
            // Exact comparison works because the expected components, such as 4.5 or 2147483648 (2
            // to the 31st), are exactly representable as 32-bit floats.
            EXPECT_EQ(point::component(&o.value, 0), point::component(&c.expect, 0)) << "case " << i;
            EXPECT_EQ(point::component(&o.value, 1), point::component(&c.expect, 1)) << "case " << i;
        }
    }
}

TEST_F(Pair, Make) {
    // Both roots are shared by the whole table: each block or text case refills the same one.
    collector::Root block, text;
    auto blk = [&](std::vector<Cell> items) { return testing::make_block(block.get(), items); };
    auto str = [&](const char* s) {
        testing::make_text(text.get(), s);
        return text.cell;
    };
    struct Case {
        // A function rather than a ready cell, so that the series is built just before its own
        // case runs. Cells built along with the table would share one root, and later ones would
        // overwrite earlier ones.
        std::function<Cell()> spec;
        Cell expect;
        const char* error;
    };
    // A single number fills both coordinates. Floats are cut toward zero (2.7 gives 2, -2.7 gives
    // -2), and one out of range gives INT32_MIN, while an infinite point2D! component is an error.
    // A block needs two numbers at its front and may hold more after them. Text may have
    // whitespace around it but must hold exactly one pair, so "3x4 5x6" is refused.
    const Case cases[] = {
        {[] { return integer_cell(5); }, P(5, 5), ""},
        {[] { return float_cell(2.7); }, P(2, 2), ""},
        {[] { return float_cell(-2.7); }, P(-2, -2), ""},
        {[] { return float_cell(1e20); }, P(INT32_MIN, INT32_MIN), ""},
        {[&] { return blk({integer_cell(1), float_cell(2.9)}); }, P(1, 2), ""},
        {[&] { return blk({integer_cell(1), integer_cell(2), integer_cell(3)}); }, P(1, 2), ""},
        {[&] { return blk({integer_cell(1)}); }, {}, "syntax/malconstruct"},
        {[&] { return blk({integer_cell(1), Cell{T_NONE, 0, 0, 0}}); }, {}, "syntax/malconstruct"},
        {[] { return P2(1.9f, -2.9f); }, P(1, -2), ""},
        {[] { return P2(INFINITY, 1); }, {}, "script/invalid-arg"},
        {[&] { return str("3x4"); }, P(3, 4), ""},
        {[&] { return str("-3x-4"); }, P(-3, -4), ""},
        {[&] { return str("3"); }, {}, "script/bad-to-arg"},
        {[&] { return str(" 3x4\n"); }, P(3, 4), ""},
        {[&] { return str("3x4 abc"); }, {}, "script/bad-to-arg"},
        {[&] { return str("3x4 5x6"); }, {}, "script/bad-to-arg"},
        {[] { return P(7, 8); }, P(7, 8), ""},
        {[] { return Cell{T_NONE, 0, 0, 0}; }, {}, "script/bad-to-arg"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Cell spec = c.spec();
        // The spec goes in the second slot, and make is given that slot's address; the none in the
        // first slot only fills the position.
        Outcome o = run({Cell{T_NONE, 0, 0, 0}, spec},
                        [] { return pair::make(nullptr, stack::arg(1), T_PAIR); });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        EXPECT_EQ(o.value.type(), uint32_t(T_PAIR)) << "case " << i;
        EXPECT_EQ(pair::x(&o.value), pair::x(&c.expect)) << "case " << i;
        EXPECT_EQ(pair::y(&o.value), pair::y(&c.expect)) << "case " << i;
    }
}

// INT32_MIN has no positive counterpart in int32_t, so text made by negating first and then
// writing the digits would fail on the last case.
TEST_F(Pair, Text) {
    EXPECT_EQ(testing::formed(P(-1, -2)), "-1x-2");
    EXPECT_EQ(testing::molded(P(10, -20)), "10x-20");
    EXPECT_EQ(testing::formed(P(INT32_MIN, 0)), "-2147483648x0");
}

TEST_F(Pair, CompareLeavesTheCallersCellsAlone) {
    // x decides first and y only breaks a tie: 1x5 is below 2x0, but above 1x4. The 2147483647
    // against -1 case rules out comparing by subtraction, as the difference 2147483648 does not
    // fit in int32_t. Under COMP_EQUAL a 1 means only "different": 3x4 gives 1 against (3, 4.5)
    // although it is the smaller one.
    const struct {
        Cell a, b;
        int op;
        int32_t expect;
    } cases[] = {
        {P(1, 5), P(2, 0), COMP_LESSER, -1},
        {P(1, 5), P(1, 4), COMP_GREATER, 1},
        {P(2147483647, 0), P(-1, 0), COMP_GREATER, 1},
        {P(3, 4), P(3, 4), COMP_EQUAL, 0},
        {P(3, 4), P(3, 4), COMP_STRICT_EQUAL, 0},
        {P(3, 4), P2(3, 4), COMP_EQUAL, 0},
        {P(3, 4), P2(3, 4.5), COMP_EQUAL, 1},
        {P(3, 4), integer_cell(3), COMP_EQUAL, NOT_COMPARABLE},
    };
    for (const auto& c : cases) {
        // compare gets copies, so the table's own cells stay as the reference for the byte checks
        // below.
        Cell a = c.a, b = c.b;
        EXPECT_EQ(pair::compare(&a, &b, c.op), c.expect);
        // The whole cell is compared, type included, so turning the pair! into a point2D! in place
        // would be caught even where the result is right.
        EXPECT_EQ(std::memcmp(&a, &c.a, sizeof a), 0);
        EXPECT_EQ(std::memcmp(&b, &c.b, sizeof b), 0);
        // The point2D! side compares a pair through a copy as well.
        if (b.is(T_POINT2D)) {
            // With the operands swapped, unequal values still give 1 and not -1, as these cases
            // use COMP_EQUAL.
            EXPECT_EQ(point2d::compare(&b, &a, c.op), c.expect == 0 ? 0 : 1);
            EXPECT_EQ(a.type(), uint32_t(T_PAIR));
        }
    }
}

TEST_F(Pair, Round) {
    // Each coordinate is rounded to a multiple of its own scale: with 5x10, 17 goes to 15 and 23
    // to 20. A float! scale is used uncut and only the result is truncated: by 2.5, 17 goes to
    // 17.5 and then 17, and 23 to 22.5 and then 22. Rounding 2147483647 to tens would give
    // 2147483650, which does not fit, so it is an overflow error and not a point2D!.
    const struct {
        Cell value, scale;
        bool to;
        Cell expect;
        const char* error;
    } cases[] = {
        {P(17, 23), integer_cell(10), true, P(20, 20), ""},
        {P(17, 23), P(5, 10), true, P(15, 20), ""},
        {P(17, -23), integer_cell(10), true, P(20, -20), ""},
        {P(17, 23), float_cell(2.5), true, P(17, 22), ""},
        {P(17, 23), {}, false, P(17, 23), ""},
        {P(2147483647, 0), integer_cell(10), true, {}, "math/overflow"},
        {P(1, 1), Cell{T_MONEY, 0, 0, 0}, true, {}, "script/not-related"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        Outcome o = run({c.value, c.scale}, [&] {
            // A null scale stands for rounding without /to; the empty cell in the second slot is
            // then not passed on. All the mode flags are off, so this covers the default rounding
            // only.
            return pair::round(stack::arg(0), c.to ? stack::arg(1) : nullptr, false, false, false,
                               false, false, false);
        });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        EXPECT_EQ(pair::x(&o.value), pair::x(&c.expect)) << "case " << i;
        EXPECT_EQ(pair::y(&o.value), pair::y(&c.expect)) << "case " << i;
    }
}

TEST_F(Pair, PathsAndPick) {
    // The capital in "Y" is deliberate: field words must match whatever their case.
    Cell x = word("x"), y = word("Y"), z = word("z"), five = integer_cell(5), half = float_cell(0.5);
    // A null value makes the step a read, and a non-null one a store.
    auto path = [&](const Cell* element, const Cell* value, Cell* after = nullptr) {
        return run({P(1, 2)}, [&] {
            PathStep step = testing::path_step(element, value);
            Cell* r = pair::eval_path(step);
            // The pair is copied out while the lambda is still running, because a store changes
            // the stack slot and not the cell the caller wrote.
            if (after) *after = *stack::arg(0);
            return r;
        });
    };
    // An integer! keeps its number in data2, so the coordinate is read from there without checking
    // the type.
    EXPECT_EQ(path(&x, nullptr).value.data2, 1u);
    EXPECT_EQ(path(&y, nullptr).value.data2, 2u);
    Cell two = integer_cell(2);
    EXPECT_EQ(path(&two, nullptr).value.data2, 2u);
    Cell after;
    // Storing 5 in x returns the stored value, changes the pair in its slot to 5x2 and leaves y
    // alone.
    Outcome o = path(&x, &five, &after);
    EXPECT_EQ(o.value.data2, 5u);
    EXPECT_EQ(pair::x(&after), 5);
    EXPECT_EQ(pair::y(&after), 2);
    EXPECT_EQ(path(&z, nullptr).error, "script/invalid-path");
    // A path store takes no float!, unlike make, which truncates one.
    EXPECT_EQ(path(&x, &half).error, "script/invalid-type");

    // Indexes count from 1, so 2 is y and 3 is already out of range.
    EXPECT_EQ(run({P(1, 2)}, [] { return pair::pick(stack::arg(0), 2, nullptr); }).value.data2, 2u);
    EXPECT_EQ(run({P(1, 2)}, [] { return pair::pick(stack::arg(0), 3, nullptr); }).error,
              "script/out-of-range");
    // With a word as third argument the index is not what selects, hence the 0. An unknown word
    // gives cannot-use here but invalid-path through a path.
    EXPECT_EQ(run({P(1, 2)}, [&] { return pair::pick(stack::arg(0), 0, &z); }).error,
              "script/cannot-use");
    Cell none{T_NONE, 0, 0, 0};
    // No operands are needed on the stack; run is used here to catch the error.
    EXPECT_EQ(run({}, [&] { pair::field_index(&z, &none); return nullptr; }).error,
              "script/invalid-path");
}

// A store through a path whose owner is an object reports the field word, the old value and the
// new one to the object's change hook; a read or an unannounced store does not.
TEST_F(Pair, PathStoreTellsAnObjectOwner) {
    // The hook is a plain function pointer, so its lambda can capture nothing and must reach these
    // through static storage. They outlive one run of the test, which is why calls is set to zero
    // below.
    static int calls;
    static Cell seen_word, seen_old, seen_new;
    calls = 0;
    // The hook is global to the program. It is put back before the ASSERT further down, since a
    // failed ASSERT returns at once and would leave the test's hook in place for later tests.
    auto saved_hook = context::fire_on_change_hook;
    context::fire_on_change_hook = [](const Cell*, const Cell* w, const Cell* old, const Cell* fresh) {
        ++calls;
        seen_word = *w;
        seen_old = *old;
        seen_new = *fresh;
    };
    Cell owner{T_OBJECT, 0, 0, 0}, field = word("size"), x = word("x"), five = integer_cell(5);
    // Both rounds store into a new 1x2. Only the first may call the hook, so the total must be 1,
    // not 2.
    for (bool notify : {true, false}) {
        run({P(1, 2)}, [&] {
            PathStep step = testing::path_step(&x, &five);
            step.grandparent = &owner;
            step.previous = &field;
            step.notify = notify;
            return pair::eval_path(step);
        });
    }
    context::fire_on_change_hook = saved_hook;
    // The seen cells hold something useful only if the hook ran, so stop here otherwise.
    ASSERT_EQ(calls, 1);
    // The owner hears about its own field, size, and not about the coordinate x. The old and new
    // values are whole pairs as well, 1x2 and 5x2, not the integers 1 and 5.
    EXPECT_EQ(cells::word_symbol(seen_word), cells::word_symbol(field));
    EXPECT_EQ(pair::x(&seen_old), 1);
    EXPECT_EQ(pair::x(&seen_new), 5);
}

TEST_F(Pair, UnaryActions) {
    // Negating INT32_MIN would need 2147483648, one more than int32_t holds. Both negate and
    // absolute must report that as an overflow, whichever coordinate it is in.
    const struct {
        Cell value;
        std::function<void()> action;
        Cell expect;
        const char* error;
    } cases[] = {
        {P(1, -2), [] { pair::negate(stack::arg(0)); }, P(-1, 2), ""},
        {P(INT32_MIN, 0), [] { pair::negate(stack::arg(0)); }, {}, "math/overflow"},
        {P(-3, 4), [] { pair::absolute(); }, P(3, 4), ""},
        {P(0, INT32_MIN), [] { pair::absolute(); }, {}, "math/overflow"},
        {P(1, 2), [] { pair::reverse(stack::arg(0), nullptr, nullptr); }, P(2, 1), ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        Outcome o = run({c.value}, [&] { c.action(); return nullptr; });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        EXPECT_EQ(pair::x(&o.value), pair::x(&c.expect)) << "case " << i;
        EXPECT_EQ(pair::y(&o.value), pair::y(&c.expect)) << "case " << i;
    }
}

// The values are random, so only their ranges are checked: 10 gives 1 to 10, -5 gives -5 to -1,
// and 0 stays 0. The loop also alternates the third argument, so both settings of it must obey the
// first two rules.
TEST_F(Pair, RandomKeepsSignsAndZeros) {
    for (int i = 0; i < 100; ++i) {
        Outcome o = run({P(10, 0)}, [&] { return pair::random(stack::arg(0), false, i & 1, false); });
        EXPECT_TRUE(pair::x(&o.value) >= 1 && pair::x(&o.value) <= 10);
        EXPECT_EQ(pair::y(&o.value), 0);
        o = run({P(-5, 3)}, [] { return pair::random(stack::arg(0), false, false, false); });
        EXPECT_TRUE(pair::x(&o.value) >= -5 && pair::x(&o.value) <= -1);
    }
    // With the second argument true the call yields unset instead of a pair.
    EXPECT_EQ(run({P(1, 2)}, [] { return pair::random(stack::arg(0), true, false, false); })
                  .value.type(),
              uint32_t(T_UNSET));
}

}  // namespace
}  // namespace kov
