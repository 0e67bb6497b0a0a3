// Case mapping, the case-changing natives' work on values, and terminal column widths.
#include <cstring>
#include <string>
#include <vector>

#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/unicode.hpp"
#include "core/unicode_tables.hpp"
#include "datatypes/error.hpp"
#include "tests/core/runtime_fixture.hpp"
#include "tests/core/text_fixture.hpp"

namespace kov {
namespace {

using testing::Text;
using testing::Units;
using testing::make_text;
using testing::read_text;
using testing::unwind_code;
namespace tables = unicode::tables;

// Checks case mapping from the bottom up: first the generated tables against pinned contents, then
// the lookups of single code points against those tables, then change_case on whole cells, and
// last the column widths. SetUp starts the runtime, builds the case tables and copies
// unicode::services. Tests that need a hook assign a lambda to a member of that shared struct, and
// TearDown puts the copy back, so a hook does not reach the next test.
class UnicodeCase : public testing::RuntimeTest {
protected:
    // The copy of services is taken after the base set-up, so whatever hooks the base installs are
    // part of what TearDown restores.
    void SetUp() override {
        RuntimeTest::SetUp();
        unicode::init_case_tables();
        saved = unicode::services;
    }
    // GoogleTest runs this even when an ASSERT has left the test early, which is why the tests
    // below replace hooks without restoring them.
    void TearDown() override { unicode::services = saved; }
    unicode::Services saved{};
};

// Makes one unit per char. Where char is signed, a byte above 0x7F would turn into a huge unit by
// sign extension, so pass ASCII only and spell other code points as numbers.
Units ascii(const std::string& s) { return Units(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// The generated tables.

void expect_sorted_pairs(const uint32_t* pairs, uint32_t count) {
    // Pairs lie flat as key, value, key, value, so the keys are at the even indexes. The
    // comparison is strict, which rules out duplicate keys as well as wrong order. A list of no
    // pairs or one pair passes.
    for (uint32_t i = 1; i < count; i++) EXPECT_LT(pairs[2 * (i - 1)], pairs[2 * i]) << i;
}

// Ranges lie flat as low, high with both ends included. A range of a single code point has low
// equal to high, hence LE here and LT between ranges.
void expect_sorted_ranges(const uint32_t* ranges, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_LE(ranges[2 * i], ranges[2 * i + 1]) << i;
        // The first range has no predecessor: with i at 0 the index 2 * i - 1 would wrap around
        // and read far outside the array.
        if (i) {
            // Adding 1 demands a gap of at least one code point. After {10, 20} a range starting
            // at 21 fails, since both could be one range, and one starting at 22 passes.
            EXPECT_LT(ranges[2 * i - 1] + 1, ranges[2 * i]) << "ranges touch or overlap at " << i;
        }
    }
}

// The counts are numbers of pairs, so each array holds twice as many values. They are pinned to
// one Unicode version: tables generated from another version need new counts here and new rows in
// ChangeCaseChar.
TEST_F(UnicodeCase, CaseTablesHaveTheUnicode11Content) {
    EXPECT_EQ(tables::upper_pairs_count, 1250u);
    EXPECT_EQ(tables::lower_pairs_count, 1158u);
    EXPECT_EQ(tables::upper_supplementary_count, 225u);
    EXPECT_EQ(tables::lower_supplementary_count, 225u);
    expect_sorted_pairs(tables::upper_pairs, tables::upper_pairs_count);
    expect_sorted_pairs(tables::lower_pairs, tables::lower_pairs_count);
    expect_sorted_pairs(tables::upper_supplementary, tables::upper_supplementary_count);
    expect_sorted_pairs(tables::lower_supplementary, tables::lower_supplementary_count);

    // The first pairs are a-z and A-Z, the last the fullwidth letters.
    for (uint32_t i = 0; i < 26; i++) {
        EXPECT_EQ(tables::upper_pairs[2 * i], 0x61 + i);
        EXPECT_EQ(tables::upper_pairs[2 * i + 1], 0x41 + i);
        EXPECT_EQ(tables::lower_pairs[2 * i], 0x41 + i);
        EXPECT_EQ(tables::lower_pairs[2 * i + 1], 0x61 + i);
        // Indexes of the last 26 pairs. With 1250 upper pairs u runs from 1224 to 1249, and with
        // 1158 lower pairs l runs from 1132 to 1157.
        uint32_t u = tables::upper_pairs_count - 26 + i, l = tables::lower_pairs_count - 26 + i;
        EXPECT_EQ(tables::upper_pairs[2 * u], 0xFF41 + i);
        EXPECT_EQ(tables::upper_pairs[2 * u + 1], 0xFF21 + i);
        EXPECT_EQ(tables::lower_pairs[2 * l], 0xFF21 + i);
        EXPECT_EQ(tables::lower_pairs[2 * l + 1], 0xFF41 + i);
    }
    EXPECT_EQ(tables::upper_supplementary[0], 0x10428u);
    EXPECT_EQ(tables::upper_supplementary[1], 0x10400u);
    // With 225 pairs the last one has index 224, so its key is at 2 * 224 = 448 and its value at
    // 449.
    EXPECT_EQ(tables::upper_supplementary[448], 0x1E943u);
    EXPECT_EQ(tables::upper_supplementary[449], 0x1E921u);
    EXPECT_EQ(tables::lower_supplementary[0], 0x10400u);
    EXPECT_EQ(tables::lower_supplementary[1], 0x10428u);
    EXPECT_EQ(tables::lower_supplementary[448], 0x1E921u);
    EXPECT_EQ(tables::lower_supplementary[449], 0x1E943u);
    // Keys above 0xFFFF belong in the supplementary tables, so none may turn up in these two.
    for (uint32_t i = 0; i < tables::upper_pairs_count; i++) EXPECT_LE(tables::upper_pairs[2 * i], 0xFFFFu);
    for (uint32_t i = 0; i < tables::lower_pairs_count; i++) EXPECT_LE(tables::lower_pairs[2 * i], 0xFFFFu);
}

TEST_F(UnicodeCase, WidthTablesHaveTheirRanges) {
    struct Table { const uint32_t* ranges; uint32_t count; uint32_t expected; uint32_t first_lo,
                   first_hi, last_lo, last_hi; };
    const Table t[] = {
        {tables::zero_width_ranges, tables::zero_width_ranges_count, 339, 0x300, 0x36F, 0xE0100, 0xE01EF},
        {tables::wide_ranges, tables::wide_ranges_count, 122, 0x1100, 0x115F, 0x30000, 0x3FFFD},
        {tables::ambiguous_ranges, tables::ambiguous_ranges_count, 156, 0xA1, 0xA1, 0x100000, 0x10FFFD},
    };
    // The last range of x.count ranges is at 2 * count - 2 and 2 * count - 1. For the 122 wide
    // ranges that is 242 and 243.
    for (const Table& x : t) {
        EXPECT_EQ(x.count, x.expected);
        EXPECT_EQ(x.ranges[0], x.first_lo);
        EXPECT_EQ(x.ranges[1], x.first_hi);
        EXPECT_EQ(x.ranges[2 * x.count - 2], x.last_lo);
        EXPECT_EQ(x.ranges[2 * x.count - 1], x.last_hi);
    }
    expect_sorted_ranges(tables::zero_width_ranges, tables::zero_width_ranges_count);
    expect_sorted_ranges(tables::ambiguous_ranges, tables::ambiguous_ranges_count);
    // Wide ranges of different widths (W and F) may touch; they must not overlap.
    for (uint32_t i = 1; i < tables::wide_ranges_count; i++)
        EXPECT_LT(tables::wide_ranges[2 * i - 1], tables::wide_ranges[2 * i]);
}

// ---------------------------------------------------------------------------------------------
// Mapping one code point.

TEST_F(UnicodeCase, ChangeCaseChar) {
    struct Case { uint32_t cp; uint32_t upper; uint32_t lower; };
    const Case cases[] = {
        {'a', 'A', 'a'},
        {'Z', 'Z', 'z'},
        {'1', '1', '1'},
        {0, 0, 0},
        {0xE9, 0xC9, 0xE9},
        {0xC9, 0xC9, 0xE9},
        {0xDF, 0x53, 0xDF},      // sharp s: the first code point of "SS"
        {0xFF, 0x178, 0xFF},
        {0x178, 0x178, 0xFF},
        {0xB5, 0x39C, 0xB5},
        {0x130, 0x130, 0x69},    // capital I with dot: the first code point of "i̇"
        {0x131, 0x49, 0x131},
        {0x149, 0x2BC, 0x149},   // the first code point of "ʼN"
        {0x1C5, 0x1C4, 0x1C6},   // title-case digraph
        {0x3A3, 0x3A3, 0x3C3},
        {0x3C2, 0x3A3, 0x3C2},
        {0x10D0, 0x1C90, 0x10D0},  // Georgian, given case pairs in Unicode 11.0
        {0x1C90, 0x1C90, 0x10D0},
        {0x0282, 0x0282, 0x0282},  // its upper-case partner U+A7C5 came after Unicode 11.0
        {0xA7BA, 0xA7BA, 0xA7BA},
        {0xA7C5, 0xA7C5, 0xA7C5},
        {0xFF41, 0xFF21, 0xFF41},
        {0xFF3A, 0xFF3A, 0xFF5A},
        {0x4E00, 0x4E00, 0x4E00},
        {0xFFFF, 0xFFFF, 0xFFFF},
        {0x10428, 0x10400, 0x10428},
        {0x10400, 0x10400, 0x10428},
        {0x1E922, 0x1E900, 0x1E922},
        {0x1E943, 0x1E921, 0x1E943},
        {0x1E921, 0x1E921, 0x1E943},
        {0x10427, 0x10427, 0x1044F},
        {0x103FF, 0x103FF, 0x103FF},  // below the first key
        {0x1E944, 0x1E944, 0x1E944},  // above the last key
        {0x16E40, 0x16E40, 0x16E60},  // Medefaidrin, new in Unicode 11.0
        {0x10570, 0x10570, 0x10570},  // Vithkuqi came after Unicode 11.0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::change_case_char(c.cp, true), c.upper) << std::hex << c.cp;
        EXPECT_EQ(unicode::change_case_char(c.cp, false), c.lower) << std::hex << c.cp;
    }
    EXPECT_EQ(unicode::to_upper_char(0xE9), 0xC9u);
    // toggle_case takes no direction: a lower-case letter goes up, an upper-case one goes down,
    // and a digit stays as it is.
    EXPECT_EQ(unicode::toggle_case('a'), uint32_t('A'));
    EXPECT_EQ(unicode::toggle_case('A'), uint32_t('a'));
    EXPECT_EQ(unicode::toggle_case('1'), uint32_t('1'));
    EXPECT_EQ(unicode::toggle_case(0x10400), 0x10428u);
}

// Goes from the tables to the function, so it finds a pair that the lookup misses, for instance at
// either end of a list. It says nothing about code points without a pair, which ChangeCaseChar and
// the Latin test cover.
TEST_F(UnicodeCase, EveryTablePairIsLookedUp) {
    const struct { const uint32_t* pairs; uint32_t count; bool upper; } lists[] = {
        {tables::upper_pairs, tables::upper_pairs_count, true},
        {tables::lower_pairs, tables::lower_pairs_count, false},
        {tables::upper_supplementary, tables::upper_supplementary_count, true},
        {tables::lower_supplementary, tables::lower_supplementary_count, false},
    };
    for (const auto& l : lists)
        for (uint32_t i = 0; i < l.count; i++)
            EXPECT_EQ(unicode::change_case_char(l.pairs[2 * i], l.upper), l.pairs[2 * i + 1]);
}

// ASCII and Latin-1 are mapped apart from the rest of the plane: every code point there maps as
// the pairs say, and one without a pair to itself.
TEST_F(UnicodeCase, LatinCodePointsMapAsThePairsSay) {
    for (bool upper : {true, false}) {
        const uint32_t* pairs = upper ? tables::upper_pairs : tables::lower_pairs;
        uint32_t count = upper ? tables::upper_pairs_count : tables::lower_pairs_count;
        for (uint32_t cp = 0; cp < 0x100; cp++) {
            // Starts as the identity and changes only if the plain scan finds cp among the keys.
            // The scan shares no code with the lookup under test: 0xE9 finds its pair and gives
            // 0xC9 going up, while '1' finds none and stays '1'.
            uint32_t expected = cp;
            for (uint32_t i = 0; i < count; i++)
                if (pairs[2 * i] == cp) expected = pairs[2 * i + 1];
            EXPECT_EQ(unicode::change_case_char(cp, upper), expected) << std::hex << cp << (upper ? " up" : " down");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The natives' work on values.

struct ChangeCase {
    Units in;
    // Bytes per code point in the starting buffer: 1, 2 or 4. It must be wide enough for the
    // values of in.
    uint32_t unit;
    // Index, in units, at which the cell stands. Units before it must come out unchanged.
    uint32_t head;
    bool upper;
    // Number of units to change, counted from head. The marker for no part is far from -1 so that
    // small negative parts can be tested as real arguments.
    int part;  // -1000: no part
    // The whole buffer afterwards, from its start and not from head, with the unit size it then
    // has.
    Text out;
};

// With "abcdef", head 1 and part 2 the units at 1 and 2 change, which gives "aBCdef". A buffer
// widens when a result does not fit, as when 0xFF becomes 0x178, but it does not narrow: 0x178
// lowered to 0xFF stays in 2-byte units.
TEST_F(UnicodeCase, ChangeCaseOfText) {
    const ChangeCase cases[] = {
        {ascii("Hello, World"), 1, 0, true, -1000, {1, ascii("HELLO, WORLD")}},
        {ascii("Hello, World"), 1, 0, false, -1000, {1, ascii("hello, world")}},
        {ascii("abcdef"), 1, 2, true, -1000, {1, ascii("abCDEF")}},
        {ascii("abcdef"), 1, 1, true, 2, {1, ascii("aBCdef")}},
        {ascii("abcdef"), 1, 0, true, 0, {1, ascii("abcdef")}},
        {ascii("abcdef"), 1, 0, true, -3, {1, ascii("abcdef")}},   // negative counts as 0
        {ascii("abcdef"), 1, 4, true, 100, {1, ascii("abcdEF")}},  // cut to the tail
        {ascii("abc"), 1, 7, true, -1000, {1, ascii("abc")}},      // head past the tail
        {{'a', 0xE9, 0xFF}, 1, 0, true, -1000, {2, {'A', 0xC9, 0x178}}},  // widens to 2 bytes
        {{0xFF, 'a', 0xB5, 'b'}, 1, 0, true, -1000, {2, {0x178, 'A', 0x39C, 'B'}}},
        {{0xC9, 'A', 0x178}, 2, 0, false, -1000, {2, {0xE9, 'a', 0xFF}}},
        {{0x10400, 'A', 0x1E900}, 4, 0, false, -1000, {4, {0x10428, 'a', 0x1E922}}},
        {{0x10428, 0x1F600, 0x1E922}, 4, 0, true, -1000, {4, {0x10400, 0x1F600, 0x1E900}}},
        {{0x3C3, 0x3C2, 0x3A3}, 2, 0, true, 2, {2, {0x3A3, 0x3A3, 0x3A3}}},
    };
    for (const ChangeCase& c : cases) {
        // The text is held through a rooted cell because widening may allocate, and a collection
        // must neither free the buffer nor leave a stale handle.
        collector::Root value(Cell{T_STRING, c.head, make_text(c.in, c.unit), 0});
        // The cell stores the part as unsigned bits: -3 goes in as 0xFFFFFFFD and has to be read
        // back as a signed number to count as 0.
        Cell part{T_INTEGER, 0, uint32_t(c.part), 0};
        unicode::change_case(value.get(), c.part == -1000 ? nullptr : &part, c.upper);
        EXPECT_EQ(read_text(value->data2), c.out) << "case " << &c - cases;
        // A head past the tail is pulled back in the cell itself: head 7 on "abc" becomes 3.
        if (c.head > c.in.size()) {
            EXPECT_EQ(value->data1, uint32_t(c.in.size()));
        }
    }
}

TEST_F(UnicodeCase, ChangeCaseOfEveryTextType) {
    for (uint32_t type : {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF}) {
        collector::Root value(Cell{type, 0, make_text(ascii("ab"), 1), 0});
        // A none cell means the same as a null part: change everything up to the tail.
        Cell none{T_NONE, 0, 0, 0};
        unicode::change_case(value.get(), &none, true);
        EXPECT_EQ(read_text(value->data2), (Text{1, ascii("AB")})) << type;
    }
}

// A char cell holds its code point in data2 and has no buffer, so it is changed in place and
// nothing can need widening.
TEST_F(UnicodeCase, ChangeCaseOfChar) {
    Cell c{T_CHAR, 0, 0xE9, 0};
    unicode::change_case(&c, nullptr, true);
    EXPECT_EQ(c.data2, 0xC9u);
    unicode::change_case(&c, nullptr, false);
    EXPECT_EQ(c.data2, 0xE9u);
    c.data2 = 0x1E900;
    unicode::change_case(&c, nullptr, false);
    EXPECT_EQ(c.data2, 0x1E922u);
}

// A part may be a second position in the same text. The count is the difference of the two
// indexes: the end at 4 and the head at 1 give 3 units, so b, c and d change.
TEST_F(UnicodeCase, PartAsAPositionInTheSameText) {
    Handle node = make_text(ascii("abcdef"), 1);
    collector::Root value(Cell{T_STRING, 1, node, 0});
    collector::Root end(Cell{T_STRING, 4, node, 0});
    unicode::change_case(value.get(), end.get(), true);
    EXPECT_EQ(read_text(node), (Text{1, ascii("aBCDef")}));
    // A position before the head counts as 0.
    end->data1 = 0;
    // The difference is now 0 - 1 = -1. Read as unsigned it would cover the whole tail and give
    // "abcdef", so the unchanged text shows that it was clamped to 0.
    unicode::change_case(value.get(), end.get(), false);
    EXPECT_EQ(read_text(node), (Text{1, ascii("aBCDef")}));
}

TEST_F(UnicodeCase, BadPartRaisesInvalidRefineArg) {
    // The hook supplies the word that names the refinement in the error. The number 4242 is a
    // marker that has to come back in the first argument.
    unicode::services.part_word = [](Cell* out) { *out = Cell{T_WORD, 0, 4242, 0}; };
    collector::Root value(Cell{T_STRING, 0, make_text(ascii("abc"), 1), 0});
    collector::Root other(Cell{T_STRING, 2, make_text(ascii("xyz"), 1), 0});
    // Shares the node with value but has another type: the same buffer is not enough, the types
    // must match too.
    collector::Root same_node_other_type(Cell{T_FILE, 2, value->data2, 0});
    Cell decimal{T_FLOAT, 0, 0, 0};
    decimal.set_float(1.0);
    for (const Cell* part : {static_cast<const Cell*>(other.get()),
                             static_cast<const Cell*>(same_node_other_type.get()),
                             static_cast<const Cell*>(&decimal)}) {
        // Each raise in the loop gets its own try mark to unwind to. The error value is then on
        // top of the stack.
        stack::mark_try(nullptr);
        ASSERT_EQ(unwind_code([&] { unicode::change_case(value.get(), part, true); }), THROW_ERROR);
        Cell* err = stack::top_value();
        EXPECT_EQ(error::category_word(err), "script");
        EXPECT_EQ(error::id_word(err), "invalid-refine-arg");
        EXPECT_TRUE(error::field(err, error::F_ARG1)->is(T_WORD));
        EXPECT_EQ(error::field(err, error::F_ARG1)->data2, 4242u);
        EXPECT_EQ(error::field(err, error::F_ARG2)->type(), part->type());
        EXPECT_EQ(read_text(value->data2), (Text{1, ascii("abc")}));  // untouched
    }
}

struct OwnershipCall {
    int calls = 0;
    std::string action;
    uint32_t index = 0, count = 0;
};
// Lives at namespace scope so that the hook, a lambda without captures, can write to it. For the
// same reason the test clears it first.
OwnershipCall ownership_seen;

TEST_F(UnicodeCase, OwnedTextReportsTheChange) {
    ownership_seen = {};
    unicode::services.ownership_check = [](const Cell*, const char* action, uint32_t index,
                                           uint32_t count) {
        ownership_seen.calls++;
        ownership_seen.action = action;
        ownership_seen.index = index;
        ownership_seen.count = count;
        return 1;
    };
    collector::Root value(Cell{T_STRING, 1, make_text(ascii("abcd"), 1), 0});
    Cell part{T_INTEGER, 0, 2, 0};
    unicode::change_case(value.get(), &part, true);
    EXPECT_EQ(ownership_seen.calls, 0);  // not owned: nothing to report

    // Set directly on the buffer to make the text count as owned. The same call as before must now
    // be reported.
    memory::buffer_of(value->data2)->flags |= SER_OWNED;
    unicode::change_case(value.get(), &part, false);
    EXPECT_EQ(ownership_seen.calls, 1);
    EXPECT_EQ(ownership_seen.action, "lowercase");
    EXPECT_EQ(ownership_seen.index, 1u);
    EXPECT_EQ(ownership_seen.count, 2u);
    // Without a part the count runs from the head to the tail: 4 - 1 = 3.
    unicode::change_case(value.get(), nullptr, true);
    EXPECT_EQ(ownership_seen.action, "uppercase");
    EXPECT_EQ(ownership_seen.count, 3u);
}

// The unit at 1500 is 0xFF, whose upper case 0x178 forces 2-byte units half way. The 1500 units
// mapped before that must survive the move and the rest must still be mapped.
TEST_F(UnicodeCase, LongTextWidensOnceAndMapsEverything) {
    Units in, out;
    for (int i = 0; i < 3000; i++) {
        // The mask undoes the sign extension of the last char of the literal, which would
        // otherwise not be 0xE9 where char is signed.
        uint32_t c = i == 1500 ? 0xFF : "abcxyz\xE9"[i % 7] & 0xFF;
        in.push_back(c);
        // The expected text comes from the single lookup, which has its own tests, so a failure
        // here points to the buffer handling.
        out.push_back(unicode::change_case_char(c, true));
    }
    collector::Root value(Cell{T_STRING, 0, make_text(in, 1), 0});
    unicode::change_case(value.get(), nullptr, true);
    EXPECT_EQ(read_text(value->data2), (Text{2, out}));
}

// ---------------------------------------------------------------------------------------------
// Column widths.

TEST_F(UnicodeCase, CharWidth) {
    // The two widths differ for ambiguous code points: 1 column normally and 2 in the CJK variant.
    // Many rows sit on both sides of a range end, such as 0xD7A3 with width 2 and 0xD7A4 with
    // width 1.
    struct Case { uint32_t cp; int width; int cjk; };
    const Case cases[] = {
        {0x0000, 0, 0},
        {0x0001, 1, 1},   {0x001B, 1, 1},   {0x001F, 1, 1},
        {0x0020, 1, 1},   {0x0041, 1, 1},   {0x007E, 1, 1},
        {0x007F, 1, 1},   {0x0085, 1, 1},   {0x009F, 1, 1},
        {0x00A0, 1, 1},   {0x00A1, 1, 2},   {0x00AD, 1, 1},   {0x00E9, 1, 2},
        {0x0300, 0, 0},   {0x0301, 0, 0},   {0x036F, 0, 0},   {0x0370, 1, 1},
        {0x0483, 0, 0},   {0x0600, 0, 0},   {0x0E31, 0, 0},
        {0x1100, 2, 2},   {0x115F, 2, 2},   {0x1160, 0, 0},   {0x11FF, 0, 0},   {0x1200, 1, 1},
        {0x200B, 0, 0},   {0x200D, 0, 0},   {0x2010, 1, 2},   {0x2028, 1, 1},
        {0x231A, 2, 2},   {0x2329, 2, 2},   {0x25A0, 1, 2},
        {0x3000, 2, 2},   {0x3001, 2, 2},   {0x3042, 2, 2},   {0x4E00, 2, 2},   {0x9FFF, 2, 2},
        {0xAC00, 2, 2},   {0xD7A3, 2, 2},   {0xD7A4, 1, 1},
        {0xE000, 1, 2},   {0xF8FF, 1, 2},   {0xFE00, 0, 0},   {0xFE0F, 0, 0},
        {0xFEFF, 0, 0},   {0xFF01, 2, 2},   {0xFF60, 2, 2},   {0xFF61, 1, 1},   {0xFFFD, 1, 2},
        {0x1D167, 0, 0},  {0x1F300, 2, 2},  {0x1F600, 2, 2},  {0x1F1E6, 1, 1},
        {0x20000, 2, 2},  {0x2A6DF, 2, 2},  {0x2FFFD, 2, 2},  {0x2FFFE, 1, 1},
        {0x30000, 2, 2},  {0x3FFFD, 2, 2},  {0x3FFFE, 1, 1},
        {0xE0001, 0, 0},  {0xE0100, 0, 0},  {0xE01EF, 0, 0},  {0xE01F0, 1, 1},
        {0xF0000, 1, 2},  {0x10FFFD, 1, 2}, {0x10FFFF, 1, 1}, {0x110000, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::char_width(c.cp), c.width) << std::hex << c.cp;
        EXPECT_EQ(unicode::char_width_cjk(c.cp), c.cjk) << std::hex << c.cp;
    }
}

TEST_F(UnicodeCase, InRanges) {
    const uint32_t list[] = {10, 20, 30, 30, 50, 60};
    struct Case { uint32_t cp; bool in; };
    // The length passed is the number of values, not of ranges: 6 for these three. That is why the
    // table counts below are doubled. Both ends of a range are inside it, and {30, 30} holds one
    // code point.
    for (Case c : {Case{9, false}, Case{10, true}, Case{15, true}, Case{20, true}, Case{21, false},
                   Case{30, true}, Case{31, false}, Case{55, true}, Case{60, true}, Case{61, false}})
        EXPECT_EQ(unicode::in_ranges_q(c.cp, list, 6), c.in) << c.cp;
    EXPECT_FALSE(unicode::in_ranges_q(10, list, 0));
    // The binary search behind char_width agrees with the plain scan on every table.
    for (uint32_t cp = 0; cp < 0x110000; cp += 7) {
        bool zero = unicode::in_ranges_q(cp, tables::zero_width_ranges, 2 * tables::zero_width_ranges_count);
        bool wide = unicode::in_ranges_q(cp, tables::wide_ranges, 2 * tables::wide_ranges_count);
        bool amb = unicode::in_ranges_q(cp, tables::ambiguous_ranges, 2 * tables::ambiguous_ranges_count);
        // The order of the tests is the rule: NUL is 0, then control codes are 1, then zero width
        // wins over wide. Code points found nowhere take one column.
        int expected = cp == 0 ? 0 : (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) ? 1 : zero ? 0 : wide ? 2 : 1;
        ASSERT_EQ(unicode::char_width(cp), expected) << std::hex << cp;
        // An ambiguous code point is expected to be 2 here whatever the other tables say, so this
        // check also fails if a zero-width code point gets into the ambiguous table.
        ASSERT_EQ(unicode::char_width_cjk(cp), amb ? 2 : expected) << std::hex << cp;
    }
}

}  // namespace
}  // namespace kov
