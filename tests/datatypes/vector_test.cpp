// vector!: the element routines at every width (sign extension, low bits kept, singles rounded,
// characters unsigned), sizes refused before allocation, the arithmetic entry points that
// integer!, float! and char! hand a vector to, and moldings of vectors made in C++.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/cells.hpp"
#include "datatypes/char.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/vector.hpp"
#include "tests/datatypes/scalar_fixture.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::call;
using testing::float_cell;
using testing::integer_cell;
using testing::molded;
using testing::Outcome;
using testing::run;

// Checks vector! storage and arithmetic by building vectors from cells, running an operation and
// reading the elements back or molding the vector. make_vec and ints are the way in and out for
// integer vectors, while other element types are compared as raw cells or as molded text. The
// arithmetic tests put the scalar and the vector on the stack and enter through the left operand's
// type, and the vector itself is changed in place. Each vector is held by a Root, since the
// operations may allocate.
class Vector : public testing::RuntimeTest {};

// A vector of the element type and width holding the values.
void make_vec(Cell* out, uint32_t type, uint32_t width, const std::vector<Cell>& values) {
    // The size given here is room only: the vector starts out empty and append_value gives it its
    // length. Zero values are allowed and leave an empty vector.
    vector::make_at(out, type, width, uint32_t(values.size()));
    for (const Cell& v : values) vector::append_value(out, &v);
}

std::vector<int32_t> ints(const Cell& v) {
    std::vector<int32_t> r;
    // value_at takes a position counted from the start of the buffer, so the walk begins at the
    // vector's own index in data1 and adds the length to it.
    for (uint32_t i = v.data1; i < uint32_t(vector::ks_length(&v)) + v.data1; i++)
        r.push_back(cells::integer(vector::value_at(&v, i)));
    return r;
}

// Elements keep the low bits of what is stored. 200 is 0xC8 in one byte and reads back as 200 -
// 256 = -56; -129 keeps 0x7F and reads as 127. Characters are not sign-extended, so 0xE9 stays
// 0xE9, and 0x1F600 in two bytes becomes 0xF600. Near the largest single the spacing is 2^104:
// adding 2^102 is under half a step and rounds back to FLT_MAX, while 2^103 is exactly half and
// rounds away to infinity.
TEST_F(Vector, ElementsAtEveryWidth) {
    struct Case {
        uint32_t type, width;
        Cell stored;
        Cell read;
    } cases[] = {
        {T_INTEGER, 1, integer_cell(200), integer_cell(-56)},
        {T_INTEGER, 1, integer_cell(-129), integer_cell(127)},
        {T_INTEGER, 1, integer_cell(255), integer_cell(-1)},
        {T_INTEGER, 2, integer_cell(40000), integer_cell(-25536)},
        {T_INTEGER, 2, integer_cell(65536 + 7), integer_cell(7)},
        {T_INTEGER, 4, integer_cell(INT32_MIN), integer_cell(INT32_MIN)},
        {T_CHAR, 1, character::make_cell(0xE9), character::make_cell(0xE9)},
        {T_CHAR, 2, character::make_cell(0xFFFF), character::make_cell(0xFFFF)},
        {T_CHAR, 2, character::make_cell(0x1F600), character::make_cell(0xF600)},
        {T_CHAR, 4, character::make_cell(0x1F600), character::make_cell(0x1F600)},
        {T_FLOAT, 8, float_cell(0.1), float_cell(0.1)},
        {T_FLOAT, 4, float_cell(0.1), float_cell(double(0.1f))},
        {T_FLOAT, 4, float_cell(1e300), float_cell(INFINITY)},
        {T_FLOAT, 4, float_cell(-1e300), float_cell(-INFINITY)},
        {T_FLOAT, 4, float_cell(double(FLT_MAX) + 0x1p102), float_cell(double(FLT_MAX))},
        {T_FLOAT, 4, float_cell(-double(FLT_MAX) - 0x1p103), float_cell(-INFINITY)},
        {T_PERCENT, 8, float_cell(0.5, T_PERCENT), float_cell(0.5, T_PERCENT)},
    };
    for (const Case& c : cases) {
        Root v;
        make_vec(v.get(), c.type, c.width, {c.stored});
        Cell got = vector::value_at(v.get(), 0);
        // Comparing the header and both payload words checks the type along with the exact bits of
        // a double, so a percent! must come back as percent! and not as float!.
        EXPECT_EQ(got.header, c.read.header) << c.type << "/" << c.width;
        EXPECT_EQ(got.data2, c.read.data2) << c.type << "/" << c.width;
        EXPECT_EQ(got.data3, c.read.data3) << c.type << "/" << c.width;
        EXPECT_EQ(vector::ks_length(v.get()), 1);
    }
}

TEST_F(Vector, StoresRefuseOtherTypes) {
    Root v;
    make_vec(v.get(), T_INTEGER, 4, {integer_cell(1)});
    Outcome o = run({}, [&]() -> Cell* {
        Cell f = float_cell(1.5);
        vector::append_value(v.get(), &f);
        return nullptr;
    });
    EXPECT_EQ(o.error, "script/invalid-arg");
    // The error names the refused value, here the float.
    EXPECT_EQ(o.arg1.type(), uint32_t(T_FLOAT));
    o = run({}, [&]() -> Cell* {
        uint8_t e[4];
        Cell none = cells::make_none();
        // set_value writes to bare element memory and knows no vector, so its refusal carries
        // another id than append_value's. The buffer has the 4 bytes that the width promises.
        vector::set_value(e, &none, 4);
        return nullptr;
    });
    EXPECT_EQ(o.error, "script/invalid-type");
    // The refused append must not have lengthened the vector.
    EXPECT_EQ(ints(v.cell), std::vector<int32_t>{1});
}

TEST_F(Vector, SizesAreCheckedBeforeAllocating) {
    // The sizes are chosen around the product of width and count: 4 * 0x20000000 and 8 *
    // 0x10000000 are both 2^31 bytes, one more than a signed 32-bit size can hold. The last row
    // shows that an ordinary request passes.
    struct Case {
        uint32_t width, n;
        const char* error;
    } cases[] = {
        {4, 0x20000000u, "internal/no-memory"},
        {8, 0x10000000u, "internal/no-memory"},
        {1, 0xFFFFFFFFu, "internal/no-memory"},
        {4, 1000, ""},
    };
    for (const Case& c : cases) {
        Outcome o = run({}, [&]() -> Cell* {
            Root v;
            vector::make_at(v.get(), c.width == 8 ? T_FLOAT : T_INTEGER, c.width, c.n);
            return nullptr;
        });
        EXPECT_EQ(o.error, c.error) << c.width << " x " << c.n;
    }
}

TEST_F(Vector, InsertPokeAndAppendInt) {
    Root v;
    make_vec(v.get(), T_INTEGER, 4, {integer_cell(1), integer_cell(3)});
    Cell two = integer_cell(2), nine = integer_cell(9), four = integer_cell(4);
    // Positions count from zero. From [1 3] the insert gives [1 2 3], the poke at 3 adds the 4 at
    // the tail, the poke at 0 replaces the 1, and the append adds the 5.
    vector::insert_value(v.get(), 1, &two);
    vector::poke_value(v.get(), 3, &four);  // the tail: extends
    vector::poke_value(v.get(), 0, &nine);
    vector::ks_append_int(v.get(), 5);
    EXPECT_EQ(ints(v.cell), (std::vector<int32_t>{9, 2, 3, 4, 5}));
    // Clearing removes from the vector's index onward, so with the index at 2 the first two
    // elements survive. The index then goes back to 0 to make them visible.
    v->data1 = 2;
    vector::ks_clear(v.get());
    v->data1 = 0;
    EXPECT_EQ(ints(v.cell), (std::vector<int32_t>{9, 2}));
    Root blk;
    vector::to_block(v.get(), blk.get());
    EXPECT_EQ(molded(blk.cell), "[9 2]");
}

// The scalar on the left: integer!, float! and char! arithmetic with a vector runs the element
// steps with the operands in their written order and answers the vector, changed in place.
TEST_F(Vector, ScalarOnTheLeft) {
    struct Case {
        uint32_t type, width;
        std::vector<Cell> elements;
        Cell scalar;
        int op;
        const char* mold;
        const char* error;
    };
    // The scalar stays on the left: 10 - 1 and 10 - 2 give [9 8], and 10 over an element of 0 is
    // the zero divide. Elements wrap at their width, 100 + 100 = 200 reading as -56 in one byte.
    // The result keeps the vector's element type, so 3 * 'a' is the integer 3 * 97 = 291 and a
    // character vector plus 1 stays characters. Molding leaves out type and width for 32-bit
    // integers and characters and for 64-bit floats.
    const Case cases[] = {
        {T_INTEGER, 4, {integer_cell(1), integer_cell(2)}, integer_cell(10), OP_SUB,
         "make vector! [9 8]", ""},
        {T_INTEGER, 4, {integer_cell(2), integer_cell(0)}, integer_cell(10), OP_DIV, "", "math/zero-divide"},
        {T_INTEGER, 1, {integer_cell(100)}, integer_cell(100), OP_ADD, "make vector! [integer! 8 [-56]]", ""},
        {T_FLOAT, 8, {float_cell(0.5)}, integer_cell(1), OP_SUB, "make vector! [0.5]", ""},
        {T_FLOAT, 4, {float_cell(2.0)}, float_cell(1.0), OP_DIV, "make vector! [float! 32 [0.5]]", ""},
        {T_CHAR, 4, {character::make_cell('a')}, integer_cell(1), OP_ADD, "make vector! [#\"b\"]", ""},
        {T_INTEGER, 4, {integer_cell(3)}, character::make_cell('a'), OP_MUL, "make vector! [291]", ""},
        {T_FLOAT, 8, {float_cell(1.0)}, float_cell(1.0), OP_XOR, "", "script/cannot-use"},
    };
    for (const Case& c : cases) {
        Root v;
        make_vec(v.get(), c.type, c.width, c.elements);
        Outcome o = call({c.scalar, v.cell}, [&] {
            // The left operand picks the entry point, so the scalar's own do_math has to notice
            // the vector on the right and pass the work on.
            switch (c.scalar.type()) {
            case T_INTEGER: integer::do_math(c.op); break;
            case T_CHAR: character::do_math(c.op); break;
            default: float_::do_math(c.op); break;
            }
        });
        EXPECT_EQ(o.error, c.error) << c.mold;
        if (!*c.error) {
            EXPECT_TRUE(o.value.is(T_VECTOR));
            EXPECT_EQ(o.value.data2, v->data2);  // the same vector, changed in place
            EXPECT_EQ(molded(v.cell), c.mold);
        }
    }
}

// A failed division leaves every element as it was.
TEST_F(Vector, FailedDivisionChangesNothing) {
    for (int op : {OP_DIV, OP_REM}) {
        Root v;
        // The 6 comes first on purpose: its division by -1 succeeds, so a loop that stored results
        // as it went would show -6 or 0 here. The failure comes from the second element, as
        // -INT32_MIN does not fit in 32 bits; the remainder reports the same overflow.
        make_vec(v.get(), T_INTEGER, 4, {integer_cell(6), integer_cell(INT32_MIN)});
        Outcome o = call({v.cell, integer_cell(-1)}, [&] { vector::do_math(op); });
        EXPECT_EQ(o.error, "math/overflow");
        EXPECT_EQ(ints(v.cell), (std::vector<int32_t>{6, INT32_MIN}));
    }
}

TEST_F(Vector, MoldsWithTheirWidths) {
    struct Case {
        uint32_t type, width;
        std::vector<Cell> elements;
        const char* mold;
    } cases[] = {
        {T_INTEGER, 4, {}, "make vector! [integer! 32 []]"},
        {T_INTEGER, 2, {integer_cell(-1)}, "make vector! [integer! 16 [-1]]"},
        {T_CHAR, 1, {character::make_cell('"')}, "make vector! [char! 8 [#\"^\"\"]]"},
        {T_FLOAT, 4, {float_cell(1.0 / 3)}, "make vector! [float! 32 [0.3333333]]"},
        {T_FLOAT, 8, {float_cell(std::numeric_limits<double>::quiet_NaN())}, "make vector! [1.#NaN]"},
        {T_PERCENT, 8, {float_cell(0.125, T_PERCENT)}, "make vector! [12.5%]"},
    };
    for (const Case& c : cases) {
        Root v;
        make_vec(v.get(), c.type, c.width, c.elements);
        EXPECT_EQ(molded(v.cell), c.mold);
    }
}

}  // namespace
}  // namespace kov
