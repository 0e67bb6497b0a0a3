// The natives table: every row agrees with the spec the boot library makes its native from, and
// a table with a missing, doubled or misnamed row, or a row without an entry, is named as such
// and ends start-up with an internal error.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/collector.hpp"
#include "core/stack.hpp"
#include "evaluator/lexer.hpp"
#include "evaluator/natives.hpp"
#include "tests/core/runtime_fixture.hpp"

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
                              "c: make native! [x 6] d: make native! [[x] 7] e: 1");
    std::vector<Spec> specs;
    natives::collect_specs(loaded.get(), specs);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].number, 3);
    EXPECT_EQ(specs[0].name, "a");
    EXPECT_EQ(specs[1].number, 7);
    EXPECT_EQ(specs[1].name, "d");
}

Row* row_numbered(std::vector<Row>& rows, int n) {
    for (Row& r : rows)
        if (r.number == n) return &r;
    return nullptr;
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
    outside.push_back({natives::TABLE_SIZE + 1, "far", nullptr});
    EXPECT_EQ(disagreement(outside, specs), "native 121 (far) is outside the natives table");

    // The same spec made twice.
    std::vector<Spec> twice = specs;
    twice.push_back({87, "checksum"});
    EXPECT_EQ(disagreement(rows(), twice), "native 87 is made twice in the boot library, as checksum and checksum");
}

TEST_F(NativesTable, ARowWithoutAnEntryEndsStartUp) {
    std::vector<Spec> specs = boot_specs();
    natives::table[87 - 1] = nullptr;
    EXPECT_EQ(disagreement(rows(), specs), "native 87 (checksum) has no entry");
    // The report goes to standard output; the child sends it to standard error to be matched.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            natives::check(specs);
        },
        ::testing::ExitedWithCode(FATAL_ASSERTION),
        "Internal error: the natives table disagrees with the boot library: native 87 \\(checksum\\) has no entry");
    natives::init();
}

TEST_F(NativesTable, AMisnamedSpecEndsStartUp) {
    std::vector<Spec> specs = boot_specs();
    specs[0].name = "iff";
    EXPECT_EXIT(
        {
            dup2(2, 1);
            natives::check(specs);
        },
        ::testing::ExitedWithCode(FATAL_ASSERTION), "native 1 is iff in the boot library but if in the natives table");
}

}  // namespace
}  // namespace kov
