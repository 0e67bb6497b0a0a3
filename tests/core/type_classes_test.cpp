// The type classes of the core: each set holds the members that the typeset of the same name,
// as the boot library defines it (boot/base.kov), holds at start-up, and ids outside the
// datatype range belong to none.
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/type_classes.hpp"
#include "core/type_registry.hpp"

namespace kov {
namespace {

// The typeset definitions of the boot library, by name: the member names as written (datatype
// names or other typesets).
std::map<std::string, std::vector<std::string>> boot_typesets() {
    std::ifstream in(std::string(KOV_SOURCE_DIR) + "/boot/base.kov", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::map<std::string, std::vector<std::string>> sets;
    const std::regex def(R"(([a-z-]+!): make typeset! \[([^\]]*)\])");
    for (std::sregex_iterator it(text.begin(), text.end(), def), end; it != end; ++it) {
        std::istringstream members((*it)[2].str());
        std::vector<std::string> names;
        for (std::string m; members >> m;) names.push_back(m);
        sets[(*it)[1].str()] = names;
    }
    return sets;
}

uint32_t id_of(const std::string& name) {
    for (uint32_t id = 1; id <= TYPE_COUNT_MAX; id++)
        if (const char* s = type_registry::spelling(id); s && name == s) return id;
    return 0;
}

// The ids a typeset of the boot library holds, its typeset members expanded.
uint64_t members(const std::map<std::string, std::vector<std::string>>& sets, const std::string& name) {
    uint64_t m = 0;
    for (const std::string& member : sets.at(name)) {
        if (sets.count(member)) {
            m |= members(sets, member);
        } else {
            uint32_t id = id_of(member);
            EXPECT_NE(id, 0u) << member << " in " << name;
            m |= uint64_t(1) << id;
        }
    }
    return m;
}

TEST(TypeClasses, EachSetHoldsTheMembersOfTheBootTypesetOfItsName) {
    auto sets = boot_typesets();
    ASSERT_FALSE(sets.empty()) << "boot/base.kov defines no typesets";
    using namespace type_classes;
    const struct { const char* typeset; uint64_t mask; bool (*test)(uint32_t); } classes[] = {
        {"any-word!", ANY_WORD, any_word},         {"all-word!", ALL_WORD, all_word},
        {"any-list!", ANY_LIST, any_list},         {"any-path!", ANY_PATH, any_path},
        {"any-block!", ANY_BLOCK, any_block},      {"any-string!", ANY_STRING, any_string},
        {"series!", SERIES, series},               {"any-function!", ANY_FUNCTION, any_function},
        {"any-object!", ANY_OBJECT, any_object},   {"number!", NUMBER, number},
        {"any-point!", ANY_POINT, any_point},      {"planar!", PLANAR, planar},
        {"scalar!", SCALAR, scalar},               {"immediate!", IMMEDIATE, immediate},
    };
    for (const auto& c : classes) {
        ASSERT_TRUE(sets.count(c.typeset)) << c.typeset;
        EXPECT_EQ(c.mask, members(sets, c.typeset)) << c.typeset;
        for (uint32_t id = 0; id < 64; id++)
            EXPECT_EQ(c.test(id), bool(c.mask >> id & 1)) << c.typeset << " " << id;
        for (uint32_t id : {64u, 65u, 255u, 0x10005u})
            EXPECT_FALSE(c.test(id)) << c.typeset << " " << id;
    }
}

// The members that tell the sets apart, where local lists used to differ.
TEST(TypeClasses, MembersThatTellTheSetsApart) {
    using namespace type_classes;
    struct Case { bool got, want; const char* what; };
    const Case cases[] = {
        {any_block(T_HASH), true, "hash! is a block kind"},
        {any_list(T_HASH), true, "hash! is a list"},
        {any_block(T_MAP), false, "map! is no block kind"},
        {any_path(T_PAREN), false, "paren! is no path"},
        {any_word(T_REFINEMENT), false, "refinement! is no any-word"},
        {all_word(T_ISSUE), true, "issue! is an all-word"},
        {any_string(T_BINARY), false, "binary! is no text"},
        {series(T_IMAGE), true, "image! is a series"},
        {series(T_MAP), false, "map! is no series"},
        {series(T_BITSET), false, "bitset! is no series"},
        {any_function(T_OP), true, "op! is a function kind"},
        {number(T_TIME), false, "time! is no number"},
        {scalar(T_DATE), true, "date! is a scalar"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace kov
