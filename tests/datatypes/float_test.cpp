// float!: the text of every float-based value, arithmetic with the types of float!, percent! and
// time!, tolerant equality, every rounding mode, conversions, the unchecked float-to-integer
// conversion, random draws and the errors of each.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/error.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/string.hpp"
#include "tests/core/runtime_fixture.hpp"
#include "tests/datatypes/scalar_fixture.hpp"

namespace kov {
namespace {

// An integer! cell keeps its value in data2, the third field, as raw 32 bits. A negative number
// goes through uint32_t and comes back when the field is read as int32_t.
Cell I(int32_t v) { return Cell{T_INTEGER, 0, uint32_t(v), 0}; }
// One builder serves float!, percent! and time!, because the three share a double as payload and
// differ only in the header's type. A percent! holds the fraction, so 50% is F(0.5, T_PERCENT).
Cell F(double d, uint32_t type = T_FLOAT) {
    Cell c{type, 0, 0, 0};
    c.set_float(d);
    return c;
}
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
const double NaN = std::nan("");
const double INF = INFINITY;

using testing::call;
using testing::Outcome;

// A unary action or a test run on the result cell, as the action front-end runs it.
template <Cell* (*F)(Cell*)> void on_value() { F(stack::arguments); }
// The predicate reads the argument slot while the temporary cell is being built, so the overwrite
// comes only after the value has been used. A logic! carries its truth in data1, unlike integer!
// and char!, which use data2.
template <bool (*F)(const Cell*)> void truth_of() {
    *stack::arguments = Cell{T_LOGIC, F(stack::arguments) ? 1u : 0u, 0, 0};
}

class Float : public testing::RuntimeTest {
protected:
    // pretty_print_q is a global that one test switches off. Restoring it here keeps later tests
    // in the same process independent of the order they run in, and also covers a test that stops
    // early.
    void TearDown() override { float_::pretty_print_q = true; }
};

TEST_F(Float, FormText) {
    using namespace float_;
    // The value goes in at display scale: for FORM_PERCENT 50.0 means "50%", so the caller has
    // already multiplied the stored 0.5 by 100. Rounding hides binary noise, so 0.1 + 0.7 reads
    // 0.8, and magnitudes such as 1e-17 collapse to zero and lose their sign. The vector32 modes
    // keep seven digits: 1234567.0 stays plain while 12345678.0 turns into 1.234568e7. A whole
    // number drops its ".0" in the percent, point and time modes.
    const struct {
        double x;
        int mode;
        const char* text;
    } cases[] = {
        {1.0, FORM_FLOAT, "1.0"},
        {-2.5, FORM_FLOAT, "-2.5"},
        {0.1 + 0.2, FORM_FLOAT, "0.3"},
        {0.1 + 0.7, FORM_FLOAT, "0.8"},
        {647.44, FORM_FLOAT, "647.44"},
        {7370.300000000001, FORM_FLOAT, "7370.3"},
        {0.123456789012301, FORM_FLOAT, "0.123456789012301"},
        {-0.123456789012301, FORM_FLOAT, "-0.1234567890123"},
        {8.371040755303501e+18, FORM_FLOAT, "8.3710407553035e18"},
        {-8.371040755303501e+18, FORM_FLOAT, "-8.3710407553035e18"},
        {9.738103146255299e-05, FORM_FLOAT, "9.7381031462553e-5"},
        {123456789.0, FORM_FLOAT, "123456789.0"},
        {1e16, FORM_FLOAT, "1.0e16"},
        {1e20, FORM_FLOAT, "1.0e20"},
        {-1e20, FORM_FLOAT, "-1.0e20"},
        {1.5e-7, FORM_FLOAT, "1.5e-7"},
        {1e-5, FORM_FLOAT, "1.0e-5"},
        {1.5e300, FORM_FLOAT, "1.5e300"},
        {1e-20, FORM_FLOAT, "0.0"},
        {-1e-17, FORM_FLOAT, "0.0"},
        {0.0, FORM_FLOAT, "0.0"},
        {INF, FORM_FLOAT, "1.#INF"},
        {-INF, FORM_FLOAT, "-1.#INF"},
        {NaN, FORM_FLOAT, "1.#NaN"},
        {INF, FORM_PERCENT, "1.#INF"},
        {-INF, FORM_TIME, "-1.#INF"},
        {NaN, FORM_POINT, "1.#NaN"},
        {50.0, FORM_PERCENT, "50%"},
        {12.5, FORM_PERCENT, "12.5%"},
        {(0.1 + 0.2) * 100, FORM_PERCENT, "30%"},
        {1e-20, FORM_PERCENT, "0%"},
        {1e-20, FORM_VECTOR32_PERCENT, "0%"},
        {33.33333333, FORM_VECTOR32_PERCENT, "33.33333%"},
        {3.0, FORM_VECTOR32, "3.0"},
        {1234567.0, FORM_VECTOR32, "1234567.0"},
        {12345678.0, FORM_VECTOR32, "1.234568e7"},
        {double(0.1f), FORM_VECTOR32, "0.1"},
        {3.0, FORM_POINT, "3"},
        {2.5, FORM_POINT, "2.5"},
        {0.0, FORM_POINT, "0"},
        {1e-20, FORM_POINT, "0"},
        {1.5, FORM_TIME, "1.5"},
        {59.0, FORM_TIME, "59"},
        {0.1234567, FORM_TIME, "0.123457"},
        {1e-20, FORM_TIME, "0.0"},
    };
    for (const auto& c : cases) {
        Text t = form_float(c.x, c.mode);
        EXPECT_STREQ(t.c_str(), c.text) << c.x << " mode " << c.mode;
        // The stored length has to agree with the terminated text, since a caller may append by
        // length rather than look for the terminator.
        EXPECT_EQ(t.length, std::strlen(c.text)) << c.x << " mode " << c.mode;
    }
}

TEST_F(Float, FormTextWithoutPrettyPrinting) {
    // With the flag off neither the rounding nor the collapse to zero takes place. FORM_FLOAT then
    // shows 16 significant digits, which is why 1e-20 appears as 9.999999999999999e-21, the
    // nearest double lying just below it. The percent and point modes still give the short 1e-20.
    float_::pretty_print_q = false;
    const struct {
        double x;
        int mode;
        const char* text;
    } cases[] = {
        {1.5e-20, float_::FORM_FLOAT, "1.5e-20"},
        {1e-20, float_::FORM_FLOAT, "9.999999999999999e-21"},
        {0.1 + 0.7, float_::FORM_FLOAT, "0.7999999999999999"},
        {-0.123456789012301, float_::FORM_FLOAT, "-0.123456789012301"},
        {1e-20, float_::FORM_PERCENT, "1e-20%"},
        {1e-20, float_::FORM_POINT, "1e-20"},
        {0.0, float_::FORM_FLOAT, "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(float_::form_float(c.x, c.mode).c_str(), c.text) << c.x << " " << c.mode;
}

TEST_F(Float, FormAndMoldIntoStrings) {
    collector::Root out;
    // The string starts with a size of 4 although the final text is far longer, so the appends
    // below also exercise growth of the buffer.
    string::make_at(out.get(), 4);
    Cell tiny = F(1e-20), sum = F(0.1 + 0.7), hundred = F(100.0);
    // The return value is what remains of the part budget: "0.0" takes 3 of 100 and leaves 97.
    // Molding the same cell writes the 7 characters of "1.0e-20" and leaves 93.
    EXPECT_EQ(float_::form(&tiny, out.get(), false, 100), 97);
    string::concatenate_cstring(out.get(), " ");
    EXPECT_EQ(float_::mold(&tiny, out.get(), false, false, false, false, 100, 0), 93);
    string::concatenate_cstring(out.get(), " ");
    float_::form(&sum, out.get(), false, 100);
    string::concatenate_cstring(out.get(), " ");
    // mold keeps the digits that form rounds away, so this cell gives 0.7999999999999999 where
    // form has just given 0.8. The changed flags and the final 2 have no effect on the text of a
    // number.
    float_::mold(&sum, out.get(), true, true, true, false, 100, 2);
    string::concatenate_cstring(out.get(), " ");
    float_::mold(&hundred, out.get(), false, false, false, false, 100, 0);
    EXPECT_EQ(string::to_utf8(out.get()), "0.0 1.0e-20 0.8 0.7999999999999999 100.0");
}

TEST_F(Float, MathOpRules) {
    using float_::do_math_op;
    EXPECT_EQ(do_math_op(1.0, 0.0, OP_DIV), INF);
    EXPECT_EQ(do_math_op(-1.0, 0.0, OP_DIV), -INF);
    EXPECT_TRUE(std::isnan(do_math_op(0.0, 0.0, OP_DIV)));
    // The remainder takes the sign of the dividend, as with truncated division: -7.5 is -3 times
    // 2.0 with -1.5 left over.
    EXPECT_EQ(do_math_op(7.5, 2.0, OP_REM), 1.5);
    EXPECT_EQ(do_math_op(-7.5, 2.0, OP_REM), -1.5);
    // A finite dividend is its own remainder by an infinite divisor, whatever the two signs are.
    EXPECT_EQ(do_math_op(5.0, INF, OP_REM), 5.0);
    EXPECT_EQ(do_math_op(-5.0, -INF, OP_REM), -5.0);
    // The quiet NaN for a NaN divisor and for an infinite dividend by an infinite divisor.
    EXPECT_EQ(bits(do_math_op(5.0, NaN, OP_REM)), 0x7FF8000000000000ull);
    EXPECT_EQ(bits(do_math_op(INF, INF, OP_REM)), 0x7FF8000000000000ull);
    // These two rows accept a NaN of either sign and with any payload, while the two above demand
    // one exact bit pattern.
    EXPECT_TRUE(std::isnan(do_math_op(INF, 2.0, OP_REM)));
    EXPECT_TRUE(std::isnan(do_math_op(1.0, 0.0, OP_REM)));
    EXPECT_EQ(do_math_op(2.0, 3.0, OP_MUL), 6.0);
    EXPECT_EQ(do_math_op(2.0, 3.0, OP_SUB), -1.0);
}

// The arithmetic entry: the result's type by the operands' types, and the refusals.
TEST_F(Float, DoMathTypes) {
    struct Case {
        Cell left, right;
        void (*action)();
        uint32_t type;
        double expect;
        // An empty string means the action must succeed. Otherwise it is the expected category/id
        // of the error, and type and expect are not looked at.
        const char* error;
    };
    // The left operand normally decides the type: percent! + integer! is percent!, but integer! +
    // percent! is float!. A time! on either side of an addition with float! gives time!, as in 1.5
    // + 1.0 = 2.5. A char! counts as its code beside a float!, so 1.5 + 65 is 66.5, yet percent!
    // and time! refuse it. A pair! or point3D! gives not-related after a float! but a pair! gives
    // invalid-type after a time!.
    const Case cases[] = {
        {I(1), F(0.1, T_PERCENT), float_::add, T_FLOAT, 1.1, ""},
        {F(0.1, T_PERCENT), I(1), float_::add, T_PERCENT, 1.1, ""},
        {F(0.1, T_PERCENT), F(0.2, T_PERCENT), float_::add, T_PERCENT, 0.1 + 0.2, ""},
        {F(0.5, T_PERCENT), F(2.0), float_::multiply, T_PERCENT, 1.0, ""},
        {F(1.5), F(1.0, T_TIME), float_::add, T_TIME, 2.5, ""},
        {F(3.0, T_TIME), F(2.0, T_TIME), float_::subtract, T_TIME, 1.0, ""},
        {F(3.0, T_TIME), F(0.5, T_PERCENT), float_::multiply, T_TIME, 1.5, ""},
        {F(7.5), I(2), float_::remainder, T_FLOAT, 1.5, ""},
        {F(5.0), F(INF), float_::remainder, T_FLOAT, 5.0, ""},
        {F(1.0), F(0.0), float_::divide, T_FLOAT, INF, ""},
        {F(1.5), Cell{T_CHAR, 0, 65, 0}, float_::add, T_FLOAT, 66.5, ""},
        {I(7), F(2.0), float_::divide, T_FLOAT, 3.5, ""},
        {F(0.5, T_PERCENT), Cell{T_CHAR, 0, 65, 0}, float_::add, 0, 0, "script/invalid-type"},
        {F(1.0, T_TIME), Cell{T_CHAR, 0, 65, 0}, float_::add, 0, 0, "script/invalid-type"},
        {F(1.0), Cell{T_STRING, 0, 0, 0}, float_::add, 0, 0, "script/invalid-type"},
        {F(1.0), Cell{T_LOGIC, 1, 0, 0}, float_::multiply, 0, 0, "script/invalid-type"},
        {F(1.0), Cell{T_PAIR, 0, 1, 2}, float_::subtract, 0, 0, "script/not-related"},
        {F(1.0), Cell{T_POINT3D, 0, 0, 0}, float_::divide, 0, 0, "script/not-related"},
        {F(1.0, T_TIME), Cell{T_PAIR, 0, 1, 2}, float_::add, 0, 0, "script/invalid-type"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Outcome o = call({c.left, c.right}, c.action);
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        EXPECT_EQ(o.value.type(), c.type) << "case " << i;
        // The comparison is exact, so the table states sums such as 0.1 + 0.2 as expressions that
        // round in the same way as the action does.
        EXPECT_EQ(o.value.get_float(), c.expect) << "case " << i;
    }
    // or~, and~ and xor~ reach the float arithmetic only to be refused.
    for (int op : {OP_OR, OP_AND, OP_XOR})
        EXPECT_EQ(call({F(1.0), F(2.0)}, [op] { float_::do_math(op); }).error, "script/cannot-use");
}

TEST_F(Float, EqualWithin) {
    // The tolerance is measured in steps between neighbouring doubles, so the inputs are built
    // with nextafter instead of decimal literals. Near 1e10 one step is about 1.9e-6; ten steps
    // still count as equal and eleven do not.
    double one_ulp = std::nextafter(1.0, 2.0);
    double big = 1e10, big10 = big, big11;
    for (int i = 0; i < 10; ++i) big10 = std::nextafter(big10, INF);
    big11 = std::nextafter(big10, INF);
    // Around zero, counting steps is not enough: 1e-17 and -1e-17 are a huge number of
    // representable values apart and must still be equal. NaN equals nothing, itself included, and
    // an infinity equals only the one of its own sign.
    const struct {
        double a, b;
        bool equal;
    } cases[] = {
        {1.0, 1.0, true}, {1.0, one_ulp, true}, {0.0, -0.0, true}, {1e-17, -1e-17, true},
        {big, big10, true}, {big, big11, false}, {-big, -big10, true}, {-big, -big11, false},
        {1.0, 1.0001, false}, {NaN, NaN, false}, {NaN, 1.0, false}, {INF, INF, true},
        {INF, -INF, false}, {1e-300, -1e-300, true}, {0.1 + 0.2, 0.3, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_::equal_within(c.a, c.b), c.equal) << c.a << " " << c.b;
        // Swapping the operands checks that the tolerance is symmetric, which a bound scaled by
        // only one operand could break.
        EXPECT_EQ(float_::equal_within(c.b, c.a), c.equal) << c.b << " " << c.a;
    }
}

TEST_F(Float, Compare) {
    // The result is a sign, with 0 for equal. With a NaN the ordering operators get the sign that
    // makes them fail: 1 for lesser, -1 for greater. Strict equality needs the same type and drops
    // the tolerance, so 1.0 and its next neighbour differ, and COMP_FIND also tells float! from
    // integer!. COMP_SAME goes by representation: a NaN is the same as itself, but 0.0 and -0.0
    // are not the same.
    const struct {
        Cell a, b;
        int op;
        int32_t expect;
    } cases[] = {
        {F(1.0), F(1.0000000000000002), COMP_EQUAL, 0},
        {F(1.0), F(1.0000000000000002), COMP_NOT_EQUAL, 0},
        {F(1.0), F(1.0000000000000002), COMP_STRICT_EQUAL, 1},
        {F(1.0), F(1.0), COMP_STRICT_EQUAL, 0},
        {F(NaN), F(NaN), COMP_EQUAL, 1},
        {F(NaN), F(NaN), COMP_STRICT_EQUAL, 1},
        {F(NaN), F(NaN), COMP_SAME, 0},
        {F(0.0), F(-0.0), COMP_STRICT_EQUAL, 0},
        {F(0.0), F(-0.0), COMP_SAME, 1},
        {F(NaN), F(1.0), COMP_LESSER, 1},
        {F(NaN), F(1.0), COMP_LESSER_EQUAL, 1},
        {F(NaN), F(1.0), COMP_GREATER, -1},
        {F(1.0), F(NaN), COMP_GREATER_EQUAL, -1},
        {F(NaN), F(1.0), COMP_SORT, 0},
        {F(1.0), F(2.0), COMP_LESSER, -1},
        {F(2.0), I(1), COMP_GREATER, 1},
        {F(1.0), I(1), COMP_EQUAL, 0},
        {F(1.0), I(1), COMP_STRICT_EQUAL, 1},
        {F(1.0), I(1), COMP_FIND, 1},
        {F(0.5), F(0.5, T_PERCENT), COMP_EQUAL, 0},
        {F(0.5), F(0.5, T_PERCENT), COMP_SAME, 1},
        {F(0.5, T_PERCENT), F(0.5, T_PERCENT), COMP_FIND, 0},
        {F(60.0, T_TIME), F(59.0, T_TIME), COMP_SORT, 1},
        {F(65.0), Cell{T_CHAR, 0, 65, 0}, COMP_EQUAL, NOT_COMPARABLE},
        {F(1.0), Cell{T_STRING, 0, 0, 0}, COMP_LESSER, NOT_COMPARABLE},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(float_::compare(&cases[i].a, &cases[i].b, cases[i].op), cases[i].expect)
            << "case " << i;
    // A zero amount (the money! cases themselves are tested with that type).
    Cell one = F(1.0), zero_money{T_MONEY, 0, 0, 0};
    EXPECT_EQ(float_::compare(&one, &zero_money, COMP_EQUAL), 1);
    EXPECT_EQ(float_::compare(&one, &zero_money, COMP_GREATER), 1);
}

TEST_F(Float, RoundModes) {
    // Names for the flags passed to round, at most one of which is set per case. With NONE a tie
    // goes away from zero: 2.5 gives 3 and -2.5 gives -3. HALF_DOWN sends ties toward zero,
    // HALF_CEILING sends them upward, and EVEN picks the even neighbour, so 2.5 gives 2 and 3.5
    // gives 4.
    enum { NONE, EVEN, DOWN, HALF_DOWN, FLOOR, CEILING, HALF_CEILING };
    const double max = float_::MAX_FINITE;
    struct Case {
        Cell value;
        int mode;
        // When false, round receives a null scale and the scale cell in the row is ignored.
        bool to;
        Cell scale;
        uint32_t type;
        double expect;
        const char* error;
    };
    // Without a scale the step is 1, or 0.01 for percent!, so 0.126 becomes 0.13. With one, the
    // quotient is rounded and multiplied back: 7.3 / 2 = 3.65, then 4 * 2 = 8, and a scale of -2
    // works by its magnitude. The result takes the scale's type, except where the value passes
    // through unchanged, as for 7.5 with scale 0 or for infinity. The smallest doubles work too:
    // 3e-323 is six units and 2e-323 is four, so the floor is one step of four units.
    const Case cases[] = {
        {F(2.5), NONE, false, {}, T_FLOAT, 3.0, ""},
        {F(-2.5), NONE, false, {}, T_FLOAT, -3.0, ""},
        {F(2.4), NONE, false, {}, T_FLOAT, 2.0, ""},
        {F(-2.6), NONE, false, {}, T_FLOAT, -3.0, ""},
        {F(2.5), EVEN, false, {}, T_FLOAT, 2.0, ""},
        {F(3.5), EVEN, false, {}, T_FLOAT, 4.0, ""},
        {F(-2.5), EVEN, false, {}, T_FLOAT, -2.0, ""},
        {F(2.5), HALF_DOWN, false, {}, T_FLOAT, 2.0, ""},
        {F(-2.5), HALF_DOWN, false, {}, T_FLOAT, -2.0, ""},
        {F(-2.5), HALF_CEILING, false, {}, T_FLOAT, -2.0, ""},
        {F(2.5), HALF_CEILING, false, {}, T_FLOAT, 3.0, ""},
        {F(-2.1), FLOOR, false, {}, T_FLOAT, -3.0, ""},
        {F(2.9), FLOOR, false, {}, T_FLOAT, 2.0, ""},
        {F(2.1), CEILING, false, {}, T_FLOAT, 3.0, ""},
        {F(-2.9), CEILING, false, {}, T_FLOAT, -2.0, ""},
        {F(-2.9), DOWN, false, {}, T_FLOAT, -2.0, ""},
        {F(2.9), DOWN, false, {}, T_FLOAT, 2.0, ""},
        {F(7.3), NONE, true, I(2), T_INTEGER, 8, ""},
        {F(-7.3), NONE, true, I(-2), T_INTEGER, -8, ""},
        {F(1.26), NONE, true, F(0.1), T_FLOAT, 1.3, ""},
        {F(0.126), NONE, true, F(0.01, T_PERCENT), T_PERCENT, 0.13, ""},
        {F(0.126, T_PERCENT), NONE, false, {}, T_PERCENT, 0.13, ""},
        {F(0.126, T_PERCENT), NONE, true, I(10), T_INTEGER, 0, ""},
        {F(95.0, T_TIME), NONE, true, F(60.0, T_TIME), T_TIME, 120.0, ""},
        {F(7.5), NONE, true, I(0), T_FLOAT, 7.5, ""},
        {F(0.0), NONE, true, I(0), T_INTEGER, 0, ""},
        {F(1e300), NONE, false, {}, T_FLOAT, 1e300, ""},
        {F(INF), NONE, true, I(1), T_FLOAT, INF, ""},
        {F(1e-310), NONE, true, F(5e-324), T_FLOAT, 1e-310, ""},
        {F(3e-323), FLOOR, true, F(2e-323), T_FLOAT, 2e-323, ""},
        // A rounded result outside the 32-bit range with an integer! scale is truncated unchecked.
        {F(1e12), NONE, true, I(1), T_INTEGER, INT32_MIN, ""},
        {F(max * 0.8), CEILING, true, F(max / 2), 0, 0, "math/overflow"},
        {F(max * 0.99), CEILING, true, F(max * 0.75), 0, 0, "math/overflow"},
        {F(1.0), NONE, true, Cell{T_MONEY, 0, 0, 0}, 0, 0, "script/not-related"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Outcome o = call({c.value, c.scale}, [&] {
            float_::round(stack::arg(0), c.to ? stack::arg(1) : nullptr, c.mode == EVEN,
                          c.mode == DOWN, c.mode == HALF_DOWN, c.mode == FLOOR,
                          c.mode == CEILING, c.mode == HALF_CEILING);
        });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        EXPECT_EQ(o.value.type(), c.type) << "case " << i;
        // An integer! result sits in data2, not in the float payload, so the type decides which
        // field is read.
        if (c.type == T_INTEGER) EXPECT_EQ(int32_t(o.value.data2), int32_t(c.expect)) << "case " << i;
        else EXPECT_EQ(o.value.get_float(), c.expect) << "case " << i;
    }
}

TEST_F(Float, UncheckedConversionGivesTheX86Answer) {
    // Truncation goes toward zero first and the range applies afterwards, so 2147483647.9 still
    // fits. Out-of-range values, infinities and NaN must all give INT32_MIN. A plain C++ cast
    // would not do for them, because its behaviour is undefined when the truncated value does not
    // fit.
    const struct {
        double x;
        int32_t expect;
    } cases[] = {
        {1.9, 1}, {-1.9, -1}, {0.0, 0}, {-0.5, 0}, {2147483647.9, 2147483647},
        {-2147483648.9, INT32_MIN}, {2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN}, {NaN, INT32_MIN}, {INF, INT32_MIN}, {-INF, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(float_::to_int32_unchecked(c.x), c.expect) << c.x;
}

TEST_F(Float, Conversions) {
    // The roots keep the series buffers reachable for the collector while the conversions run. The
    // cells the helpers return are plain copies that refer to the same buffers.
    collector::Root text, block;
    auto str = [&](const char* s) {
        string::make_at(text.get(), 8);
        string::concatenate_cstring(text.get(), s);
        return text.cell;
    };
    collector::Root bytes;
    auto bin = [&](std::vector<uint8_t> b, uint32_t head = 0) {
        binary::make_at(bytes.get(), uint32_t(b.size()));
        // An empty vector may hand out a null data pointer, so the append is skipped and the
        // binary simply stays empty.
        if (!b.empty()) binary::append_bytes(bytes.get(), b.data(), uint32_t(b.size()));
        bytes->data1 = head;
        return bytes.cell;
    };
    auto blk = [&](std::vector<Cell> items) {
        // The new block is stored in the rooted cell before any item is added, so it is already
        // reachable while the tail grows.
        block.cell = Cell{T_BLOCK, 0, memory::make_cells(4), 0};
        for (const Cell& c : items) {
            Cell copy = c;
            *buffer::alloc_block_tail(block.get()) = copy;
        }
        return block.cell;
    };
    struct Case {
        // The spec is built on demand, not when the table is made. Rows share one string, one
        // binary and one block, and the next call of the same helper makes that series anew.
        std::function<Cell()> spec;
        uint32_t target;  // also the result's type
        double expect;
        const char* error;
    };
    // Text must be consumed whole, and only the percent! form with a % sign tolerates blanks
    // around it; "5%" is divided by 100 but a bare "5" stays 5.0. A block is mantissa and power of
    // ten: [15 -1] is 1.5, and in [2.5 2.9] the exponent truncates to 2, giving 250. Binary bytes
    // are big-endian and right-aligned: a ninth byte is ignored, and 3F F0 alone is the bit
    // pattern 0x3FF0, a tiny denormal and not 1.0.
    const Case cases[] = {
        {[] { return I(3); }, T_FLOAT, 3.0, ""},
        {[] { return Cell{T_CHAR, 0, 65, 0}; }, T_FLOAT, 65.0, ""},
        {[] { return F(0.5); }, T_PERCENT, 0.5, ""},
        {[] { return F(0.5, T_PERCENT); }, T_FLOAT, 0.5, ""},
        {[] { return F(90.0, T_TIME); }, T_FLOAT, 90.0, ""},
        {[] { return I(90); }, T_TIME, 90.0, ""},
        {[&] { return str("1.5"); }, T_FLOAT, 1.5, ""},
        {[&] { return str("-2"); }, T_FLOAT, -2.0, ""},
        {[&] { return str("+1e3"); }, T_FLOAT, 1000.0, ""},
        {[&] { return str(".5"); }, T_FLOAT, 0.5, ""},
        {[&] { return str(""); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return str("abc"); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return str("inf"); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return str("nan"); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return str("1.5x"); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return str(" 1.5"); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return str("5"); }, T_PERCENT, 5.0, ""},
        {[&] { return str("5%"); }, T_PERCENT, 0.05, ""},
        {[&] { return str(" 12.5%\t"); }, T_PERCENT, 0.125, ""},
        {[&] { return str(" 12.5% rest"); }, T_PERCENT, 0, "script/bad-to-arg"},
        {[&] { return str("x"); }, T_PERCENT, 0, "script/bad-to-arg"},
        {[&] { return blk({I(15), I(-1)}); }, T_FLOAT, 1.5, ""},
        {[&] { return blk({F(2.5), F(2.9)}); }, T_FLOAT, 250.0, ""},
        {[&] { return blk({I(1), I(2), I(3)}); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return blk({}); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return blk({I(1), Cell{T_NONE, 0, 0, 0}}); }, T_FLOAT, 0, "script/bad-to-arg"},
        {[] { return Cell{T_LOGIC, 1, 0, 0}; }, T_FLOAT, 0, "script/bad-to-arg"},
        {[&] { return bin({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}); }, T_FLOAT, 1.0, ""},
        {[&] { return bin({0x40, 0, 0, 0, 0, 0, 0, 0, 0x01}); }, T_FLOAT, 2.0, ""},
        {[&] { return bin({}); }, T_FLOAT, 0.0, ""},
        {[&] { return bin({0x3F, 0xF0}); }, T_FLOAT, std::bit_cast<double>(uint64_t(0x3FF0)), ""},
        {[&] { return str("1,5"); }, T_FLOAT, 1.5, ""},
        {[&] { return str("1'000.5"); }, T_FLOAT, 1000.5, ""},
        {[] { return Cell{T_MONEY, 0, 0, 0}; }, T_FLOAT, 0, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        uint32_t target = c.target;
        Cell spec = c.spec();
        // make reads its spec from the second argument slot, so a none! fills the first one, and
        // the prototype parameter is passed as null.
        Outcome o = call({Cell{T_NONE, 0, 0, 0}, spec},
                         [target] { float_::make(nullptr, stack::arg(1), target); });
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (*c.error) continue;
        EXPECT_EQ(o.value.type(), c.target) << "case " << i;
        EXPECT_EQ(o.value.get_float(), c.expect) << "case " << i;
    }
}

TEST_F(Float, Power) {
    Outcome o = call({F(2.0), I(3)}, float_::power);
    EXPECT_EQ(o.value.type(), uint32_t(T_FLOAT));
    EXPECT_EQ(o.value.get_float(), 8.0);
    // The base decides the type of the result, and the stored fraction is what gets raised: 50%
    // squared is 0.5 * 0.5 = 0.25, or 25%.
    o = call({F(0.5, T_PERCENT), F(2.0)}, float_::power);
    EXPECT_EQ(o.value.type(), uint32_t(T_PERCENT));
    EXPECT_EQ(o.value.get_float(), 0.25);
    // An integer! base with a fractional exponent has to leave the integers, so integer::power
    // answers with a float!. The root of 2 is irrational, hence the tolerance in the check.
    o = call({I(2), F(0.5)}, integer::power);
    EXPECT_EQ(o.value.type(), uint32_t(T_FLOAT));
    EXPECT_NEAR(o.value.get_float(), 1.41421356237, 1e-10);
    EXPECT_EQ(call({F(2.0), Cell{T_STRING, 0, 0, 0}}, float_::power).error, "script/expect-arg");
}

TEST_F(Float, UnaryActions) {
    // Negating zero must not produce -0.0. The parity tests look at the truncated value: 2.7
    // counts as 2 and is even, -3.2 as -3 and is not, -0.9 as 0 and is not odd. NaN is taken as
    // even.
    const struct {
        void (*action)();
        Cell value;
        Cell expect;
    } cases[] = {
        {on_value<float_::negate>, F(0.0), F(0.0)},
        {on_value<float_::negate>, F(-0.0), F(0.0)},
        {on_value<float_::negate>, F(2.5, T_PERCENT), F(-2.5, T_PERCENT)},
        {float_::absolute, F(-3.5), F(3.5)},
        {float_::absolute, F(-0.0, T_TIME), F(0.0, T_TIME)},
        {float_::absolute, F(-INF), F(INF)},
        {truth_of<float_::even_q>, F(2.7), Cell{T_LOGIC, 1, 0, 0}},
        {truth_of<float_::even_q>, F(-3.2), Cell{T_LOGIC, 0, 0, 0}},
        {truth_of<float_::odd_q>, F(3.2), Cell{T_LOGIC, 1, 0, 0}},
        {truth_of<float_::odd_q>, F(-0.9), Cell{T_LOGIC, 0, 0, 0}},
        {truth_of<float_::even_q>, F(NaN), Cell{T_LOGIC, 1, 0, 0}},
        {truth_of<float_::odd_q>, F(1e20), Cell{T_LOGIC, 0, 0, 0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Outcome o = call({cases[i].value}, cases[i].action);
        // The cells are compared field by field because a float comparison would accept -0.0 for
        // 0.0. The raw fields expose the sign bit as well as the type in the header.
        EXPECT_EQ(o.value.header, cases[i].expect.header) << "case " << i;
        EXPECT_EQ(o.value.data1, cases[i].expect.data1) << "case " << i;
        EXPECT_EQ(o.value.data2, cases[i].expect.data2) << "case " << i;
        EXPECT_EQ(o.value.data3, cases[i].expect.data3) << "case " << i;
    }
    // Shifting by 63 leaves only the sign bit, which abs has to clear even for a NaN, where an
    // ordinary less-than-zero test would be false and change nothing.
    EXPECT_EQ(bits(float_::abs(-NaN)) >> 63, 0u);
}

TEST_F(Float, SpecialValues) {
    // special_q is true for NaN of either sign but not for the infinities, so it must not be used
    // as a general check for non-finite values.
    EXPECT_TRUE(float_::special_q(NaN));
    EXPECT_TRUE(float_::special_q(-NaN));
    EXPECT_FALSE(float_::special_q(INF));
    EXPECT_FALSE(float_::special_q(-INF));
    EXPECT_FALSE(float_::special_q(1.0));
    // nan_q is given 32-bit floats here, hence nanf and the f suffix.
    EXPECT_TRUE(float_::nan_q(std::nanf("")));
    EXPECT_FALSE(float_::nan_q(INFINITY));
    EXPECT_FALSE(float_::nan_q(0.0f));
}

TEST_F(Float, RandomDraws) {
    // The second parameter of random selects seeding, so it is false for a draw. The third
    // switches to the secure source, which the loop below alternates through i & 1.
    auto draw = [](Cell v, bool secure) {
        return call({v}, [secure] { float_::random(stack::arg(0), false, secure, false); });
    };
    for (int i = 0; i < 200; ++i) {
        Outcome o = draw(F(2.5, T_PERCENT), i & 1);
        EXPECT_EQ(o.value.type(), uint32_t(T_PERCENT));
        // A draw lies between zero and the argument, both ends allowed, and keeps the argument's
        // type. For a negative argument the range is mirrored, so -4.0 gives values from -4.0 to
        // 0.0.
        EXPECT_TRUE(o.value.get_float() >= 0.0 && o.value.get_float() <= 2.5);
        double neg = draw(F(-4.0), i & 1).value.get_float();
        EXPECT_TRUE(neg <= 0.0 && neg >= -4.0);
    }
    auto seed = [] {
        return call({F(1.5)}, [] { float_::random(stack::arg(0), true, false, false); });
    };
    EXPECT_EQ(seed().value.type(), uint32_t(T_UNSET));
    // This draw comes directly after a seeding, with no other draw between. Seeding again with the
    // same 1.5 must therefore reproduce it exactly; an extra draw slipped in before either one
    // would break the comparison.
    double a = draw(F(1.0), false).value.get_float();
    seed();
    EXPECT_EQ(draw(F(1.0), false).value.get_float(), a);
}

TEST_F(Float, CellRoutines) {
    // The cell starts out dirty, with a new-line flag in the header and a 7 in data1. make_at must
    // replace the whole header and clear data1, not merely write the type and the number.
    Cell c{T_INTEGER | CELL_NEW_LINE, 7, 1, 2};
    float_::make_at(&c, 2.5);
    EXPECT_EQ(c.header, uint32_t(T_FLOAT));
    EXPECT_EQ(c.data1, 0u);
    EXPECT_EQ(float_::get(&c), 2.5);

    collector::Root block(Cell{T_BLOCK, 0, memory::make_cells(1), 0});
    float_::make_in(block.get(), -1.25);
    SeriesBuffer* b = memory::buffer_of(block->data2);
    // This is an ASSERT because the next line reads the first cell, which exists only if the
    // append worked.
    ASSERT_EQ(b->length(), 1u);
    EXPECT_EQ(b->head_cell()->get_float(), -1.25);

    // box and push work on the evaluation stack, so they run inside call, which provides a frame.
    // The integer! argument occupies the slot that box overwrites.
    call({I(0)}, [] {
        float_::box(4.0);
        EXPECT_EQ(stack::arguments->header, uint32_t(T_FLOAT));
        EXPECT_EQ(stack::arguments->get_float(), 4.0);
        // The high word comes first and the low word second: 0x3FF00000 followed by 0 is the IEEE
        // 754 pattern of 1.0.
        EXPECT_EQ(float_::push_parts(0x3FF00000, 0)->get_float(), 1.0);
        Cell* pushed = float_::push(-0.5);
        // The returned pointer must be the live top slot of the stack, not a copy, so that a
        // caller can go on to change the pushed value in place.
        EXPECT_EQ(pushed, stack::top_value());
        EXPECT_EQ(stack::top_value()->get_float(), -0.5);
    });
}

}  // namespace
}  // namespace kov
