// Compiled units: when a block gets one (the modes, the blocks a unit holds compiled with it or
// at their own second run), that a function's compiled-body entry names
// it, that a block changed under its unit is compiled anew (and at last left to the
// interpreter), and that the collector forgets the units of blocks that died, with the memory
// they held counted toward the next collection. What the units
// compute is checked by the language cases, which run in every mode.
#include <algorithm>
#include <string>

#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "datatypes/function.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/invocation.hpp"
#include "tests/datatypes/object_fixture.hpp"
#include "tests/evaluator/actions_fixture.hpp"
#include "tests/support/kov_source.hpp"

namespace kov {
namespace {

class Compiled : public testing::ObjectTest {
protected:
    compiled::Mode saved = compiled::mode;
    void TearDown() override {
        compiled::mode = saved;
        testing::ObjectTest::TearDown();
    }

    // Evaluates the source; answers "" or the error's id.
    static std::string run(const char* source) {
        std::string error = testing::eval_error(source);
        return error.substr(error.find('/') + 1);
    }

    // The compiled-body entry of the global word's function.
    static Cell entry(const char* word) {
        Cell fn = *context::global_value_cell(symbol::make(word));
        return *function::extra(&fn, function::EXTRA_CODE);
    }
};

TEST_F(Compiled, FunctionsAreCompiledAtTheModesCall) {
    // By default at the 8th call: a function made with each object is called a few times only.
    compiled::mode = compiled::Mode::second;
    ASSERT_EQ(run("cf: func [a] [a + 1] cf 1 cf 2 cf 3 cf 4 cf 5 cf 6"), "");
    EXPECT_TRUE(entry("cf").is(T_INTEGER));
    EXPECT_EQ(cells::integer(entry("cf")), -6);  // counted, not compiled
    uint64_t before = compiled::stats().compiled;
    ASSERT_EQ(run("cf 7"), "");
    EXPECT_LT(cells::integer(entry("cf")), 0);
    ASSERT_EQ(run("cf 8"), "");
    EXPECT_GT(cells::integer(entry("cf")), 0);
    EXPECT_EQ(compiled::stats().compiled, before + 1);

    compiled::mode = compiled::Mode::first;
    ASSERT_EQ(run("cg: func [a] [a + 1] cg 1"), "");
    EXPECT_GT(cells::integer(entry("cg")), 0);

    compiled::mode = compiled::Mode::never;
    ASSERT_EQ(run("ch: func [a] [a + 1] ch 1 ch 2 loop 3 [ch 3]"), "");
    EXPECT_FALSE(entry("ch").is(T_INTEGER));
}

TEST_F(Compiled, TheBlocksAUnitHoldsAreCompiledAtTheirOwnSecondRun) {
    // By default a function's unit leaves its branches to be compiled at their own second run;
    // the function is then compiled anew to take up the branch's unit, and a branch that never
    // runs is never compiled.
    compiled::mode = compiled::Mode::second;
    std::string calls;
    for (int i = 0; i < 8; i++) calls += " cn false";
    ASSERT_EQ(run(("cn: func [x] [either x [x + 1] [0]]" + calls).c_str()), "");
    ASSERT_GT(cells::integer(entry("cn")), 0);
    uint64_t compiled = compiled::stats().compiled, stale = compiled::stats().stale;
    // The 8th call compiled the function and ran the false branch by it once: the 9th compiles
    // the branch, and the function goes stale.
    ASSERT_EQ(run("cn false"), "");
    EXPECT_EQ(compiled::stats().compiled, compiled + 1);
    EXPECT_EQ(compiled::stats().stale, stale);
    ASSERT_EQ(run("if 0 <> cn false [do make error! \"branch\"]"), "");  // the function anew
    EXPECT_EQ(compiled::stats().compiled, compiled + 2);
    EXPECT_EQ(compiled::stats().stale, stale + 1);
    for (int i = 0; i < 10; i++) ASSERT_EQ(run("if 0 <> cn false [do make error! \"again\"]"), "");
    EXPECT_EQ(compiled::stats().compiled, compiled + 2);
    EXPECT_EQ(compiled::stats().stale, stale + 1);

    // Compiling at the first run, the branches are compiled with the function.
    compiled::mode = compiled::Mode::first;
    compiled = compiled::stats().compiled;
    ASSERT_EQ(run("cm: func [x] [either x [x + 1] [0]] cm false"), "");
    EXPECT_EQ(compiled::stats().compiled, compiled + 3);
}

TEST_F(Compiled, ABlockChangedUnderItsUnitIsCompiledAnewThenLeft) {
    compiled::mode = compiled::Mode::first;
    ASSERT_EQ(run("cb: [n: n + 1] n: 0 loop 2 cb"), "");
    uint64_t stale = compiled::stats().stale;
    // Each change of the block's length drops its unit; the next loop compiles it anew, a few
    // times at most.
    for (int i = 0; i < 8; i++) ASSERT_EQ(run("append cb [n: n + 1] loop 2 cb"), "");
    EXPECT_GT(compiled::stats().stale, stale);
    EXPECT_LE(compiled::stats().stale - stale, 5u);
    ASSERT_EQ(run("if n <> 90 [do make error! \"count\"]"), "");
}

TEST_F(Compiled, AUnitCompiledBeforeItsCalleesListsWereMadeIsCompiledAnewOnce) {
    // A native no call has met yet: its argument list is made at its first call, after the
    // function calling it in a branch was compiled.
    const char* natives[] = {"log-2", "log-10", "log-e", "exp", "square-root", "negative?", "NaN?"};
    const char* fresh = nullptr;
    for (const char* w : natives) {
        Cell v = *context::global_value_cell(symbol::make(w));
        if (!invocation::list_ready(&v)) {
            fresh = w;
            break;
        }
    }
    if (!fresh) GTEST_SKIP() << "every candidate native has been called";
    compiled::mode = compiled::Mode::first;
    std::string def = std::string("cl: func [x] [either x [zero? ") + fresh + " x] [true]]";
    ASSERT_EQ(run(def.c_str()), "");
    // The branch's unit, then the function's, are compiled anew once the list is made; then they
    // stay (no compile at every call).
    uint64_t stale = compiled::stats().stale;
    for (int i = 0; i < 4; i++) ASSERT_EQ(run("if not logic? cl 1 [do make error! \"cl\"]"), "");
    Cell v = *context::global_value_cell(symbol::make(fresh));
    EXPECT_TRUE(invocation::list_ready(&v));
    EXPECT_GT(compiled::stats().stale, stale);
    stale = compiled::stats().stale;
    for (int i = 0; i < 20; i++) ASSERT_EQ(run("if not logic? cl 1 [do make error! \"cl\"]"), "");
    EXPECT_EQ(compiled::stats().stale, stale);
    ASSERT_EQ(run("r: cl none if r <> true [do make error! \"none\"]"), "");
}

TEST_F(Compiled, AFunctionStaysCompiledWhileABranchOfItsIsCompiledAnew) {
    compiled::mode = compiled::Mode::first;
    ASSERT_EQ(run("g: func [] [6] cs: func [x] [either x [g] [0]] cs true"), "");
    // Each change of what g holds leaves the branch's unit stale; the function is compiled anew
    // to take up the branch's new unit, which the function's own budget does not count.
    for (int i = 0; i < 10; i++) {
        const char* source = i % 2 ? "g: func [] [6] if 6 <> cs true [do make error! \"f\"] cs true"
                                   : "g: 5 if 5 <> cs true [do make error! \"v\"] cs true";
        ASSERT_EQ(run(source), "") << i;
    }
    EXPECT_GT(cells::integer(entry("cs")), 0);
}

TEST_F(Compiled, TheCollectorForgetsTheUnitsOfDeadBlocks) {
    compiled::mode = compiled::Mode::first;
    ASSERT_EQ(run("loop 50 [cd: func [x] [x * 2] cd 1]"), "");
    uint64_t live = compiled::stats().live;
    ASSERT_EQ(run("cd: none"), "");
    collector::collect();
    EXPECT_LT(compiled::stats().live, live);
    // What stays compiled still runs after its nodes moved (the collection evacuates them).
    ASSERT_EQ(run("ce: func [x] [either x > 1 [x * ce x - 1] [1]] loop 2 [ce 5]"), "");
    collector::collect();
    ASSERT_EQ(run("if 120 <> ce 5 [do make error! \"ce\"]"), "");
}

// A unit's tables are counted as memory held outside the arena while it lives. A loop that
// compiles the fresh blocks it makes (a function made anew at each turn) holds a bounded amount of
// units: what they take brings the next collection, which frees the units of dead blocks, however
// much all of them took together.
TEST_F(Compiled, UnitsCountTheMemoryTheyHoldAndBringTheCollectionThatFreesThem) {
    compiled::mode = compiled::Mode::first;
    uint64_t before = memory::outside_bytes();
    ASSERT_EQ(run("cf: func [x] [either x > 1 [x + cf x - 1] [1]] cf 3"), "");
    uint64_t one = memory::outside_bytes() - before;
    EXPECT_GT(one, sizeof(compiled::Unit));
    ASSERT_EQ(run("cf: none"), "");
    collector::collect();
    EXPECT_LE(memory::outside_bytes(), before);
    if (collector::state.stress) return;  // collections at every allocation bound it anyway
    uint32_t cycles = collector::state.cycles;
    uint64_t most = 0, made = compiled::stats().compiled;
    for (int i = 0; i < 80; i++) {
        ASSERT_EQ(run("loop 250 [cf: func [x] [either x > 1 [x + cf x - 1] [1]] cf 3]"), "");
        most = std::max(most, memory::outside_bytes());
    }
    uint64_t taken = (compiled::stats().compiled - made) * one / 3;  // at the least
    EXPECT_GT(taken, uint64_t(80) << 20);
    EXPECT_GT(collector::state.cycles, cycles);
    EXPECT_LT(most, before + (uint64_t(40) << 20)) << "taken " << taken;
}

}  // namespace
}  // namespace kov
