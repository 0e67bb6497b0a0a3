// The datatypes registered first: datatype!, unset!, none! and logic!, through their handlers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/dispatch.hpp"
#include "core/random.hpp"
#include "core/stack.hpp"
#include "core/type_registry.hpp"
#include "datatypes/error.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "tests/core/runtime_fixture.hpp"

namespace kov {
namespace {

using testing::unwind_code;

// Drives the handlers of four small value types and compares what they return with literal cells.
// Some calls go through the dispatch functions, others fetch an action table from the registry and
// call an entry directly. Handlers with cell parameters get addresses, while the binary logic
// operations read their operands from the runtime stack, so those tests reset it and push in
// order. Error cases mark a try first, run the call under unwind_code, and then find the raised
// error on top of the stack.
class SimpleTypes : public testing::RuntimeTest {};

// Forms or molds a value through the dispatch into a fresh string.
std::string text_of(const Cell& v, bool mold, bool all = false, int32_t* left = nullptr) {
    collector::Root out;
    string::make_at(out.get(), 16);
    // The 100 passed to both calls is a character budget, and the return value is what is left of
    // it.
    int32_t r = mold ? dispatch::mold(&v, out.get(), false, all, false, false, 100, 0)
                     : dispatch::form(&v, out.get(), false, 100);
    if (left) *left = r;
    return string::to_utf8(out.get());
}

TEST_F(SimpleTypes, FormAndMoldOfSimpleValues) {
    struct Case { Cell v; bool mold, all; const char* text; };
    const Case cases[] = {
        {{T_DATATYPE, T_LOGIC, 0, 0}, false, false, "logic"},
        {{T_DATATYPE, T_LOGIC, 0, 0}, true, false, "logic!"},
        {{T_DATATYPE, T_LOGIC, 0, 0}, true, true, "#(logic!)"},
        {unset_value, false, false, ""},
        {unset_value, true, false, "unset"},
        {unset_value, true, true, "#(unset)"},
        {none_value, false, false, "none"},
        {none_value, true, true, "#(none)"},
        {true_value, true, false, "true"},
        {true_value, true, true, "#(true)"},
        {false_value, false, false, "false"},
        {false_value, true, true, "#(false)"},
    };
    for (const Case& c : cases) {
        int32_t left = 0;
        std::string t = text_of(c.v, c.mold, c.all, &left);
        EXPECT_EQ(t, c.text);
        // The texts are ASCII, so the byte size equals the character count: "logic!" leaves 94 and
        // the empty form of unset leaves 100.
        EXPECT_EQ(left, 100 - int32_t(t.size())) << c.text;
    }
}

TEST_F(SimpleTypes, ComparisonsOfSimpleValues) {
    Cell dt{T_DATATYPE, T_LOGIC, 0, 0}, dt2{T_DATATYPE, T_NONE, 0, 0};
    EXPECT_EQ(dispatch::compare_values(&dt, &dt, COMP_EQUAL), 0);
    EXPECT_EQ(dispatch::compare_values(&dt, &dt2, COMP_EQUAL), 1);
    // A datatype has equality but no order, so even comparing it with itself under COMP_LESSER is
    // refused.
    EXPECT_EQ(dispatch::compare_values(&dt, &dt, COMP_LESSER), NOT_COMPARABLE);
    EXPECT_EQ(dispatch::compare_values(&none_value, &none_value, COMP_EQUAL), 0);
    EXPECT_EQ(dispatch::compare_values(&none_value, &false_value, COMP_EQUAL), NOT_COMPARABLE);
    EXPECT_EQ(dispatch::compare_values(&unset_value, &unset_value, COMP_SORT), 0);
    // Unlike compare_values, where 0 means equal, compare answers whether the relation holds: true
    // against false gives 0, true against true gives 1.
    EXPECT_EQ(dispatch::compare(&true_value, &false_value, COMP_EQUAL), 0);
    EXPECT_EQ(dispatch::compare(&true_value, &true_value, COMP_STRICT_EQUAL), 1);
}

TEST_F(SimpleTypes, MakeAndToLogic) {
    using Field = Entry<MakeFn> ActionTable::*;
    const Field make = &ActionTable::make, to = &ActionTable::to;
    // make turns a float zero into false, while NaN compares unequal to zero and so becomes true.
    Cell zero_float = cells::make_float(0.0), nan = cells::make_float(std::numeric_limits<double>::quiet_NaN());
    struct Case { uint32_t type; Field field; Cell spec; Cell result; };
    const Case cases[] = {
        {T_LOGIC, to, cells::make_integer(0), true_value},  // only none and false are false
        {T_LOGIC, make, cells::make_integer(0), false_value},
        {T_LOGIC, make, cells::make_integer(5), true_value},
        {T_LOGIC, to, none_value, false_value},
        {T_LOGIC, to, false_value, false_value},
        {T_LOGIC, to, true_value, true_value},
        {T_LOGIC, make, cells::make_series(T_BLOCK, 0), true_value},
        {T_LOGIC, make, zero_float, false_value},
        {T_LOGIC, make, nan, true_value},
        {T_NONE, make, true_value, none_value},
        {T_NONE, to, true_value, none_value},
        {T_UNSET, to, true_value, unset_value},
    };
    for (const Case& c : cases) {
        const Cell* r = (type_registry::table(c.type).*c.field)(nullptr, &c.spec, c.type);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type(), c.result.type());
        // Only the type and data1 are compared; for a logic value data1 is the truth word.
        EXPECT_EQ(r->data1, c.result.data1);
    }
}

TEST_F(SimpleTypes, TruthRuleAndConditions) {
    EXPECT_FALSE(logic::truthy(&none_value));
    EXPECT_FALSE(logic::truthy(&false_value));
    // Unset counts as true under the plain truth rule, yet true_q below raises no-return for it,
    // so the two are not interchangeable.
    EXPECT_TRUE(logic::truthy(&unset_value));
    Cell zero{T_INTEGER, 0, 0, 0};
    EXPECT_TRUE(logic::truthy(&zero));
    stack::reset();
    stack::push(&unset_value);
    EXPECT_FALSE(logic::false_q());
    stack::mark_try(nullptr);
    stack::push(&unset_value);
    EXPECT_EQ(unwind_code([] { logic::true_q(); }), THROW_ERROR);
    EXPECT_EQ(error::id_word(stack::top_value()), "no-return");
}

TEST_F(SimpleTypes, LogicMath) {
    using Field = Entry<FrameFn> ActionTable::*;
    struct Case { Field field; bool a, b, r; };
    const Case cases[] = {
        {&ActionTable::and_t, true, false, false}, {&ActionTable::and_t, true, true, true},
        {&ActionTable::or_t, false, true, true},   {&ActionTable::or_t, false, false, false},
        {&ActionTable::xor_t, true, true, false},  {&ActionTable::xor_t, true, false, true},
    };
    const ActionTable& logic_table = type_registry::table(T_LOGIC);
    for (const Case& c : cases) {
        // The reset puts the first pushed operand at stack::arguments, where the operation then
        // leaves its result over it.
        stack::reset();
        logic::push(c.a);
        logic::push(c.b);
        (logic_table.*c.field)();
        EXPECT_EQ(cells::logic(*stack::arguments), c.r);
    }
    for (bool b : {true, false}) {
        Cell v = cells::make_logic(b);
        // complement takes its operand by address and returns a pointer, so nothing is pushed
        // here.
        EXPECT_EQ(cells::logic(*logic_table.complement(&v)), !b);
    }
    stack::mark_try(nullptr);
    logic::push(true);
    Cell n = cells::make_integer(1);
    stack::push(&n);
    EXPECT_EQ(unwind_code([] { type_registry::table(T_LOGIC).and_t(); }), THROW_ERROR);
    EXPECT_EQ(error::id_word(stack::top_value()), "expect-arg");
    // The error's second argument is the datatype of the offending right operand, not its value.
    EXPECT_EQ(cells::datatype(*error::field(stack::top_value(), error::F_ARG2)), uint32_t(T_INTEGER));
}

TEST_F(SimpleTypes, NoneAnswersNoneToSeriesActions) {
    const ActionTable& t = type_registry::table(T_NONE);
    Cell target = none_value, value = true_value;
    const Cell* answers[] = {
        t.clear(&target),
        t.find(&target, &value, FindArgs{}),
        t.select(&target, &value, FindArgs{}),
        t.remove(&target, nullptr, nullptr),
        t.take(&target, nullptr, false, false),
    };
    // The pointers are read only after all five calls, so an earlier answer must still be none
    // once the later handlers have run.
    for (const Cell* r : answers) {
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->is(T_NONE));
    }
    // The length of none is -1, which keeps it distinct from an empty series.
    EXPECT_EQ(t.length_q(&none_value), -1);
}

TEST_F(SimpleTypes, RandomLogicSeedIsRepeatable) {
    const ActionTable& t = type_registry::table(T_LOGIC);
    Cell v = true_value;
    // The first flag is the seed switch: off draws a value, on seeds the generator and answers
    // unset.
    auto draw = [&] { return cells::logic(*t.random(&v, false, false, false)); };
    Cell seed = cells::make_logic(true);
    seed.data1 = 7;  // the seed is the cell's raw truth word
    EXPECT_TRUE(t.random(&seed, true, false, false)->is(T_UNSET));
    std::vector<bool> first;
    for (int i = 0; i < 32; i++) first.push_back(draw());
    // Seeding directly with 7 must restart the same sequence that the logic seed started, so the
    // next 32 draws repeat the first 32.
    random::seed(7);
    for (int i = 0; i < 32; i++) EXPECT_EQ(draw(), first[i]);
}

}  // namespace
}  // namespace kov
