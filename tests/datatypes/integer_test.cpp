// integer!: text, arithmetic with overflow into float!, power, every rounding mode, conversions,
// comparison, random draws and the errors of each, called as the action table will call them.
#include <cmath>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/random.hpp"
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

// The payload travels as the unsigned bit pattern in data2, so a negative value has to be cast
// back to int32_t before it is compared: -5 is stored as 4294967291.
Cell I(int32_t v) { return Cell{T_INTEGER, 0, uint32_t(v), 0}; }
// Percent and time values hold the same double payload as float!, so the type argument changes the
// header alone: F(0.1, T_PERCENT) holds 0.1.
Cell F(double d, uint32_t type = T_FLOAT) {
    Cell c{type, 0, 0, 0};
    c.set_float(d);
    return c;
}

using testing::call;
using testing::Outcome;

// A unary action or a test run on the result cell, as the action front-end runs it.
template <Cell* (*F)(Cell*)> void on_value() { F(stack::arguments); }
// The predicate reads the first argument before the assignment overwrites that same slot. The
// answer goes into data1, where a logic cell keeps its flag, unlike an integer cell, which uses
// data2.
template <bool (*F)(const Cell*)> void truth_of() {
    *stack::arguments = Cell{T_LOGIC, F(stack::arguments) ? 1u : 0u, 0, 0};
}

class Integer : public testing::RuntimeTest {};

// INT32_MIN is the edge case here: its magnitude, 2147483648, does not fit int32_t, so its digits
// cannot come from negating the value in that type. The length must match strlen, that is, leave
// out the terminator.
TEST_F(Integer, FormSignedText) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {5, "5"}, {-5, "-5"}, {10, "10"}, {-1, "-1"},
        {2147483647, "2147483647"}, {-2147483647, "-2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        integer::Text t = integer::form_signed(c.value);
        EXPECT_STREQ(t.c_str(), c.text) << c.value;
        EXPECT_EQ(t.length, std::strlen(c.text)) << c.value;
    }
}

// Both routines append to what is already in the buffer and answer the limit less the characters
// written: "-5" turns 10 into 8, "0" turns 1 into 0. The limit does not cut the text. INT32_MIN
// takes 11 characters, so a limit of 5 comes back as -6 with the whole number written.
TEST_F(Integer, FormAndMoldAppendTheTextAndSpendTheLimit) {
    collector::Root out;
    string::make_at(out.get(), 4);
    Cell v = I(-5);
    EXPECT_EQ(integer::form(&v, out.get(), false, 10), 8);
    Cell z = I(0);
    EXPECT_EQ(integer::mold(&z, out.get(), true, true, true, false, 1, 3), 0);
    Cell big = I(INT32_MIN);
    EXPECT_EQ(integer::form(&big, out.get(), true, 5), -6);
    EXPECT_EQ(string::to_utf8(out.get()), "-50-2147483648");
}

// One arithmetic step with a result cell: an integer answer, or a float! made on overflow or
// inexact division.
TEST_F(Integer, MathOpResultsAndPromotionToFloat) {
    // Expected values are doubles for both kinds of answer, which loses nothing because every
    // int32_t and each larger result listed is exact in a double. -46341 * 46340 is -2147441940
    // and still fits, while 65536 * 65536 does not. A remainder takes the sign of the dividend: -7
    // rem 2 is -1 and 7 rem -2 is 1.
    const struct {
        int32_t a, b;
        int op;
        bool is_float;
        double expect;
    } cases[] = {
        {2147483647, 1, OP_ADD, true, 2147483648.0},
        {INT32_MIN, 1, OP_SUB, true, -2147483649.0},
        {INT32_MIN, -1, OP_SUB, false, -2147483647},
        {INT32_MIN, INT32_MIN, OP_ADD, true, -4294967296.0},
        {65536, 65536, OP_MUL, true, 4294967296.0},
        {INT32_MIN, -1, OP_MUL, true, 2147483648.0},
        {2147483646, 1, OP_ADD, false, 2147483647},
        {-3, 4, OP_SUB, false, -7},
        {-46341, 46340, OP_MUL, false, -2147441940},
        {7, 2, OP_DIV, true, 3.5},
        {-7, 2, OP_DIV, true, -3.5},
        {6, 2, OP_DIV, false, 3},
        {-6, 3, OP_DIV, false, -2},
        {INT32_MIN, 1, OP_DIV, false, INT32_MIN},
        {7, -2, OP_REM, false, 1},
        {-7, 2, OP_REM, false, -1},
        {INT32_MIN, 3, OP_REM, false, -2},
        {12, 10, OP_OR, false, 14},
        {12, 10, OP_AND, false, 8},
        {12, 10, OP_XOR, false, 6},
        {-1, INT32_MIN, OP_XOR, false, 2147483647},
    };
    for (const auto& c : cases) {
        // The result cell starts with a foreign value and the new-line flag, so the checks show
        // what the operation writes and what it preserves.
        Cell r = I(99);
        r.header |= CELL_NEW_LINE;
        int32_t answer = integer::do_math_op(c.a, c.b, c.op, &r);
        if (c.is_float) {
            // Promotion replaces the whole header, so the new-line flag is gone, and the returned
            // integer is 0; a caller must look at the cell to learn the real answer.
            EXPECT_EQ(r.header, uint32_t(T_FLOAT)) << c.a << " op" << c.op << " " << c.b;
            EXPECT_EQ(r.get_float(), c.expect) << c.a << " op" << c.op << " " << c.b;
            EXPECT_EQ(answer, 0);
        } else {
            // An integer answer leaves the flag bits of the header in place and is delivered
            // twice, as the return value and in data2.
            EXPECT_EQ(r.header, uint32_t(T_INTEGER) | CELL_NEW_LINE) << c.a << " op" << c.op;
            EXPECT_EQ(answer, int32_t(c.expect)) << c.a << " op" << c.op << " " << c.b;
            EXPECT_EQ(int32_t(r.data2), answer);
        }
    }
}

// With no result cell there is nowhere to put a float!, so an inexact quotient is cut toward zero:
// 7 / 2 gives 3 and -7 / 2 gives -3, not -4.
TEST_F(Integer, MathOpWithoutResultCellTruncatesDivision) {
    EXPECT_EQ(integer::do_math_op(7, 2, OP_DIV, nullptr), 3);
    EXPECT_EQ(integer::do_math_op(-7, 2, OP_DIV, nullptr), -3);
    EXPECT_EQ(integer::do_math_op(40, 2, OP_ADD, nullptr), 42);
}

// INT32_MIN / -1 would be 2147483648, one more than the largest integer. Division raises an
// overflow error for it, although multiplying the same two values promotes to float!. The
// remainder is refused as well, even though its mathematical value is 0, because C++ leaves that
// expression undefined too.
TEST_F(Integer, DivisionErrors) {
    const struct {
        int32_t a, b;
        void (*action)();
        const char* error;
    } cases[] = {
        {1, 0, integer::divide, "math/zero-divide"},
        {1, 0, integer::remainder, "math/zero-divide"},
        {0, 0, integer::divide, "math/zero-divide"},
        {INT32_MIN, -1, integer::divide, "math/overflow"},
        {INT32_MIN, -1, integer::remainder, "math/overflow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call({I(c.a), I(c.b)}, c.action).error, c.error) << c.a << " " << c.b;
}

TEST_F(Integer, UnknownMathOpIsFatal) {
    // An operation code that is not known ends the process with status 101 instead of raising an
    // error that a program could catch. EXPECT_EXIT runs the statement in a child process, so the
    // test run itself goes on.
    EXPECT_EXIT(integer::do_math_op(1, 2, 8, nullptr), ::testing::ExitedWithCode(101), "");
}

// The arithmetic entry, by the right operand's type.
TEST_F(Integer, DoMathByRightOperandType) {
    // The left operand is 5 in each case; the right operand's type and the action decide the type
    // of the result.
    struct Case {
        Cell right;
        void (*action)();
        uint32_t type;
        double expect;
    };
    // A char! adds its code point and the answer stays an integer: 5 + 65 is 70. A percent counts
    // as its fraction and gives a float!, 5 + 0.1 = 5.1, while a time operand keeps the result a
    // time. Integer division stays integer only when exact: 5 / 5 is 1, but 5 / 2 is 2.5.
    const Case cases[] = {
        {I(3), integer::add, T_INTEGER, 8},
        {Cell{T_CHAR, 0, 65, 0}, integer::add, T_INTEGER, 70},
        {F(0.5), integer::add, T_FLOAT, 5.5},
        {F(0.1, T_PERCENT), integer::add, T_FLOAT, 5.1},
        {F(2.0, T_TIME), integer::multiply, T_TIME, 10.0},
        {F(2.0), integer::divide, T_FLOAT, 2.5},
        {I(2), integer::divide, T_FLOAT, 2.5},
        {I(5), integer::divide, T_INTEGER, 1},
        {I(3), integer::and_t, T_INTEGER, 1},
        {I(3), integer::or_t, T_INTEGER, 7},
        {I(3), integer::xor_t, T_INTEGER, 6},
        {I(7), integer::subtract, T_INTEGER, -2},
    };
    for (const Case& c : cases) {
        Outcome o = call({I(5), c.right}, c.action);
        // Stops the test here, because after an error the outcome's value would not be a result
        // worth comparing.
        ASSERT_EQ(o.error, "") << c.right.type();
        EXPECT_EQ(o.value.type(), c.type) << c.right.type();
        if (c.type == T_INTEGER) EXPECT_EQ(int32_t(o.value.data2), int32_t(c.expect));
        else EXPECT_EQ(o.value.get_float(), c.expect) << c.right.type();
    }
}

// Two kinds of refusal are kept apart. string! and logic! are invalid operand types, whereas
// pair!, point2D!, tuple! and date! are known types for which the given operation has no meaning
// with an integer on the left. The right cells have zeroed payloads, since the type alone has to
// trigger the error.
TEST_F(Integer, DoMathRefusals) {
    const struct {
        uint32_t right;
        void (*action)();
        const char* error;
    } cases[] = {
        {T_STRING, integer::add, "script/invalid-type"},
        {T_LOGIC, integer::multiply, "script/invalid-type"},
        {T_PAIR, integer::divide, "script/not-related"},
        {T_POINT2D, integer::divide, "script/not-related"},
        {T_TUPLE, integer::subtract, "script/not-related"},
        {T_TUPLE, integer::divide, "script/not-related"},
        {T_DATE, integer::multiply, "script/not-related"},
        {T_DATE, integer::subtract, "script/not-related"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call({I(5), Cell{c.right, 0, 0, 0}}, c.action).error, c.error) << c.right;
}

TEST_F(Integer, NotRelatedNamesTheAction) {
    // The frames are set up by hand rather than through call, because the test needs the raised
    // error value itself and not just its name. The try frame is where the throw lands.
    stack::mark_try(nullptr);
    stack::mark_native(nullptr);
    Cell a = I(5), b{T_TUPLE, 0, 0, 0};
    stack::push(&a);
    stack::push(&b);
    // The reads below take the top of the stack to be an error value, which holds only when the
    // code left by a throw.
    ASSERT_EQ(testing::unwind_code([] { integer::subtract(); }), THROW_ERROR);
    const Cell* e = stack::top_value();
    // The first error argument is a word naming the action, with its symbol in data2. The second
    // is a datatype value whose data1 is the type of the left operand, integer!, and not that of
    // the tuple! on the right.
    EXPECT_EQ(symbol::spelling(error::field(e, error::F_ARG1)->data2), "subtract");
    EXPECT_EQ(error::field(e, error::F_ARG2)->data1, uint32_t(T_INTEGER));
}

TEST_F(Integer, Power) {
    struct Case {
        int32_t base;
        Cell exponent;
        bool is_float;
        double expect;
    };
    // The result stays an integer as long as it fits: 2 ** 30 does, 2 ** 31 is one past the
    // maximum and becomes float!, yet -2 ** 31 is exactly INT32_MIN. A float! exponent gives a
    // float! even for a whole answer such as 9.0. The last case guards against squaring the base
    // once too often: 46341 * 46341 is 2147488281, which overflows, though 46341 ** 1 does not
    // need it.
    const Case cases[] = {
        {2, I(30), false, 1073741824},
        {2, I(31), true, 2147483648.0},
        {-2, I(31), false, INT32_MIN},
        {-2, I(32), true, 4294967296.0},
        {2, I(-1), true, 0.5},
        {0, I(0), false, 1},
        {7, I(0), false, 1},
        {-1, I(2147483647), false, -1},
        {10, I(10), true, 1e10},
        {3, F(2.0), true, 9.0},
        {46341, I(1), false, 46341},
    };
    for (const Case& c : cases) {
        Outcome o = call({I(c.base), c.exponent}, integer::power);
        ASSERT_EQ(o.error, "");
        // The cell's type is checked before its payload because float! and integer! answers are
        // read from the cell in different ways.
        if (c.is_float) {
            EXPECT_EQ(o.value.type(), uint32_t(T_FLOAT)) << c.base;
            EXPECT_EQ(o.value.get_float(), c.expect) << c.base;
        } else {
            EXPECT_EQ(o.value.type(), uint32_t(T_INTEGER)) << c.base;
            EXPECT_EQ(int32_t(o.value.data2), int32_t(c.expect)) << c.base;
        }
    }
    // Percent is refused as an exponent although it shares its payload layout with float!, so the
    // check must look at the type and not at the stored double.
    EXPECT_EQ(call({I(2), Cell{T_STRING, 0, 0, 0}}, integer::power).error, "script/expect-arg");
    EXPECT_EQ(call({I(2), F(0.5, T_PERCENT)}, integer::power).error, "script/expect-arg");
}

// round with every refinement; scale 0 means "no /to".
TEST_F(Integer, RoundModes) {
    // Local names for the refinement under test; the loop turns one into six flags of which at
    // most one is set. NONE sets no flag and selects rounding half away from zero.
    enum { NONE, EVEN, DOWN, HALF_DOWN, FLOOR, CEILING, HALF_CEILING };
    // Values sit on both sides of zero and of the halfway point. With scale 10, 25 lies between 20
    // and 30, and EVEN picks 20 because 2 is even, while 35 goes to 40. At the top of the range
    // 2147483645 is halfway between 2147483640 and 2147483650: the default rounds away and
    // overflows, but EVEN keeps 2147483640 since 214748364 is even.
    const struct {
        int32_t value;
        int mode;
        // The sign of a scale does not matter, so -10 rounds 15 to 20 as 10 does. INT32_MIN has no
        // positive counterpart and is reported as an overflow.
        int32_t scale;  // 0: without /to
        // Decides whether the scale cell is passed at all. A zero that is really passed, as in the
        // row for 7, leaves the value unchanged instead of dividing by it.
        bool to;
        // Unused where an error is expected; those rows hold 0 as filler.
        int32_t expect;
        const char* error;
    } cases[] = {
        {5, NONE, 0, false, 5, ""},
        {15, NONE, 10, true, 20, ""},
        {-15, NONE, 10, true, -20, ""},
        {14, NONE, 10, true, 10, ""},
        {-16, NONE, 10, true, -20, ""},
        {25, EVEN, 10, true, 20, ""},
        {35, EVEN, 10, true, 40, ""},
        {-25, EVEN, 10, true, -20, ""},
        {-35, EVEN, 10, true, -40, ""},
        {15, HALF_DOWN, 10, true, 10, ""},
        {-15, HALF_DOWN, 10, true, -10, ""},
        {16, HALF_DOWN, 10, true, 20, ""},
        {-15, HALF_CEILING, 10, true, -10, ""},
        {15, HALF_CEILING, 10, true, 20, ""},
        {-11, FLOOR, 10, true, -20, ""},
        {11, FLOOR, 10, true, 10, ""},
        {11, CEILING, 10, true, 20, ""},
        {-11, CEILING, 10, true, -10, ""},
        {-19, DOWN, 10, true, -10, ""},
        {19, DOWN, 10, true, 10, ""},
        {7, NONE, 0, true, 7, ""},
        {20, NONE, 10, true, 20, ""},
        {15, NONE, -10, true, 20, ""},
        {INT32_MIN, NONE, 0, false, INT32_MIN, ""},
        {INT32_MIN, NONE, 10, true, INT32_MIN, ""},
        // Overflow is checked only where the next multiple away from zero is used.
        {2147483647, FLOOR, 10, true, 2147483640, ""},
        {-2147483647, CEILING, 10, true, -2147483640, ""},
        {-2147483645, HALF_CEILING, 10, true, -2147483640, ""},
        {2147483645, HALF_DOWN, 10, true, 2147483640, ""},
        {2147483647, DOWN, 10, true, 2147483640, ""},
        {2147483644, NONE, 10, true, 2147483640, ""},
        {-2147483644, NONE, 10, true, -2147483640, ""},
        {2147483647, CEILING, 10, true, 0, "math/overflow"},
        {-2147483647, FLOOR, 10, true, 0, "math/overflow"},
        {2147483647, NONE, 10, true, 0, "math/overflow"},
        {-2147483647, NONE, 10, true, 0, "math/overflow"},
        {2147483645, NONE, 10, true, 0, "math/overflow"},
        {2147483645, HALF_CEILING, 10, true, 0, "math/overflow"},
        {2147483645, EVEN, 10, true, 2147483640, ""},
        {5, NONE, INT32_MIN, true, 0, "math/overflow"},
    };
    for (const auto& c : cases) {
        Cell scale = I(c.scale);
        Outcome o = call({I(c.value), scale}, [&] {
            // A null scale pointer is how round learns that /to was not given; the flags follow in
            // the order even, down, half-down, floor, ceiling, half-ceiling.
            integer::round(stack::arg(0), c.to ? stack::arg(1) : nullptr, c.mode == EVEN,
                           c.mode == DOWN, c.mode == HALF_DOWN, c.mode == FLOOR,
                           c.mode == CEILING, c.mode == HALF_CEILING);
        });
        EXPECT_EQ(o.error, c.error) << c.value << " mode " << c.mode << " scale " << c.scale;
        if (!*c.error) {
            EXPECT_EQ(o.value.type(), uint32_t(T_INTEGER));
            EXPECT_EQ(int32_t(o.value.data2), c.expect)
                << c.value << " mode " << c.mode << " scale " << c.scale;
        }
    }
}

// When several refinements are given at once, one wins in a fixed order: down, floor, ceiling,
// even, half-down, half-ceiling. Starting from all six, each step switches off the previous
// winner, so the next in rank shows. With none set the mode is half away from zero.
TEST_F(Integer, RoundRefinementPrecedence) {
    using integer::round_mode;
    EXPECT_EQ(round_mode(true, true, true, true, true, true), integer::ROUND_DOWN);
    EXPECT_EQ(round_mode(true, false, true, true, true, true), integer::ROUND_FLOOR);
    EXPECT_EQ(round_mode(true, false, true, false, true, true), integer::ROUND_CEILING);
    EXPECT_EQ(round_mode(true, false, true, false, false, true), integer::ROUND_EVEN);
    EXPECT_EQ(round_mode(false, false, true, false, false, true), integer::ROUND_HALF_DOWN);
    EXPECT_EQ(round_mode(false, false, false, false, false, true), integer::ROUND_HALF_CEILING);
    EXPECT_EQ(round_mode(false, false, false, false, false, false), integer::ROUND_HALF_AWAY);
}

TEST_F(Integer, RoundWithOtherScalesGoesToFloat) {
    // Passes both cells through the argument stack with no refinement set, so the scale's type is
    // what picks the path.
    auto round_to = [](Cell value, Cell scale) {
        return call({value, scale}, [] {
            integer::round(stack::arg(0), stack::arg(1), false, false, false, false, false, false);
        });
    };
    // 7 / 1.5 is about 4.67, which rounds to 5 steps, and 5 * 1.5 is 7.5. The fraction in the
    // scale makes the answer a float! even though the value was an integer.
    Outcome o = round_to(I(7), F(1.5));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.value.type(), uint32_t(T_FLOAT));
    EXPECT_EQ(o.value.get_float(), 7.5);
    EXPECT_EQ(round_to(I(7), Cell{T_MONEY, 0, 0, 0}).error, "script/not-related");
}

TEST_F(Integer, Conversions) {
    collector::Root text, issue;
    // Builds each string in the one rooted cell, so the text stays reachable until the next call
    // replaces it. Text converts only when the whole of it is an integer in range: "+5" and
    // "1'000" load, while "1.5", "-" and "2147483648" are refused.
    auto str = [&](const char* s) {
        string::make_at(text.get(), 8);
        string::concatenate_cstring(text.get(), s);
        return text.cell;
    };
    collector::Root bytes;
    // Bytes are read big-endian and from the index in data1: {9, 1, 2} at head 1 gives 1 * 256 + 2
    // = 258. At most four bytes count, so {1, 2, 3, 4, 5} uses the first four and gives 16909060.
    // No bytes give 0, and four 0xFF bytes give -1.
    auto bin = [&](std::vector<uint8_t> b, uint32_t head = 0) {
        binary::make_at(bytes.get(), uint32_t(b.size()));
        // An empty vector may have a null data pointer, so nothing is appended for it.
        if (!b.empty()) binary::append_bytes(bytes.get(), b.data(), uint32_t(b.size()));
        bytes->data1 = head;
        return bytes.cell;
    };
    // The spelling of an issue is read as hexadecimal in either case, up to eight digits, and
    // taken as a bit pattern: "FFFFFFFF" is -1. A ninth digit or a letter outside A to F makes the
    // data invalid.
    auto iss = [](const char* s) { return Cell{T_ISSUE, 0, symbol::make(s), 0xFFFFFFFFu}; };
    const double nan = std::nan("");
    struct Case {
        // A function rather than a finished cell, because the string and binary helpers each reuse
        // one root; building every spec up front would leave only the last of them protected from
        // the collector.
        std::function<Cell()> spec;
        int32_t expect;
        const char* error;
    };
    // Floats are cut toward zero, but the range check looks at the uncut number, so 2147483647.5
    // is refused although cutting it would fit. Times round instead, in line with adding a half
    // and then cutting: 3600.6 gives 3601, and -0.6 gives -0.1 and so 0. A time out of range
    // answers INT32_MIN without an error.
    const Case cases[] = {
        {[] { return I(42); }, 42, ""},
        {[] { return Cell{T_CHAR, 0, 65, 0}; }, 65, ""},
        {[] { return F(1.9); }, 1, ""},
        {[] { return F(-1.9); }, -1, ""},
        {[] { return F(2147483647.0); }, 2147483647, ""},
        {[] { return F(-2147483648.0); }, INT32_MIN, ""},
        {[] { return F(0.5, T_PERCENT); }, 0, ""},
        {[] { return F(2147483648.0); }, 0, "script/type-limit"},
        {[] { return F(2147483647.5); }, 0, "script/type-limit"},
        {[] { return F(-2147483648.5); }, 0, "script/type-limit"},
        {[&] { return F(nan); }, 0, "script/type-limit"},
        {[] { return F(INFINITY); }, 0, "script/type-limit"},
        {[] { return F(3e9, T_PERCENT); }, 0, "script/type-limit"},
        {[] { return F(3600.6, T_TIME); }, 3601, ""},
        {[] { return F(3600.4, T_TIME); }, 3600, ""},
        {[] { return F(-0.6, T_TIME); }, 0, ""},
        {[] { return F(1e12, T_TIME); }, INT32_MIN, ""},
        {[&] { return iss("FF"); }, 255, ""},
        {[&] { return iss("ff"); }, 255, ""},
        {[&] { return iss("FFFFFFFF"); }, -1, ""},
        {[&] { return iss("7fffffff"); }, 2147483647, ""},
        {[&] { return iss("123456789"); }, 0, "script/invalid-data"},
        {[&] { return iss("G1"); }, 0, "script/invalid-data"},
        {[&] { return str("123"); }, 123, ""},
        {[&] { return str("-2147483648"); }, INT32_MIN, ""},
        {[&] { return str("+5"); }, 5, ""},
        {[&] { return str("abc"); }, 0, "script/bad-to-arg"},
        {[&] { return str("2147483648"); }, 0, "script/bad-to-arg"},
        {[&] { return str("1.5"); }, 0, "script/bad-to-arg"},
        {[&] { return str(""); }, 0, "script/bad-to-arg"},
        {[&] { return str("-"); }, 0, "script/bad-to-arg"},
        {[] { return Cell{T_LOGIC, 1, 0, 0}; }, 0, "script/bad-to-arg"},
        {[] { return Cell{T_NONE, 0, 0, 0}; }, 0, "script/bad-to-arg"},
        {[&] { return bin({}); }, 0, ""},
        {[&] { return bin({1, 2}); }, 258, ""},
        {[&] { return bin({1, 2, 3, 4, 5}); }, 16909060, ""},
        {[&] { return bin({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, -1, ""},
        {[&] { return bin({0x80, 0, 0, 0}); }, INT32_MIN, ""},
        {[&] { return bin({9, 1, 2}, 1); }, 258, ""},
        {[&] { return str("1'000"); }, 1000, ""},
        {[] { return Cell{T_MONEY, 0, 0, 0}; }, 0, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Outcome o = call({Cell{T_NONE, 0, 0, 0}, c.spec()},
                         [] { integer::to(nullptr, stack::arg(1), T_INTEGER); });
        // The case number identifies the failing row, since the spec is a function and cannot be
        // printed.
        EXPECT_EQ(o.error, c.error) << "case " << i;
        if (!*c.error) {
            EXPECT_EQ(o.value.type(), uint32_t(T_INTEGER)) << "case " << i;
            EXPECT_EQ(int32_t(o.value.data2), c.expect) << "case " << i;
        }
    }
}

// make accepts logic! and answers 0 or 1, where the conversion tested above refuses it. For a
// float! it cuts toward zero in the same way: -7.5 gives -7.
TEST_F(Integer, MakeTakesLogic) {
    for (uint32_t flag : {0u, 1u}) {
        Outcome o = call({Cell{T_NONE, 0, 0, 0}, Cell{T_LOGIC, flag, 0, 0}},
                         [] { integer::make(nullptr, stack::arg(1), T_INTEGER); });
        EXPECT_EQ(o.value.type(), uint32_t(T_INTEGER));
        EXPECT_EQ(o.value.data2, flag);
    }
    Outcome o = call({Cell{T_NONE, 0, 0, 0}, F(-7.5)},
                     [] { integer::make(nullptr, stack::arg(1), T_INTEGER); });
    EXPECT_EQ(int32_t(o.value.data2), -7);
}

TEST_F(Integer, Compare) {
    const double nan = std::nan("");
    // For NaN the answer depends on the operation, so that the comparison asked for comes out
    // false: 1 for lesser, -1 for greater, 1 for equal. Plain equality ignores the type and a tiny
    // float difference, hence 1 equals 1.0000000000000002, while strict equality, same and find
    // tell an integer from a char! or float! of equal value.
    const struct {
        int32_t a;
        // A percent is compared by its raw payload: F(100.0, T_PERCENT) holds 100.0, so 1 is less
        // than it.
        Cell b;
        int op;
        int32_t expect;
    } cases[] = {
        {65, Cell{T_CHAR, 0, 65, 0}, COMP_EQUAL, 0},
        {65, Cell{T_CHAR, 0, 65, 0}, COMP_STRICT_EQUAL, 1},
        {65, Cell{T_CHAR, 0, 65, 0}, COMP_FIND, 1},
        {1, F(1.0), COMP_EQUAL, 0},
        {1, F(1.0), COMP_STRICT_EQUAL, 1},
        {1, F(1.0), COMP_SAME, 1},
        {1, F(1.0000000000000002), COMP_EQUAL, 0},
        {3, F(2.5), COMP_GREATER, 1},
        {2, F(2.5), COMP_LESSER, -1},
        {2, F(nan), COMP_LESSER, 1},
        {2, F(nan), COMP_GREATER, -1},
        {2, F(nan), COMP_EQUAL, 1},
        {1, F(100.0, T_PERCENT), COMP_LESSER, -1},
        {1, I(2), COMP_LESSER, -1},
        {-1, I(-1), COMP_STRICT_EQUAL, 0},
        {INT32_MIN, I(2147483647), COMP_SORT, -1},
        {7, I(-7), COMP_SORT, 1},
        {1, Cell{T_STRING, 0, 0, 0}, COMP_LESSER, NOT_COMPARABLE},
        {1, Cell{T_NONE, 0, 0, 0}, COMP_EQUAL, NOT_COMPARABLE},
    };
    for (const auto& c : cases) {
        // A separate cell for each case, so the check below can tell whether comparing with a
        // float! altered the operand it was given.
        Cell a = I(c.a);
        EXPECT_EQ(integer::compare(&a, &c.b, c.op), c.expect) << c.a << " op " << c.op;
        EXPECT_EQ(a.data2, uint32_t(c.a));  // the value itself is left alone
    }
}

TEST_F(Integer, UnaryActions) {
    // INT32_MIN overflows under absolute and negate because 2147483648 does not fit, but
    // complement only flips bits and turns it into 2147483647. The negative odd value matters
    // because -3 % 2 is -1 in C++, so a parity test that compares the remainder with 1 would miss
    // it.
    const struct {
        void (*action)();
        int32_t value;
        // Left empty in the rows that expect an error, where it is not looked at.
        Cell expect;
        const char* error;
    } cases[] = {
        {integer::absolute, -5, I(5), ""},
        {integer::absolute, 2147483647, I(2147483647), ""},
        {integer::absolute, INT32_MIN, {}, "math/overflow"},
        {on_value<integer::negate>, 5, I(-5), ""},
        {on_value<integer::negate>, 0, I(0), ""},
        {on_value<integer::negate>, -2147483647, I(2147483647), ""},
        {on_value<integer::negate>, INT32_MIN, {}, "math/overflow"},
        {on_value<integer::complement>, 0, I(-1), ""},
        {on_value<integer::complement>, INT32_MIN, I(2147483647), ""},
        {truth_of<integer::even_q>, 4, Cell{T_LOGIC, 1, 0, 0}, ""},
        {truth_of<integer::even_q>, -3, Cell{T_LOGIC, 0, 0, 0}, ""},
        {truth_of<integer::odd_q>, -3, Cell{T_LOGIC, 1, 0, 0}, ""},
        {truth_of<integer::odd_q>, 0, Cell{T_LOGIC, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        Outcome o = call({I(c.value)}, c.action);
        EXPECT_EQ(o.error, c.error) << c.value;
        if (!*c.error) {
            EXPECT_EQ(o.value.type(), c.expect.type()) << c.value;
            // A logic cell keeps its answer in data1 and an integer cell in data2, so the field to
            // compare depends on the type checked just above.
            EXPECT_EQ(o.value.type() == T_LOGIC ? o.value.data1 : o.value.data2,
                      c.expect.type() == T_LOGIC ? c.expect.data1 : c.expect.data2)
                << c.value;
        }
    }
}

TEST_F(Integer, RandomDraws) {
    // Draws once with the bound as the first argument; neither seeding nor /only is asked for.
    auto draw = [](int32_t n, bool secure) {
        return call({I(n)}, [&] { integer::random(stack::arg(0), false, secure, false); });
    };
    EXPECT_EQ(int32_t(draw(0, false).value.data2), 0);
    // A positive bound n draws from 1 to n and a negative one from n to -1, so zero comes only
    // from a bound of 0. The lowest bit of i alternates between the plain and the secure
    // generator, giving each 100 draws per sign.
    for (int i = 0; i < 200; ++i) {
        int32_t up = int32_t(draw(10, i & 1).value.data2);
        EXPECT_TRUE(up >= 1 && up <= 10) << up;
        int32_t down = int32_t(draw(-10, i & 1).value.data2);
        EXPECT_TRUE(down >= -10 && down <= -1) << down;
        // INT32_MIN is a bound whose magnitude cannot be held in int32_t, so the draw must still
        // come out negative.
        int32_t low = int32_t(draw(INT32_MIN, false).value.data2);
        EXPECT_TRUE(low < 0) << low;
    }
    // Seeding answers unset! and makes the draws repeatable.
    auto seed = [] {
        return call({I(1234)}, [] { integer::random(stack::arg(0), true, false, false); });
    };
    EXPECT_EQ(seed().value.type(), uint32_t(T_UNSET));
    std::vector<uint32_t> first, second;
    for (int i = 0; i < 5; ++i) first.push_back(draw(1000000, false).value.data2);
    seed();
    for (int i = 0; i < 5; ++i) second.push_back(draw(1000000, false).value.data2);
    seed();
    std::vector<uint32_t> third;
    for (int i = 0; i < 5; ++i) third.push_back(draw(1000000, false).value.data2);
    // Both lists start right after a seed of 1234 and take five plain draws with the same bound,
    // so they must match item by item.
    EXPECT_EQ(second, third);
}

TEST_F(Integer, CellRoutines) {
    // The old type and payload must be replaced while the new-line flag survives, as it belongs to
    // the cell's place in a block and not to its value.
    Cell c{T_NONE | CELL_NEW_LINE, 7, 0, 9};
    integer::make_at(&c, -12);
    EXPECT_EQ(c.header, uint32_t(T_INTEGER) | CELL_NEW_LINE);
    EXPECT_EQ(integer::get(&c), -12);

    // The block starts with room for a single cell, so the second make_in has to make it grow. For
    // that reason the buffer is looked up again from its handle afterwards.
    collector::Root block(Cell{T_BLOCK, 0, memory::make_cells(1), 0});
    integer::make_in(block.get(), 3);
    integer::make_in(block.get(), -4);
    SeriesBuffer* b = memory::buffer_of(block->data2);
    ASSERT_EQ(b->length(), 2u);
    EXPECT_EQ(b->head_cell()[1].header, uint32_t(T_INTEGER));
    EXPECT_EQ(int32_t(b->head_cell()[1].data2), -4);

    Outcome o = call({Cell{T_STRING, 0, 0, 0}}, [] {
        // The slot holds a string! at this point, and the tolerant getter answers 0 for it instead
        // of reading the payload. After box the same slot holds an integer.
        EXPECT_EQ(integer::get_arg_if_integer(), 0);
        integer::box(77);
        EXPECT_EQ(integer::get_arg(), 77);
        EXPECT_EQ(integer::get_arg_if_integer(), 77);
        Cell* pushed = integer::push(5);
        EXPECT_EQ(pushed, stack::top_value());
        EXPECT_EQ(pushed->header, uint32_t(T_INTEGER));
    });
    // The outcome is still the boxed 77 and not the pushed 5, which shows that push adds a slot
    // above the arguments and leaves the first one alone.
    EXPECT_EQ(int32_t(o.value.data2), 77);
}

TEST_F(Integer, Helpers) {
    EXPECT_EQ(integer::sign(-9), -1);
    EXPECT_EQ(integer::sign(0), 0);
    EXPECT_EQ(integer::sign(INT32_MAX), 1);
    // The two fractional numbers are the doubles next to the limits on the outer side; the spacing
    // there is about 0.00000024 above 2147483647 and 0.00000048 below -2147483648. NaN must count
    // as out of range, which a plain test for being too large or too small would miss, as each
    // comparison with NaN is false.
    const struct {
        double d;
        bool over;
    } cases[] = {
        {2147483647.0, false}, {-2147483648.0, false}, {0.0, false},
        {2147483647.0000002, true}, {-2147483648.0000005, true}, {INFINITY, true},
        {-INFINITY, true}, {std::nan(""), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integer::overflow_q(c.d), c.over) << c.d;
        Cell f = F(c.d, T_PERCENT);
        // The pointer form reads the double from the cell and must agree with the plain form even
        // when the cell is a percent.
        EXPECT_EQ(integer::overflow_q(&f), c.over) << c.d;
    }
}

}  // namespace
}  // namespace kov
