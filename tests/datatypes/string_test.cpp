// string! as a value: making and converting, forming and molding (escapes, quotes against
// braces, long texts), comparison, find and select with their refinements, append, insert and
// change with the unit widening they cause, take, swap, trim, sort, the set operations and paths.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/sort.hpp"
#include "core/stack.hpp"
#include "core/type_registry.hpp"
#include "core/unicode.hpp"
#include "core/cell.hpp"
#include "core/cells.hpp"
#include "datatypes/block.hpp"
#include "datatypes/error.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"
#include "datatypes/word.hpp"
#include "tests/core/runtime_fixture.hpp"
#include "tests/core/text_fixture.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::Units;
using testing::unwind_code;

// Calls the string! handlers directly on cells pushed on the argument stack, then checks the text,
// unit, head index or error they leave. Small helpers build the inputs from UTF-8 or from code
// points in a chosen unit, and read results back from the value's head or from the start of its
// buffer. Table-driven loops mostly take a stack snapshot per row and restore it, so cells pushed
// by one row do not pile up under the next. Refusals run under a try frame and the error is then
// read from the top of the stack, so it must be examined before anything else is pushed. The
// comparison and block sorting tests take their expected order from a plain
// one-character-at-a-time reference instead of a fixed table.
class StringValue : public testing::RuntimeTest {};

// A string! on the argument stack holding the UTF-8 text.
Cell* text(std::string_view utf8) {
    // The size is passed explicitly, so a text holding a zero byte, like the "\0" row of the mold
    // table, reaches the loader whole.
    return string::load(reinterpret_cast<const uint8_t*>(utf8.data()), uint32_t(utf8.size()),
                        nullptr, string::ENCODING_UTF8);
}

// A string! on the argument stack of the given unit holding the code points.
Cell* text_units(const Units& cps, uint32_t unit) {
    // The four fields are the type, the head index (data1), the buffer handle (data2) and a word
    // left at zero. Integers and characters built further down use the same layout with their
    // value in data2.
    Cell c{T_STRING, 0, testing::make_text(cps, unit), 0};
    return stack::push(&c);
}

// A new empty string on the argument stack.
Cell* fresh() {
    // The pushed slot is not a value yet; ks_make_at must turn it into a string! before anything
    // reads or writes it.
    Cell* c = stack::push_slot();
    string::ks_make_at(c, 16);
    return c;
}

// Reads from the value's head to its tail: with the head at 2, "abcdef" gives "cdef". A test that
// must see the characters before the head uses whole instead.
std::string utf8(const Cell* c) { return string::to_utf8(c); }
// Bytes per character of the buffer: 1, 2 or 4. It belongs to the buffer, so it shows widening
// that the decoded text alone would hide.
uint32_t unit_of(const Cell* c) { return memory::buffer_of(c->data2)->unit(); }

std::string molded(const Cell* v, bool all = false) {
    Cell* out = fresh();
    // The last false switches the length limit off, so the zero after it is not taken as a limit
    // of no characters.
    string::mold(v, out, false, all, false, false, 0, 0);
    return utf8(out);
}

// The whole text of the buffer (from its first element), whatever the value's head.
std::string whole(const Cell* c) {
    // Only the cell is copied; it still refers to the same buffer. Rewinding the copy leaves the
    // caller's position as the test set it.
    Cell h = *c;
    h.data1 = 0;
    return utf8(&h);
}

// Runs body under a try frame; answers the code it left with (0: it returned).
template <class F> uint32_t raised(F body) {
    // mark_try puts a frame on the call stack. A body that returns leaves it there, so the saved
    // top is put back by hand; after a throw the frame top is left as the unwinding set it.
    CallFrame* frame = stack::frame_top;
    stack::mark_try(nullptr);
    uint32_t code = unwind_code(body);
    if (!code) stack::frame_top = frame;
    return code;
}

// Meant to be called with raised(...) as its first argument, which runs before the stack is read
// here. A failed ASSERT leaves only this helper, so the calling test goes on and any clean-up
// after the call still happens.
void expect_error(uint32_t code, const char* category, const char* id) {
    ASSERT_EQ(code, THROW_ERROR);
    Cell* err = stack::top_value();
    EXPECT_EQ(error::category_word(err), category);
    EXPECT_EQ(error::id_word(err), id);
}

// ---------------------------------------------------------------------------------------------
// Molding and forming.

TEST_F(StringValue, MoldWritesEveryEscapeAndChoosesQuotesOrBraces) {
    struct Row {
        std::string in;
        bool all;
        std::string out;
    };
    // The lengths on either side of the switch to braces: 49 characters still get quotes, 50 get
    // braces.
    const std::string s49(49, 'x'), s50(50, 'x');
    // Three things choose braces: a double quote in the text, at least 50 characters, or a third
    // line break (two keep the quotes). Inside braces a balanced pair stays plain and an
    // unbalanced brace gets a caret, so a"{b}c keeps its pair while a"{b becomes {a"^{b}. Codes 80
    // to 9F are written in hex even without /all, whereas é, the no-break space and Ж are escaped
    // only when the flag is set, as ^(E9) and ^(416) show.
    const std::vector<Row> rows = {
        {"abc", false, "\"abc\""},
        {"", false, "\"\""},
        {s49, false, "\"" + s49 + "\""},
        {s50, false, "{" + s50 + "}"},
        {"a\nb\nc", false, "\"a^/b^/c\""},
        {"a\nb\nc\nd", false, "{a^/b^/c^/d}"},
        {"a\"b", false, "{a\"b}"},
        // Without a reason for braces, a lone brace stays plain inside quotes.
        {"a{b", false, "\"a{b\""},
        {"a}b", false, "\"a}b\""},
        {"a\"{b", false, "{a\"^{b}"},
        {"a\"{b}c", false, "{a\"{b}c}"},
        {"}a\"{", false, "{^}a\"^{}"},
        {"\"{{}", false, "{\"^{^{^}}"},
        {"\"{}{", false, "{\"{}^{}"},
        {"a\"^b", false, "{a\"^^b}"},
        {"\t\n", false, "\"^-^/\""},
        {std::string("\0", 1), false, "\"^@\""},
        {"\x1b\x1f\x01", false, "\"^[^_^A\""},
        {"\x1e", false, "\"^(1E)\""},
        {"\x7f", false, "\"^~\""},
        {"^", false, "\"^^\""},
        {"\xc2\x80\xc2\x9f", false, "\"^(80)^(9F)\""},
        {"\xc3\xa9\xc2\xa0", false, "\"\xc3\xa9\xc2\xa0\""},
        {"\xc3\xa9", true, "\"^(E9)\""},
        {"\xd0\x96", false, "\"\xd0\x96\""},
        {"\xd0\x96", true, "\"^(416)\""},
        {"\xf0\x9f\x98\x80", true, "\"^(1F600)\""},
        {"a\"\t\n\n\n", false, "{a\"^-^/^/^/}"},
    };
    for (const Row& r : rows) {
        // Each row pushes an input and an output cell; the snapshot drops both before the next
        // row.
        stack::Snapshot keep;
        EXPECT_EQ(molded(text(r.in), r.all), r.out) << "input " << r.in;
        keep.restore();
    }
}

// Pins two separate rules: the delimiters depend on the full length, while the limit governs only
// how many characters are written between them.
TEST_F(StringValue, BraceChoiceCountsTheWholeTextButEscapesOnlyThePart) {
    Cell* s = text(std::string(60, 'y'));
    Cell* out = fresh();
    // Sixty characters call for braces although only five are written. The answer is the limit
    // less the characters produced: "{yyyyy}" is 7 long, and 5 - 7 = -2.
    int32_t left = string::mold(s, out, false, false, false, true, 5, 0);
    EXPECT_EQ(utf8(out), "{yyyyy}");
    EXPECT_EQ(left, -2);
    Cell* out2 = fresh();
    // A limit that is already negative writes no characters, but both delimiters still appear and
    // are counted: -1 - 2 = -3.
    EXPECT_EQ(string::mold(s, out2, false, false, false, true, -1, 0), -3);
    EXPECT_EQ(utf8(out2), "{}");
    Cell* out3 = fresh();
    // With the limit flag off the 100 cuts nothing and serves only as the running count: "abc"
    // molds to 5 characters including its quotes, which leaves 95.
    EXPECT_EQ(string::mold(text("abc"), out3, false, false, false, false, 100, 0), 95);
}

TEST_F(StringValue, FormCopiesFromTheHeadWithinTheLimit) {
    Cell* s = text("hello");
    // With the head on "e", four characters remain, so the full form below answers 100 - 4 = 96.
    s->data1 = 1;
    Cell* out = fresh();
    EXPECT_EQ(string::form(s, out, false, 100), 96);
    EXPECT_EQ(utf8(out), "ello");
    Cell* cut = fresh();
    // Only "el" is written, yet the count drops by all four characters from the head: 2 - 4 = -2.
    // A negative answer therefore tells the caller that the limit was passed, not how much was
    // written.
    EXPECT_EQ(string::form(s, cut, true, 2), -2);
    EXPECT_EQ(utf8(cut), "el");
    // A wide text formed into a narrow buffer widens it.
    Cell* wide = text("\xd0\x96");
    Cell* narrow = fresh();
    string::form(wide, narrow, false, 10);
    EXPECT_EQ(unit_of(narrow), 2u);
}

// ---------------------------------------------------------------------------------------------
// make and to.

TEST_F(StringValue, MakeTakesACapacityAndConvertsEverythingElse) {
    // An integer is a capacity and not content: ten gives an empty text, not "10". The type of the
    // result comes from the third argument, since the prototype passed here is none.
    Cell ten = Cell{T_INTEGER, 0, 10, 0};
    Cell* made = string::make(&none_value, &ten, T_FILE);
    EXPECT_TRUE(made->is(T_FILE));
    EXPECT_EQ(string::length(made), 0u);
    EXPECT_EQ(unit_of(made), 1u);

    // Integers are kept as unsigned words, so a negative capacity has to be read back as signed to
    // be refused instead of becoming a huge size.
    Cell neg = Cell{T_INTEGER, 0, uint32_t(-1), 0};
    expect_error(raised([&] { string::make(&none_value, &neg, T_STRING); }), "script",
                 "out-of-range");
    // none has no text conversion under to, and the refusal is an error instead of an empty
    // string.
    expect_error(raised([&] { string::to(&none_value, &none_value, T_STRING); }), "script",
                 "bad-to-arg");

    Cell* src = text("abc\xd0\x96");
    // Moving the head to "b" shows that to copies from the position onwards, and the handle
    // comparison below that the copy has its own buffer.
    src->data1 = 1;
    Root copy(*string::to(&none_value, src, T_STRING));
    EXPECT_EQ(utf8(copy.get()), "bc\xd0\x96");
    EXPECT_NE(copy->data2, src->data2);

    // Elements of a block are joined with nothing between them: the text "ab" and the character c
    // give "abc", not "ab c".
    Root blk;
    block::make_at(blk.get(), 4);
    block::append_value(blk.get(), text("ab"));
    Cell ch{T_CHAR, 0, 'c', 0};
    block::append_value(blk.get(), &ch);
    EXPECT_EQ(utf8(string::to(&none_value, blk.get(), T_STRING)), "abc");
}

TEST_F(StringValue, ToOfARefinementAndOfBytes) {
    Root ref(*word::load("only"));
    // Retagging the loaded word keeps its spelling and changes only its type, which gives a
    // refinement without parsing one.
    cell::set_type(ref.get(), T_REFINEMENT);
    EXPECT_EQ(utf8(string::to(&none_value, ref.get(), T_STRING)), "only");
    // The target type matters here: to string! drops the slash of a refinement, to file! keeps it.
    Cell* f = string::to(&none_value, ref.get(), T_FILE);
    EXPECT_TRUE(f->is(T_FILE));
    EXPECT_EQ(utf8(f), "/only");

    // Fills a fresh byte buffer by hand. The buffer starts empty, so the bytes go in at the tail,
    // and the tail has to be advanced afterwards or the value would still have length zero.
    auto binary = [](std::string_view bytes) {
        Handle node = memory::make_bytes(uint32_t(bytes.size()) + 1);
        SeriesBuffer* b = memory::buffer_of(node);
        std::memcpy(b->tail_ptr(), bytes.data(), bytes.size());
        b->tail += uint32_t(bytes.size());
        Cell c{T_BINARY, 0, node, 0};
        return stack::push(&c);
    };
    EXPECT_EQ(utf8(string::to(&none_value, binary("a\xc3\xa9"), T_STRING)), "a\xc3\xa9");
    // C3 opens a two-byte sequence, and the text ends before its second byte, so decoding fails
    // instead of dropping the byte.
    expect_error(raised([&] { string::to(&none_value, binary("a\xc3"), T_STRING); }),
                 "access", "invalid-utf8");
    // make decodes as to does; from its head, into the requested text type.
    Cell* bytes = binary("x\xe2\x82\xacy");
    // Decoding starts at the head, after the "x". The three bytes that follow are one character,
    // U+20AC, which needs more than one byte and so gives a unit of 2.
    bytes->data1 = 1;
    Cell* made = string::make(&none_value, bytes, T_FILE);
    EXPECT_TRUE(made->is(T_FILE));
    EXPECT_EQ(utf8(made), "\xe2\x82\xacy");
    EXPECT_EQ(unit_of(made), 2u);
    // With binary! as the target the bytes of the text are made.
    Cell* b = string::make(&none_value, text("h\xc3\xa9"), T_BINARY);
    ASSERT_TRUE(b->is(T_BINARY));
    SeriesBuffer* sb = memory::buffer_of(b->data2);
    // The length is given because a binary! has no terminator to rely on. The expected content is
    // three bytes: h, then C3 A9 for é.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sb->head_ptr()), sb->length()), "h\xc3\xa9");
}

// ---------------------------------------------------------------------------------------------
// Comparison.

TEST_F(StringValue, CompareFoldsCaseExceptUnderStrictAndCaseSortOrders) {
    struct Row {
        const char* a;
        const char* b;
        int op;
        int32_t expected;
    };
    // Where case counts, code values decide: "a" (61 hex) comes after "B" (42 hex) and after "A"
    // (41 hex), which is why the strict comparison of "abc" with "ABC" answers 1. When one text is
    // a prefix of the other, the shorter sorts first.
    const Row rows[] = {
        {"abc", "ABC", COMP_EQUAL, 0},
        {"abc", "ABC", COMP_STRICT_EQUAL, 1},
        {"abc", "abd", COMP_LESSER, -1},
        {"ab", "abc", COMP_LESSER, -1},
        {"abc", "ab", COMP_GREATER, 1},
        {"b", "A", COMP_SORT, 1},
        {"b", "A", COMP_CASE_SORT, 1},
        {"a", "B", COMP_CASE_SORT, 1},
        {"\xc3\xa9", "\xc3\x89", COMP_EQUAL, 0},
        {"\xd0\xb6", "\xd0\x96", COMP_EQUAL, 0},
        {"", "", COMP_EQUAL, 0},
    };
    for (const Row& r : rows) {
        stack::Snapshot keep;
        EXPECT_EQ(string::compare(text(r.a), text(r.b), r.op), r.expected) << r.a << " " << r.b;
        keep.restore();
    }
    Cell* s = text("abc");
    // A copy of the pushed cell is retagged, so both operands are texts over separate buffers but
    // of different types.
    Cell file = *text("ABC");
    file.header = T_FILE;
    // Across two text types equality is answered, but an order is not; the next line gets
    // NOT_COMPARABLE for the same pair.
    EXPECT_EQ(string::compare(s, &file, COMP_EQUAL), 0);
    EXPECT_EQ(string::compare(s, &file, COMP_LESSER), NOT_COMPARABLE);
    Cell n{T_INTEGER, 0, 1, 0};
    EXPECT_EQ(string::compare(s, &n, COMP_EQUAL), NOT_COMPARABLE);
}

// ---------------------------------------------------------------------------------------------
// find and select.

struct FindRow {
    const char* hay;
    // Where the search starts. The expected index counts from the start of the buffer and not from
    // this head.
    uint32_t head;
    const char* needle;  // a one-character needle with `is_char` is a char!
    bool is_char;
    FindArgs args;
    // -1 has to stand for "no part" because a part of 0 is a case of its own: it leaves nothing to
    // search and the answer is none.
    int64_t part;        // -1: no /part
    int64_t skip;        // 0: no /skip
    int64_t expected;    // the answer's index, -1 for none
};

// Turns names into flags so that table rows stay short. A name without a line here is ignored
// silently, so a refinement added to the table needs its own test below.
FindArgs with(std::initializer_list<const char*> flags) {
    FindArgs a;
    for (const char* f : flags) {
        std::string_view v(f);
        if (v == "last") a.last = true;
        if (v == "reverse") a.reverse = true;
        if (v == "tail") a.tail = true;
        if (v == "match") a.match = true;
        if (v == "case") a.case_sensitive = true;
        if (v == "same") a.same = true;
    }
    return a;
}

TEST_F(StringValue, FindWithEveryRefinement) {
    // A match must lie wholly inside /part: in "abcabc" with part 3, "c" at 2 is found, but "bca"
    // would run from 1 to 4 and is not. /reverse looks only before the head: from 4, "a" is found
    // at 3, while a part of 2 covers just 2 and 3 and so misses the "b" at 1. /skip tests
    // positions counted from the head: "aXbXcX" with skip 2 tries 0, 2 and 4 and misses each X,
    // but from head 1 it matches at once.
    const FindRow rows[] = {
        {"abcabc", 0, "bc", false, {}, -1, 0, 1},
        {"abcabc", 0, "bc", false, with({"last"}), -1, 0, 4},
        {"abcabc", 0, "bc", false, with({"tail"}), -1, 0, 3},
        {"abcabc", 0, "BC", false, {}, -1, 0, 1},
        {"abcabc", 0, "BC", false, with({"case"}), -1, 0, -1},
        {"abcabc", 0, "BC", false, with({"same"}), -1, 0, -1},
        {"abc", 0, "ab", false, with({"match"}), -1, 0, 0},
        {"abc", 0, "ab", false, with({"match", "tail"}), -1, 0, 2},
        {"abc", 0, "bc", false, with({"match"}), -1, 0, -1},
        {"abcabc", 2, "a", true, {}, -1, 0, 3},
        {"abcabc", 0, "C", true, {}, -1, 0, 2},
        {"abcabc", 0, "C", true, with({"case"}), -1, 0, -1},
        {"abcabc", 0, "c", false, {}, 2, 0, -1},
        {"abcabc", 0, "c", false, {}, 3, 0, 2},
        {"abcabc", 0, "bca", false, {}, 3, 0, -1},
        {"abcabc", 0, "a", false, {}, 0, 0, -1},
        {"abcabc", 4, "a", true, with({"reverse"}), -1, 0, 3},
        {"abcabc", 4, "b", true, with({"reverse"}), 2, 0, -1},
        {"abcabc", 0, "a", true, with({"reverse"}), -1, 0, -1},
        {"abcabc", 4, "a", true, with({"reverse", "match"}), -1, 0, -1},
        {"aXbXcX", 0, "X", true, {}, -1, 2, -1},
        {"aXbXcX", 1, "X", true, {}, -1, 2, 1},
        {"abab", 0, "b", true, {}, -1, 2, -1},
        {"ab", 2, "a", true, {}, -1, 0, -1},
        {"", 0, "a", true, {}, -1, 0, -1},
        {"\xc3\x89" "cole", 0, "\xc3\xa9" "COLE", false, {}, -1, 0, 0},
        {"x\xd0\x96y", 0, "\xd0\xb6Y", false, {}, -1, 0, 1},
        {"x\xf0\x9f\x98\x80y", 0, "\xf0\x9f\x98\x80", false, {}, -1, 0, 1},
    };
    for (const FindRow& r : rows) {
        stack::Snapshot keep;
        Cell* s = text(r.hay);
        s->data1 = r.head;
        Cell* needle = text(r.needle);
        // The needle is decoded from UTF-8 first and its cell then overwritten with the first
        // character, so a char! row can be written as an ordinary literal.
        if (r.is_char) *needle = Cell{T_CHAR, 0, string::char_at(needle, 0), 0};
        FindArgs a = r.args;
        // These cells are declared in the loop body because the arguments hold pointers to them
        // and they must live until find returns. The -1 of an absent part is converted too, but
        // never attached.
        Cell part{T_INTEGER, 0, uint32_t(r.part), 0}, skip{T_INTEGER, 0, uint32_t(r.skip), 0};
        if (r.part >= 0) a.part = &part;
        if (r.skip) a.skip = &skip;
        Cell* found = string::find(s, needle, a);
        if (r.expected < 0) {
            EXPECT_TRUE(found->is(T_NONE)) << r.hay << " " << r.needle;
        } else {
            ASSERT_TRUE(found->is(T_STRING)) << r.hay << " " << r.needle;
            EXPECT_EQ(int64_t(found->data1), r.expected) << r.hay << " " << r.needle;
        }
        keep.restore();
    }
}

TEST_F(StringValue, FindTakesWordsBitsetsAndPositionsAndRefusesWhatItCannotDo) {
    Cell* s = text("one two");
    // A word searches by its spelling, with the same case folding as a text: TWO is found at index
    // 4 of "one two".
    Root w(*word::load("TWO"));
    EXPECT_EQ(string::find(s, w.get(), {})->data1, 4u);

    // A bitset holding the digits.
    Handle bits = memory::make_bytes(16);
    SeriesBuffer* b = memory::buffer_of(bits);
    std::memset(b->head_ptr(), 0, 16);
    // Bits run from the high end of each byte. For '7' (37 hex, 55) the byte is 55 >> 3 = 6 and
    // the mask 80 hex >> 7 = 1.
    for (uint32_t c = '0'; c <= '9'; c++) b->head_ptr()[c >> 3] |= uint8_t(0x80 >> (c & 7));
    // The contents were written straight into the memory, so the tail is set by hand to cover all
    // 16 bytes, which is 128 bits for codes 0 to 127.
    b->tail = b->head + 16;
    Cell set{T_BITSET, 0, bits, 0};
    Cell* set_cell = stack::push(&set);
    Cell* d = text("ab7c9");
    EXPECT_EQ(string::find(d, set_cell, {})->data1, 2u);
    // Puts the head back at the start, so the second search covers the whole text wherever the
    // first one left the cell.
    d->data1 = 0;
    EXPECT_EQ(string::find(d, set_cell, with({"last"}))->data1, 4u);

    // /part as a position in the same text.
    Cell* hay = text("abcabc");
    // The copied cell shares the buffer, so its index 3 marks the end of the part and leaves "abc"
    // to search.
    Cell end = *hay;
    end.data1 = 3;
    FindArgs a;
    a.part = &end;
    Cell* c = text("c");
    EXPECT_EQ(string::find(hay, c, a)->data1, 2u);
    // The characters are equal but the buffer is another one, and a position in another buffer
    // cannot bound this text.
    Cell* other = text("abcabc");
    a.part = other;
    expect_error(raised([&] { string::find(hay, c, a); }), "script", "invalid-refine-arg");

    FindArgs any;
    any.any = true;
    expect_error(raised([&] { string::find(hay, c, any); }), "internal", "not-done");
    FindArgs zero;
    // A step of zero would never advance, so it is refused as out of range.
    Cell z{T_INTEGER, 0, 0, 0};
    zero.skip = &z;
    expect_error(raised([&] { string::find(hay, c, zero); }), "script", "out-of-range");
}

TEST_F(StringValue, SelectAnswersTheCharacterAfterTheMatch) {
    Cell* s = text("abc");
    // select answers what follows the match: after "a" comes "b". The "c" further down is the last
    // character, so there is nothing after it and the answer is none.
    Cell a{T_CHAR, 0, 'a', 0};
    Cell* r = string::select(s, &a, {});
    ASSERT_TRUE(r->is(T_CHAR));
    EXPECT_EQ(r->data2, uint32_t('b'));
    Cell c{T_CHAR, 0, 'c', 0};
    EXPECT_TRUE(string::select(s, &c, {})->is(T_NONE));
    // The answer lies after the whole needle, not after its first character: "AB" matches "ab"
    // without regard to case and gives "c".
    Cell* ab = text("AB");
    r = string::select(s, ab, {});
    ASSERT_TRUE(r->is(T_CHAR));
    EXPECT_EQ(r->data2, uint32_t('c'));
    Cell* x = text("x");
    EXPECT_TRUE(string::select(s, x, {})->is(T_NONE));
    // The searches above must not have moved the head of the text they were given.
    EXPECT_EQ(s->data1, 0u);
}

// ---------------------------------------------------------------------------------------------
// append, insert, change.

TEST_F(StringValue, AppendWidensByWhatItAppends) {
    struct Row {
        Units start;
        uint32_t start_unit;
        uint32_t cp;      // a char! appended
        uint32_t unit;    // the unit afterwards
    };
    // The unit grows to what the appended character asks for and never shrinks. As a char!, E9 hex
    // takes a one-byte text to unit 2 even though its code would fit one byte; 1F600 hex needs 4;
    // "b" appended to a two-byte text leaves it at 2.
    const Row rows[] = {
        {{'a'}, 1, 'b', 1},       {{'a'}, 1, 0xE9, 2},    {{'a'}, 1, 0x416, 2},
        {{'a'}, 1, 0x1F600, 4},   {{0x416}, 2, 'b', 2},   {{0x416}, 2, 0x1F600, 4},
        {{0x1F600}, 4, 'b', 4},
    };
    for (const Row& r : rows) {
        stack::Snapshot keep;
        Cell* s = text_units(r.start, r.start_unit);
        Cell ch{T_CHAR, 0, r.cp, 0};
        // The trailing arguments are the part (-1 for all of it), the only flag and the number of
        // copies.
        string::append(s, &ch, -1, false, 1);
        EXPECT_EQ(unit_of(s), r.unit) << std::hex << r.cp;
        EXPECT_EQ(string::char_at(s, 1), r.cp);
        keep.restore();
    }
    // A text keeps its unit through an append even when its characters would fit a narrower one.
    Cell* s = text("abc");
    Cell* wide = text_units({'x', 0x416}, 2);
    // Only the "x" is taken, and it would fit one byte, yet the target ends at unit 2: the unit of
    // the source buffer decides, not the characters that are copied.
    string::append(s, wide, 1, false, 1);
    EXPECT_EQ(unit_of(s), 2u);
    EXPECT_EQ(utf8(s), "abcx");
}

TEST_F(StringValue, AppendValuesPartsOnlyAndDup) {
    struct Row {
        const char* kind;
        int32_t part;
        bool only;
        int32_t dup;
        std::string expected;
    };
    // What a part counts depends on the value. For a text it is characters; for a tag! it is
    // characters of the formed text, so 2 gives "<i"; a block counts elements, so 1 gives "uvw";
    // with only set, 2 cuts the block's text to "uv". A char! ignores the part: 5 with two copies
    // still adds "!!".
    const Row rows[] = {
        {"text", -1, false, 1, "ab-xyz"},
        {"text", 2, false, 1, "ab-xy"},
        {"text", -1, false, 3, "ab-xyzxyzxyz"},
        {"char", 5, false, 2, "ab-!!"},
        {"tag", -1, false, 1, "ab-<i>"},
        {"tag", 2, false, 1, "ab-<i"},
        {"block", -1, false, 1, "ab-uvw!"},
        {"block", 1, false, 1, "ab-uvw"},
        {"block", 2, true, 1, "ab-uv"},
    };
    for (const Row& r : rows) {
        stack::Snapshot keep;
        Cell* s = text("ab-");
        // The head is moved off the start on purpose: append works at the tail whatever the
        // position, and hands the same cell back with its head at 0.
        s->data1 = 2;
        std::string k = r.kind;
        Cell* value;
        if (k == "text") {
            value = text("xyz");
        } else if (k == "char") {
            Cell c{T_CHAR, 0, '!', 0};
            value = stack::push(&c);
        } else if (k == "tag") {
            value = text("i");
            value->header = T_TAG;
        } else {
            value = stack::push_slot();
            block::make_at(value, 2);
            block::append_value(value, text("uvw"));
            Cell c{T_CHAR, 0, '!', 0};
            block::append_value(value, &c);
        }
        Cell* r2 = string::append(s, value, r.part, r.only, r.dup);
        EXPECT_EQ(r2, s);
        EXPECT_EQ(s->data1, 0u);
        EXPECT_EQ(utf8(s), r.expected) << k;
        keep.restore();
    }
    Cell* self = text("ab");
    // Source and target are one buffer here. What is copied must be the original "ab" twice, even
    // though the text grows while it is written: 2 + 2 * 2 = 6 characters.
    string::append(self, self, -1, false, 2);
    EXPECT_EQ(utf8(self), "ababab");
}

// Each round adds "abcd" and "7", five characters, so 20000 rounds give 100000.
TEST_F(StringValue, AppendsOfBlocksGrowTheTextByDoubling) {
    // Block after block appended to one text: its buffer is made larger a logarithmic number of
    // times, not once per append.
    Cell* s = text("");
    Cell* blk = stack::push_slot();
    block::make_at(blk, 2);
    block::append_value(blk, text("abcd"));
    Cell seven = cells::make_integer(7);
    block::append_value(blk, &seven);
    uint32_t sizes = 0;
    int32_t last = -1;
    for (int i = 0; i < 20000; i++) {
        string::append(s, blk, -1, false, 1);
        // The buffer is looked up again through the cell on each round, because an append may have
        // replaced it with a larger one.
        int32_t size = memory::buffer_of(s->data2)->size;
        if (size != last) {
            sizes++;
            last = size;
        }
    }
    EXPECT_EQ(utf8(s).size(), 100000u);
    EXPECT_EQ(utf8(s).substr(0, 10), "abcd7abcd7");
    // Doubling from a single byte passes 100000 after 17 steps, so 40 leaves room for other
    // starting sizes, while growth by a fixed amount per append would exceed it by far.
    EXPECT_LT(sizes, 40u);
}

TEST_F(StringValue, InsertAndChangeLeaveThePositionAfterTheNewText) {
    Cell* s = text("abcdef");
    s->data1 = 1;
    Cell* xy = text("XY");
    // Two copies of "XY" go in at index 1, and the head moves past them: 1 + 2 * 2 = 5. The result
    // is read with whole because the new text now lies before the head.
    string::insert(s, xy, -1, false, 2);
    EXPECT_EQ(whole(s), "aXYXYbcdef");
    EXPECT_EQ(s->data1, 5u);

    Cell* t = text("abcdef");
    // Without a part, change replaces as many characters as it writes: "XY" takes the place of
    // "ab".
    string::change(t, xy, -1, false, 1);
    EXPECT_EQ(whole(t), "XYcdef");
    EXPECT_EQ(t->data1, 2u);

    Cell* u = text("abcdef");
    // Only "ef" is left to overwrite, so the other two characters extend the text, and the head
    // ends at the new tail: 4 + 4 = 8.
    u->data1 = 4;
    string::change(u, text("1234"), -1, false, 1);  // runs past the tail
    EXPECT_EQ(whole(u), "abcd1234");
    EXPECT_EQ(u->data1, 8u);

    Cell* v = text("abcdef");
    string::change(v, text("Z"), 3, false, 1);  // /part removes exactly three
    EXPECT_EQ(whole(v), "Zdef");
    EXPECT_EQ(v->data1, 1u);

    Cell* w = text("ab");
    w->data1 = 2;
    string::change(w, text("cd"), -1, false, 1);  // at the tail: append
    EXPECT_EQ(whole(w), "abcd");

    // Writing é at a position widens the buffer to two-byte units (the sizing of a char!).
    Cell* x = text("abc");
    Cell e{T_CHAR, 0, 0xE9, 0};
    string::insert(x, &e, -1, false, 1);
    EXPECT_EQ(unit_of(x), 2u);
    // The literal is split because a hex escape takes in as many hex digits as follow, and a, b
    // and c are hex digits.
    EXPECT_EQ(whole(x), "\xc3\xa9" "abc");
    Cell* y = text("abc");
    Cell z{T_CHAR, 0, 0x1F600, 0};
    // One character replaces one character, but 1F600 hex is above FFFF, so the remaining "bc" has
    // to be carried over into four-byte units as well.
    string::change(y, &z, -1, false, 1);
    EXPECT_EQ(unit_of(y), 4u);
    EXPECT_EQ(whole(y), "\xf0\x9f\x98\x80" "bc");
}

TEST_F(StringValue, SizesBeyondTheLargestBufferRaiseNoMemory) {
    Cell* s = text("abc");
    Cell* big = text(std::string(1000, 'x'));
    for (auto op : {string::append, string::insert, string::change}) {
        // The size asked for is 1000 * 7FFFFFFF hex. In 32 bits that product would wrap round to
        // -1000, so it has to be computed in a wider type for the limit to be noticed.
        expect_error(raised([&] { op(s, big, -1, false, 0x7FFFFFFF); }), "internal",
                     "no-memory");
        // The refusal must come before any character is moved; all three operations share one
        // text, so damage done by one would show up here.
        EXPECT_EQ(utf8(s), "abc");
    }
}

// ---------------------------------------------------------------------------------------------
// take and swap.

TEST_F(StringValue, TakeAnswersACharacterOrAString) {
    Cell* s = text("abcdef");
    // Without a part the answer is a char!; with a part it is a string!, as the later calls show.
    Cell* r = string::take(s, nullptr, false, false);
    ASSERT_TRUE(r->is(T_CHAR));
    EXPECT_EQ(r->data2, uint32_t('a'));
    r = string::take(s, nullptr, false, true);
    EXPECT_EQ(r->data2, uint32_t('f'));
    EXPECT_EQ(utf8(s), "bcde");
    Cell two{T_INTEGER, 0, 2, 0};
    // Taking two from the end answers them in text order, "de" and not "ed".
    Root part(*string::take(s, &two, false, true));
    EXPECT_TRUE(part->is(T_STRING));
    EXPECT_EQ(utf8(part.get()), "de");
    Root first(*string::take(s, &two, false, false));
    EXPECT_EQ(utf8(first.get()), "bc");
    EXPECT_EQ(string::length(s), 0u);
    // An empty text has nothing to take and answers none instead of an error.
    EXPECT_TRUE(string::take(s, nullptr, false, false)->is(T_NONE));

    Cell* t = text("abcdef");
    t->data1 = 4;
    // A negative part takes what lies before the head: from 4 the characters at 2 and 3, "cd". The
    // head drops to 2 and so still stands on "e".
    Cell back{T_INTEGER, 0, uint32_t(-2), 0};
    Root before(*string::take(t, &back, false, false));
    EXPECT_EQ(utf8(before.get()), "cd");
    EXPECT_EQ(whole(t), "abef");
    EXPECT_EQ(t->data1, 2u);
}

TEST_F(StringValue, SwapExchangesTheHeadCharactersAndWidens) {
    Cell* a = text("abc");
    Cell* b = text_units({0x416, 'y'}, 2);
    // Only the characters at the two heads change places. The one-byte text receives Ж and has to
    // be widened before it can be stored.
    string::swap(a, b);
    EXPECT_EQ(unit_of(a), 2u);
    EXPECT_EQ(utf8(a), "\xd0\x96" "bc");
    EXPECT_EQ(utf8(b), "ay");
    Cell* end = text("x");
    // With a head at the tail there is no character to exchange, so the swap does nothing and
    // raises no error.
    end->data1 = 1;
    string::swap(a, end);
    EXPECT_EQ(utf8(a), "\xd0\x96" "bc");
    Cell n{T_INTEGER, 0, 1, 0};
    expect_error(raised([&] { string::swap(a, &n); }), "script", "invalid-arg");
}

TEST_F(StringValue, SwapWithBinaryExchangesCharactersAndBytes) {
    // The buffer is empty when made, so copying to the tail and then advancing it gives a binary!
    // of exactly these bytes.
    auto bytes = [](std::string_view s) {
        Handle node = memory::make_bytes(uint32_t(s.size()) + 1);
        SeriesBuffer* b = memory::buffer_of(node);
        std::memcpy(b->tail_ptr(), s.data(), s.size());
        b->tail += uint32_t(s.size());
        Cell c{T_BINARY, 0, node, 0};
        return stack::push(&c);
    };
    auto content = [](const Cell* c) {
        SeriesBuffer* b = memory::buffer_of(c->data2);
        return std::string(reinterpret_cast<const char*>(b->head_ptr()), b->length());
    };
    // A nonzero wide replaces the text column with a two-byte text of that one character.
    struct Case { const char* text; uint32_t wide; const char* bin; uint32_t head;
                  bool binary_first; const char* text_after; const char* bin_after; } cases[] = {
        {"abc", 0, "\xe9" "Z", 0, false, "\xc3\xa9" "bc", "aZ"},  // a byte comes in as a code point
        {"abc", 0, "XYZ", 1, true, "Ybc", "XaZ"},
        {"", 0x416, "XY", 0, false, "X", "\x16Y"},  // a wide character leaves its low byte
        {"abc", 0, "XY", 2, false, "abc", "XY"},      // a head at the tail: nothing moves
    };
    for (const Case& c : cases) {
        Cell* t = c.wide ? text_units({c.wide}, 2) : text(c.text);
        Cell* b = bytes(c.bin);
        b->data1 = c.head;
        // Both argument orders are tried, because the operation may meet the binary! on either
        // side and must treat it as bytes there.
        if (c.binary_first) string::swap(b, t);
        else string::swap(t, b);
        EXPECT_EQ(utf8(t), c.text_after) << c.text << " " << c.bin;
        EXPECT_EQ(content(b), c.bin_after) << c.text << " " << c.bin;
    }
    // binary! takes swap from string!.
    EXPECT_EQ(type_registry::table(T_BINARY).swap.fn, type_registry::table(T_STRING).swap.fn);
}

// ---------------------------------------------------------------------------------------------
// trim.

TEST_F(StringValue, TrimEveryClass) {
    struct Row {
        std::string in;
        const char* mode;
        std::string out;
    };
    // The plain mode clears blanks at both ends and on both sides of a line break but keeps the
    // break: "a  \n  b" becomes "a\nb". Breaks at the start vanish, and several at the end shrink
    // to one. The lines mode turns each run of blanks and breaks into one space. The all mode
    // removes white space but keeps other control characters, so 01 stays there, although the
    // plain mode strips it from the ends. U+3000, U+2003 and the no-break space count as blanks
    // too.
    const Row rows[] = {
        {"  a  b  ", "", "a  b"},
        {"  a  b  ", "lines", "a b"},
        {"  a  b  ", "all", "ab"},
        {"  a  b  ", "head", "a  b  "},
        {"  a  b  ", "tail", "  a  b"},
        {"  a  b  ", "head tail", "a  b"},
        {"a  \n  b", "", "a\nb"},
        {"a\n  ", "", "a\n"},
        {"a\r\n b \t\n", "", "a\r\nb\n"},
        {"\n\n a\n\n", "", "a\n"},
        {" a \n\t b\r\n", "lines", "a b"},
        {"\x01\x02" "a\x1f", "", "a"},
        {"\xe3\x80\x80" "a" "\xc2\xa0", "", "a"},
        {"a\xe2\x80\x83\nb", "", "a\nb"},
        {"a \r b", "all", "ab"},
        {"a\x01 b", "all", "a\x01" "b"},
        {"", "", ""},
        {"   ", "lines", ""},
    };
    for (const Row& r : rows) {
        stack::Snapshot keep;
        Cell* s = text(r.in);
        std::string m = r.mode;
        // Both words may stand in one mode, so these two are searched for, while lines and all
        // must be the whole mode.
        bool head = m.find("head") != std::string::npos, tail = m.find("tail") != std::string::npos;
        string::trim(s, head, tail, false, m == "lines", m == "all", nullptr);
        EXPECT_EQ(utf8(s), r.out) << "[" << r.in << "] " << m;
        keep.restore();
    }
}

TEST_F(StringValue, TrimWithASetAndFromTheHead) {
    Cell* s = text("xx-a-b-");
    s->data1 = 2;
    // With a set given, its characters are removed wherever they occur from the head on: "-a-b-"
    // shrinks to "a", and the "xx" before the head is not touched.
    Cell* set = text("-b");
    string::trim(s, false, false, false, false, false, set);
    EXPECT_EQ(whole(s), "xxa");
    Cell* t = text("banana");
    Cell a{T_CHAR, 0, 'a', 0};
    string::trim(t, false, false, false, false, false, &a);
    EXPECT_EQ(utf8(t), "bnn");
    // The third flag asks for a mode that is refused as not done, before the text matters.
    expect_error(raised([&] { string::trim(t, false, false, true, false, false, nullptr); }),
                 "internal", "not-done");
}

// Makes one code point from each char, so it is for ASCII literals only; characters beyond that
// are written as numbers in the tables.
Units units_of(const char* s) { return Units(s, s + std::strlen(s)); }

// The order of two texts by the fold of each character, one at a time (upper case unless exact),
// then by length: what the comparison of texts in any units must answer.
int32_t folded_order(const Units& a, const Units& b, bool exact) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        uint32_t x = a[i], y = b[i];
        if (!exact) {
            // Folding upwards affects the order as well as equality: "a" becomes 41 hex and sorts
            // before "_" (5F), although its own code, 61, is greater.
            x = unicode::change_case_char(x, true);
            y = unicode::change_case_char(y, true);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    // Reached only when the common length holds no difference, so a prefix sorts before the longer
    // text and two empty texts are equal.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The smallest unit that can hold the largest character: FF hex still fits 1, 100 needs 2, 10000
// needs 4. An empty text answers 1.
uint32_t narrowest_unit(const Units& t) {
    uint32_t top = 0;
    for (uint32_t c : t) top = std::max(top, c);
    return top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
}

// Reduces an answer to -1, 0 or 1, so that only the direction of a comparison is checked and not
// its size.
int32_t sign(int32_t r) { return (r > 0) - (r < 0); }

// Every pair of texts in every unit each can be held in, under the folding and the exact order.
void expect_orders(const Units& a, const Units& b) {
    for (uint32_t ua : {1u, 2u, 4u}) {
        // A narrower buffer could not hold the characters, so those widths are left out. A text
        // with Ж is tried at 2 and 4; against an ASCII text, which fits all three widths, that
        // makes six combinations.
        if (ua < narrowest_unit(a)) continue;
        for (uint32_t ub : {1u, 2u, 4u}) {
            if (ub < narrowest_unit(b)) continue;
            stack::Snapshot keep;
            Cell* x = text_units(a, ua);
            Cell* y = text_units(b, ub);
            EXPECT_EQ(sign(string::compare(x, y, COMP_SORT)), folded_order(a, b, false))
                << testing::Text{0, a} << " / " << testing::Text{0, b} << " " << ua << ub;
            EXPECT_EQ(sign(string::compare(x, y, COMP_CASE_SORT)), folded_order(a, b, true))
                << testing::Text{0, a} << " / " << testing::Text{0, b} << " " << ua << ub;
            keep.restore();
        }
    }
}

// The text is taken by value, so the caller's copy stays as it was; the index must lie inside it.
Units with_at(Units t, size_t i, uint32_t c) {
    t[i] = c;
    return t;
}

TEST_F(StringValue, CompareAgreesWithTheFoldOfEachCharacterInEveryUnit) {
    const Units alphabet = units_of("abcdefghijklmnopqrstuvwxyz0123456789");
    // The single marks @, [, `, and { sit right beside the ASCII letter ranges, where a range test
    // that is off by one would fold them. B5 and FF hex have upper-case forms, 39C and 178, that
    // no longer fit one byte, so equal texts can need different units. D7 and F7 lie among the
    // Latin letters and differ by 20 hex like a case pair, but are not one.
    const Units texts[] = {
        {}, units_of("a"), units_of("A"), units_of("abc"), units_of("ABD"), units_of("ab"),
        units_of("["), units_of("_"), units_of("`"), units_of("{"), units_of("@"),
        {0xE9}, {0xC9}, {0xDF}, units_of("SS"), {0xB5}, {0x39C}, {0xFF}, {0x178}, {0xD7}, {0xF7},
        {0x416, 'a'}, {0x436, 'A'}, {0x3A9}, {0x3C9}, {0xFFFF},
        {0x10400}, {0x10428}, {0x1F600, 'b'}, {0x1F600, 'B'}, {'a', 0x1F600},
        // long texts differing past the first eight, sixteen characters, by case or not
        alphabet, with_at(alphabet, 9, 'J'), with_at(alphabet, 17, 'S'), with_at(alphabet, 17, '_'),
        with_at(alphabet, 30, 0xE9), with_at(alphabet, 35, 0x436), with_at(alphabet, 20, 0x1F600),
        Units(alphabet.begin(), alphabet.end() - 1),
    };
    // Both orders of each pair are run, and each text also meets itself, which covers equality
    // across different units.
    for (const Units& a : texts)
        for (const Units& b : texts) expect_orders(a, b);

    // Random texts with a common start of random length, from a pool of characters that fold and
    // characters that do not, in every unit width.
    const uint32_t pool[] = {'a', 'A', 'b', 'B', 'z', 'Z', '_', '[', '0', 0xE9, 0xC9, 0xFF, 0x178,
                             0xB5, 0x39C, 0xDF, 0x436, 0x416, 0x1F600, 0x10400, 0x10428};
    // The seed is fixed, so a failing text comes up again on the next run.
    std::mt19937 rng(5);
    auto pick = [&] { return pool[rng() % std::size(pool)]; };
    for (int i = 0; i < 1500; i++) {
        // Up to 23 shared characters, followed by at most 3 of each text's own. The first
        // difference therefore falls at varying depths, and some pairs are equal or prefixes of
        // each other.
        Units common(rng() % 24);
        for (uint32_t& c : common) c = pick();
        Units a = common, b = common;
        for (uint32_t k = rng() % 4; k; k--) a.push_back(pick());
        for (uint32_t k = rng() % 4; k; k--) b.push_back(pick());
        expect_orders(a, b);
    }
}

// Blocks of texts sort through the texts' own comparison, each read in place: the same sorter
// given the answers of the comparison one character at a time must give the very same order
// (equal keys included, in both the stable and the unstable sort), with /case, /reverse and
// /skip with /compare, for texts of mixed units, some with their heads inside them.
TEST_F(StringValue, SortOfBlocksOfTextsGivesTheOrderOfTheComparison) {
    const uint32_t pool[] = {'a', 'A', 'b', 'B', 'c', '_', 0xE9, 0xC9, 0xFF, 0x178, 0x436, 0x416,
                             0x1F600};
    std::mt19937 rng(9);
    std::vector<Units> texts;
    for (int i = 0; i < 600; i++) {
        Units t(rng() % 5);
        // One text in three draws on the whole pool, the others on its first five ASCII letters.
        // With at most four characters per text this gives many equal keys, which is what the
        // check on ties needs.
        for (uint32_t& c : t) c = pool[rng() % (i % 3 == 0 ? std::size(pool) : 5)];
        texts.push_back(t);
    }
    struct Flags { bool exact, reverse, stable; int32_t skip; };
    const Flags runs[] = {
        {false, false, false, 0}, {true, false, false, 0}, {false, true, false, 0},
        {true, true, false, 0},   {false, false, true, 0}, {true, true, true, 0},
        {false, false, false, 2}, {true, true, true, 2},
    };
    for (const Flags& f : runs) {
        // The order the sorter gives from the reference answers.
        struct Ref { const std::vector<Units>* texts; bool exact, reverse; } ref{&texts, f.exact, f.reverse};
        // The sorter passes pointers to the elements, here 4-byte indices, and hands arg1 through
        // unchanged; it carries the address of ref, which must outlive the sort.
        auto compare = [](const void* a, const void* b, intptr_t arg1, intptr_t) -> int {
            const Ref& r = *reinterpret_cast<const Ref*>(arg1);
            uint32_t ia, ib;
            std::memcpy(&ia, a, 4);
            std::memcpy(&ib, b, 4);
            // Reversing swaps the operands instead of turning the finished order round, so equal
            // keys keep their original sequence in the stable sort.
            if (r.reverse) std::swap(ia, ib);
            return folded_order((*r.texts)[ia], (*r.texts)[ib], r.exact);
        };
        // Indices are sorted instead of texts, starting in the order in which the block is filled,
        // so ties begin from the same arrangement on both sides.
        std::vector<uint32_t> order(texts.size());
        for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
        if (f.stable) buffer::merge_sort(order.data(), uint32_t(order.size()), 4, intptr_t(&ref), 0, compare);
        else buffer::quick_sort(order.data(), uint32_t(order.size()), 4, intptr_t(&ref), 0, compare);

        // The block: the texts in the narrowest unit or a wider one, every fifth with two
        // characters before its head; with /skip 2, records of an integer and the text.
        stack::Snapshot keep;
        Root blk;
        block::make_at(blk.get(), int32_t(texts.size() * 2));
        for (uint32_t i = 0; i < texts.size(); i++) {
            Units t = texts[i];
            // The two characters in front must be ignored by the comparison. One of them is 1F600
            // hex, so these texts are held in four-byte units even when their visible part is
            // ASCII.
            uint32_t head = i % 5 == 0 ? 2 : 0;
            if (head) t.insert(t.begin(), {'Z', 0x1F600});
            // Every seventh text asks for a wider unit than it may need: index 7 shifts by 2 and
            // gets 4, index 14 shifts by 1 and gets 2. The maximum keeps the unit from falling
            // below what the characters require.
            uint32_t unit = std::max(narrowest_unit(t), 1u << (i % 7 == 0 ? 1 + i % 2 : 0));
            Cell c{T_STRING, head, testing::make_text(t, unit), 0};
            if (f.skip) {
                Cell n = cells::make_integer(int32_t(i));
                block::append_value(blk.get(), &n);
            }
            block::append_value(blk.get(), &c);
        }
        // The compare offset counts from 1, so 2 picks the text, the second value of each record,
        // and not the integer before it.
        Cell skip = cells::make_integer(f.skip), offset = cells::make_integer(2);
        // The sort is reached through the type's action table. The null is the absent part and the
        // false after it the all flag; skip and offset are passed only in the runs with records.
        type_registry::table(T_BLOCK).sort(blk.get(), f.exact, f.skip ? &skip : nullptr,
                                           f.skip ? &offset : nullptr, nullptr, false, f.reverse,
                                           f.stable);
        SeriesBuffer* b = memory::buffer_of(blk->data2);
        const Cell* cells = reinterpret_cast<const Cell*>(b->head_ptr());
        uint32_t rec = f.skip ? 2 : 1;
        // Asserted before the loop, which indexes the cells on the strength of this count.
        ASSERT_EQ(b->length(), texts.size() * rec);
        for (uint32_t i = 0; i < texts.size(); i++) {
            // The text is the last value of its record: index i with single values, 2 * i + 1 with
            // pairs.
            const Cell& t = cells[i * rec + rec - 1];
            Units got = testing::read_text(t.data2).units;
            // read_text gives the whole buffer, so the characters before the head are cut off
            // before the texts are compared.
            got.erase(got.begin(), got.begin() + t.data1);
            EXPECT_EQ(got, texts[order[i]]) << i << " " << f.exact << f.reverse << f.stable << f.skip;
            if (f.skip) {
                // Equal texts cannot be told apart by content, but the integer names the original
                // one. It proves both that records move as a unit and that ties come out in the
                // reference order.
                EXPECT_EQ(cells[i * rec].data2, order[i]) << i;
            }
        }
        keep.restore();
    }
}

// ---------------------------------------------------------------------------------------------
// sort.

struct SortRow {
    // Held as code points with the unit stated separately, because the same characters can sort
    // differently in another unit.
    Units in;
    uint32_t unit;
    const char* flags;
    int32_t skip;     // 0: none
    int32_t offset;   // 0: none (/compare with an integer)
    Units out;
};

TEST_F(StringValue, SortFoldsByUnitAndHonoursEveryRefinement) {
    // With a skip only the first character of a record is the key: "b2a1b1a0" sorted stably gives
    // "a1a0b2b1", while the all flag compares whole records and gives "a0a1b1b2". An offset moves
    // the key: "a3b1c2" with offset 2 sorts by the digits into "b1c2a3". The unit matters too: "_"
    // (5F hex) precedes "a" in one-byte text, where folding goes to 61, but follows it in two-byte
    // text, where "a" folds to 41.
    const SortRow rows[] = {
        {units_of("cbA"), 1, "", 0, 0, units_of("Abc")},
        {units_of("cbA"), 1, "case", 0, 0, units_of("Abc")},
        {units_of("b1a2"), 1, "", 2, 0, units_of("a2b1")},
        {units_of("abc"), 1, "reverse", 0, 0, units_of("cba")},
        {units_of("bBaAb"), 1, "stable", 0, 0, units_of("aAbBb")},
        {units_of("b2a1b1a0"), 1, "stable case", 2, 0, units_of("a1a0b2b1")},
        {units_of("b2a1b1a0"), 1, "all", 2, 0, units_of("a0a1b1b2")},
        {units_of("a3b1c2"), 1, "", 2, 2, units_of("b1c2a3")},
        {units_of("[a"), 1, "", 0, 0, units_of("[a")},      // unit 1: only A..Z fold, to a..z
        {units_of("_a"), 1, "", 0, 0, units_of("_a")},
        {{'_', 'a', 0x416}, 2, "", 0, 0, {'A' + 32, '_', 0x416}},  // unit 2: folded to upper case
        {{0xE9, 'F', 0x416}, 2, "", 0, 0, {'F', 0xE9, 0x416}},
        {{0xE9, 'F', 0x416}, 2, "case", 0, 0, {'F', 0xE9, 0x416}},
        {{0x1F600, 'b', 'A'}, 4, "", 0, 0, {'A', 'b', 0x1F600}},
    };
    for (const SortRow& r : rows) {
        stack::Snapshot keep;
        Cell* s = text_units(r.in, r.unit);
        std::string f = r.flags;
        auto has = [&](const char* w) { return f.find(w) != std::string::npos; };
        Cell skip{T_INTEGER, 0, uint32_t(r.skip), 0}, off{T_INTEGER, 0, uint32_t(r.offset), 0};
        string::sort(s, has("case"), r.skip ? &skip : nullptr, r.offset ? &off : nullptr,
                     nullptr, has("all"), has("reverse"), has("stable"));
        EXPECT_EQ(testing::read_text(s->data2).units, r.out) << f;
        keep.restore();
    }
}

TEST_F(StringValue, SortPartsAndRefusals) {
    Cell* s = text("dcba");
    s->data1 = 2;
    // A negative part sorts the characters before the head: "dc" in front of index 2 becomes "cd"
    // and "ba" stays.
    Cell back{T_INTEGER, 0, uint32_t(-2), 0};
    string::sort(s, false, nullptr, nullptr, &back, false, false, false);
    EXPECT_EQ(whole(s), "cdba");
    Cell* t = text("dcba");
    Cell two{T_INTEGER, 0, 2, 0};
    string::sort(t, false, nullptr, nullptr, &two, false, false, false);
    EXPECT_EQ(whole(t), "cdba");

    // Four characters cannot be divided into records of three, so the skip is refused instead of
    // leaving a remainder unsorted.
    Cell three{T_INTEGER, 0, 3, 0};
    expect_error(raised([&] { string::sort(t, false, &three, nullptr, nullptr, false, false,
                                                false); }),
                 "script", "invalid-refine-arg");
    // The all flag without a skip has no records to compare, and an offset without one, in the
    // next check, has nothing to point into; both count as a bad combination.
    expect_error(raised([&] { string::sort(t, false, nullptr, nullptr, nullptr, true, false,
                                                false); }),
                 "script", "bad-refines");
    expect_error(raised([&] { string::sort(t, false, nullptr, &two, nullptr, false, false,
                                                false); }),
                 "script", "bad-refines");
    // The offset must fall inside the record: position 3 does not exist in records of two.
    expect_error(raised([&] { string::sort(t, false, &two, &three, nullptr, false, false,
                                                false); }),
                 "script", "out-of-range");
    // A comparator may be an integer offset or a function; a text is neither.
    Cell* odd = text("x");
    expect_error(raised([&] { string::sort(t, false, nullptr, odd, nullptr, false, false,
                                                false); }),
                 "script", "invalid-refine-arg");
}

// Sorting with Kov comparator functions runs in tests/lang/datatypes/sort-compare.kov; without
// the interpreter's service a function comparator is not done.
TEST_F(StringValue, SortWithAFunctionNeedsTheInterpreter) {
    Cell f{T_FUNCTION, 0, 0, 0};
    Cell* s = text("bdac");
    // The hook is shared by the whole process, so its value is kept and put back for the tests
    // that run later.
    auto saved = block::call_comparator;
    block::call_comparator = nullptr;
    expect_error(raised([&] { string::sort(s, false, nullptr, &f, nullptr, false, false,
                                                false); }),
                 "internal", "not-done");
    // Still reached when the expectation above fails, because its ASSERT returns from the helper
    // and not from this test.
    block::call_comparator = saved;
}

// ---------------------------------------------------------------------------------------------
// Set operations.

TEST_F(StringValue, SetOperationsKeepNoDuplicates) {
    struct Row {
        int op;
        const char* a;
        const char* b;
        bool case_sensitive;
        int32_t skip;
        const char* out;
    };
    // The first occurrence wins and keeps its own case, so "aAbB" gives "ab", and an intersection
    // takes its characters from the first text. The difference keeps what only one side has: "abc"
    // and "cdd" give "abd", with one d. With a skip the first character of a record is its key:
    // "a3" is dropped after "a1", and "b9" excludes "b2".
    const Row rows[] = {
        {string::SET_UNIQUE, "aAbB", "", false, 0, "ab"},
        {string::SET_UNIQUE, "aAbB", "", true, 0, "aAbB"},
        {string::SET_UNION, "abca", "cdD", false, 0, "abcd"},
        {string::SET_INTERSECT, "abcab", "BCx", false, 0, "bc"},
        {string::SET_INTERSECT, "abcab", "BCx", true, 0, ""},
        {string::SET_EXCLUDE, "abcab", "b", false, 0, "ac"},
        {string::SET_DIFFERENCE, "abc", "cdd", false, 0, "abd"},
        {string::SET_UNIQUE, "a1b2a3", "", false, 2, "a1b2"},
        {string::SET_EXCLUDE, "a1b2c3", "b9", false, 2, "a1c3"},
    };
    for (const Row& r : rows) {
        stack::Snapshot keep;
        Cell* a = text(r.a);
        Cell* b = text(r.b);
        Cell skip{T_INTEGER, 0, uint32_t(r.skip), 0};
        // The result is left in the first cell, with its head at 0, so the checks read a and not a
        // returned value.
        string::do_set_op(a, b, r.case_sensitive, r.skip ? &skip : nullptr, r.op);
        EXPECT_EQ(utf8(a), r.out) << r.op << " " << r.a << " " << r.b;
        EXPECT_EQ(a->data1, 0u);
        keep.restore();
    }
    Cell* a = text("ab");
    // Records of zero characters could not divide the text, so the size is refused.
    Cell zero{T_INTEGER, 0, 0, 0};
    expect_error(raised([&] { string::do_set_op(a, a, false, &zero, string::SET_UNIQUE); }),
                 "script", "invalid-refine-arg");
}

// ---------------------------------------------------------------------------------------------
// Paths and registration.

TEST_F(StringValue, PathsSelectAndRefuseWords) {
    Cell* s = text("key=v");
    Cell* key = text("KEY");
    // Zeroing the step leaves set_value null, which makes the first two evaluations reads; setting
    // it further down turns the step into an assignment.
    PathStep step{};
    step.value = s;
    step.element = key;
    // A text as path element works like select: "KEY" matches "key" without regard to case and the
    // answer is the "=" after it.
    Cell* r = string::eval_path(step);
    ASSERT_TRUE(r->is(T_CHAR));
    EXPECT_EQ(r->data2, uint32_t('='));
    // find accepts a word as its needle, but a path does not, so the same spelling given as a word
    // is refused.
    Root w(*word::load("key"));
    step.element = w.get();
    expect_error(raised([&] { string::eval_path(step); }), "script", "invalid-path");
    Cell* missing = text("zz");
    step.element = missing;
    // Assigning needs a place to write to. Nothing follows a key that is not found, so this raises
    // an error, where a select that finds nothing answers none.
    step.set_value = missing;
    expect_error(raised([&] { string::eval_path(step); }), "script", "bad-path-set");
}

TEST_F(StringValue, TheTypeIsRegisteredWithItsHandlers) {
    const ActionTable& t = type_registry::table(T_STRING);
    // Comparing addresses shows that the table leads to the very functions called directly above,
    // so those results hold for calls dispatched by type as well.
    EXPECT_EQ(t.mold.fn, &string::mold);
    EXPECT_EQ(t.find.fn, &string::find);
    EXPECT_EQ(t.sort.fn, &string::sort);
    EXPECT_TRUE(t.make && t.to && t.trim && t.take && t.swap);
    // A text has no addition, and its empty slot must read as false.
    EXPECT_FALSE(t.add);
}

}  // namespace
}  // namespace kov
