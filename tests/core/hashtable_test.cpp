// The hash tables: hashing, sizing and growth, the five kinds, and agreement with a linear scan
// under random sequences of operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/hashtable.hpp"
#include "core/memory.hpp"
#include "datatypes/string.hpp"
#include "words_fixture.hpp"

namespace kov {
namespace {

using testing::WordsTest;
namespace ht = hashtable;

// Exercises the hash tables from the hash functions up to whole tables, comparing results with
// published vectors, a second implementation or a plain model. A table stores no values itself but
// indexes the cells of a block: in the map and hash fixtures data2 of a rooted cell holds the
// block and data3 the table. The cells are therefore written to the block first and then entered
// by address, while shifts and moves of positions are told to the table before the cells move.
// Lookups answer a pointer into the block, which the tests turn into a position or read the next
// cell of.
class HashTable : public WordsTest {};

Cell float_cell(uint32_t type, double d) {
    Cell c{type, 0, 0, 0};
    c.set_float(d);
    return c;
}

// A string! whose text is Latin-1 (or, with unit 2/4, widened to that unit).
Cell text(const char* s, uint32_t unit = 1, uint32_t type = T_STRING) {
    uint32_t n = uint32_t(std::strlen(s));
    // One unit more than the text needs, so the empty string still asks for room for one unit.
    Handle node = memory::make_string_buffer(n + 1, unit);
    SeriesBuffer* b = memory::buffer_of(node);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t cp = uint8_t(s[i]);
        std::memcpy(b->head_ptr() + i * unit, &cp, unit);  // little-endian units
    }
    // The tail is counted in bytes, not characters: "Hello" at unit 2 ends 10 bytes after the
    // head.
    b->tail = b->head + n * unit;
    // The cell is returned unrooted. A caller that goes on allocating holds it in a Root, as
    // MapTable::put does with its arguments.
    return Cell{type, 0, node, 0};
}

// ---- hashing ----

TEST_F(HashTable, Murmur3MatchesReferenceVectors) {
    // The seed belongs to the whole process and the loop below changes it for each case. It must
    // be put back, because a table filled under one seed cannot find its keys under another. The
    // loop uses EXPECT and not ASSERT, so a mismatch still reaches the restoring call.
    uint32_t saved = ht::seed();
    struct Case {
        const char* bytes;
        size_t length;
        uint32_t seed;
        uint32_t hash;
    };
    // Lengths are given apart from the bytes because one input consists of zero bytes, for which
    // strlen would answer 0. The lengths cover empty input, whole four-byte blocks (4) and blocks
    // with one to three bytes left over (13, 43, 3).
    const Case cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7},
        {"", 0, 0xFFFFFFFF, 0x81F16F39},
        {"\0\0\0\0", 4, 0, 0x2362F9DE},
        {"aaaa", 4, 0x9747B28C, 0x5A97808A},
        {"abc", 3, 0, 0xB3DD93FA},
        {"Hello, world!", 13, 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28C, 0x2FA826CD},
    };
    for (const Case& c : cases) {
        ht::set_seed(c.seed);
        EXPECT_EQ(ht::murmur3(c.bytes, c.length), c.hash) << c.bytes << " seed " << c.seed;
    }
    ht::set_seed(saved);
    EXPECT_EQ(saved, 0x0055860Cu);  // the process-wide seed set at start-up
    // fmix32 alone: the empty hash with seed 1 is fmix32(1).
    EXPECT_EQ(ht::hash_pointer(1), 0x514E28B7u);
    // Zero is a fixed point of the finaliser: each of its shifts, exclusive-ors and
    // multiplications turns 0 into 0.
    EXPECT_EQ(ht::hash_pointer(0), 0u);
}

TEST_F(HashTable, LowerCasedMurmurFoldsOnlyAsciiLetters) {
    // The signs in the third pair are the direct neighbours of the letter ranges: @ and [ enclose
    // A to Z, ` and { enclose a to z. A fold that merely set bit 0x20 would turn @ into ` and [
    // into {, and this pair would catch it. The lengths reach both whole blocks and leftovers: 12
    // bytes is three blocks, 10 is two blocks and two bytes.
    const char* pairs[][2] = {{"PRINT", "print"}, {"Hello-World?", "hello-world?"}, {"AZ@[`{", "az@[`{"},
                              {"X", "x"}, {"", ""}, {"aBcDeFgHiJ", "abcdefghij"}};
    for (auto& p : pairs)
        EXPECT_EQ(ht::murmur3_lower(p[0], std::strlen(p[0])), ht::murmur3(p[1], std::strlen(p[1]))) << p[0];
    // Bytes above 0x7F are not letters to fold: Latin-1 capitals stay apart from their small forms.
    const char upper[] = "\xC3\x89t\xC3\xA9", lower[] = "\xC3\xA9t\xC3\xA9";
    // The two texts differ in one byte, 0x89 against 0xA9, which are exactly bit 0x20 apart, so
    // folding by that bit without a range check would make them hash alike.
    EXPECT_NE(ht::murmur3_lower(upper, 5), ht::murmur3_lower(lower, 5));
}

// The text hash by its definition: MurmurHash3 x86_32 over one 32-bit block per code point
// (folded to upper case unless case-sensitive), the finaliser fed 4 x the code-point count.
uint32_t reference_text_hash(const std::vector<uint32_t>& cps, bool case_sensitive) {
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    uint32_t h = ht::seed();
    for (uint32_t cp : cps) {
        // ASCII letters are folded here by arithmetic ('a', 97, becomes 65), and the rest go
        // through the hook that supplies the case tables. One block is mixed per code point and
        // not per stored byte, which is why the expected hash does not depend on the unit width.
        uint32_t k = case_sensitive ? cp : cp < 0x80 ? (cp >= 'a' && cp <= 'z' ? cp - 32 : cp) : ht::upper_case_hook(cp);
        k *= 0xCC9E2D51u;
        k = rotl(k, 15);
        k *= 0x1B873593u;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    h ^= uint32_t(cps.size() * 4);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

TEST_F(HashTable, TextHashFollowsItsDefinitionAtEveryLengthAndWidth) {
    // Texts of 0 to 19 characters, ASCII letters and signs, with a character beyond ASCII at
    // each place in turn (and none), hashed from the head and from an index, at each unit width.
    const uint32_t alphabet[] = {'a', 'Z', 'q', '-', '7', 'M', 'x', ' ', 'k', '~'};
    // All four fit in one byte, so the text can be built at unit 1. The capitals of 0xFF and 0xB5
    // lie outside Latin-1 (U+0178 and U+039C), so folding can give a code point wider than the
    // unit it was read from.
    const uint32_t beyond[] = {0xE9, 0xC9, 0xFF, 0xB5};
    for (uint32_t n = 0; n < 20; n++)
        for (int at = -1; at < int(n); at++) {
            std::vector<uint32_t> cps;
            // Steps of 7 through ten characters visit all ten before repeating, and n shifts the
            // start. For n = 3 the indexes are 3, 0 and 7, which gives '-', 'a' and a space. A
            // text thus has no repeated ASCII character within ten places, and swapped blocks
            // would show in the hash.
            for (uint32_t i = 0; i < n; i++) cps.push_back(int(i) == at ? beyond[i % 4] : alphabet[(i * 7 + n) % 10]);
            // Each code point narrows to one char. None is zero, so the strlen in text() sees the
            // full length, and text() reads the bytes back as unsigned, so 0xE9 is not
            // sign-extended.
            std::string bytes(cps.begin(), cps.end());
            for (uint32_t unit : {1u, 2u, 4u}) {
                collector::Root t(text(bytes.c_str(), unit));
                for (bool cs : {false, true}) {
                    EXPECT_EQ(ht::hash_value(t.get(), cs), reference_text_hash(cps, cs)) << n << " " << at << " " << unit;
                    // Index 3 needs at least three characters. With exactly three the rest is
                    // empty, which checks hashing from the tail.
                    if (n < 3) continue;
                    Cell from = t.cell;
                    // The head index counts characters, so the same 3 is right at every unit
                    // width.
                    from.data1 = 3;
                    std::vector<uint32_t> rest(cps.begin() + 3, cps.end());
                    EXPECT_EQ(ht::hash_value(&from, cs), reference_text_hash(rest, cs)) << n << " " << at << " " << unit;
                }
            }
        }
}

TEST_F(HashTable, EqualValuesHashAlike) {
    // Zero and negative zero compare equal, so every float-based type hashes them alike.
    const uint32_t float_types[] = {T_FLOAT, T_PERCENT, T_TIME};
    for (uint32_t t : float_types) {
        Cell zero = float_cell(t, 0.0), negative_zero = float_cell(t, -0.0), one = float_cell(t, 1.0);
        EXPECT_EQ(ht::hash_value(&zero, false), ht::hash_value(&negative_zero, false)) << t;
        EXPECT_NE(ht::hash_value(&zero, false), ht::hash_value(&one, false)) << t;
    }
    Cell d1{T_DATE, 0x12345, 0, 0}, d2 = d1;
    d1.set_float(0.0);
    d2.set_float(-0.0);
    EXPECT_EQ(ht::hash_value(&d1, false), ht::hash_value(&d2, false));
    // Each point has its negative zero in a different component, so normalising just one of them
    // would still leave the hashes apart. The 3D pair below does the same for its second and third
    // components.
    Cell p1{T_POINT2D, std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(-0.0f), 0};
    Cell p2{T_POINT2D, std::bit_cast<uint32_t>(-0.0f), std::bit_cast<uint32_t>(0.0f), 0};
    EXPECT_EQ(ht::hash_value(&p1, false), ht::hash_value(&p2, false));
    Cell q1{T_POINT3D, std::bit_cast<uint32_t>(1.5f), std::bit_cast<uint32_t>(-0.0f), std::bit_cast<uint32_t>(0.0f)};
    Cell q2{T_POINT3D, std::bit_cast<uint32_t>(1.5f), std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(-0.0f)};
    EXPECT_EQ(ht::hash_value(&q1, false), ht::hash_value(&q2, false));
    Cell m1{T_MONEY | 0x4000, 0, 0, 0}, m2{T_MONEY, 0, 0, 0};  // -$0 and $0
    EXPECT_EQ(ht::hash_value(&m1, false), ht::hash_value(&m2, false));
    Cell m3{T_MONEY | 0x4000, 0x100, 0, 0}, m4{T_MONEY, 0x100, 0, 0};  // a non-zero amount keeps its sign
    EXPECT_NE(ht::hash_value(&m3, false), ht::hash_value(&m4, false));

    // Text: every unit width hashes alike; case folds unless asked to be case-sensitive.
    collector::Root a1(text("Hello")), a2(text("Hello", 2)), a4(text("Hello", 4)), lower(text("hello"));
    EXPECT_EQ(ht::hash_value(a1.get(), false), ht::hash_value(a2.get(), false));
    EXPECT_EQ(ht::hash_value(a1.get(), false), ht::hash_value(a4.get(), false));
    EXPECT_EQ(ht::hash_value(a1.get(), false), ht::hash_value(lower.get(), false));
    EXPECT_NE(ht::hash_value(a1.get(), true), ht::hash_value(lower.get(), true));
    collector::Root e1(text("\xE9t\xE9")), e2(text("\xC9T\xC9", 2));  // été and ÉTÉ through the case tables
    EXPECT_EQ(ht::hash_value(e1.get(), false), ht::hash_value(e2.get(), false));
    // The text hash starts at the value's head.
    Cell tail_of = a1.cell;
    // Index 2 of "Hello" leaves "llo", so the hash must equal that of a separate string with this
    // text.
    tail_of.data1 = 2;
    collector::Root llo(text("llo"));
    EXPECT_EQ(ht::hash_value(&tail_of, false), ht::hash_value(llo.get(), false));
    // Words of any kind hash by their canonical symbol.
    Cell w1 = word_cell("Alpha"), w2 = word_cell("ALPHA", T_SET_WORD), w3 = word_cell("alpha", T_REFINEMENT);
    EXPECT_EQ(ht::hash_value(&w1, false), ht::hash_value(&w2, false));
    EXPECT_EQ(ht::hash_value(&w1, false), ht::hash_value(&w3, false));
    // Constants and the tuple's bytes up to its length.
    Cell un{T_UNSET, 0, 0, 0}, no{T_NONE, 0, 0, 0};
    EXPECT_EQ(ht::hash_value(&un, false), uint32_t(-2));
    EXPECT_EQ(ht::hash_value(&no, false), uint32_t(-1));
    // The length 3 sits in the header from bit 19 up, so the bytes 1, 2 and 3 count. The fourth
    // byte (0x00 against 0x99) and the other two fields hold different leftovers, which must not
    // reach the hash.
    Cell t1{T_TUPLE | (3u << 19), 0x00030201, 0xDEAD, 0}, t2{T_TUPLE | (3u << 19), 0x99030201, 0xBEEF, 7};
    EXPECT_EQ(ht::hash_value(&t1, false), ht::hash_value(&t2, false));
}

// ---- sizing and growth ----

TEST_F(HashTable, BucketCountsFollowTheLoadFactor) {
    struct Case {
        uint32_t size;
        int32_t kind, extra;
        bool block_source;
        int32_t buckets, bound;
    };
    // The expected bounds are 0.77 of the bucket count with the fraction dropped: 256 gives
    // 197.12, hence 197, and 2048 gives 1576.96, hence 1576. The count is a power of two from 8
    // up: size 100 does not fit the 98 that 128 buckets would allow, so it gets 256. Word tables
    // of 4000 get 16384 although 8192, with its bound of 6307, would hold them; 3999 still gets
    // 8192.
    const Case cases[] = {
        {0, ht::KIND_MAP, 0, false, 8, 6},       {3, ht::KIND_HASH, 0, false, 8, 6},
        {10, ht::KIND_MAP, 0, false, 16, 12},    {100, ht::KIND_HASH, 0, false, 256, 197},
        {1000, ht::KIND_OWNERSHIP, 3, false, 2048, 1576},
        {4000, ht::KIND_WORDS, ht::EXTRA_WORD_TABLE, false, 16384, 12615},
        {4000, ht::KIND_WORDS, ht::EXTRA_SYMBOL_TABLE, true, 16384, 12615},
        {3999, ht::KIND_WORDS, ht::EXTRA_WORD_TABLE, false, 8192, 6307},
    };
    for (const Case& c : cases) {
        // The source block is empty, so the live count below is 0 even for the case that indexes
        // it.
        collector::Root src(Cell{T_BLOCK, 0, memory::make_cells(4), 0});
        Handle t = ht::make(c.size, c.block_source ? src.get() : nullptr, c.kind, c.extra);
        ht::Record* r = ht::record(t);
        EXPECT_EQ(r->buckets, c.buckets) << c.size << " kind " << c.kind;
        EXPECT_EQ(r->upper_bound, c.bound) << c.size << " kind " << c.kind;
        EXPECT_EQ(r->live, 0);
        EXPECT_EQ(r->kind, c.kind);
    }
}

// A map! of pairs over its own block, rooted.
struct MapTable {
    collector::Root root;
    // No source block is passed, so the table brings a block of its own, and the map cell takes it
    // from the record.
    explicit MapTable(uint32_t size) : root(Cell{T_MAP, 0, 0, 0}) {
        Handle t = ht::make(size, nullptr, ht::KIND_MAP, 0);
        root->data3 = t;
        root->data2 = ht::record(t)->data;
    }
    Handle table() { return root->data3; }
    Handle block() { return root->data2; }
    // The address is worked out anew on each call, because the block's buffer can move when it
    // grows or when the collector compacts. Do not keep the pointer across an allocation; keep the
    // index.
    Cell* at(uint32_t i) { return memory::buffer_of(block())->head_cell() + i; }
    uint32_t cells() { return memory::buffer_of(block())->used() / 16; }
    // put: an equal key (op 2) gets the value; else the pair is appended and entered.
    void put(const Cell& key, const Cell& value) {
        collector::Root k(key), v(value);
        // The lookup is strict, so "ABC" does not overwrite "abc". It also finds removed pairs,
        // whose key is still in place and whose value has header 0.
        Cell* found = ht::get(table(), k.get(), 0, 1, COMP_STRICT_EQUAL, false, false);
        if (found) {
            // A removed pair was taken off the live count but kept its bucket, so reviving it
            // raises live and leaves occupied alone. This test must come before the value is
            // overwritten, since the zero header is the only mark of removal.
            if (found[1].header == 0) ht::record(table())->live++;
            found[1] = v.cell;
            return;
        }
        *buffer::alloc_tail_cell(block()) = k.cell;
        *buffer::alloc_tail_cell(block()) = v.cell;
        int status;
        // insert_key wants the address of the key cell inside the block, not of the caller's copy.
        // With three pairs there are 6 cells, and the new key is at index 4. The address is taken
        // after both appends, since either may move the buffer.
        ht::insert_key(table(), at(cells() - 2), &status);
        EXPECT_EQ(status, ht::STATUS_NEW);
    }
};

TEST_F(HashTable, MapGrowsBeforeTheInsertionThatReachesTheBound) {
    MapTable m(0);
    for (int i = 0; i < 6; i++) m.put(integer(i), integer(i * 10));
    EXPECT_EQ(ht::record(m.table())->buckets, 8);
    EXPECT_EQ(ht::record(m.table())->occupied, 6);
    // Six occupied buckets have reached the bound of 6 for 8 buckets, so the seventh key makes the
    // table double to 16 before it goes in. The lookups below then show that the earlier keys were
    // carried over to their new buckets.
    m.put(integer(6), integer(60));
    EXPECT_EQ(ht::record(m.table())->buckets, 16);
    EXPECT_EQ(ht::record(m.table())->upper_bound, 12);
    for (int i = 0; i < 7; i++) {
        Cell k = integer(i);
        Cell* found = ht::get(m.table(), &k, 0, 1, COMP_EQUAL, false, false);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found[1].data2, uint32_t(i * 10));
    }
}

TEST_F(HashTable, MapKeysFoldCaseUnlessAskedAndWordKindsAreOneKey) {
    MapTable m(4);
    m.put(text("abc"), integer(1));
    m.put(text("ABC"), integer(2));  // a different key under ==
    m.put(word_cell("key", T_SET_WORD), integer(3));
    EXPECT_EQ(ht::record(m.table())->live, 3);
    collector::Root probe(text("Abc")), exact(text("ABC"));
    Cell* eq = ht::get(m.table(), probe.get(), 0, 1, COMP_EQUAL, false, false);
    ASSERT_NE(eq, nullptr);  // either spelling matches under =
    EXPECT_EQ(ht::get(m.table(), probe.get(), 0, 1, COMP_STRICT_EQUAL, false, false), nullptr);
    Cell* strict = ht::get(m.table(), exact.get(), 0, 1, COMP_STRICT_EQUAL, false, false);
    ASSERT_NE(strict, nullptr);
    EXPECT_EQ(strict[1].data2, 2u);
    // a, a:, 'a and :a name the same key.
    for (uint32_t t : {T_WORD, T_LIT_WORD, T_GET_WORD, T_SET_WORD}) {
        Cell w = word_cell("KEY", t);
        Cell* k = ht::get(m.table(), &w, 0, 1, COMP_EQUAL, false, false);
        ASSERT_NE(k, nullptr) << t;
        EXPECT_EQ(k[1].data2, 3u);
        EXPECT_EQ(w.type(), t);  // the probe keeps its type
    }
    // A probe key of the internal type 56 hashes and compares only the units it is limited to.
    collector::Root longer(text("abcdef"));
    longer->header = ht::T_PROBE;
    longer->data3 = 3;
    ASSERT_NE(ht::get(m.table(), longer.get(), 0, 1, COMP_EQUAL, false, false), nullptr);
    // Removal leaves the pair as a tombstone that put revives in place.
    Cell* k = ht::get(m.table(), exact.get(), 0, 1, COMP_STRICT_EQUAL, false, false);
    ASSERT_NE(k, nullptr);
    // Kept as an index because the pointer may not outlive the later put.
    uint32_t place = uint32_t(k - m.at(0));
    ht::delete_key(m.table(), k);
    EXPECT_EQ(ht::record(m.table())->live, 2);
    ht::delete_key(m.table(), m.at(place));  // removing twice counts once
    EXPECT_EQ(ht::record(m.table())->live, 2);
    // A header of 0 in the value cell is what marks the pair as removed; the key cell stays, so
    // the block still has its 6 cells at the end.
    EXPECT_EQ(m.at(place + 1)->header, 0u);
    m.put(text("ABC"), integer(9));
    EXPECT_EQ(ht::record(m.table())->live, 3);
    EXPECT_EQ(m.at(place + 1)->data2, 9u);
    EXPECT_EQ(m.cells(), 6u);
}

TEST_F(HashTable, FindNextWalksEveryEqualKeyOnce) {
    MapTable m(4);
    m.put(text("abc"), integer(1));
    m.put(integer(7), integer(2));
    m.put(text("ABC"), integer(3));
    m.put(text("Abc"), integer(4));
    collector::Root probe(text("aBC"));
    // These three variables are the whole state of the walk and must be handed back unchanged
    // between calls. A bucket of -1 starts a new walk, which is why only the bucket is reset
    // before the second probe.
    int32_t bucket = -1, end = 0, step = 0;
    // A multiset keeps repeats, so a key handed out twice would show up; a plain set would hide
    // it.
    std::multiset<uint32_t> values;
    while (Cell* k = ht::find_next(m.table(), probe.get(), &bucket, &end, &step)) values.insert(k[1].data2);
    EXPECT_EQ(values, (std::multiset<uint32_t>{1, 3, 4}));
    EXPECT_EQ(ht::find_next(m.table(), probe.get(), &bucket, &end, &step), nullptr);  // stays done
    Cell seven = integer(7);
    bucket = -1;
    Cell* k = ht::find_next(m.table(), &seven, &bucket, &end, &step);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k[1].data2, 2u);
    EXPECT_EQ(ht::find_next(m.table(), &seven, &bucket, &end, &step), nullptr);
}

// A map's table grows from 8 buckets to thousands with keys of several datatypes, loses some
// pairs and revives one, is copied and cleared: every key stays findable by its value throughout,
// in the original and the copy apart.
TEST_F(HashTable, MapTableGrowsRemovesCopiesAndClears) {
    MapTable m(0);
    const int n = 3000;
    // Builds the key afresh on each call, so strings are found by their text and not by being the
    // same buffer. Key 3 is an integer, key 4 the string "k4" and key 5 the set-word w5.
    auto key = [](int i) {
        switch (i % 3) {
        case 0: return integer(i);
        case 1: return text(("k" + std::to_string(i)).c_str());
        default: return word_cell(("w" + std::to_string(i)).c_str(), T_SET_WORD);
        }
    };
    // Answers the stored number, -1 when the key is absent and -2 when its pair was removed, so
    // the checks can tell a lost key from a tombstone.
    auto value_of = [&](Handle table, int i) -> int64_t {
        collector::Root k(key(i));
        Cell* found = ht::get(table, k.get(), 0, 1, COMP_EQUAL, false, false);
        if (!found) return -1;
        return found[1].header == 0 ? -2 : int64_t(found[1].data2);
    };
    for (int i = 0; i < n; i++) m.put(key(i), integer(i));
    ht::Record* r = ht::record(m.table());
    EXPECT_EQ(r->live, n);
    EXPECT_EQ(r->occupied, n);
    // A table of 2048 buckets has a bound of 1576, too few for 3000 keys, so 4096 is the least
    // that can hold them.
    EXPECT_GE(r->buckets, 4096);
    EXPECT_LT(r->occupied, r->upper_bound);
    for (int i = 0; i < n; i++) ASSERT_EQ(value_of(m.table(), i), i) << i;
    // Removed pairs keep their buckets; a revived one keeps its place.
    for (int i = 0; i < n; i += 10) {
        collector::Root k(key(i));
        ht::delete_key(m.table(), ht::get(m.table(), k.get(), 0, 1, COMP_STRICT_EQUAL, false, false));
    }
    // The loop removes keys 0, 10 and so on up to 2990, which is 300 of 3000. The live count falls
    // to 2700 while occupied stays at 3000, since tombstones keep their buckets.
    EXPECT_EQ(ht::record(m.table())->live, n - n / 10);
    EXPECT_EQ(ht::record(m.table())->occupied, n);
    m.put(key(20), integer(99));
    EXPECT_EQ(value_of(m.table(), 20), 99);
    EXPECT_EQ(m.cells(), uint32_t(2 * n));
    // The copy has slots of its own: a key put into it is not in the original.
    collector::Root copy_block(Cell{T_BLOCK, 0, buffer::copy_array(m.block()), 0});
    // The block is copied first, then the table is copied onto that new block, so positions found
    // in the copy lead to the copy's cells.
    collector::Root copy(Cell{T_MAP, 0, copy_block->data2, ht::copy(m.table(), copy_block->data2)});
    collector::Root extra(text("only-in-copy"));
    *buffer::alloc_tail_cell(copy->data2) = extra.cell;
    *buffer::alloc_tail_cell(copy->data2) = integer(7);
    int status;
    // The block held 2 * n cells before the two appends, so the new key is at index 2 * n.
    Cell* in_copy = memory::buffer_of(copy->data2)->head_cell() + 2 * n;
    ht::insert_key(copy->data3, in_copy, &status);
    EXPECT_EQ(status, ht::STATUS_NEW);
    EXPECT_NE(ht::get(copy->data3, extra.get(), 0, 1, COMP_EQUAL, false, false), nullptr);
    EXPECT_EQ(ht::get(m.table(), extra.get(), 0, 1, COMP_EQUAL, false, false), nullptr);
    for (int i = 0; i < n; i++) {
        int64_t want = i == 20 ? 99 : i % 10 == 0 ? -2 : i;
        ASSERT_EQ(value_of(m.table(), i), want) << i;
        ASSERT_EQ(value_of(copy->data3, i), want) << i;
    }
    // A map's dump lists no deleted bucket (removed pairs keep theirs) and every bucket in use.
    std::string d = ht::dump(m.table());
    size_t live = d.find("== Alive keys ==");
    ASSERT_NE(live, std::string::npos);
    // The two line ends before the live title are the one that opens the dump and the one after
    // the title of the deleted list, so no bucket is listed between them. The second part has its
    // title and one line for each of the n occupied buckets.
    EXPECT_EQ(std::count(d.begin(), d.begin() + long(live), '\n'), 2);
    EXPECT_EQ(std::count(d.begin() + long(live), d.end(), '\n'), n + 1);
    // Cleared, the table starts again empty at the size it had.
    int32_t buckets = ht::record(m.table())->buckets;
    ht::clear(m.table());
    EXPECT_EQ(ht::record(m.table())->live, 0);
    EXPECT_EQ(ht::record(m.table())->occupied, 0);
    EXPECT_EQ(ht::record(m.table())->buckets, buckets);
    for (int i = 0; i < n; i++) ASSERT_EQ(value_of(m.table(), i), -1) << i;
    for (int i = 0; i < 100; i++) m.put(key(i), integer(i + 1));
    for (int i = 0; i < 100; i++) ASSERT_EQ(value_of(m.table(), i), i + 1) << i;
    // Key 1 holds 2 in the refilled original but still 1 in the copy, so neither the clearing nor
    // the refill touched the copy.
    EXPECT_EQ(value_of(copy->data3, 1), 1);
}

TEST_F(HashTable, MapIndexingFoldsRepeatedKeysIntoTheFirstPair) {
    // make map! [a 1 b 2 a 3]: one pair a at the first position with the last value.
    collector::Root blk(Cell{T_BLOCK, 0, memory::make_cells(6), 0});
    const Cell cells[] = {word_cell("a"), integer(1), word_cell("b"), integer(2), word_cell("a"), integer(3)};
    for (const Cell& c : cells) *buffer::alloc_tail_cell(blk->data2) = c;
    collector::Root m(Cell{T_MAP, 0, blk->data2, 0});
    // The map shares the block of its source, and indexing rewrites that block in place: the third
    // pair has the key of the first, so its value 3 replaces 1 and the pair is taken out. Six
    // cells become the four a: 3 b: 2.
    m->data3 = ht::make(6, blk.get(), ht::KIND_MAP, 0);
    SeriesBuffer* b = memory::buffer_of(blk->data2);
    ASSERT_EQ(b->used() / 16, 4u);
    Cell* c = b->head_cell();
    EXPECT_TRUE(c[0].is(T_SET_WORD));  // word keys are stored as set-words
    EXPECT_EQ(c[1].data2, 3u);
    EXPECT_EQ(c[3].data2, 2u);
    EXPECT_EQ(ht::record(m->data3)->live, 2);
}

// ---- hash! (kind 0) ----

// A hash! over a block of cells, rooted.
struct HashBlock {
    collector::Root root;
    explicit HashBlock(const std::vector<Cell>& cells) : root(Cell{T_HASH, 0, 0, 0}) {
        // An empty list still asks for a block of one cell; the random test starts from such a
        // hash.
        Handle block = memory::make_cells(uint32_t(std::max<size_t>(cells.size(), 1)));
        root->data2 = block;
        for (const Cell& c : cells) *buffer::alloc_tail_cell(root->data2) = c;
        Cell src{T_BLOCK, 0, root->data2, 0};
        root->data3 = ht::make(uint32_t(cells.size()), &src, ht::KIND_HASH, 0);
    }
    Handle table() { return root->data3; }
    Handle block() { return root->data2; }
    Cell* at(uint32_t i) { return memory::buffer_of(block())->head_cell() + i; }
    uint32_t cells() { return memory::buffer_of(block())->used() / 16; }
    // Turns the cell that get answers into a 0-based position in the block, or -1 for no match, so
    // results can be compared with a model.
    int32_t find(const Cell& key, int32_t head = 0, int32_t skip = 1, int32_t op = COMP_EQUAL, bool last = false,
                 bool reverse = false) {
        Cell k = key;
        Cell* c = ht::get(table(), &k, head, skip, op, last, reverse);
        return c ? int32_t(c - at(0)) : -1;
    }
};

TEST_F(HashTable, DuplicatesShareOneBucketThroughAChain) {
    Cell a = word_cell("a");
    HashBlock h({a, a, a});
    ht::Record* r = ht::record(h.table());
    EXPECT_EQ(r->live, 1);
    EXPECT_EQ(r->occupied, 1);
    ASSERT_EQ(buffer::array_length(r->chains), 1u);
    // pick_int counts from 1. The single chain lists all three positions of the word, while the
    // table counts them as one live key in one occupied bucket.
    Handle chain = buffer::pick_int(r->chains, 1);
    EXPECT_EQ(buffer::array_length(chain), 3u);

    struct Case {
        int32_t head, skip;
        bool last, reverse;
        int32_t expect;
    };
    // A forward search accepts positions head, head + skip and so on; a reverse one starts just
    // before head. Head 3 with skip 2 in reverse accepts 2 and then 0, and answers 2. Head 0 in
    // reverse has nothing before it, and head 1 with skip 2 finds only position 1, even when the
    // last match is asked for.
    const Case cases[] = {
        {0, 1, false, false, 0}, {1, 1, false, false, 1}, {0, 1, true, false, 2}, {3, 1, false, true, 2},
        {2, 1, false, true, 1},  {0, 1, false, true, -1}, {1, 2, false, false, 1}, {0, 2, true, false, 2},
        {1, 2, true, false, 1},  {3, 2, false, true, 2},  {2, 2, false, true, 1}, {3, 1, false, false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h.find(a, c.head, c.skip, COMP_EQUAL, c.last, c.reverse), c.expect)
            << "head " << c.head << " skip " << c.skip << " last " << c.last << " reverse " << c.reverse;

    // Removing one of two equal keys leaves the other findable and the live count unchanged.
    HashBlock two({integer(5), integer(7), integer(5)});
    // This takes the position out of the table and leaves the block as it is, so 7 is still found
    // at position 1 afterwards. The live count drops only when the second 5 goes too, because it
    // counts distinct keys.
    ht::delete_position(two.table(), 0);
    EXPECT_EQ(ht::record(two.table())->live, 2);
    EXPECT_EQ(two.find(integer(5)), 2);
    ht::delete_position(two.table(), 2);
    EXPECT_EQ(ht::record(two.table())->live, 1);
    EXPECT_EQ(two.find(integer(5)), -1);
    EXPECT_EQ(two.find(integer(7)), 1);
}

TEST_F(HashTable, EqualKeysOfDifferentKindsAreAllFound) {
    // a and a: are equal under = but are kept apart (different datatypes): both are candidates.
    Cell a = word_cell("a"), set_a = word_cell("a", T_SET_WORD), big_a = word_cell("A");
    HashBlock h({set_a, integer(1), a, integer(2), big_a});
    EXPECT_EQ(h.find(a), 0);
    EXPECT_EQ(h.find(a, 0, 1, COMP_EQUAL, true), 4);
    // The search starts behind the a: at 0, so the next word equal under = is the a at 2.
    EXPECT_EQ(h.find(set_a, 1), 2);
    EXPECT_EQ(h.find(set_a, 0, 1, COMP_STRICT_EQUAL, true), 0);
    EXPECT_EQ(h.find(a, 0, 1, COMP_STRICT_EQUAL, true), 2);
    EXPECT_EQ(h.find(big_a, 0, 1, COMP_STRICT_EQUAL), 4);
    EXPECT_EQ(ht::record(h.table())->live, 4);  // a:, then a with A, then the integers 1 and 2
}

TEST_F(HashTable, StringsOfAnyCaseLandInOneBucketAndTheOpDecides) {
    collector::Root upper(text("ABC")), lower(text("abc")), x(text("x")), mixed(text("Abc"));
    HashBlock h({upper.cell, lower.cell, x.cell});
    EXPECT_EQ(ht::record(h.table())->live, 2);  // ABC and abc form one key under =
    EXPECT_EQ(h.find(lower.cell), 0);
    EXPECT_EQ(h.find(lower.cell, 0, 1, COMP_STRICT_EQUAL), 1);
    // From position 1 on only "abc" is left in that bucket, and it is not an exact match for
    // "ABC".
    EXPECT_EQ(h.find(upper.cell, 1, 1, COMP_STRICT_EQUAL), -1);
    EXPECT_EQ(h.find(mixed.cell, 0, 1, COMP_STRICT_EQUAL), -1);
}

TEST_F(HashTable, BlockKeysAreRebuiltAfterACollection) {
    collector::Root inner1(Cell{T_BLOCK, 0, memory::make_cells(2), 0});
    collector::Root inner2(Cell{T_BLOCK, 0, memory::make_cells(2), 0});
    *buffer::alloc_block_tail(inner2.get()) = integer(7);  // unequal to inner1 by content
    HashBlock h({inner1.cell, integer(3), inner2.cell});
    // The stamp is one more than the collector's cycle count when the table was built. The
    // collections below advance the count, and the check after the first lookup expects a stamp
    // made from the new count.
    int32_t stamped = ht::record(h.table())->counter;
    EXPECT_EQ(stamped, int32_t(collector::state.cycles + 1));  // identity-hashed keys stamp the table
    collector::collect();
    collector::collect();
    EXPECT_EQ(h.find(inner2.cell), 2);  // the lookup rebuilds the table first
    EXPECT_EQ(ht::record(h.table())->counter, int32_t(collector::state.cycles + 1));
    EXPECT_EQ(h.find(inner1.cell), 0);
    EXPECT_EQ(h.find(integer(3)), 1);
}

// The reference: a linear scan with the same rules as the table's lookup.
int32_t scan(const std::vector<Cell>& cells, const Cell& key, int32_t head, int32_t skip, int32_t op, bool last,
             bool reverse) {
    int32_t best = -1;
    // Going backwards, the match nearest to head is the one at the highest position, so the upward
    // scan keeps the last one it meets.
    if (reverse) last = true;
    for (int32_t l = 0; l < int32_t(cells.size()); l++) {
        // The distance is 0 at the first candidate: position head going forward, head - 1 in
        // reverse. Negative distances lie on the wrong side of head and are dropped before the
        // remainder is looked at.
        int64_t dist = reverse ? int64_t(head) - l - 1 : int64_t(l) - head;
        if (dist < 0 || dist % skip) continue;
        // The hook answers 1 when the comparison holds, unlike an ordering result where 0 means
        // equal.
        if (ht::compare_hook(&cells[size_t(l)], &key, op) != 1) continue;
        if (!last) return l;
        best = l;
    }
    return best;
}

// Distinct keys: equal under = and of one datatype count once.
int32_t distinct(const std::vector<Cell>& cells) {
    std::vector<Cell> seen;
    for (const Cell& c : cells) {
        bool dup = false;
        // The datatype is compared as well, so a and A count once but a and a: count twice. With
        // the pool of the random test the result can be 10 at most: six integers, k and m as
        // words, and k and m as set-words.
        for (const Cell& s : seen) dup = dup || (s.type() == c.type() && ht::compare_hook(&s, &c, COMP_EQUAL) == 1);
        if (!dup) seen.push_back(c);
    }
    return int32_t(seen.size());
}

TEST_F(HashTable, HashLookupsAgreeWithALinearScanUnderRandomEdits) {
    // A fixed seed makes the run repeatable, and the round and step in a failure message lead back
    // to the same state. The pool has just 12 values so that duplicates, and with them chains, are
    // common.
    std::mt19937 rng(20240611);
    std::vector<Cell> pool;
    for (int i = 0; i < 6; i++) pool.push_back(integer(i));
    for (const char* w : {"k", "K", "m"}) {
        pool.push_back(word_cell(w));
        pool.push_back(word_cell(w, T_SET_WORD));
    }
    for (int round = 0; round < 6; round++) {
        HashBlock h({});
        std::vector<Cell> model;
        auto pick = [&] { return pool[rng() % pool.size()]; };
        for (int step = 0; step < 700; step++) {
            uint32_t n = uint32_t(model.size());
            int what = int(rng() % 10);
            // Appending whenever the model is empty also protects the branches below, which take a
            // remainder by n. Draws 8 and 9 change nothing and just run the lookups.
            if (what <= 2 || n == 0) {  // append
                Cell v = pick();
                *buffer::alloc_tail_cell(h.block()) = v;
                ht::put(h.table(), h.at(n));
                model.push_back(v);
            } else if (what == 3) {  // insert in the middle
                uint32_t p = rng() % (n + 1);
                Cell v = pick();
                // The table's positions move first: with n = 5 and p = 2, positions 2, 3 and 4
                // become 3, 4 and 5. Only then is the block opened and the new cell entered at p,
                // which is free in the table by now. An answer of true would mean that nothing was
                // shifted and a rebuild is due.
                ASSERT_FALSE(ht::shift_positions(h.table(), 1, int32_t(p), int32_t(n - p), true));
                // Only extends the block by one cell. It may move the buffer, so the addresses for
                // the memmove are taken after it.
                buffer::alloc_tail_cell(h.block());
                std::memmove(h.at(p + 1), h.at(p), (n - p) * 16);
                *h.at(p) = v;
                ht::put(h.table(), h.at(p));
                model.insert(model.begin() + p, v);
            } else if (what == 4) {  // remove
                uint32_t p = rng() % n;
                // No separate call removes position p: the shift by -1 is expected to take it out
                // as well, also for the last cell, where no positions follow and the count is 0.
                // The live count checked after the step depends on this.
                ASSERT_FALSE(ht::shift_positions(h.table(), -1, int32_t(p + 1), int32_t(n - p - 1), true));
                std::memmove(h.at(p), h.at(p + 1), (n - p - 1) * 16);
                memory::buffer_of(h.block())->tail -= 16;
                model.erase(model.begin() + p);
            } else if (what == 5) {  // poke
                uint32_t p = rng() % n;
                Cell v = pick();
                *h.at(p) = v;
                // put has to drop what the table held for position p before entering the new
                // value, since nothing else reports the overwritten cell.
                ht::put(h.table(), h.at(p));
                model[p] = v;
            } else if (what == 6 && n >= 2) {  // move a run
                uint32_t f = rng() % n, c = 1 + rng() % std::min<uint32_t>(3, n - f);
                uint32_t to = rng() % (n + 1);
                // A target from f to f + c would leave the run where it is. The continue also
                // skips this step's lookups.
                if (to >= f && to <= f + c) continue;
                ht::move_positions(h.table(), int32_t(to), int32_t(f), int32_t(c));
                std::vector<Cell> next;
                std::vector<Cell> run(model.begin() + f, model.begin() + f + c);
                // Rebuilds the order that the move must give; the target is a position in the old
                // order. With five cells, f = 0, c = 2 and to = 4, the result is old cells 2, 3,
                // 0, 1, 4. The loop never reaches to == n, so a move to the end is completed after
                // it.
                for (uint32_t i = 0; i < n; i++) {
                    if (i == to) next.insert(next.end(), run.begin(), run.end());
                    if (i < f || i >= f + c) next.push_back(model[i]);
                }
                if (to == n) next.insert(next.end(), run.begin(), run.end());
                model = next;
                for (uint32_t i = 0; i < n; i++) *h.at(i) = model[i];
            } else if (what == 7 && rng() % 8 == 0) {
                collector::collect();
            }
            // Lookups.
            for (int q = 0; q < 3; q++) {
                Cell key = pick();
                // Head may equal the length: a forward search then finds nothing, and a reverse
                // one covers the whole block.
                int32_t head = int32_t(rng() % (model.size() + 1));
                int32_t skip = 1 + int32_t(rng() % 3);
                int32_t op = rng() % 2 ? COMP_EQUAL : COMP_STRICT_EQUAL;
                bool last = rng() % 3 == 0, reverse = rng() % 4 == 0;
                ASSERT_EQ(h.find(key, head, skip, op, last, reverse), scan(model, key, head, skip, op, last, reverse))
                    << "round " << round << " step " << step;
            }
            ASSERT_EQ(ht::record(h.table())->live, distinct(model)) << "round " << round << " step " << step;
        }
        // Rebuilding from the block gives the same answers.
        ht::rebuild(h.table(), int32_t(model.size()));
        for (const Cell& key : pool) ASSERT_EQ(h.find(key), scan(model, key, 0, 1, COMP_EQUAL, false, false));
        // The positions leave the table but the cells stay in the block, so the failing lookups
        // below show that the table alone decides what is found.
        ht::remove_range(h.table(), 0, int32_t(model.size()));
        EXPECT_EQ(ht::record(h.table())->live, 0);
        for (const Cell& key : pool) EXPECT_EQ(h.find(key), -1);
    }
}

TEST_F(HashTable, ShiftingManyPositionsAsksForARebuild) {
    std::vector<Cell> cells;
    for (int i = 0; i < 10; i++) cells.push_back(integer(i));
    HashBlock h(cells);
    // The count is far beyond the ten cells, which is fine only because the call answers true
    // before it touches a position. A caller that gets true must rebuild the table itself.
    EXPECT_TRUE(ht::shift_positions(h.table(), 1, 0, 30001, true));
    EXPECT_EQ(h.find(integer(4)), 4);  // nothing changed
}

TEST_F(HashTable, CopyGetsChainsOfItsOwn) {
    Cell a = word_cell("dup");
    HashBlock h({a, integer(1), a});
    collector::Root copy_block(Cell{T_BLOCK, 0, buffer::copy_array(h.block()), 0});
    collector::Root copy(Cell{T_HASH, 0, copy_block->data2, ht::copy(h.table(), copy_block->data2)});
    // The word has two positions and so a chain. If the copy shared it, this removal would make
    // the copy answer 2 instead of 0.
    ht::delete_position(h.table(), 0);
    Cell* found = ht::get(copy->data3, &a, 0, 1, COMP_EQUAL, false, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - memory::buffer_of(copy->data2)->head_cell(), 0);
    EXPECT_EQ(h.find(a), 2);
}

// ---- pointer sets (kinds 3 and 4) ----

TEST_F(HashTable, PointerSetsAgreeWithAReferenceSetAcrossRebuildsAndCollections) {
    std::mt19937 rng(77);
    // Keys are node handles kept alive by a block of their own.
    collector::Root keys(Cell{T_BLOCK, 0, memory::make_cells(64), 0});
    for (int i = 0; i < 64; i++) {
        collector::Root key(Cell{T_BINARY, 0, memory::make_bytes(8), 0});
        *buffer::alloc_tail_cell(keys->data2) = key.cell;
    }
    // Reads the handle from the block on each call, and the model stores indexes, so neither
    // relies on a handle remembered from before a collection.
    auto key_at = [&](uint32_t i) { return memory::buffer_of(keys->data2)->head_cell()[i].data2; };
    collector::Root set(Cell{T_HASH, 0, 0, ht::make(4, nullptr, ht::KIND_POINTERS, 1)});
    std::set<uint32_t> model;  // key indexes present
    std::vector<int32_t> stored(64, 0);
    for (int step = 0; step < 3000; step++) {
        uint32_t i = rng() % 64;
        switch (rng() % 4) {
        case 0: case 1: {
            // Answers the value cell for the key, adding the key if needed; a newly added one
            // starts as unset. The value is written through the pointer at once, before another
            // call could move the cells.
            Cell* v = ht::put_pointer(set->data3, key_at(i));
            ASSERT_NE(v, nullptr);
            if (!model.count(i)) {
                EXPECT_TRUE(v->is(T_UNSET));
            }
            *v = integer(int32_t(i) * 3);
            model.insert(i);
            break;
        }
        case 2: {
            Cell* v = ht::delete_pointer(set->data3, key_at(i));
            EXPECT_EQ(v != nullptr, model.count(i) == 1);
            model.erase(i);
            break;
        }
        default:
            // About one step in 80 collects, some 37 times in the run, so the set is also tested
            // between collections.
            if (rng() % 20 == 0) collector::collect();
            break;
        }
        uint32_t probe = rng() % 64;
        Cell* got = ht::get_pointer(set->data3, key_at(probe));
        ASSERT_EQ(got != nullptr, model.count(probe) == 1) << step;
        if (got) {
            // Each value is three times its key's index, so a lookup that landed on another key's
            // cell would be noticed.
            ASSERT_EQ(got->data2, probe * 3);
        }
        ASSERT_EQ(ht::record(set->data3)->live, int32_t(model.size()));
    }
    uint32_t walked = 0;
    ht::for_each_pointer(set->data3, [&](uint32_t, Cell* v) {
        walked++;
        EXPECT_TRUE(v->is(T_INTEGER));
    });
    EXPECT_EQ(walked, model.size());
}

TEST_F(HashTable, ClearEmptiesEveryKind) {
    MapTable m(4);
    m.put(integer(1), integer(2));
    ht::clear(m.table());
    // Clearing a map empties its block as well as the table, so no old pair is left for the next
    // put to revive.
    EXPECT_EQ(m.cells(), 0u);
    Cell k = integer(1);
    EXPECT_EQ(ht::get(m.table(), &k, 0, 1, COMP_EQUAL, false, false), nullptr);
    m.put(integer(1), integer(3));
    EXPECT_EQ(ht::record(m.table())->live, 1);

    HashBlock h({integer(1), integer(1)});
    ht::clear(h.table());
    EXPECT_EQ(h.cells(), 0u);
    *buffer::alloc_tail_cell(h.block()) = integer(1);
    // After the clear the same value counts as a new key at position 0, with nothing left of the
    // two earlier duplicates.
    ht::put(h.table(), h.at(0));
    EXPECT_EQ(h.find(integer(1)), 0);
    EXPECT_EQ(ht::record(h.table())->live, 1);
}

TEST_F(HashTable, DumpListsDeletedThenLiveBuckets) {
    HashBlock h({integer(1), integer(2)});
    ht::delete_position(h.table(), 0);
    std::string d = ht::dump(h.table());
    size_t del = d.find("== Deleted keys =="), live = d.find("== Alive keys ==");
    ASSERT_NE(del, std::string::npos);
    ASSERT_NE(live, std::string::npos);
    // The only line end before the first title is at offset 0: the dump opens with an empty line,
    // which the line counts below leave out by starting at the titles.
    EXPECT_EQ(d.rfind('\n', del), 0u);
    auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(lines(d.substr(del, live - del)), 2);  // the title and one deleted bucket
    EXPECT_EQ(lines(d.substr(live)), 2);             // the title and one live bucket
}

}  // namespace
}  // namespace kov
