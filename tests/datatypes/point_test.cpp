// point2D! and point3D!: arithmetic on 32-bit components, the constructor, text, the almost-equal
// comparison, rounding, paths, pick, reverse and negate.
#include <bit>
#include <cmath>
#include <iterator>

#include "core/cells.hpp"
#include "core/symbol.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/point.hpp"
#include "tests/datatypes/scalar_fixture.hpp"

namespace kov {
namespace {

using testing::float_cell;
using testing::integer_cell;
using testing::Outcome;
using testing::run;

// Checks point2D! and point3D! through their own routines and through the action tables of the
// type registry, which choose the routine from the value's type. As in any such table here, an
// empty error string means that the value is compared. Components are 32-bit floats and are
// compared exactly, except where the almost-equal rule itself is under test. run supplies the
// stack slots that the actions read and change, so a changed point has to be copied out before run
// returns.
Cell P2(float x, float y) {
    Cell c;
    point2d::make_at(&c, x, y);
    return c;
}
Cell P3(float x, float y, float z) {
    Cell c;
    point3d::make_at(&c, x, y, z);
    return c;
}
Cell word(const char* s) { return cells::make_word(T_WORD, 0, symbol::make(s)); }

// The index only labels a failure. The ASSERT leaves this helper and not the calling test, so the
// caller goes on to its next case. A NaN component could never pass, since NaN is not equal to
// itself.
void expect_point(const Cell& got, const Cell& want, size_t i) {
    ASSERT_EQ(got.type(), want.type()) << "case " << i;
    int n = want.is(T_POINT2D) ? 2 : 3;
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(point::component(&got, k), point::component(&want, k)) << "case " << i << " " << k;
}

class Point : public testing::RuntimeTest {};

TEST_F(Point, Arithmetic) {
    struct Case {
        Cell left, right;
        int op;
        Cell expect;
        const char* error;
    };
    const float inf = INFINITY;
    // Dividing by zero gives infinities here, where a pair! reports an error. Results are rounded
    // to 32 bits, so 0.1f plus the 64-bit 0.1 must be exactly 0.2f. A percent! counts as its
    // fraction: 50% of (1, 2) is (0.5, 1). A point2D! accepts a pair! as the other operand, but a
    // point3D! accepts neither a pair! nor a point2D!.
    const Case cases[] = {
        {P2(1, 2), P2(3, 4), OP_ADD, P2(4, 6), ""},
        {P2(1, 2), float_cell(2.5), OP_MUL, P2(2.5, 5), ""},
        {P2(1, 2), integer_cell(0), OP_DIV, P2(inf, inf), ""},
        {P2(1, 2), Cell{T_PAIR, 0, 1, 1}, OP_ADD, P2(2, 3), ""},
        {P2(5, 7), integer_cell(2), OP_REM, P2(1, 1), ""},
        {P2(1, 2), float_cell(0.5, T_PERCENT), OP_MUL, P2(0.5, 1), ""},
        {P2(0.1f, 0.2f), float_cell(0.1), OP_ADD, P2(0.2f, 0.3f), ""},
        {P2(1, 2), P3(1, 2, 3), OP_ADD, {}, "script/invalid-type"},
        {P2(1, 2), P2(1, 1), OP_AND, {}, "script/cannot-use"},
        {P3(1, 2, 3), P3(1, 1, 1), OP_SUB, P3(0, 1, 2), ""},
        {P3(1, 2, 3), integer_cell(2), OP_MUL, P3(2, 4, 6), ""},
        {P3(1, 2, 3), P2(1, 2), OP_ADD, {}, "script/invalid-type"},
        {P3(1, 2, 3), Cell{T_PAIR, 0, 1, 2}, OP_ADD, {}, "script/invalid-type"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The left operand alone chooses the routine, so a mixed case tests how that type treats a
        // foreign right side.
        Outcome o = run({c.left, c.right}, [&] {
            return c.left.is(T_POINT2D) ? point2d::do_math(c.op) : point3d::do_math(c.op);
        });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (!*c.error) expect_point(o.value, c.expect, i);
    }
}

TEST_F(Point, ExchangedOperands) {
    // The order of the subtraction must survive the exchange of operands: 5-1 and 5-2 give (4, 3),
    // not (-4, -3).
    Outcome o = run({integer_cell(5), P2(1, 2)}, [] { integer::subtract(); return nullptr; });
    expect_point(o.value, P2(4, 3), 0);
    o = run({float_cell(2.0), P3(1, 2, 3)}, [] { float_::multiply(); return nullptr; });
    expect_point(o.value, P3(2, 4, 6), 1);
    // Division with the number on the left is refused, not computed per component.
    EXPECT_EQ(run({float_cell(2.0), P3(1, 2, 3)}, [] { float_::divide(); return nullptr; }).error,
              "script/not-related");
}

TEST_F(Point, Make) {
    collector::Root block, text;
    auto blk = [&](std::vector<Cell> items) { return testing::make_block(block.get(), items); };
    auto str = [&](const char* s) {
        testing::make_text(text.get(), s);
        return text.cell;
    };
    struct Case {
        uint32_t target;
        // Called inside the loop, because block and text are single roots that each case refills.
        std::function<Cell()> spec;
        Cell expect;
        const char* error;
    };
    // A pair! or point2D! becomes a point3D! with z set to 0, but a point3D! is not cut down to a
    // point2D!. A block gets no such filling: two numbers are too few for a point3D!. One number
    // is copied to every component. Text must hold exactly one point with the right number of
    // components, with spaces allowed around it.
    const Case cases[] = {
        {T_POINT2D, [&] { return blk({integer_cell(1), integer_cell(2)}); }, P2(1, 2), ""},
        {T_POINT2D, [&] { return blk({integer_cell(1)}); }, {}, "syntax/malconstruct"},
        {T_POINT3D, [&] { return blk({integer_cell(1), float_cell(2.5), integer_cell(3)}); },
         P3(1, 2.5, 3), ""},
        {T_POINT3D, [&] { return blk({integer_cell(1), integer_cell(2)}); }, {}, "syntax/malconstruct"},
        {T_POINT3D, [] { return Cell{T_PAIR, 0, 3, 4}; }, P3(3, 4, 0), ""},
        {T_POINT3D, [] { return P2(3, 4); }, P3(3, 4, 0), ""},
        {T_POINT2D, [] { return P3(3, 4, 5); }, {}, "script/bad-to-arg"},
        {T_POINT2D, [] { return integer_cell(7); }, P2(7, 7), ""},
        {T_POINT3D, [] { return float_cell(0.5); }, P3(0.5, 0.5, 0.5), ""},
        {T_POINT2D, [&] { return str("(1, 2)"); }, P2(1, 2), ""},
        {T_POINT3D, [&] { return str("(1, 2.5, -3)"); }, P3(1, 2.5, -3), ""},
        {T_POINT2D, [&] { return str("(1, 2, 3)"); }, {}, "script/bad-to-arg"},
        {T_POINT2D, [&] { return str(" (1, 2) "); }, P2(1, 2), ""},
        {T_POINT2D, [&] { return str("(1, 2) x"); }, {}, "script/bad-to-arg"},
        {T_POINT3D, [&] { return str("(1, 2, 3)(4, 5, 6)"); }, {}, "script/bad-to-arg"},
        {T_POINT2D, [] { return Cell{T_NONE, 0, 0, 0}; }, {}, "script/bad-to-arg"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Cell spec = c.spec();
        // make is looked up by the target type, and the same type is passed again as the last
        // argument.
        Outcome o = run({Cell{T_NONE, 0, 0, 0}, spec}, [&] {
            return type_registry::table(c.target).make(nullptr, stack::arg(1), c.target);
        });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (!*c.error) expect_point(o.value, c.expect, i);
    }
}

TEST_F(Point, Text) {
    // The text is short for a 32-bit value: 0.1f reads 0.1, not the longer digits it has as a
    // double. Very small values read 0, and infinity or NaN is written per component.
    const struct {
        Cell value;
        const char* text;
    } cases[] = {
        {P2(1, 2.5), "(1, 2.5)"},
        {P2(0.1f, 2), "(0.1, 2)"},
        {P2(1e-20f, 1), "(0, 1)"},
        {P3(1, 2, 3), "(1, 2, 3)"},
        {P2(INFINITY, -INFINITY), "(1.#INF, -1.#INF)"},
        {P2(NAN, 1e20f), "(1.#NaN, 1e20)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::formed(c.value), c.text);
        EXPECT_EQ(testing::molded(c.value), c.text);
    }
}

TEST_F(Point, AlmostEqual32) {
    // Adding n to the bit pattern moves n representable floats away from zero, so for -1.0f the
    // result is more negative.
    auto next = [](float f, int n) {
        uint32_t b = std::bit_cast<uint32_t>(f);
        return std::bit_cast<float>(b + uint32_t(n));
    };
    // The limit is 10 steps, inclusive: 10 passes and 11 fails. Steps are counted across zero, so
    // the smallest values of either sign are close, and 0.0 equals -0.0 although their bit
    // patterns lie far apart. The largest finite float is one step from infinity and therefore
    // equal to it. NaN is equal to nothing.
    const struct {
        float a, b;
        bool equal;
    } cases[] = {
        {1.0f, 1.0f, true},
        {1.0f, next(1.0f, 10), true},
        {1.0f, next(1.0f, 11), false},
        {0.0f, -0.0f, true},
        {NAN, NAN, false},
        {INFINITY, INFINITY, true},
        {INFINITY, -INFINITY, false},
        {INFINITY, 3.4028235e38f, true},
        {-1.0f, next(-1.0f, 10), true},
        {1e-45f, -1e-45f, true},
        {1.0f, 2.0f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_::almost_equal32(c.a, c.b), c.equal) << c.a << " " << c.b;
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(float_::almost_equal32(c.b, c.a), c.equal) << c.b << " " << c.a;
    }
}

TEST_F(Point, Compare) {
    // COMP_EQUAL uses the almost-equal rule, so 0.2f and 0.2000001f, a few steps apart, give 0.
    // COMP_STRICT_EQUAL does not allow even the single step from 2 to 2.0000002f. COMP_SAME also
    // tells 0.0 from -0.0, which COMP_EQUAL does not. Ordering looks at the first component that
    // differs.
    const struct {
        Cell a, b;
        int op;
        int32_t expect;
    } cases[] = {
        {P2(0.1f, 0.2f), P2(0.1f, 0.2000001f), COMP_EQUAL, 0},
        {P2(1, 2), P2(1, 2.0000002f), COMP_STRICT_EQUAL, 1},
        {P2(1, 5), P2(2, 0), COMP_LESSER, -1},
        {P2(1, 5), P2(1, 4), COMP_GREATER, 1},
        {P2(0.0f, 1), P2(-0.0f, 1), COMP_EQUAL, 0},
        {P2(0.0f, 1), P2(-0.0f, 1), COMP_SAME, 1},
        {P2(1, 2), Cell{T_PAIR, 0, 1, 2}, COMP_EQUAL, 0},
        {P2(1, 2), integer_cell(1), COMP_EQUAL, NOT_COMPARABLE},
        {P3(1, 2, 3), P3(1, 2, 4), COMP_LESSER, -1},
        {P3(1, 2, 3), P2(1, 2), COMP_EQUAL, NOT_COMPARABLE},
    };
    for (const auto& c : cases) {
        Cell a = c.a, b = c.b;
        int32_t r = a.is(T_POINT2D) ? point2d::compare(&a, &b, c.op) : point3d::compare(&a, &b, c.op);
        EXPECT_EQ(r, c.expect);
        // A pair! on the right must still be a pair! afterwards, so its conversion has to work on
        // a copy.
        EXPECT_EQ(std::memcmp(&b, &c.b, sizeof b), 0);
    }
}

TEST_F(Point, Round) {
    // Without a scale, components go to the nearest whole number. With one, each goes to a
    // multiple of its own scale: by (5, 10), 12.3 gives 10 and 17.8 gives 20. A half goes away
    // from zero: 7.5 by 5 is 1.5 steps, which gives 10. 1e20 must come back unchanged, so rounding
    // may not pass through an integer type.
    const struct {
        Cell value, scale;
        bool to;
        Cell expect;
        const char* error;
    } cases[] = {
        {P2(1.4f, 2.6f), {}, false, P2(1, 3), ""},
        {P2(12.3f, 17.8f), integer_cell(5), true, P2(10, 20), ""},
        {P2(12.3f, 17.8f), P2(5, 10), true, P2(10, 20), ""},
        {P2(12.3f, 17.8f), Cell{T_PAIR, 0, 1, 10}, true, P2(12, 20), ""},
        {P3(1.4f, 2.6f, 7.5f), P2(2, 2), true, P3(2, 2, 8), ""},
        {P3(1.4f, 2.6f, 7.5f), P3(1, 1, 5), true, P3(1, 3, 10), ""},
        {P2(1e20f, 1), integer_cell(1), true, P2(1e20f, 1), ""},
        {P2(1, 1), Cell{T_MONEY, 0, 0, 0}, true, {}, "script/not-related"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        Outcome o = run({c.value, c.scale}, [&] {
            return type_registry::table(c.value.type())
                .round(stack::arg(0), c.to ? stack::arg(1) : nullptr, false, false, false, false,
                       false, false);
        });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (!*c.error) expect_point(o.value, c.expect, i);
    }
}

TEST_F(Point, PathsPickReverseNegate) {
    Cell y = word("y"), z = word("z"), five = integer_cell(5), text{T_STRING, 0, 0, 0};
    // A null set reads the component, and a non-null one stores it. The point is copied to after
    // inside the lambda, because the store changes the stack slot and not value.
    auto path = [&](Cell value, const Cell* element, const Cell* set, Cell* after = nullptr) {
        return run({value}, [&] {
            PathStep step = testing::path_step(element, set);
            Cell* r = type_registry::table(value.type()).eval_path(step);
            if (after) *after = *stack::arg(0);
            return r;
        });
    };
    Outcome o = path(P2(1, 2), &y, nullptr);
    // A component is read out as a 64-bit float!, even where it holds a whole number.
    EXPECT_EQ(o.value.type(), uint32_t(T_FLOAT));
    EXPECT_EQ(o.value.get_float(), 2.0);
    Cell after;
    // An integer! is accepted in a store and converted, so 5 becomes the component 5.0.
    path(P2(1, 2), &y, &five, &after);
    expect_point(after, P2(1, 5), 0);
    EXPECT_EQ(path(P2(1, 2), &z, nullptr).error, "script/invalid-path");
    // z is a field of point3D! only; the same word on a point2D! is the error above.
    EXPECT_EQ(path(P3(1, 2, 3), &z, nullptr).value.get_float(), 3.0);
    EXPECT_EQ(path(P2(1, 2), &y, &text).error, "script/invalid-type");

    const ActionTable& t2 = type_registry::table(T_POINT2D);
    const ActionTable& t3 = type_registry::table(T_POINT3D);
    // Indexes count from 1, so 3 is the last component of a point3D! and out of range for a
    // point2D!.
    EXPECT_EQ(run({P3(1, 2, 3)}, [&] { return t3.pick(stack::arg(0), 3, nullptr); }).value.get_float(), 3.0);
    EXPECT_EQ(run({P2(1, 2)}, [&] { return t2.pick(stack::arg(0), 3, nullptr); }).error,
              "script/out-of-range");
    // The word replaces the index, and z fails with cannot-use here, not with the invalid-path
    // that a path gives.
    EXPECT_EQ(run({P2(1, 2)}, [&] { return t2.pick(stack::arg(0), 0, &z); }).error,
              "script/cannot-use");

    expect_point(run({P2(1, 2)}, [&] { return t2.reverse(stack::arg(0), nullptr, nullptr); }).value,
                 P2(2, 1), 1);
    // Reversing three components exchanges x and z, and y stays where it is.
    expect_point(run({P3(1, 2, 3)}, [&] { return t3.reverse(stack::arg(0), nullptr, nullptr); }).value,
                 P3(3, 2, 1), 2);
    Outcome n = run({P2(0, 1)}, [&] { return t2.negate(stack::arg(0)); });
    // The bits are compared because 0.0 == -0.0 is true, so a plain comparison would miss a zero
    // whose sign had merely been flipped.
    EXPECT_EQ(std::bit_cast<uint32_t>(point::component(&n.value, 0)), 0u);  // +0.0, not -0.0
    EXPECT_EQ(point::component(&n.value, 1), -1.0f);
}

}  // namespace
}  // namespace kov
