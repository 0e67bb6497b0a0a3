// The random generator: its sequence after a seed, the ranged draw, the secure source, and the
// datatypes' random actions drawing from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/random.hpp"
#include "core/type_registry.hpp"
#include "tests/datatypes/scalar_fixture.hpp"

namespace kov {
namespace {

// The expected draws come from a separate model of the generator (32-bit signed words,
// arithmetic right shifts, wrapping products, index 0 after seeding): draws 1-4 and 623-628.
struct Sequence {
    uint32_t seed;
    int32_t first[4];
    int32_t around_regeneration[6];  // draws 623 to 628: the state is regenerated before 625
};
const Sequence sequences[] = {
    {19650218u, {1573102752, 2054623780, 1026451266, 162962650},
     {1322292666, 779737127, 299300835, 1547650282, 584073194, 393202974}},
    {5489u, {46662977, 1228475205, 1486624396, 1058804182},
     {2040677772, 994730486, 31526908, 1465395198, 1404365412, 205606042}},
    {0xFFFFFFFFu, {0, 4194449, 1288460453, 1839137408},
     {832724227, 382253902, 1108309629, 1420691967, 1095544862, 1428414878}},
    {0x80000000u, {403700220, 1535644104, 1464508349, 1657716515},
     {918124745, 1391119509, 1861257172, 224907078, 857831109, 1115857746}},
};

TEST(RandomGenerator, SequenceAfterASeed) {
    for (const Sequence& s : sequences) {
        random::seed(s.seed);
        std::vector<int32_t> draws;
        for (int i = 0; i < 628; i++) draws.push_back(random::next());
        for (int i = 0; i < 4; i++) EXPECT_EQ(draws[size_t(i)], s.first[i]) << s.seed << " draw " << i + 1;
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(draws[size_t(622 + i)], s.around_regeneration[i]) << s.seed << " draw " << 623 + i;
    }
}

TEST(RandomGenerator, FirstDrawTempersTheSeedItself) {
    // Seeding leaves the index at 0: the first draw tempers state[0], the seed.
    auto temper = [](int32_t y) {
        y ^= y >> 11;
        y ^= int32_t(uint32_t(y) << 7) & int32_t(0x9D2C5680u);
        y ^= int32_t(uint32_t(y) << 15) & int32_t(0xEFC60000u);
        y ^= y >> 18;
        return y;
    };
    for (uint32_t seed : {19650218u, 1u, 0x7FFFFFFFu, 0xDEADBEEFu}) {
        random::seed(seed);
        EXPECT_EQ(random::next(), temper(int32_t(seed))) << seed;
    }
    random::init();  // start-up seeds with 19650218
    EXPECT_EQ(random::next(), 1573102752);
}

TEST(RandomGenerator, DrawsAreNeverNegative) {
    random::seed(0xFFFFFFFFu);
    for (int i = 0; i < 20000; i++) {
        int32_t r = random::next();
        ASSERT_GE(r, 0) << i;
    }
}

TEST(RandomGenerator, RangedDraws) {
    random::seed(1);
    for (int i = 0; i < 2000; i++) {
        int32_t r = random::int_(false, 6);
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 6);
        int32_t n = random::int_(false, -6);
        EXPECT_LE(n, -1);
        EXPECT_GE(n, -6);
        EXPECT_EQ(random::int_(false, 1), 1);
        EXPECT_EQ(random::int_(false, -1), -1);
        EXPECT_EQ(random::int_(false, 0), 0);
        EXPECT_LT(random::int_(false, INT32_MIN), 0);
    }
    // Every face of a die shows up.
    bool seen[7] = {};
    for (int i = 0; i < 600; i++) seen[random::int_(false, 6)] = true;
    for (int f = 1; f <= 6; f++) EXPECT_TRUE(seen[f]) << f;
}

TEST(RandomGenerator, RangedDrawFollowsTheSequence) {
    // After seeding with 19650218 the draws are 1573102752, 2054623780, 1026451266, 162962650.
    // With a bound of 1,500,000,000 the first two are rejected and the third gives 1026451267;
    // the next raw draw is then the fourth.
    random::seed(19650218u);
    EXPECT_EQ(random::int_(false, 1500000000), 1026451267);
    EXPECT_EQ(random::next(), 162962650);
    // With a bound of 10 the first draw is taken: 1573102752 mod 10 + 1; negated for -10.
    random::seed(19650218u);
    EXPECT_EQ(random::int_(false, 10), 3);
    EXPECT_EQ(random::int_(false, -10), -1);  // 2054623780 mod 10 + 1, negated
    // The most negative bound answers -1 - r for one draw r.
    EXPECT_EQ(random::int_(false, INT32_MIN), -1 - 1026451266);
}

TEST(RandomGenerator, SecureSource) {
    std::vector<uint8_t> buf(1024, 0xAA);
    random::secure_bytes(buf.data(), buf.size());
    size_t unchanged = 0;
    for (uint8_t b : buf) unchanged += b == 0xAA;
    EXPECT_LT(unchanged, buf.size());
    std::vector<uint8_t> again(1024, 0xAA);
    random::secure_bytes(again.data(), again.size());
    EXPECT_NE(buf, again);
    // Secure draws do not move the seeded sequence.
    random::seed(19650218u);
    for (int i = 0; i < 100; i++) {
        EXPECT_GE(random::secure_int31(), 0);
        int32_t r = random::int_(true, 6);
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 6);
    }
    EXPECT_EQ(random::next(), 1573102752);
}

class RandomActions : public testing::RuntimeTest {};

TEST_F(RandomActions, IntegerRandomDrawsFromTheGenerator) {
    const ActionTable& t = type_registry::table(T_INTEGER);
    Cell seed = cells::make_integer(19650218);
    testing::Outcome o = testing::run({seed}, [&] { return t.random(stack::arg(0), true, false, false); });
    ASSERT_EQ(o.error, "");
    Cell bound = cells::make_integer(1500000000);
    o = testing::run({bound}, [&] { return t.random(stack::arg(0), false, false, false); });
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(cells::integer(o.value), 1026451267);
}

}  // namespace
}  // namespace kov
