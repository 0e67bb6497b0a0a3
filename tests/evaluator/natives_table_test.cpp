// The natives table: every row agrees with the spec the boot library makes its native from (its
// name, and its arguments and refinements in order), a table with a missing, doubled, misnamed or
// differently shaped row, or a row without an entry, is named as such and ends start-up with an
// internal error; and what the evaluator asks of the rows (the blocks of code among a native's
// arguments, its pure signature, the conditionals and exits, refinements by name) is answered
// from them.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/type_registry.hpp"
#include "datatypes/native.hpp"
#include "datatypes/word.hpp"
#include "evaluator/lexer.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/natives_rows.hpp"
#include "tests/core/runtime_fixture.hpp"
#include "tests/datatypes/scalar_fixture.hpp"

namespace kov {
namespace {

using natives::Row;
using natives::Spec;

class NativesTable : public testing::RuntimeTest {
protected:
    // The natives that the boot sources making them (natives, checksum and system routines)
    // make, in their order.
    static std::vector<Spec> boot_specs() {
        std::vector<Spec> specs;
        for (const char* file : {"natives.kov", "checksum.kov", "routines.kov"}) {
            std::ifstream in(std::string(KOV_SOURCE_DIR) + "/boot/" + file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            collector::Root loaded;
            lexer::scan(loaded.get(), text.str());
            natives::collect_specs(loaded.get(), specs);
        }
        return specs;
    }
    static std::vector<Row> rows() { return {natives::rows().begin(), natives::rows().end()}; }
    static std::string disagreement(const std::vector<Row>& rows, const std::vector<Spec>& specs) {
        return natives::disagreement(rows, specs, natives::table);
    }
};

Row* row_numbered(std::vector<Row>& rows, int n) {
    for (Row& r : rows)
        if (r.number == n) return &r;
    return nullptr;
}

TEST_F(NativesTable, EveryRowAgreesWithItsSpec) {
    std::vector<Spec> specs = boot_specs();
    ASSERT_EQ(specs.size(), natives::rows().size());
    EXPECT_EQ(disagreement(rows(), specs), "");
    // The rows are in the order of their numbers, one per number from 1.
    for (size_t i = 0; i < natives::rows().size(); i++) EXPECT_EQ(natives::rows()[i].number, int(i + 1));
}

TEST_F(NativesTable, OnlyTheNativeMakersAreCollected) {
    collector::Root loaded;
    lexer::scan(loaded.get(), "a: make native! [[x] 3] b: make action! [[x] 4] make native! [[x] 5]\n"
                              "c: make native! [x 6] d: make native! [[\"doc\" 'x [word!] :y /z w [block!] return: [none!]] 7] e: 1");
    std::vector<Spec> specs;
    natives::collect_specs(loaded.get(), specs);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].number, 3);
    EXPECT_EQ(specs[0].name, "a");
    EXPECT_EQ(specs[0].words, "x");
    EXPECT_EQ(specs[1].number, 7);
    EXPECT_EQ(specs[1].name, "d");
    EXPECT_EQ(specs[1].words, "'x :y /z w");  // doc strings, datatypes and return: left out
}

TEST_F(NativesTable, ARowOfOtherArgumentsIsNamed) {
    std::vector<Spec> specs = boot_specs();
    const struct {
        int number;
        const char* spec;
        const char* why;
    } cases[] = {
        {1, "cond", "native 1 (if) takes [cond then-blk] in the boot library but [cond] in the natives table"},
        {1, "'cond [then-blk]", "native 1 (if) takes [cond then-blk] in the boot library but ['cond then-blk] in the natives table"},
        {87, "data method /with", "native 87 (checksum) takes [data method /with spec] in the boot library but [data method /with] in the natives table"},
        {87, "data method /width spec", "native 87 (checksum) takes [data method /with spec] in the boot library but [data method /width spec] in the natives table"},
        {78, "value", "native 78 (continue) takes [] in the boot library but [value] in the natives table"},
    };
    for (const auto& c : cases) {
        std::vector<Row> doctored = rows();
        row_numbered(doctored, c.number)->spec = c.spec;
        EXPECT_EQ(disagreement(doctored, specs), c.why) << c.spec;
    }
    // A spec of other arguments in the boot library ends start-up before the library makes it.
    std::vector<Spec> other = {specs[0]};
    other[0].words = "cond then-blk extra";
    EXPECT_EXIT(natives::check_each(other), ::testing::ExitedWithCode(FATAL_ASSERTION),
        "native 1 \\(if\\) takes \\[cond then-blk extra\\] in the boot library but \\[cond then-blk\\] in the natives table");
}

// make native! [spec number] from source text, through the datatype's make (which asks the
// evaluator's check): "" when made, else the error.
std::string made(const char* spec_and_number) {
    collector::Root arg;
    lexer::scan(arg.get(), spec_and_number);
    Cell proto = cells::make_datatype(T_NATIVE);
    return testing::call({proto, *arg.get()}, [] { native::make(stack::arg(0), stack::arg(1), T_NATIVE); }).error;
}

TEST_F(NativesTable, ANativeIsMadeOnlyWithItsRowsArgumentsAndRefinements) {
    const struct {
        const char* arg;
        const char* error;
    } cases[] = {
        {"[] 10", "script/bad-make-arg"},
        {"[body] 10", ""},  // names and datatypes are free while the boot library made none
        {"[body /only] 10", "script/bad-make-arg"},
        {"['body] 10", "script/bad-make-arg"},
        {"[cond] 1", "script/bad-make-arg"},
        {"[c t] 1", ""},
        {"[c t return: [none!]] 1", ""},  // return: is never an argument
        {"[data method /with] 87", "script/bad-make-arg"},
        {"[data method /with spec extra] 87", "script/bad-make-arg"},
        {"[d m /w s] 87", ""},
        {"[] 121", "script/bad-make-arg"},
    };
    for (const auto& c : cases) EXPECT_EQ(made(c.arg), c.error) << c.arg;

    // Once the boot library made its native (while it loads), each argument must admit the very
    // datatypes of that one's. (The datatype words are set here as the boot library sets them.)
    for (uint32_t t : {T_LOGIC, T_NONE, T_BLOCK, T_INTEGER}) {
        Cell word = *word::load(type_registry::spelling(t));
        Cell type = cells::make_datatype(t);
        context::set(&word, &type);
    }
    memory::library_mode = true;
    EXPECT_EQ(made("[\"doc\" cond [logic! none!] then-blk [block!]] 1"), "");
    memory::library_mode = false;
    EXPECT_EQ(made("[c [logic! none!] t [block!]] 1"), "");
    EXPECT_EQ(made("[c t] 1"), "script/bad-make-arg");
    EXPECT_EQ(made("[c [logic! none!] t [block! integer!]] 1"), "script/bad-make-arg");
    EXPECT_EQ(made("[c [logic!] t [block!]] 1"), "script/bad-make-arg");
    // A return: anywhere is no argument.
    EXPECT_EQ(made("[x [logic! none!] y [block!] return: [block!]] 1"), "");
}

// What the rows answer: the blocks of code among the arguments, the pure natives, the conditionals
// and the exits, and the refinements' places.
TEST_F(NativesTable, TheRowsAnswerForTheirNatives) {
    auto row = [](const char* name) -> const Row& {
        for (const Row& r : natives::rows())
            if (std::string_view(r.name) == name) return r;
        ADD_FAILURE() << name;
        return natives::rows()[0];
    };
    EXPECT_EQ(row("either").code_arguments(), 0b110u);
    EXPECT_EQ(row("foreach").code_arguments(), 0b100u);
    EXPECT_EQ(row("while").code_arguments(), 0b11u);
    EXPECT_EQ(row("do").code_arguments(), 0b1u);
    EXPECT_EQ(row("func").code_arguments(), 0u);
    EXPECT_EQ(row("transcode").arity(), 1u);
    EXPECT_EQ(row("transcode").refinement("trace"), 6);
    EXPECT_EQ(row("transcode").refinement("length"), -1);  // an argument, not a refinement
    EXPECT_EQ(row("call").refinement("wait"), 0);
    EXPECT_EQ((natives::Refinements<"call">::place<"error">()), 6u);
    EXPECT_EQ((natives::Refinements<"do">::place<"trace">()), 3u);
    // The same read when compiled, for the evaluator at run time.
    const natives::ParsedSpec* repeat = natives::parsed_spec(9);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->code_arguments, 0b100u);
    ASSERT_EQ(repeat->count, 3u);
    EXPECT_EQ(repeat->kinds[0], natives::SPEC_LIT);
    EXPECT_EQ(repeat->kinds[2], natives::SPEC_EVAL);
    EXPECT_EQ(natives::parsed_spec(20)->kinds[1], natives::SPEC_REFINEMENT);  // do's /expand
    EXPECT_FALSE(natives::parsed_spec(0));
    EXPECT_FALSE(natives::parsed_spec(natives::TABLE_SIZE));

    EXPECT_EQ(natives::pure_signature(T_NATIVE, 67).unary, row("square-root").pure.unary);
    EXPECT_EQ(natives::pure_signature(T_NATIVE, 23).arity, 0u);  // print
    EXPECT_EQ(natives::pure_signature(T_NATIVE, 500).arity, 0u);

    // Which native is which conditional, and which branch a condition runs.
    int conditionals = 0;
    for (const Row& r : natives::rows()) conditionals += bool(r.conditional);
    EXPECT_EQ(conditionals, 3);
    const natives::Conditional if_ = natives::conditional(1), unless = natives::conditional(2),
                               either = natives::conditional(3);
    EXPECT_EQ(if_.selects(true), 0);
    EXPECT_EQ(if_.selects(false), natives::Conditional::NO_BRANCH);
    EXPECT_EQ(unless.selects(true), natives::Conditional::NO_BRANCH);
    EXPECT_EQ(unless.selects(false), 0);
    EXPECT_EQ(either.selects(true), 0);
    EXPECT_EQ(either.selects(false), 1);
    EXPECT_EQ(natives::Conditional::branch_argument(1), 2u);  // either's false-blk
    EXPECT_FALSE(natives::conditional(4));
    EXPECT_FALSE(natives::conditional(0));
    EXPECT_FALSE(natives::conditional(natives::TABLE_SIZE + 1));
    // An unset! condition: truthy for if, no-return for either.
    Cell unset = cells::make_unset();
    EXPECT_EQ(if_.selects(unset), 0);
    EXPECT_EQ(testing::call({}, [&] { (void)either.selects(unset); }).error, "script/no-return");
    EXPECT_EQ(natives::exit_of(77), natives::Exit::break_);
    EXPECT_EQ(natives::exit_of(78), natives::Exit::continue_);
    EXPECT_EQ(natives::exit_of(natives::RETURN), natives::Exit::return_);
    EXPECT_EQ(std::string_view(natives::row_of(natives::RETURN)->name), "return");
    EXPECT_EQ(natives::exit_of(79), natives::Exit::none);  // exit leaves a function, not on a road of its own
}

TEST_F(NativesTable, ADoctoredTableIsNamed) {
    std::vector<Spec> specs = boot_specs();

    std::vector<Row> missing = rows();
    std::erase_if(missing, [](const Row& r) { return r.number == 87; });
    EXPECT_EQ(disagreement(missing, specs), "native 87 (checksum) has no row in the natives table");

    std::vector<Row> doubled = rows();
    doubled.push_back(*row_numbered(doubled, 87));
    EXPECT_EQ(disagreement(doubled, specs), "native 87 has two rows, checksum and checksum");

    std::vector<Row> misnamed = rows();
    row_numbered(misnamed, 87)->name = "check-sum";
    EXPECT_EQ(disagreement(misnamed, specs),
              "native 87 is checksum in the boot library but check-sum in the natives table");

    std::vector<Row> renumbered = rows();
    row_numbered(renumbered, 107)->number = 109;
    EXPECT_EQ(disagreement(renumbered, specs), "native 109 (apply) has no spec in the boot library");

    std::vector<Row> outside = rows();
    outside.push_back({natives::TABLE_SIZE + 1, "far", nullptr, ""});
    EXPECT_EQ(disagreement(outside, specs), "native 121 (far) is outside the natives table");

    // The same spec made twice.
    std::vector<Spec> twice = specs;
    twice.push_back({87, "checksum", "data method /with spec"});
    EXPECT_EQ(disagreement(rows(), twice), "native 87 is made twice in the boot library, as checksum and checksum");
}

TEST_F(NativesTable, ARowWithoutAnEntryEndsStartUp) {
    std::vector<Spec> specs = boot_specs();
    natives::table[87 - 1] = nullptr;
    EXPECT_EQ(disagreement(rows(), specs), "native 87 (checksum) has no entry");
    // The report goes to standard error, where it is matched.
    EXPECT_EXIT(natives::check(specs),
        ::testing::ExitedWithCode(FATAL_ASSERTION),
        "Internal error: the natives table disagrees with the boot library: native 87 \\(checksum\\) has no entry");
    natives::init();
}

TEST_F(NativesTable, AMisnamedSpecEndsStartUp) {
    std::vector<Spec> specs = boot_specs();
    specs[0].name = "iff";
    EXPECT_EXIT(natives::check(specs), ::testing::ExitedWithCode(FATAL_ASSERTION), "native 1 is iff in the boot library but if in the natives table");
}

}  // namespace
}  // namespace kov
