// Kovbin: the documented byte sequences of the compact form, round trips of every datatype in
// both forms (compared by their molds), shared series, cycles, objects, functions and their
// words, map tombstones, errors, the values that cannot be saved, nesting limits, compressed
// bodies, and corrupt inputs (each a catchable error, never a crash).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../core/words_fixture.hpp"
#include "../evaluator/lexer_fixture.hpp"
#include "core/cells.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/bitset.hpp"
#include "datatypes/block.hpp"
#include "datatypes/error.hpp"
#include "datatypes/function.hpp"
#include "datatypes/map.hpp"
#include "datatypes/object.hpp"
#include "datatypes/string.hpp"
#include "datatypes/vector.hpp"
#include "evaluator/lexer.hpp"
#include "platform/kovbin.hpp"
#include "platform/os/lz.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::WordsTest;

// The tests go through these helpers: load reads Kov text, encoded turns a value into payload
// bytes, decode reads them back into a block, and first takes the value out of that block. A round
// trip compares molds, or encodes the decoded value again and compares the bytes. Cells are copied
// into a Root before calls that allocate, so that the collector can reach the series they refer
// to.
class KovbinTest : public WordsTest {
protected:
    // Copies the bytes out into a plain vector, so that the tests can slice and compare them after
    // the binary! itself is gone.
    static std::vector<uint8_t> bytes_of(const Cell* bin) {
        const uint8_t* h = binary::ks_head(bin);
        return std::vector<uint8_t>(h, h + binary::ks_length(bin));
    }
    // The value is rooted here because callers also pass cells that are not in a Root. The out
    // root starts empty: the encoder makes the binary! itself.
    static std::vector<uint8_t> encoded(const Cell* v, bool compact) {
        Root val(*v), out;
        if (compact) kovbin::encode_compact(val.get(), out.get());
        else kovbin::encode(val.get(), out.get());
        return bytes_of(out.get());
    }
    // The values area of a compact encoding: its last B bytes (B the varint after the count).
    static std::vector<uint8_t> value_bytes(const Cell* v) {
        // Works for a single top-level value only: its count takes one byte, b[8], so the length B
        // begins at b[9]. For [1 2] the bytes from b[8] are 1, 4, 5, 2, 0x81, 0x82: B is 4, and
        // the last four bytes are the values.
        std::vector<uint8_t> b = encoded(v, true);
        // Beside the compact bit, only the symbol table bit (4) may be set. With a compressed body
        // the offsets read below would mean nothing.
        EXPECT_EQ(b[7] & 0xFE, b[7] & 4);
        uint32_t n = 0;
        // Reads the varint low group first, 7 bits to a byte, until a byte without the high bit.
        // 0x80 0x01 gives 0 + (1 << 7) = 128.
        for (size_t i = 9, shift = 0; i < b.size(); i++, shift += 7) {
            n |= uint32_t(b[i] & 0x7F) << shift;
            if (!(b[i] & 0x80)) break;
        }
        // Counting back from the end skips the symbol table, when there is one, without having to
        // parse it.
        return std::vector<uint8_t>(b.end() - n, b.end());
    }
    // Decodes bytes into a new block (rooted by the caller).
    static void decode(const std::vector<uint8_t>& b, Root& out) {
        // The decoder appends to the block it is given, so a fresh one is made on each call, and a
        // Root can be used again after an earlier decode.
        block::make_at(out.get(), 1);
        kovbin::decode(b.data(), b.size(), out.get(), true);
    }
    // Item 0 of the series whatever the block's own head is. The cell is returned by value, so
    // callers put it in a Root before they allocate again.
    static Cell first(const Cell* blk) { return *block::ks_abs_at(blk, 0); }
    // A notation of the value that does not depend on the datatypes' mold routines.
    static std::string mold(const Cell* v) { return testing::show(*v); }
    // The scan puts what it reads into an outer block: "[1 2]" loads as [[1 2]]. That is why the
    // tests take first() of the result.
    static void load(const char* text, Root& out) {
        lexer::scan(out.get(), text);
    }
    // Gives the id of the error that body raises, and through arg1 the error's first argument: the
    // offset for a corrupt payload, the datatype for a value that cannot be saved.
    template <class F> std::string failure(F body, Cell* arg1 = nullptr) {
        return error_of(body, arg1);
    }
    // The eight bytes before the body, for payloads built by hand. In flags, 1 is the compact
    // form, 4 a symbol table, and kovbin::FLAG_COMPRESSED a packed body.
    static std::vector<uint8_t> header(uint8_t flags) {
        return {'K', 'O', 'V', 'B', 'I', 'N', 2, flags};
    }
};

// After the header: one value, four bytes of values, then 0x05 for a block and its count of 2. The
// integers take one byte each, 0x80 plus the number.
TEST_F(KovbinTest, CompactBlockOfTwoIntegersIsTheDocumentedBytes) {
    Root b;
    load("[1 2]", b);
    Root inner(first(b.get()));
    std::vector<uint8_t> want = {'K', 'O', 'V', 'B', 'I', 'N', 2, 1, 1, 4, 5, 2, 0x81, 0x82};
    EXPECT_EQ(encoded(inner.get(), true), want);
}

// Small and whole numbers have short codes, and the table holds values on both sides of each
// limit.
TEST_F(KovbinTest, ScalarCodesAreTheDocumentedBytes) {
    struct Case {
        Cell value;
        std::vector<uint8_t> bytes;
    };
    // The long form of a number: its code, then the eight bytes of the IEEE 754 double, lowest
    // byte first.
    auto dbl = [](uint8_t code, double d) {
        std::vector<uint8_t> v{code};
        uint64_t bits = std::bit_cast<uint64_t>(d);
        for (int i = 0; i < 8; i++) v.push_back(uint8_t(bits >> (8 * i)));
        return v;
    };
    // Signed numbers are zigzag varints: n >= 0 is written as 2n, n < 0 as -2n - 1. So 64 becomes
    // 128, bytes 0x80 0x01, while 63 still fits the direct code 0x80 + 63. Bit 0x40 on a float,
    // percent or time code says that a whole number follows: 2.0 gives 4, 50% gives 100, 5400
    // seconds give 10800, bytes 0xB0 0x54. -0.0 needs the long form because an integer would lose
    // its sign, and 12.5% because it is not whole. The char is a plain varint, without zigzag.
    std::vector<Case> cases = {
        {cells::make_integer(63), {0xBF}},
        {cells::make_integer(64), {0x0B, 0x80, 0x01}},
        {cells::make_integer(-1), {0x0B, 0x01}},
        {cells::make_float(2.0), {0x4C, 0x04}},
        {cells::make_float(2.5), dbl(0x0C, 2.5)},
        {cells::make_float(-0.0), dbl(0x0C, -0.0)},
        {cells::make_float(0.5, T_PERCENT), {0x66, 0x64}},
        {cells::make_float(0.125, T_PERCENT), dbl(0x26, 0.125)},
        {cells::make_float(5400.0, T_TIME), {0x6B, 0xB0, 0x54}},
        {cells::make_logic(true), {0xC2}},
        {cells::make_logic(false), {0xC3}},
        {cells::make_none(), {0x03}},
        {cells::make_datatype(T_MAP), {0x01, 40}},
        {Cell{T_PAIR, 0, uint32_t(-3), 5}, {0x25, 0x05, 0x0A}},
        {Cell{T_CHAR, 0, 0x263A, 0}, {0x0A, 0xBA, 0x4C}},
    };
    for (const Case& c : cases) {
        Root v(c.value);
        EXPECT_EQ(value_bytes(v.get()), c.bytes) << mold(v.get());
    }
}

TEST_F(KovbinTest, StringHeadsAndSharedStrings) {
    Root s;
    load("\"abc\"", s);
    Root str(first(s.get()));
    // 0x0C is the length 3 shifted left by two; the low two bits hold the code of the character
    // unit, here 0.
    EXPECT_EQ(value_bytes(str.get()), (std::vector<uint8_t>{0x07, 0x0C, 'a', 'b', 'c'}));
    // With a head other than 0 the code gets bit 0x40 and the head follows it. The characters
    // before the head are still written, since another reference may need them.
    str->data1 = 1;
    EXPECT_EQ(value_bytes(str.get()), (std::vector<uint8_t>{0x47, 0x01, 0x0C, 'a', 'b', 'c'}));
    str->data1 = 0;
    Root b;
    block::make_at(b.get(), 2);
    block::append_value(b.get(), str.get());
    block::append_value(b.get(), str.get());
    // The second string is a reference: prefix 0xC1, the string code, then a path of two indexes,
    // 0 and 0: the first top-level value, and the first item in it.
    std::vector<uint8_t> want = {0x05, 0x02, 0x07, 0x0C, 'a', 'b', 'c', 0xC1, 0x07, 0x02, 0x00, 0x00};
    EXPECT_EQ(value_bytes(b.get()), want);
}

// One block of literals, shared by the round trip and the mutation test. The strings include
// characters of one, two and four bytes, and there are empty strings, binaries and blocks, for
// which a count of 0 is written.
const char* const every_literal =
    "[1 -5 1000000 -2147483648 2.5 -0.0 1e300 50% 12.5% 1:30:00 -0:00:01.5 10x-20 1.2.3 "
    "1.2.3.4.5.6.7.8.9.10.11.12 #\"a\" #\"^(263A)\" \"abc\" \"\u00fc\" "
    "\"\u65e5\u672c\" \"\U0001F600\" %file.txt http://x.y/z <tag a=1> a@b.c @ref #{DEADBEEF} #{} "
    "word set: :get 'lit /ref #issue a/b/c 'x/y :p/q r/s: (paren 1) [nested [deep [er]]] "
    "#(none) #(true) #(false) #(unset) "
    "(1.5, 2) (1, 2, 3) \"\" []]";

TEST_F(KovbinTest, EveryLiteralRoundTripsInBothForms) {
    Root src;
    load(every_literal, src);
    Root blk(first(src.get()));
    std::string want = mold(blk.get());
    for (bool compact : {true, false}) {
        std::vector<uint8_t> b = encoded(blk.get(), compact);
        EXPECT_EQ(b[7] & 1, compact ? 1 : 0);
        EXPECT_EQ(b[7] & 4, 4);  // words and issues need the symbol table
        Root out;
        decode(b, out);
        ASSERT_EQ(block::ks_length_q(out.get()), 1);
        Root back(first(out.get()));
        // The mold shows that the values are equal. Encoding the result again and comparing the
        // bytes below also covers what a mold may leave out.
        EXPECT_EQ(mold(back.get()), want) << (compact ? "compact" : "record");
        // New-line markers survive.
        EXPECT_EQ(encoded(back.get(), compact), b);
    }
}

// These cells are built field by field, so a change in the layout of a money!, date! or typeset!
// cell has to be followed here.
TEST_F(KovbinTest, ValuesTheLexerDoesNotMakeRoundTrip) {
    Root blk;
    block::make_at(blk.get(), 8);
    Cell ts{T_TYPESET, 0x00F00000u, 0x1u, 0x80000000u};
    Cell dt = cells::make_datatype(T_OBJECT);
    Cell unset = cells::make_unset();
    Cell money{T_MONEY | 0x4000u, 0, 0, 0};  // -USD$12.34500: currency 1, digits ...1234500
    uint8_t m[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45};
    // The twelve bytes fill data1 to data3 in one copy, which relies on the three fields lying
    // next to each other in the cell.
    std::memcpy(&money.data1, m, 12);
    block::append_value(blk.get(), &money);
    // The year starts at bit 17, the month at bit 12 and the day at bit 7: this is 15 January
    // 2024. Bit 16 (0x10000) in the next cell marks a date with a time.
    Cell day{T_DATE, (2024u << 17) | (1u << 12) | (15u << 7), 0, 0};
    Cell timed{T_DATE, (2024u << 17) | 0x10000u | (1u << 12) | (15u << 7) | 4u, 0, 0};
    // The time is kept as seconds in the cell's float: 32430.5 is 9:00:30.5. The half second is
    // not whole, so the short number form cannot carry it.
    timed.set_float(32430.5);
    block::append_value(blk.get(), &day);
    block::append_value(blk.get(), &timed);
    block::append_value(blk.get(), &ts);
    block::append_value(blk.get(), &dt);
    block::append_value(blk.get(), &unset);
    Root bs;
    bitset::make_at(bs.get(), 3, true);
    // A byte in the middle that differs from its neighbours, so that a decoder that only restores
    // the size and the complement flag is noticed.
    binary::ks_head(bs.get())[1] = 0x5A;
    block::append_value(blk.get(), bs.get());
    for (bool compact : {true, false}) {
        Root out;
        decode(encoded(blk.get(), compact), out);
        Root back(first(out.get()));
        ASSERT_EQ(block::ks_length_q(back.get()), 7);
        // The first six values have no series behind them, so their cells must match word for
        // word. The bitset refers to a buffer that is new after decoding, so it is compared by
        // content below.
        for (int i = 0; i < 6; i++) {
            const Cell& a = *block::ks_abs_at(blk.get(), i);
            const Cell& b = *block::ks_abs_at(back.get(), i);
            EXPECT_EQ(std::vector<uint32_t>({a.header, a.data1, a.data2, a.data3}),
                      std::vector<uint32_t>({b.header, b.data1, b.data2, b.data3}));
        }
        Root bs2(*block::ks_abs_at(back.get(), 6));
        EXPECT_TRUE(bitset::complemented_q(bs2.get()));
        EXPECT_EQ(bitset::stored_bytes(bs2.get()), 3u);
        EXPECT_EQ(binary::ks_head(bs2.get())[1], 0x5A);
    }
}

// For series cells data2 names the buffer and data1 the head, so equal data2 after decoding means
// one shared series and not two equal copies.
TEST_F(KovbinTest, SharedSeriesStaySharedAndCyclesClose) {
    Root src;
    load("[[1 2] \"s\"]", src);
    Root outer(first(src.get()));
    Root inner(*block::ks_abs_at(outer.get(), 0));
    Root str(*block::ks_abs_at(outer.get(), 1));
    block::append_value(outer.get(), inner.get());  // the same block again
    // Changes only this copy of the cell. Item 1 of the block keeps head 0, so the payload holds
    // the same string at two heads.
    str->data1 = 1;
    block::append_value(outer.get(), str.get());    // the same string at another head
    block::append_value(outer.get(), outer.get());  // the block itself
    for (bool compact : {true, false}) {
        Root out;
        decode(encoded(outer.get(), compact), out);
        Root back(first(out.get()));
        const Cell* c = block::ks_abs_at(back.get(), 0);
        EXPECT_EQ(c[0].data2, c[2].data2);
        EXPECT_EQ(c[1].data2, c[3].data2);
        EXPECT_EQ(c[3].data1, 1u);
        // The block's last item is the block itself. The decoder has to resolve this path while
        // the block it leads to is still being filled.
        EXPECT_EQ(c[4].data2, back->data2);
        // A change through one reference shows through the other.
        Root a(c[0]);
        Cell nine = cells::make_integer(9);
        // Appends through item 0 and reads the length through item 2: [1 2] becomes [1 2 9] in
        // both.
        block::append_value(a.get(), &nine);
        Root b(*block::ks_abs_at(back.get(), 2));
        EXPECT_EQ(block::ks_length_q(b.get()), 3);
    }
}

// An object with fields a: 1 and b: "x".
void make_object(Root& obj) {
    // The object's data1 is its context, and add_with gives that context a word with its value.
    // The owner is set last, from the finished object cell, so that the encoder can get from a
    // bound word's context to its object.
    object::make_empty_at(obj.get(), 2);
    Cell a = cells::make_word(T_WORD, 0, symbol::make("a"));
    Cell b = cells::make_word(T_WORD, 0, symbol::make("b"));
    Cell one = cells::make_integer(1);
    context::add_with(obj->data1, &a, &one);
    Root x;
    string::make_at(x.get(), 1);
    string::concatenate_cstring(x.get(), "x");
    context::add_with(obj->data1, &b, x.get());
    *context::owner(obj->data1) = obj.cell;
}

// Gives a word bound to the object: its context, symbol and slot. The slot is not checked, so the
// name has to be a field of the object.
Cell bound_word(const Cell& obj, const char* name) {
    uint32_t sym = symbol::make(name);
    int32_t slot = context::find_word(obj.data1, sym, true);
    return cells::make_word(T_WORD, obj.data1, sym, uint32_t(slot));
}

// The first word carries the whole object, and later words of the same context only point to it.
// Without that, each word would decode to an object of its own.
TEST_F(KovbinTest, WordsCarryTheirObjectOnceAndRefer) {
    Root obj;
    make_object(obj);
    Root blk;
    block::make_at(blk.get(), 3);
    Cell wa = bound_word(obj.cell, "a"), wb = bound_word(obj.cell, "b");
    block::append_value(blk.get(), &wa);
    block::append_value(blk.get(), &wb);
    std::vector<uint8_t> b = encoded(blk.get(), true);
    // The second word: code with F, symbol 1, slot 1, then 0xC1 and the path to the first word.
    std::vector<uint8_t> tail = {0xC1, 0x4F, 0x01, 0x02, 0x02, 0x00, 0x00};
    // Checked first because the line below steps back seven bytes from the end. In those bytes the
    // slot 1 is zigzag coded as 2, and the path 2, 0, 0 leads to the first item of the first
    // value.
    ASSERT_GE(b.size(), tail.size());
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 7, b.end()), tail);
    // The object now comes after the words that are bound to it, so it too has to decode to the
    // context that the first word brought in.
    block::append_value(blk.get(), obj.get());
    for (bool compact : {true, false}) {
        Root out;
        decode(encoded(blk.get(), compact), out);
        Root back(first(out.get()));
        ASSERT_EQ(block::ks_length_q(back.get()), 3);
        Cell w1 = *block::ks_abs_at(back.get(), 0), w2 = *block::ks_abs_at(back.get(), 1);
        Cell o = *block::ks_abs_at(back.get(), 2);
        ASSERT_TRUE(o.is(T_OBJECT));
        EXPECT_EQ(w1.data1, o.data1);
        EXPECT_EQ(w2.data1, o.data1);
        // Decoding makes a new object; it must not bind the words to the live one they were saved
        // from.
        EXPECT_NE(o.data1, obj->data1);
        Root rw(w2);
        EXPECT_EQ(string::to_utf8(context::get(rw.get())), "x");
        EXPECT_EQ(cells::integer(*context::value_cell(o.data1, 0)), 1);
    }
}

TEST_F(KovbinTest, ObjectWithUnsetSlotsIsWrittenWithoutValues) {
    Root obj;
    object::make_empty_at(obj.get(), 1);
    Cell a = cells::make_word(T_WORD, 0, symbol::make("a"));
    // Unlike add_with in make_object, add_word adds the name without a value. The encoder then
    // leaves out the list of values and clears the 0x10 bit in the context's flags.
    context::add_word(obj->data1, &a);
    *context::owner(obj->data1) = obj.cell;
    // The length check below asks for six bytes: the five that are looked at, and the index of the
    // one symbol.
    std::vector<uint8_t> v = value_bytes(obj.get());
    // code, class, context code, flags (object kind, no values bit), one symbol.
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(v[0], 0x20);
    EXPECT_EQ(v[2], 0x0E);
    EXPECT_EQ(v[3] & 0x10, 0);
    EXPECT_EQ(v[4], 1);
}

TEST_F(KovbinTest, FunctionsKeepSpecBodyAndBinding) {
    Root spec, body;
    load("[x /local y]", spec);
    load("[y: x + 1 [x]]", body);
    Root s(first(spec.get())), b(first(body.get()));
    // The function is pushed onto the stack and read from its top, so the snapshot has to outlive
    // that and takes the value off again at the end.
    stack::Snapshot snap;
    function::push(s.get(), b.get(), 0, 0, 0, 0);
    Root fn(*stack::top_value());
    for (bool compact : {true, false}) {
        Root out;
        decode(encoded(fn.get(), compact), out);
        Root back(first(out.get()));
        ASSERT_TRUE(back->is(T_FUNCTION));
        EXPECT_EQ(mold(function::extra(back.get(), function::EXTRA_BODY)), "[y: x + 1 [x]]");
        // The function cell's data2 is the spec's series, without a block cell of its own, so one
        // is made around it for the mold.
        Cell sp = cells::make_series(T_BLOCK, back->data2);
        EXPECT_EQ(mold(&sp), "[x /local y]");
        Root bb(*function::extra(back.get(), function::EXTRA_BODY));
        const Cell* c = block::ks_abs_at(bb.get(), 0);
        // Equal data1 means that the body's words are bound to the new function's context. Bound
        // elsewhere, the function would mold the same and yet read and write the wrong variables.
        EXPECT_EQ(c[0].data1, back->data1);  // y: bound to the decoded function's context
        EXPECT_EQ(c[1].data1, back->data1);
        // The context must also lead back to its function; the spec's series identifies it here.
        EXPECT_EQ(context::owner(back->data1)->data2, back->data2);
    }
}

TEST_F(KovbinTest, MapWritesOnlyLivePairs) {
    Root m;
    map::make_at(0, m.get(), 3);
    for (const char* k : {"a", "b", "c"}) {
        Cell key = cells::make_word(T_WORD, 0, symbol::make(k));
        // The values are the character codes 97, 98 and 99, so a key that gets its neighbour's
        // value shows up.
        Cell v = cells::make_integer(k[0]);
        map::put_pair(m.get(), &key, &v, false);
    }
    Cell key = cells::make_word(T_WORD, 0, symbol::make("b"));
    // Removing a key leaves a dead pair in the map's storage, and the encoder has to skip it.
    ASSERT_TRUE(map::remove_key(m.get(), &key));
    std::vector<uint8_t> v = value_bytes(m.get());
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0], 0x28);
    // The count is of cells, not of pairs: two live pairs make 4. An odd count is refused, as the
    // corrupt inputs show.
    EXPECT_EQ(v[1], 4);
    for (bool compact : {true, false}) {
        Root out;
        decode(encoded(m.get(), compact), out);
        Root back(first(out.get()));
        EXPECT_EQ(map::count(back.get()), 2);
        // The decoded map never had a removed key, yet gives the same bytes, so the encoding
        // depends only on the live pairs and their order.
        EXPECT_EQ(encoded(back.get(), compact), encoded(m.get(), compact));
    }
}

TEST_F(KovbinTest, ErrorsKeepTheirCodeAndArguments) {
    Root arg, e;
    load("[oops]", arg);
    Root a1(first(arg.get()));
    error::create(e.get(), "script", "no-value", a1.get());
    for (bool compact : {true, false}) {
        Root out;
        decode(encoded(e.get(), compact), out);
        Root back(first(out.get()));
        ASSERT_TRUE(back->is(T_ERROR));
        // The code, the id and the argument are checked apart, since a right code with a lost
        // argument would still name the same error.
        EXPECT_EQ(error::code(back.get()), error::code(e.get()));
        EXPECT_EQ(error::id_word(back.get()), "no-value");
        Root x(*error::field(back.get(), error::F_ARG1));
        EXPECT_EQ(mold(x.get()), "[oops]");
    }
}

// The value sits three blocks down, so the error has to come up through the nested encoding and
// still name the datatype that caused it.
TEST_F(KovbinTest, ValuesThatCannotBeSavedStopTheEncode) {
    for (uint32_t t : {T_HANDLE, T_ROUTINE, T_PORT, T_EVENT, T_TRIPLE}) {
        Root src;
        load("[a [b [c]]]", src);
        Root outer(first(src.get()));
        Root deep(*block::ks_abs_at(outer.get(), 1));
        Root deeper(*block::ks_abs_at(deep.get(), 1));
        // The payload is all zero: the encoder has to refuse by the datatype before it uses the
        // other fields.
        Cell h{t, 0, 0, 0};
        // The cell in deeper shares its series with the nested block, so the appended value is
        // seen through outer as well.
        block::append_value(deeper.get(), &h);
        for (bool compact : {true, false}) {
            Cell culprit{};
            EXPECT_EQ(failure([&] { encoded(outer.get(), compact); }, &culprit), "no-codec");
            EXPECT_EQ(cells::datatype(culprit), t);
        }
    }
}

// vector!: the element type and size byte, the count and the raw elements; every element type
// and width round trips in both forms, heads and shared vectors included.
TEST_F(KovbinTest, VectorsRoundTripInBothForms) {
    Root v;
    vector::make_at(v.get(), T_INTEGER, 2, 2);
    for (int32_t n : {-2, 300}) {
        Cell c = cells::make_integer(n);
        vector::append_value(v.get(), &c);
    }
    // The low two bits of the type byte hold the element width as a power of two: 2 bytes give 1,
    // 4 give 2, 8 give 3. The elements follow lowest byte first: -2 is 0xFE 0xFF and 300 is 0x2C
    // 0x01.
    EXPECT_EQ(value_bytes(v.get()),
              (std::vector<uint8_t>{0x23, (T_INTEGER << 2) | 1, 0x02, 0xFE, 0xFF, 0x2C, 0x01}));
    v->data1 = 1;
    EXPECT_EQ(value_bytes(v.get()),
              (std::vector<uint8_t>{0x63, 0x01, (T_INTEGER << 2) | 1, 0x02, 0xFE, 0xFF, 0x2C, 0x01}));
    // The elements are chosen to fit their width exactly, as they are compared bit by bit later:
    // 1.5 is exact in a 4-byte float, while 0.1 is not and is used with 8 bytes only.
    struct Case {
        uint32_t type, width;
        Cell element;
    } cases[] = {
        {T_INTEGER, 1, cells::make_integer(-56)},  {T_INTEGER, 2, cells::make_integer(-300)},
        {T_INTEGER, 4, cells::make_integer(INT32_MIN)}, {T_CHAR, 1, Cell{T_CHAR, 0, 0xE9, 0}},
        {T_CHAR, 4, Cell{T_CHAR, 0, 0x1F600, 0}},  {T_FLOAT, 4, cells::make_float(1.5)},
        {T_FLOAT, 8, cells::make_float(0.1)},      {T_PERCENT, 8, cells::make_float(0.5, T_PERCENT)},
    };
    for (const Case& c : cases) {
        Root blk, vec;
        block::make_at(blk.get(), 3);
        vector::make_at(vec.get(), c.type, c.width, 3);
        for (int i = 0; i < 3; i++) vector::append_value(vec.get(), &c.element);
        // With three elements and the head at 1, the length seen from the head is 2, as checked
        // below.
        vec->data1 = 1;
        block::append_value(blk.get(), vec.get());
        block::append_value(blk.get(), vec.get());  // the second is a reference to the first
        for (bool compact : {true, false}) {
            Root out;
            decode(encoded(blk.get(), compact), out);
            Root back(first(out.get()));
            ASSERT_TRUE(back->is(T_BLOCK));
            Root a(*block::ks_abs_at(back.get(), 0)), b(*block::ks_abs_at(back.get(), 1));
            for (const Cell* x : {a.get(), b.get()}) {
                ASSERT_TRUE(x->is(T_VECTOR));
                EXPECT_EQ(x->data1, 1u);
                EXPECT_EQ(vector::element_type(x), c.type);
                EXPECT_EQ(memory::buffer_of(x->data2)->unit(), c.width);
                EXPECT_EQ(vector::ks_length(x), 2);
                Cell e = vector::value_at(x, 2);
                // Compares the whole cell, so the datatype has to be right as well as the number:
                // a percent that came back as a float fails.
                EXPECT_EQ(std::memcmp(&e, &c.element, sizeof e), 0) << c.type << "/" << c.width;
            }
            EXPECT_EQ(a->data2, b->data2) << "shared";
        }
    }
}

TEST_F(KovbinTest, NestingLimitsRaiseTooDeep) {
    Root top;
    block::make_at(top.get(), 1);
    {
        // A second root walks inwards while top keeps the outermost block. Each new block is
        // appended before cur moves on to it, so the chain stays reachable from top.
        Root cur(top.cell);
        for (uint32_t i = 0; i < kovbin::MAX_DEPTH + 10; i++) {
            Root next;
            block::make_at(next.get(), 1);
            block::append_value(cur.get(), next.get());
            cur.cell = next.cell;
        }
    }
    EXPECT_EQ(failure([&] { encoded(top.get(), true); }), "too-deep");
    EXPECT_EQ(failure([&] { encoded(top.get(), false); }), "too-deep");
    // The encoder refuses such a depth, so the payload for the decoder is written by hand: 0x05
    // 0x01, a block of one item, for each level, and 0x80, the integer 0, at the bottom.
    std::vector<uint8_t> b = header(1);
    std::vector<uint8_t> values;
    for (uint32_t i = 0; i < kovbin::MAX_DEPTH + 10; i++) values.insert(values.end(), {0x05, 0x01});
    values.push_back(0x80);
    b.push_back(1);
    // The length B as a varint, low 7 bits first. The compact helper of the corrupt inputs writes
    // it as one byte, which is too small for this payload.
    uint32_t n = uint32_t(values.size());
    while (n >= 0x80) b.push_back(uint8_t(n | 0x80)), n >>= 7;
    b.push_back(uint8_t(n));
    b.insert(b.end(), values.begin(), values.end());
    Root out;
    EXPECT_EQ(failure([&] { decode(b, out); }), "too-deep");
}

TEST_F(KovbinTest, CompressedBodiesDecode) {
    Root src;
    // The text repeats itself so that the packed body fits the buffer below, which is no larger
    // than the plain body.
    load("[\"a long enough text for the compressor to take\" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 "
         "15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 \"a long "
         "enough text for the compressor to take\" and words and words and words and words]", src);
    Root blk(first(src.get()));
    std::vector<uint8_t> plain = encoded(blk.get(), true);
    // The header's eight bytes stay as they are, since the decoder needs the flags before it can
    // unpack. Only what follows them is compressed.
    std::vector<uint8_t> body(plain.begin() + 8, plain.end());
    std::vector<uint8_t> packed(body.size());
    int64_t n = lz::compress(body.data(), body.size(), packed.data());
    ASSERT_GT(n, 0);
    std::vector<uint8_t> b(plain.begin(), plain.begin() + 8);
    // Added to the existing flags: the compact and symbol table bits still describe the body once
    // it is unpacked.
    b[7] |= kovbin::FLAG_COMPRESSED;
    b.insert(b.end(), packed.begin(), packed.begin() + n);
    Root out;
    decode(b, out);
    Root back(first(out.get()));
    EXPECT_EQ(mold(back.get()), mold(blk.get()));
    // The packed data starts at b[8], so b[12] is its byte 4, the first of the length word.
    b[12] ^= 0xFF;  // a chunk length word out of range
    EXPECT_EQ(failure([&] { decode(b, out); }), "invalid-data");
}

TEST_F(KovbinTest, CodecDecodeAnswersASingleValueOrTheBlock) {
    Root src, bin, out;
    load("[1 2]", src);
    Root blk(first(src.get()));
    // A block that was saved alone comes back as that block, not wrapped in another: [1 2] and not
    // [[1 2]].
    kovbin::encode_compact(blk.get(), bin.get());
    kovbin::codec_decode(bin.get(), out.get());
    EXPECT_EQ(mold(out.get()), "[1 2]");
    // Ten bytes: the header, a count of 1 and a values length of 0. This is refused as
    // invalid-data, not as a bad record.
    std::vector<uint8_t> ten = {'K', 'O', 'V', 'B', 'I', 'N', 2, 1, 1, 0};
    binary::make_at(bin.get(), 10);
    binary::append_bytes(bin.get(), ten.data(), 10);
    EXPECT_EQ(failure([&] { kovbin::codec_decode(bin.get(), out.get()); }), "invalid-data");
}

TEST_F(KovbinTest, CorruptInputsRaiseErrors) {
    // The values start at offset 10. The count stays 1 even where a case has a second value to be
    // read, and the length takes one byte, so a case must stay under 128 bytes.
    auto compact = [](std::vector<uint8_t> values) {
        std::vector<uint8_t> b = {'K', 'O', 'V', 'B', 'I', 'N', 2, 1, 1, uint8_t(values.size())};
        b.insert(b.end(), values.begin(), values.end());
        return b;
    };
    std::vector<uint8_t> dbl(8, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* id;
    };
    // Most cases sit one step past a limit. A varint's fifth byte brings bits 28 to 31, so 0x10
    // there would be bit 32. The path length 0x81 0x80 0x04 is 1 + (4 << 14) = 65537. The error
    // code 0xE7 0x07 is 103 + (7 << 7) = 999. The block count 0x10 promises 16 items with one byte
    // left, and the vector of two 4-byte integers has 4 bytes where 8 are needed.
    std::vector<Case> cases = {
        {"magic", {'K', 'O', 'V', 'B', 'I', 'X', 2, 1, 1, 0}, "invalid-data"},
        {"B beyond the bytes", {'K', 'O', 'V', 'B', 'I', 'N', 2, 1, 1, 9, 0x81}, "kb-invalid-record"},
        {"logic code", compact({0x04}), "kb-invalid-record"},
        {"reserved code", compact({0xC5}), "kb-invalid-record"},
        {"prefix before a direct code", compact({0xC1, 0x81}), "kb-invalid-record"},
        {"definition in codec data", compact({0xC4, 0x0F, 0x00}), "kb-invalid-record"},
        {"datatype id 0", compact({0x00}), "kb-invalid-record"},
        {"symbol without a table", compact({0x0F, 0x00}), "kb-invalid-record"},
        {"date time bit without F", compact({0x2F, 0x80, 0x08, 0x01, 0x00}), "kb-invalid-record"},
        {"date F without time bit", compact({0x6F, 0x80, 0x08, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}),
         "kb-invalid-record"},
        {"tuple length 0", compact({0x67, 0x00}), "kb-invalid-record"},
        {"tuple length 13", compact({0x67, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
         "kb-invalid-record"},
        {"varint fifth byte 0x10", compact({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}), "kb-invalid-record"},
        {"path length 0", compact({0xFF, 0x00}), "kb-invalid-record"},
        {"path length 65537", compact({0xFF, 0x81, 0x80, 0x04}), "kb-invalid-record"},
        {"path index past the block", compact({0x80, 0xFF, 0x01, 0x05}), "kb-invalid-record"},
        {"path through an integer", compact({0x80, 0xFF, 0x02, 0x00, 0x00}), "kb-invalid-record"},
        {"string unit 3", compact({0x07, 0x07}), "kb-invalid-record"},
        {"string longer than the data", compact({0x07, 0x40, 'a'}), "kb-invalid-record"},
        {"block count beyond the data", compact({0x05, 0x10, 0x80}), "kb-invalid-record"},
        {"odd map count", compact({0x28, 0x01, 0x80}), "kb-invalid-record"},
        {"truncated float", compact({0x0C, 0, 0, 0}), "kb-invalid-record"},
        {"typeset too long", compact({0x21, 13}), "kb-invalid-record"},
        {"action index 63", compact({0x16, 63, 0x05, 0x00}), "kb-invalid-record"},
        {"error code unknown", compact({0x22, 0xE7, 0x07}), "kb-invalid-record"},
        {"handle", compact({0x2E}), "no-codec"},
        {"image without its size", compact({0x35, 0x00}), "kb-invalid-record"},
        {"vector element type 0", compact({0x23, 0x00, 0x00}), "kb-invalid-record"},
        {"vector of 8-byte integers", compact({0x23, (T_INTEGER << 2) | 3, 0x00}), "kb-invalid-record"},
        {"vector of 4-byte percents", compact({0x23, (T_PERCENT << 2) | 2, 0x00}), "kb-invalid-record"},
        {"vector longer than the data", compact({0x23, (T_INTEGER << 2) | 2, 0x02, 1, 0, 0, 0}),
         "kb-invalid-record"},
        {"symbol table without its NUL",
         {'K', 'O', 'V', 'B', 'I', 'N', 2, 5, 1, 1, 1, 2, 0, 0, 0, 0, 'a', 'b', 0x80}, "kb-invalid-record"},
        {"record body under 8 bytes", {'K', 'O', 'V', 'B', 'I', 'N', 2, 0, 1, 0, 0}, "invalid-data"},
        {"record of id 42", {'K', 'O', 'V', 'B', 'I', 'N', 2, 0, 1, 0, 0, 0, 4, 0, 0, 0, 42, 0, 0, 0},
         "kb-invalid-record"},
    };
    for (const Case& c : cases) {
        Root out;
        EXPECT_EQ(failure([&] { decode(c.bytes, out); }), c.id) << c.what;
    }
    // The offset of the failing read, 1-based from the buffer's first byte: the logic code 0x04
    // sits at 0-based offset 11, and the position is taken once the code byte is read.
    Root out;
    Cell at{};
    failure([&] { decode(compact({0x80, 0x04}), out); }, &at);
    EXPECT_EQ(cells::integer(at), 13);
    // Inside a block, where integers and global words are read on a road of their own, the
    // failures and their offsets are the same: a word without a symbol table fails once its
    // symbol index is read; a new-line prefix with nothing after it fails on the next byte.
    struct InBlock {
        const char* what;
        std::vector<uint8_t> values;
        // The values start at offset 10, so in all three rows the fifth value byte is at offset
        // 14. Once it is read the position is 15, which is 16 when counted from 1. In the second
        // row it is the read after that byte which fails, at the same position.
        int32_t offset;
    } in_block[] = {
        {"word without a table", {0x05, 0x02, 0x81, 0x0F, 0x00}, 16},
        {"new-line prefix at the end", {0x05, 0x02, 0xC0, 0x81, 0xC0}, 16},
        {"new-line prefix before a shared prefix", {0x05, 0x01, 0xC0, 0xC1, 0x81}, 16},
    };
    for (const InBlock& c : in_block) {
        Root o;
        Cell where{};
        EXPECT_EQ(failure([&] { decode(compact(c.values), o); }, &where), "kb-invalid-record") << c.what;
        EXPECT_EQ(cells::integer(where), c.offset) << c.what;
    }
}

TEST_F(KovbinTest, MutatedPayloadsNeverBreakTheRuntime) {
    Root src, obj;
    load(every_literal, src);
    Root blk(first(src.get()));
    make_object(obj);
    Cell w = bound_word(obj.cell, "b");
    block::append_value(blk.get(), &w);
    // The block holds itself, so the payload has a path back to an enclosing block, and the edits
    // can also hit that path.
    block::append_value(blk.get(), blk.get());
    // The seed is fixed, so a round that fails fails again on the next run.
    std::mt19937 rng(2024);
    for (bool compact : {true, false}) {
        std::vector<uint8_t> good = encoded(blk.get(), compact);
        for (int round = 0; round < 300; round++) {
            std::vector<uint8_t> b = good;
            int edits = 1 + int(rng() % 4);
            for (int k = 0; k < edits; k++) {
                // The edits start at offset 8: a changed magic would be refused at once and test
                // nothing further in.
                size_t at = 8 + rng() % (b.size() - 8);
                switch (rng() % 3) {
                case 0: b[at] = uint8_t(rng()); break;
                case 1: b[at] ^= uint8_t(1u << (rng() % 8)); break;
                // Cuts the payload off at this place. It can leave just the header's eight bytes;
                // the check below then ends the edits, as the next offset would be taken modulo 0.
                default: b.resize(at); break;
                }
                if (b.size() <= 8) break;
            }
            // The snapshot and the mark are made anew in each round, so what an abandoned decode
            // left on the stack does not pile up over the 300 rounds.
            stack::Snapshot snap;
            stack::mark_try(nullptr);
            Root out;
            block::make_at(out.get(), 1);
            // The failure helper is not used here, because a mutated payload may also decode well:
            // both outcomes are accepted.
            try {
                kovbin::decode(b.data(), b.size(), out.get(), true);
                Root again;  // whatever decoded can be encoded again
                kovbin::encode_compact(out.get(), again.get());
            } catch (const Unwind& u) {
                // Only a raised language error is a normal end; any other kind of unwind fails the
                // test.
                EXPECT_EQ(u.code, THROW_ERROR);
            }
        }
    }
}

}  // namespace
}  // namespace kov
