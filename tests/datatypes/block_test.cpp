// Block storage: positions and their clamping, growth on insertion, appending and inserting a
// block into itself, the argument-stack forms, search and removal, making, shallow and deep
// clones, nested copies, molding with new-line flags and indentation, cell-by-cell comparison,
// hash! tables kept in step, and cyclic blocks in clone, copy, mold and compare.
#include <algorithm>
#include <string>
#include <vector>

#include "../core/words_fixture.hpp"
#include "core/buffer.hpp"
#include "core/cell.hpp"
#include "core/collector.hpp"
#include "core/cycles.hpp"
#include "core/dispatch.hpp"
#include "core/hashtable.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/word.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::WordsTest;

// ---- small stand-ins for routines of datatypes that are not connected yet ----

int32_t mold_integer(const Cell* v, Cell* out, bool, bool, bool, bool, int32_t limit, int32_t) {
    // The return value is the limit less the characters written, and it may go below zero: with 2
    // left, 111 gives -1. The caller tells from it when to stop.
    std::string s = std::to_string(v->get_int());
    string::concatenate_cstring(out, s);
    return limit - int32_t(s.size());
}

// The answer comes from two comparisons and not from a subtraction, which could overflow for
// values far apart. A float on the right is not comparable here.
int32_t compare_integer(const Cell* a, const Cell* b, int32_t) {
    if (!b->is(T_INTEGER)) return NOT_COMPARABLE;
    return a->get_int() < b->get_int() ? -1 : a->get_int() > b->get_int();
}

int32_t mold_word(const Cell* v, Cell* out, bool, bool, bool, bool, int32_t limit, int32_t) {
    std::string s = symbol::name(v->data2);
    // A set-word is the one kind that gets a mark; the others are written as their bare spelling.
    // The colon counts against the limit.
    if (v->is(T_SET_WORD)) s += ':';
    string::concatenate_cstring(out, s);
    return limit - int32_t(s.size());
}

// Words of all kinds compare with each other. Unless the operation is strict, both symbols are
// resolved first, so foo and FOO are equal; strict keeps the ids as they are and tells them apart.
// The order is that of the ids, not of the alphabet.
int32_t compare_word(const Cell* a, const Cell* b, int32_t op) {
    if (!type_classes::all_word(b->type())) return NOT_COMPARABLE;
    uint32_t x = a->data2, y = b->data2;
    if (op != COMP_STRICT_EQUAL) x = symbol::resolve(x), y = symbol::resolve(y);
    return x < y ? -1 : x > y;
}

int32_t mold_block(const Cell* v, Cell* out, bool only, bool all, bool flat, bool part, int32_t limit,
                   int32_t indent) {
    // The check comes before the opening bracket because a repeated block is written as [...],
    // brackets included, by the detection itself. Writing the bracket first would double it.
    if (cycles::detect_q(v, out, limit, true)) return limit;
    const char* open = v->is(T_PAREN) ? "(" : "[";
    const char* close = v->is(T_PAREN) ? ")" : "]";
    if (!only) string::concatenate_cstring(out, open, 1), limit--;
    // The opening bracket has already been taken off the limit, so nested brackets count in the
    // total that comes back.
    limit = block::mold_cells(v, out, only, all, flat, part, limit, indent);
    if (!only) string::concatenate_cstring(out, close, 1), limit--;
    return limit;
}

// Nested blocks must be of the same type before their cells are walked; a block inside one side
// and a paren inside the other are not comparable.
int32_t compare_block(const Cell* a, const Cell* b, int32_t op) {
    if (!b->is(a->type())) return NOT_COMPARABLE;
    return block::compare_each(a, b, op);
}

// A copy routine as a block's copy action works: a container already being copied is a cycle;
// the copy is a shallow clone whose cells are then copied in turn. Text is copied whole.
int copies_made = 0;
void copy_value(const Cell* value, Cell* result, bool deep, const Cell* types) {
    copies_made++;
    uint32_t t = value->type();
    if (t == T_STRING) {
        // The text gets a node of its own, and the new cell starts at head 0.
        Handle node = buffer::copy(memory::buffer_of(value->data2));
        *result = Cell{T_STRING, 0, node, 0};
        return;
    }
    // The search has to come before the guard below, which enters this very node. Afterwards the
    // block would find itself at once.
    if (cycles::find_q(value->data2)) {
        // The cycle stack is emptied before the error leaves, so nothing of the abandoned walk
        // remains on it.
        cycles::reset();
        stack::raise_error("internal", "no-cycle");
    }
    // The node stays on the cycle stack while the nested cells are copied, so a cell inside that
    // names the same container is caught by the search above.
    cycles::Guard guard(value->data2);
    Cell* copy = block::clone(value, false, false);
    *result = *copy;
    // clone leaves its answer on the stack. It has been copied out to result, so the slot can go
    // before the nested copies start.
    stack::pop(1);
    if (deep) {
        uint32_t n = uint32_t(block::ks_length_q(result));
        // copy_nested comes back into this function through copy_hook for the nested series, which
        // is how the copy goes deep. Without deep the cells keep sharing their series.
        block::copy_nested(result, 0, n, 1, deep, types);
    }
}

// The fixture puts the small mold and compare routines above into the type tables, so that block
// code which goes through the tables meets known behaviour. Copying stays unset until a test
// assigns copy_hook.
class Block : public WordsTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the entries written here have the last word.
        WordsTest::SetUp();
        for (uint32_t t : {T_BLOCK, T_PAREN}) {
            type_registry::tables[t].mold = mold_block;
            type_registry::tables[t].compare = compare_block;
        }
        type_registry::tables[T_INTEGER].mold = mold_integer;
        type_registry::tables[T_INTEGER].compare = compare_integer;
        // The loop relies on the word types having consecutive numbers from T_WORD to T_GET_WORD.
        for (uint32_t t = T_WORD; t <= T_GET_WORD; t++) {
            type_registry::tables[t].mold = mold_word;
            type_registry::tables[t].compare = compare_word;
        }
        block::copy_hook = nullptr;
        copies_made = 0;
    }
    void TearDown() override {
        block::copy_hook = nullptr;
        // This holds for each test in the class: whatever it walked, and whatever error it raised,
        // the cycle stack must be empty again.
        EXPECT_EQ(cycles::depth(), 0u);
        WordsTest::TearDown();
    }

    // Fills `out` with a new block! holding copies of the cells.
    static Cell* make(Root& out, const std::vector<Cell>& cells, uint32_t capacity = 0) {
        // A capacity of 0 means as many cells as the list holds. A test that needs a full or a
        // roomy buffer passes its own number.
        block::make_at(out.get(), int32_t(capacity ? capacity : cells.size()));
        for (const Cell& c : cells) block::append_value(out.get(), &c);
        return out.get();
    }
    // The argument is a copy, so the flag does not reach the cell of the caller.
    static Cell nl(Cell c) {
        c.header |= CELL_NEW_LINE;
        return c;
    }
    static std::vector<Cell> contents(const Cell* blk) {
        // The cells are copied out of the buffer from its first to its last, whatever the head
        // index of blk. The copies stay readable when the buffer moves later.
        SeriesBuffer* b = memory::buffer_of(blk->data2);
        return std::vector<Cell>(b->head_cell(), b->tail_cell());
    }
    static std::vector<int32_t> ints(const Cell* blk) {
        std::vector<int32_t> out;
        // A cell that is not an integer shows as -1000 less its type number, which keeps it apart
        // from the small values used here.
        for (const Cell& c : contents(blk)) out.push_back(c.is(T_INTEGER) ? c.get_int() : -1000 - int32_t(c.type()));
        return out;
    }
    static std::vector<Cell> numbers(std::initializer_list<int32_t> list) {
        std::vector<Cell> out;
        for (int32_t n : list) out.push_back(integer(n));
        return out;
    }
    // mold_cells is called directly, so the outer brackets are missing from the text. left
    // receives what remains of the limit.
    static std::string mold(const Cell* blk, bool only = false, bool flat = false, int32_t indent = 0,
                            bool part = false, int32_t limit = 1000, int32_t* left = nullptr) {
        Root out;
        string::make_at(out.get(), 16);
        Root b(*blk);
        int32_t r = block::mold_cells(b.get(), out.get(), only, false, flat, part, limit, indent);
        if (left) *left = r;
        return string::to_utf8(out.get());
    }
    static std::string mold_value(const Cell* v, bool flat = false) {
        Root out;
        string::make_at(out.get(), 16);
        Root b(*v);
        // Going through the table reaches mold_block, which adds the brackets and the cycle check
        // that the helper above leaves out.
        dispatch::mold(b.get(), out.get(), false, false, flat, false, 1000, 0);
        return string::to_utf8(out.get());
    }
};

// ---- positions ----

TEST_F(Block, PositionsClampAHeadPastTheTail) {
    // The length is the tail less the head and may be negative: cut to 2 with the head at 4 gives
    // -2. Five cells go in whatever the capacity, and cut then sets the tail.
    struct Case {
        uint32_t cells, cut, head;    // block of `cells`, cut back to `cut`, value at `head`
        int32_t length;               // ks_length_q (not clamped)
        uint32_t head_after_ks_head;  // ks_head writes the clamp back
        bool tail_q;
    };
    const Case cases[] = {
        {5, 5, 0, 5, 0, false}, {5, 5, 5, 0, 5, true}, {5, 2, 4, -2, 2, true},
        {5, 0, 3, -3, 0, true}, {3, 3, 2, 1, 2, false},
    };
    for (const Case& c : cases) {
        Root blk;
        make(blk, numbers({1, 2, 3, 4, 5}), c.cells);
        block::cut_at(blk.get(), c.cut);
        Cell v = blk.cell;
        v.data1 = c.head;
        EXPECT_EQ(block::ks_length_q(&v), c.length) << c.head;
        // ks_head and ks_tail_q get a copy of their own, since ks_head writes the clamped index
        // back and would hide the state the next check needs.
        Cell w = v;
        Cell* h = block::ks_head(&w);
        EXPECT_EQ(w.data1, c.head_after_ks_head);
        EXPECT_EQ(h, block::ks_abs_at(&w, c.head_after_ks_head));
        Cell x = v;
        EXPECT_EQ(block::ks_tail_q(&x), c.tail_q);
        EXPECT_EQ(block::ks_tail(&v), block::ks_abs_at(&v, c.cut));
    }
}

TEST_F(Block, AdvanceStopsAtTheTail) {
    struct Case {
        uint32_t head, head_after;
        bool at_tail;
    };
    // The answer tells whether the head is at or past the tail after the step, so moving from 2 to
    // 3 already gives true. At 3 the head stays. A head of 7 stays at 7 and is not pulled back to
    // 3.
    const Case cases[] = {{0, 1, false}, {1, 2, false}, {2, 3, true}, {3, 3, true}, {7, 7, true}};
    Root blk;
    make(blk, numbers({1, 2, 3}));
    for (const Case& c : cases) {
        Cell v = blk.cell;
        v.data1 = c.head;
        EXPECT_EQ(block::advance(&v), c.at_tail) << c.head;
        EXPECT_EQ(v.data1, c.head_after) << c.head;
    }
}

TEST_F(Block, CuttingAndRemovingTheLastCell) {
    Root blk;
    make(blk, numbers({1, 2, 3, 4, 5}));
    Cell v = blk.cell;
    v.data1 = 3;
    // The cut is made at the head of v, index 3, which drops the cells 4 and 5. blk shares the
    // series and sees it.
    block::cut_at_head(&v);
    EXPECT_EQ(ints(blk.get()), (std::vector<int32_t>{1, 2, 3}));
    block::cut_at(blk.get(), 9);  // past the tail: nothing
    EXPECT_EQ(ints(blk.get()), (std::vector<int32_t>{1, 2, 3}));
    v.data1 = 3;
    block::remove_last(&v);  // the head at the old tail follows it back
    EXPECT_EQ(ints(blk.get()), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(v.data1, 2u);
    // With the head at the start there is nothing for it to follow, so it stays at 0 while the
    // last two cells go.
    v.data1 = 0;
    block::remove_last(&v);
    block::remove_last(&v);
    block::remove_last(&v);  // empty: nothing
    EXPECT_TRUE(contents(blk.get()).empty());
    EXPECT_EQ(v.data1, 0u);
}

// ---- appending and inserting ----

TEST_F(Block, InsertionIntoAFullBufferGrowsToTwiceTheNeed) {
    struct Case {
        uint32_t capacity, fill, size_after;
    };
    // Sizes are in bytes, 16 to a cell. A full buffer grows to twice the cells it then needs: 4 of
    // 4 in use need 5, so 2 * 5 * 16 = 160, and 8 of 8 give 2 * 9 * 16 = 288. With 3 of 4 in use
    // there is room and the 64 bytes stay.
    const Case cases[] = {{4, 4, 160}, {4, 3, 64}, {1, 0, 16}, {1, 1, 64}, {8, 8, 288}};
    for (const Case& c : cases) {
        Root blk;
        std::vector<Cell> cells;
        for (uint32_t i = 0; i < c.fill; i++) cells.push_back(integer(int32_t(i)));
        make(blk, cells, c.capacity);
        // Filling to the exact capacity must not have grown the buffer already, or the size after
        // the insertion would prove nothing.
        ASSERT_EQ(memory::buffer_of(blk->data2)->size, int32_t(c.capacity * 16));
        Cell v = integer(99);
        block::insert_value(blk.get(), &v, false, false);
        EXPECT_EQ(memory::buffer_of(blk->data2)->size, int32_t(c.size_after)) << c.capacity << "/" << c.fill;
        EXPECT_EQ(ints(blk.get()).front(), 99);
        EXPECT_EQ(ints(blk.get()).size(), c.fill + 1);
    }
}

TEST_F(Block, InsertionPointAndHeadMovement) {
    // Two insertions in a row show what the head does. From 5 it is first brought to the tail at 3
    // and then moves by two to 5. An insertion at the buffer start still moves the head when asked
    // to, from 2 to 4.
    struct Case {
        uint32_t head;
        bool move_head, at_start;
        std::vector<int32_t> after;
        uint32_t head_after;
    };
    const Case cases[] = {
        {0, true, false, {7, 8, 1, 2, 3}, 2},   // repeated inserts keep their order
        {0, false, false, {8, 7, 1, 2, 3}, 0},  // without moving the head they stack up reversed
        {1, true, false, {1, 7, 8, 2, 3}, 3},
        {3, true, false, {1, 2, 3, 7, 8}, 5},   // at the tail
        {5, true, false, {1, 2, 3, 7, 8}, 5},   // a head past the tail inserts at the tail
        {2, false, true, {8, 7, 1, 2, 3}, 2},   // at the buffer start, head ignored
        {2, true, true, {8, 7, 1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        Root blk;
        make(blk, numbers({1, 2, 3}));
        blk->data1 = c.head;
        for (int32_t n : {7, 8}) {
            Cell v = integer(n);
            block::insert_value(blk.get(), &v, c.move_head, c.at_start);
        }
        EXPECT_EQ(ints(blk.get()), c.after) << c.head << c.move_head << c.at_start;
        EXPECT_EQ(blk->data1, c.head_after) << c.head << c.move_head << c.at_start;
    }
}

TEST_F(Block, InsertingABlockIntoItself) {
    Root blk;
    make(blk, numbers({1, 2}), 2);  // full: the insertion moves the buffer
    // The value and the target are the same cell, so the value has to be read before the head
    // moves. Otherwise the nested cell would carry index 1.
    block::insert_value(blk.get(), blk.get(), true, false);
    std::vector<Cell> c = contents(blk.get());
    ASSERT_EQ(c.size(), 3u);
    EXPECT_TRUE(c[0].is(T_BLOCK));
    // The buffer has moved but the node has not, so the nested cell still names the block it was
    // taken from.
    EXPECT_EQ(c[0].data2, blk->data2);
    EXPECT_EQ(c[0].data1, 0u);  // the value as it was before the insertion
    EXPECT_EQ(blk->data1, 1u);
    Cell whole = blk.cell;
    // The head is set back to 0 for molding; at 1 the nested block would lie before it and not be
    // written.
    whole.data1 = 0;
    EXPECT_EQ(mold_value(&whole), "[[...] 1 2]");
}

TEST_F(Block, InsertingAndAppendingABlocksOwnCells) {
    struct Case {
        uint32_t head;
        bool insert;
        std::vector<int32_t> after;
        uint32_t head_after;
    };
    const Case cases[] = {
        {0, true, {1, 2, 3, 1, 2, 3}, 3},
        {1, true, {1, 2, 3, 2, 3}, 3},
        {3, true, {1, 2, 3}, 3},
        {0, false, {1, 2, 3, 1, 2, 3}, 0},
        {2, false, {1, 2, 3, 3}, 2},
    };
    for (const Case& c : cases) {
        Root blk;
        make(blk, numbers({1, 2, 3}));
        blk->data1 = c.head;
        // The source is a separate cell with the old head, over the same series. From head 1 the
        // cells 2 and 3 go in at 1 and the head ends at 1 + 2 = 3, while appending leaves the head
        // alone.
        Cell same = blk.cell;
        if (c.insert) block::insert_cells(blk.get(), &same);
        else block::append_cells(blk.get(), &same);
        EXPECT_EQ(ints(blk.get()), c.after) << c.head << c.insert;
        EXPECT_EQ(blk->data1, c.head_after) << c.head << c.insert;
    }
}

TEST_F(Block, InsertingAndAppendingAnotherBlocksCells) {
    Root blk, src;
    make(blk, numbers({1, 2}));
    make(src, numbers({5, 6, 7}));
    src->data1 = 1;
    blk->data1 = 1;
    // The source is read from its own head, so 6 and 7 go in and the 5 stays out. The target head
    // moves past them to 3.
    block::insert_cells(blk.get(), src.get());
    EXPECT_EQ(ints(blk.get()), (std::vector<int32_t>{1, 6, 7, 2}));
    EXPECT_EQ(blk->data1, 3u);
    block::append_cells(blk.get(), src.get());
    EXPECT_EQ(ints(blk.get()), (std::vector<int32_t>{1, 6, 7, 2, 6, 7}));
    src->data1 = 3;  // empty from its head
    block::append_cells(blk.get(), src.get());
    block::insert_cells(blk.get(), src.get());
    EXPECT_EQ(ints(blk.get()).size(), 6u);
    EXPECT_EQ(ints(src.get()), (std::vector<int32_t>{5, 6, 7}));
}

TEST_F(Block, AppendValueAnswersTheNewCell) {
    Root blk;
    // Room for one cell makes the forty appends outgrow the buffer several times.
    make(blk, {}, 1);
    for (int32_t i = 0; i < 40; i++) {
        Cell v = integer(i);
        Cell* c = block::append_value(blk.get(), &v);
        // The answer points into the buffer as it stands after any growth. It is good until the
        // buffer moves again, so it is checked at once.
        EXPECT_EQ(c, block::ks_tail(blk.get()) - 1);
        EXPECT_EQ(c->get_int(), i);
    }
    EXPECT_EQ(block::ks_length_q(blk.get()), 40);
}

TEST_F(Block, ArgumentStackForms) {
    Root blk;
    make(blk, numbers({1, 2}));
    stack::Snapshot snap;
    Cell* b = stack::push(blk.get());
    Cell v = integer(9);
    // Both routines expect the value at arguments and the block in the slot below it. They work on
    // the pushed copy, so the head moves in b and not in blk, while the cells are shared.
    stack::arguments = stack::push(&v);
    block::insert_stack_top();
    EXPECT_EQ(ints(b), (std::vector<int32_t>{9, 1, 2}));
    EXPECT_EQ(b->data1, 1u);  // the block on the stack moved past it
    v = integer(10);
    *stack::arguments = v;
    block::append_stack_top();
    EXPECT_EQ(ints(b), (std::vector<int32_t>{9, 1, 2, 10}));
    snap.restore();

    // Here the layout is the other way round: arguments names the block, and the value lies on the
    // slot above it.
    stack::arguments = stack::push(blk.get());
    v = integer(11);
    stack::push(&v);
    block::append_arg_to_result();
    EXPECT_EQ(ints(blk.get()), (std::vector<int32_t>{9, 1, 2, 10, 11}));
    snap.restore();
}

// ---- searching and removing ----

TEST_F(Block, SelectValueAnswersTheCellAfterTheFirstMatch) {
    // Head 1 makes the first 1 invisible, so the match is the last cell and there is nothing after
    // it. From head 4 the 20 at index 3 is behind. false does not match the true cell, so logic
    // values are told apart by value and not by type.
    struct Case {
        Cell key;
        uint32_t head;
        Cell expect;  // none! for none-value
    };
    Root blk;
    make(blk, {integer(1), integer(10), none_value, integer(20), true_value, integer(3), integer(1)});
    const Case cases[] = {
        {integer(1), 0, integer(10)}, {none_value, 0, integer(20)}, {true_value, 0, integer(3)},
        {integer(3), 0, integer(1)},  {integer(1), 1, none_value},  // the match is the last cell
        {integer(4), 0, none_value},  {false_value, 0, none_value}, {integer(20), 4, none_value},
    };
    for (const Case& c : cases) {
        Cell v = blk.cell;
        v.data1 = c.head;
        const Cell* r = block::select_value(&v, &c.key);
        if (c.expect.is(T_NONE)) {
            // Comparing the address shows that a failed search answers the shared none_value
            // itself and not some cell that happens to hold none.
            EXPECT_EQ(r, &none_value) << c.key.type() << " " << c.key.data2;
        } else {
            ASSERT_TRUE(r->is(c.expect.type()));
            EXPECT_EQ(r->data2, c.expect.data2);
        }
    }
}

TEST_F(Block, SelectWordMatchesWordKindsBySymbol) {
    Cell foo = word_cell("foo");
    Cell key_upper = word_cell("FOO");
    Cell bar = word_cell("bar");
    Root blk;
    // An integer whose data word equals a symbol id is not a word and never matches.
    make(blk, {integer(int32_t(bar.data2)), integer(0), word_cell("Foo", T_SET_WORD), integer(1),
               word_cell("bar", T_GET_WORD), integer(2), word_cell("last", T_LIT_WORD)});
    struct Case {
        Cell key;
        bool strict;
        int32_t expect;  // -1: none-value
    };
    // Strict compares the symbols as spelled: foo misses the cell Foo, while Foo finds it. The
    // kind of word plays no part, so a plain word finds a set-word or a get-word. The word last is
    // found but has no cell after it.
    const Case cases[] = {
        {foo, false, 1},  {key_upper, false, 1}, {foo, true, -1}, {word_cell("Foo"), true, 1},
        {bar, true, 2},   {word_cell("last"), false, -1},         {word_cell("zip"), false, -1},
    };
    for (const Case& c : cases) {
        const Cell* r = block::select_word(&c.key, blk.get(), c.strict);
        if (c.expect < 0) EXPECT_EQ(r, &none_value) << symbol::name(c.key.data2) << c.strict;
        else EXPECT_EQ(r->get_int(), c.expect) << symbol::name(c.key.data2) << c.strict;
    }
}

TEST_F(Block, RemoveValueTellsWhereTheRemovedCellWas) {
    struct Case {
        int32_t key;
        uint32_t head;
        bool from_start;
        int answer;  // 0 nothing found, 1 true, 2 false
        std::vector<int32_t> after;
    };
    // The answer is true when the removed cell stood at or before the head and false when it stood
    // after it. From head 2 a search for 2 meets the one at index 3; from the start it meets the
    // one at index 1. One cell goes, the first match.
    const Case cases[] = {
        {2, 2, false, 2, {1, 2, 3, 4}},     // found after the head
        {2, 2, true, 1, {1, 3, 2, 4}},      // found before the head
        {3, 2, false, 1, {1, 2, 2, 4}},     // found at the head
        {1, 2, false, 0, {1, 2, 3, 2, 4}},  // only before the head
        {9, 0, true, 0, {1, 2, 3, 2, 4}},
        {4, 0, false, 2, {1, 2, 3, 2}},     // the last cell
    };
    for (const Case& c : cases) {
        Root blk;
        make(blk, numbers({1, 2, 3, 2, 4}));
        blk->data1 = c.head;
        Cell key = integer(c.key);
        const Cell* r = block::remove_value(blk.get(), &key, c.from_start);
        // The answers are told apart by address, null included; any other pointer gives -1 and
        // fails the comparison.
        int answer = r == nullptr ? 0 : r == &true_value ? 1 : r == &false_value ? 2 : -1;
        EXPECT_EQ(answer, c.answer) << c.key << " " << c.head << c.from_start;
        EXPECT_EQ(ints(blk.get()), c.after) << c.key << " " << c.head << c.from_start;
    }
}

// ---- making ----

TEST_F(Block, MakingBlocks) {
    struct Case {
        int32_t n;
        int32_t size;
    };
    // A count below one still gets room for one cell, so -5 and 0 both give 16 bytes and 3 gives
    // 48.
    const Case cases[] = {{-5, 16}, {0, 16}, {1, 16}, {3, 48}, {10, 160}};
    for (const Case& c : cases) {
        // The cell starts with another type, a flag and other data, so the checks show what
        // make_at overwrites and what it leaves.
        Root r(Cell{T_INTEGER | CELL_NEW_LINE, 7, 8, 9});
        block::make_at(r.get(), c.n);
        EXPECT_EQ(r->header, T_BLOCK | CELL_NEW_LINE) << c.n;  // flags kept
        EXPECT_EQ(r->data1, 0u);
        EXPECT_EQ(memory::buffer_of(r->data2)->size, c.size) << c.n;
        EXPECT_EQ(block::ks_length_q(r.get()), 0);

        for (bool fixed : {false, true}) {
            Root f(Cell{T_INTEGER | CELL_NEW_LINE, 7, 8, 9});
            block::make_at_capacity(f.get(), c.n, fixed);
            EXPECT_EQ(f->header, uint32_t(T_BLOCK)) << c.n;  // the whole header is replaced
            SeriesBuffer* b = memory::buffer_of(f->data2);
            EXPECT_EQ(b->size, c.size);
            EXPECT_EQ(b->used(), 0u);
            EXPECT_EQ((b->flags & SER_FIXED) != 0, fixed);
            if (!fixed) {
                const Cell* cells = reinterpret_cast<const Cell*>(b->data());
                // The buffer is empty, yet the cells in its spare room carry a valid header,
                // T_UNSET. This is checked for buffers that are not fixed.
                for (int32_t i = 0; i < c.size / 16; i++) EXPECT_EQ(cells[i].header, uint32_t(T_UNSET));
            }
        }
    }
}

TEST_F(Block, MakingBlocksInAParentAndOnTheStack) {
    Root parent;
    make(parent, numbers({1}), 1);  // full: the new cell moves the parent's buffer
    for (bool big : {false, true}) {
        Cell* c = big ? block::make_big_in(parent.get(), 4) : block::make_in(parent.get(), 4);
        // The answer is the new last cell of the parent, taken after the parent has grown, so the
        // pointer fits the moved buffer.
        EXPECT_EQ(c, block::ks_tail(parent.get()) - 1);
        EXPECT_TRUE(c->is(T_BLOCK));
        EXPECT_EQ(c->data1, 0u);
        SeriesBuffer* b = memory::buffer_of(c->data2);
        EXPECT_EQ(b->size, 64);
        // The two makers differ in SER_FIXED: make_big_in sets it on the new buffer and make_in
        // does not. The size is 4 * 16 = 64 for both.
        EXPECT_EQ((b->flags & SER_FIXED) != 0, big);
    }
    EXPECT_EQ(block::ks_length_q(parent.get()), 3);

    Cell* s = block::make_in(nullptr, 2);
    // Without a parent the new block goes into one shared cell that the next such call overwrites,
    // so a caller that wants to keep it has to copy it, as keep does.
    EXPECT_EQ(s, &block::scratch);
    EXPECT_TRUE(s->is(T_BLOCK));
    Root keep(*s);
    s = block::make_big_in(nullptr, 2);
    EXPECT_EQ(s, &block::scratch);
    EXPECT_NE(s->data2, keep->data2);

    stack::Snapshot snap;
    Cell* top = stack::top;
    Cell* p = block::push_new(0);
    // top is the first free slot, so the new block lands exactly there and the value pushed after
    // it one slot higher.
    EXPECT_EQ(p, top);
    EXPECT_TRUE(p->is(T_BLOCK));
    EXPECT_EQ(memory::buffer_of(p->data2)->size, 16);
    Cell v = integer(5);
    EXPECT_EQ(block::push(&v), top + 1);
    EXPECT_EQ(stack::top, top + 2);
    snap.restore();
}

// ---- copying ----

TEST_F(Block, ShallowCloneSharesNestedSeries) {
    Root inner, text, blk;
    make(inner, numbers({1}));
    string::make_at(text.get(), 4);
    string::concatenate_cstring(text.get(), "abc", 3);
    make(blk, {integer(0), inner.cell, text.cell, integer(3)});
    blk->data1 = 1;
    stack::Snapshot snap;
    // The cells are taken from the head of the source, three of them, and the clone starts at 0.
    // The nested cells are copied as they are and still name the old series.
    Cell* c = block::clone(blk.get(), false, false);
    EXPECT_TRUE(c->is(T_BLOCK));
    EXPECT_EQ(c->data1, 0u);
    EXPECT_NE(c->data2, blk->data2);
    std::vector<Cell> cells = contents(c);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].data2, inner->data2);
    EXPECT_EQ(cells[1].data2, text->data2);
    EXPECT_EQ(cells[2].get_int(), 3);
    snap.restore();

    // An empty source (head at or past the tail) gives an empty block of capacity 1.
    blk->data1 = 9;
    c = block::clone(blk.get(), true, true);
    EXPECT_EQ(block::ks_length_q(c), 0);
    EXPECT_EQ(memory::buffer_of(c->data2)->size, 16);
    // The source head stays at 9: clone must not write a clamped index back into the cell it
    // reads, as ks_head would.
    EXPECT_EQ(blk->data1, 9u);
    snap.restore();
}

TEST_F(Block, DeepCloneCopiesNestedBlocksAndKeepsTheirHeaders) {
    Root inner, par, path, text, blk;
    make(inner, numbers({1, 2, 3}));
    inner->data1 = 1;
    make(par, numbers({4}));
    // Replacing the header changes the datatype and keeps the contents, which gives a paren, and
    // below a path, without further routines.
    par->header = T_PAREN;
    make(path, numbers({5}));
    path->header = T_PATH;
    string::make_at(text.get(), 4);
    make(blk, {nl(inner.cell), par.cell, path.cell, text.cell});
    // The flag decides about the nested paren and path: with false they stay shared, with true
    // they are copied. The nested block is copied in both rounds, and the text in neither.
    for (bool paths : {false, true}) {
        stack::Snapshot snap;
        {
            Cell* top = stack::top;
            Cell* c = block::clone(blk.get(), true, paths);
            EXPECT_EQ(stack::top, top + 1);  // the nested clones were popped
            std::vector<Cell> cells = contents(c);
            ASSERT_EQ(cells.size(), 4u);
            EXPECT_EQ(cells[0].header, T_BLOCK | CELL_NEW_LINE);
            EXPECT_NE(cells[0].data2, inner->data2);
            EXPECT_EQ(cells[0].data1, 0u);  // copied from the nested head
            // The nested head was at 1, so the 1 before it is not carried over and the copy starts
            // at 0.
            EXPECT_EQ(ints(&cells[0]), (std::vector<int32_t>{2, 3}));
            EXPECT_EQ(cells[1].header, uint32_t(T_PAREN));
            EXPECT_EQ(cells[1].data2 != par->data2, paths);
            EXPECT_EQ(cells[2].header, uint32_t(T_PATH));
            EXPECT_EQ(cells[2].data2 != path->data2, paths);
            EXPECT_EQ(cells[3].data2, text->data2);  // text is shared
        }
        snap.restore();
    }
    // The clone takes the source's datatype.
    stack::Snapshot snap;
    EXPECT_TRUE(block::clone(par.get(), true, true)->is(T_PAREN));
    snap.restore();
}

TEST_F(Block, DeepCloneOfACyclicBlockRaisesNoCycle) {
    Root blk, outer;
    make(blk, numbers({1}));
    block::append_value(blk.get(), blk.get());
    make(outer, {blk.cell});
    // The cycle has to be noticed both when the walk starts on the cyclic block and when it meets
    // it one level down.
    for (const Cell* source : {blk.get(), outer.get()}) {
        Root s(*source);
        EXPECT_EQ(error_of([&] { block::clone(s.get(), true, false); }), "no-cycle");
        EXPECT_EQ(cycles::depth(), 0u);
    }
    stack::Snapshot snap;
    Cell* c = block::clone(blk.get(), false, false);  // a shallow clone is fine
    EXPECT_EQ(contents(c)[1].data2, blk->data2);
    snap.restore();
}

TEST_F(Block, DeepCloneOfDeepNestingRaisesTooDeep) {
    Root blk;
    make(blk, {});
    for (int i = 0; i < 1100; i++) {
        Root outer;
        make(outer, {blk.cell});
        blk.cell = outer.cell;
    }
    EXPECT_EQ(error_of([&] { block::clone(blk.get(), true, false); }), "too-deep");
    EXPECT_EQ(cycles::depth(), 0u);
    // A block shared twice is no cycle.
    Root inner, twice;
    make(inner, numbers({1}));
    make(twice, {inner.cell, inner.cell});
    stack::Snapshot snap;
    Cell* c = block::clone(twice.get(), true, false);
    std::vector<Cell> cells = contents(c);
    // Each occurrence becomes a copy of its own. This also requires the first one to leave the
    // cycle stack before the second is entered, or the block would pass for a cycle.
    EXPECT_NE(cells[0].data2, cells[1].data2);
    snap.restore();
}

TEST_F(Block, CopyNestedSelectsCellsByType) {
    block::copy_hook = copy_value;
    Root inner, text;
    make(inner, numbers({1}));
    string::make_at(text.get(), 4);
    string::concatenate_cstring(text.get(), "ab", 2);
    // A datatype value keeps its type number in data1, unlike the typeset below, which marks types
    // by bits.
    Cell string_type{T_DATATYPE, T_STRING, 0, 0};
    Cell block_type{T_DATATYPE, T_BLOCK, 0, 0};
    Cell text_set{T_TYPESET, 0, 0, 0};
    // The bits start at data1 and run from the high end of each byte: type 10 would be byte 10 >>
    // 3 = 1 with the mask 0x80 >> 2 = 0x20.
    reinterpret_cast<uint8_t*>(&text_set.data1)[T_STRING >> 3] |= uint8_t(0x80 >> (T_STRING & 7));
    struct Case {
        const Cell* types;
        uint32_t first, end, step;
        std::vector<bool> copied;  // per cell: replaced by a copy
    };
    // A none for types selects like null: series are copied and the integer is left. From 1 in
    // steps of 2, cells 1 and 3 are visited. An end of 99 is cut to the five cells there are.
    const Case cases[] = {
        {nullptr, 0, 5, 1, {true, true, false, true, true}},
        {&none_value, 0, 5, 1, {true, true, false, true, true}},
        {&string_type, 0, 5, 1, {false, true, false, false, true}},
        {&block_type, 0, 5, 1, {true, false, false, true, false}},
        {&text_set, 0, 5, 1, {false, true, false, false, true}},
        {nullptr, 1, 5, 2, {false, true, false, true, false}},
        {nullptr, 3, 99, 1, {false, false, false, true, true}},
    };
    for (const Case& c : cases) {
        Root blk;
        make(blk, {nl(inner.cell), text.cell, integer(1), inner.cell, text.cell});
        block::copy_nested(blk.get(), c.first, c.end, c.step, false, c.types);
        std::vector<Cell> cells = contents(blk.get());
        for (size_t i = 0; i < cells.size(); i++) {
            // A copied cell is recognised by a node that differs from the original. The integer
            // has no node, so its 0 counts as not copied.
            Handle original = (i == 0 || i == 3) ? inner->data2 : (i == 1 || i == 4) ? text->data2 : 0;
            bool copied = original && cells[i].data2 != original;
            EXPECT_EQ(copied, bool(c.copied[i])) << i;
        }
        EXPECT_EQ(cells[0].header & CELL_NEW_LINE, CELL_NEW_LINE);  // flags kept
        EXPECT_EQ(string::to_utf8(&cells[1]), "ab");
    }
}

TEST_F(Block, CopyNestedDeepAndCyclic) {
    block::copy_hook = copy_value;
    Root text, inner, blk;
    string::make_at(text.get(), 4);
    make(inner, {text.cell});
    make(blk, {inner.cell});
    // blk holds inner, which holds the text, so the walk has to pass two levels before it reaches
    // the text.
    block::copy_nested(blk.get(), 0, 1, 1, true, nullptr);
    Cell copy = contents(blk.get())[0];
    EXPECT_NE(copy.data2, inner->data2);
    EXPECT_NE(contents(&copy)[0].data2, text->data2);  // the deep copy reached the text

    // A block that contains itself: its copy meets it again.
    Root cyc;
    make(cyc, numbers({1}));
    block::append_value(cyc.get(), cyc.get());
    Root holder;
    make(holder, {cyc.cell});
    EXPECT_EQ(error_of([&] { block::copy_nested(holder.get(), 0, 1, 1, true, nullptr); }), "no-cycle");
    EXPECT_EQ(cycles::depth(), 0u);
    // A cell whose container is being walked is refused before its copy is asked for.
    copies_made = 0;
    EXPECT_EQ(error_of([&] {
                  // The guard enters the node of cyc by hand, as if a copy of it were under way.
                  // The second cell names that node and must be refused before the hook is called,
                  // which the counter shows by staying at 0.
                  cycles::Guard g(cyc->data2);
                  block::copy_nested(cyc.get(), 0, 2, 1, true, nullptr);
              }),
              "no-cycle");
    EXPECT_EQ(copies_made, 0);

    block::copy_hook = nullptr;
    // Without a hook a nested copy is an error and not a silent sharing of the series.
    EXPECT_EQ(error_of([&] { block::copy_nested(blk.get(), 0, 1, 1, false, nullptr); }), "not-done");
}

// ---- molding ----

TEST_F(Block, MoldLayout) {
    Root inner;
    make(inner, {nl(integer(5)), nl(integer(6))});
    Root inner_flat;
    make(inner_flat, numbers({7, 8}));
    struct Case {
        std::vector<Cell> cells;
        bool only, flat;
        int32_t indent;
        const char* text;
    };
    // A flagged cell starts a line at four spaces a level, others follow after a space. When the
    // first cell is flagged, the body goes one level deeper and ends with a line break for the
    // closing bracket: indent 1 puts the cells at 8 spaces and the end at 4. With only there is
    // neither the extra level nor the outer breaks. Without a flag on the first cell the level
    // does not rise.
    const Case cases[] = {
        {{integer(1), none_value, true_value}, false, false, 0, "1 none true"},
        {{nl(integer(1)), nl(integer(2))}, false, false, 0, "\n    1\n    2\n"},
        {{nl(integer(1)), integer(2)}, false, false, 0, "\n    1 2\n"},
        {{integer(1), nl(integer(2)), integer(3)}, false, false, 0, "1\n2 3"},
        {{integer(1), nl(integer(2))}, false, false, 2, "1\n        2"},
        {{nl(integer(1)), nl(integer(2))}, false, true, 0, "1 2"},
        {{nl(integer(1)), nl(integer(2))}, true, false, 0, "1\n2"},
        {{nl(integer(1)), nl(integer(2))}, true, false, 1, "    1\n    2"},
        {{nl(integer(1)), nl(integer(2))}, false, false, 1, "\n        1\n        2\n    "},
        {{integer(1), inner.cell}, false, false, 0, "1 [\n    5\n    6\n]"},
        {{nl(integer(1)), inner.cell}, false, false, 0, "\n    1 [\n        5\n        6\n    ]\n"},
        {{nl(inner_flat.cell), nl(inner.cell)}, false, true, 0, "[7 8] [5 6]"},
        {{}, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        Root blk;
        make(blk, c.cells);
        int32_t left = 0;
        std::string text = mold(blk.get(), c.only, c.flat, c.indent, false, 1000, &left);
        EXPECT_EQ(text, c.text) << c.only << c.flat << c.indent;
        // What is left is the limit less the characters written, with spaces, line breaks and
        // nested brackets all counted.
        EXPECT_EQ(left, 1000 - int32_t(text.size())) << c.text;
    }
}

TEST_F(Block, MoldWrappedInBrackets) {
    Root blk;
    make(blk, {nl(integer(1)), nl(integer(2))});
    EXPECT_EQ(mold_value(blk.get()), "[\n    1\n    2\n]");
    EXPECT_EQ(mold_value(blk.get(), true), "[1 2]");
}

TEST_F(Block, MoldStopsAtThePartLimit) {
    Root blk;
    make(blk, numbers({111, 222, 333, 444}));
    struct Case {
        int32_t limit;
        const char* text;
        int32_t left;
    };
    // The limit is looked at between cells, so a cell is written whole: with 2 the 111 still goes
    // out and leaves -1. With 4 the space and 222 follow, and 4 - 7 = -3. With 3 nothing is left
    // after 111, and the walk stops before the space.
    const Case cases[] = {
        {0, "", 0}, {2, "111", -1}, {3, "111", 0}, {4, "111 222", -3}, {100, "111 222 333 444", 85},
    };
    for (const Case& c : cases) {
        int32_t left = 0;
        EXPECT_EQ(mold(blk.get(), false, false, 0, true, c.limit, &left), c.text) << c.limit;
        EXPECT_EQ(left, c.left) << c.limit;
        EXPECT_EQ(cycles::depth(), 0u);
    }
}

TEST_F(Block, MoldOfABlockThatContainsItself) {
    Root blk, shared, twice;
    make(blk, {none_value});
    block::append_value(blk.get(), blk.get());
    EXPECT_EQ(mold_value(blk.get()), "[none [...]]");
    int32_t left = 0;
    // Called without the outer brackets, the repeat is still noticed on its first meeting, so
    // mold_cells itself enters its block on the cycle stack.
    mold(blk.get(), false, false, 0, false, 100, &left);
    EXPECT_EQ(left, 100 - 10);  // "none [...]"
    make(shared, numbers({1}));
    make(twice, {shared.cell, shared.cell});
    // The same block twice in a row is not inside itself and is written out both times.
    EXPECT_EQ(mold_value(twice.get()), "[[1] [1]]");
}

// ---- comparing ----

TEST_F(Block, CompareEach) {
    Root empty, one, one_b, two, twelve, mixed, flt, nested_a, nested_b;
    make(empty, {});
    make(one, numbers({1}));
    make(one_b, numbers({1}));
    make(two, numbers({2}));
    make(twelve, numbers({1, 2}));
    make(mixed, {none_value});
    Cell f{T_FLOAT, 0, 0, 0};
    f.set_float(1.0);
    make(flt, {f});
    make(nested_a, {one.cell, integer(3)});
    make(nested_b, {one_b.cell, integer(4)});
    struct Case {
        const Cell* a;
        const Cell* b;
        int32_t op, answer;
    };
    // For equality a different length settles the matter, and the 1 just means unequal; for
    // sorting, 1 is less than 1 2. A differing cell decides before the length does, so 2 sorts
    // after 1 2. COMP_SAME wants the same series, not equal cells. The float answer comes from
    // compare_integer, which takes integers alone.
    const Case cases[] = {
        {empty.get(), one.get(), COMP_LESSER, -1},
        {one.get(), empty.get(), COMP_LESSER, 1},
        {empty.get(), empty.get(), COMP_EQUAL, 0},
        {one.get(), one_b.get(), COMP_EQUAL, 0},
        {one.get(), one_b.get(), COMP_SAME, -1},
        {one.get(), one.get(), COMP_SAME, 0},
        {one.get(), two.get(), COMP_EQUAL, -1},
        {one.get(), twelve.get(), COMP_EQUAL, 1},       // lengths differ: unequal at once
        {one.get(), twelve.get(), COMP_NOT_EQUAL, 1},
        {one.get(), twelve.get(), COMP_SORT, -1},        // the shorter is the lesser
        {twelve.get(), one.get(), COMP_GREATER, 1},
        {two.get(), twelve.get(), COMP_SORT, 1},
        {mixed.get(), one.get(), COMP_EQUAL, -1},        // none! before integer!
        {one.get(), mixed.get(), COMP_EQUAL, 1},
        {one.get(), flt.get(), COMP_EQUAL, NOT_COMPARABLE},  // numbers go to the element compare
        {nested_a.get(), nested_b.get(), COMP_LESSER, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block::compare_each(c.a, c.b, c.op), c.answer) << c.op << " " << ints(c.a).size();
        EXPECT_EQ(cycles::depth(), 0u);
    }
}

TEST_F(Block, CompareEachWordsOfAnyKind) {
    Root a, b, c;
    make(a, {word_cell("foo")});
    // The other side differs both in case and in kind of word, and COMP_EQUAL must overlook both.
    make(b, {word_cell("FOO", T_SET_WORD)});
    make(c, {none_value});
    EXPECT_EQ(block::compare_each(a.get(), b.get(), COMP_EQUAL), 0);
    EXPECT_NE(block::compare_each(a.get(), b.get(), COMP_STRICT_EQUAL), 0);
    EXPECT_EQ(block::compare_each(a.get(), c.get(), COMP_EQUAL), 1);  // word! after none!
}

TEST_F(Block, CompareEachTerminatesOnCyclicBlocks) {
    Root a, b, c;
    // a and b have the same shape, each with itself as second cell, but are different series.
    // Comparing them would recurse without end if a pair already being compared were not cut short
    // as equal. c differs in its first cell, which decides before the nested one is reached.
    make(a, {none_value});
    block::append_value(a.get(), a.get());
    make(b, {none_value});
    block::append_value(b.get(), b.get());
    make(c, {true_value});
    block::append_value(c.get(), c.get());
    struct Case {
        const Cell* x;
        const Cell* y;
        int32_t op, answer;
    };
    const Case cases[] = {
        {a.get(), a.get(), COMP_EQUAL, 0}, {a.get(), b.get(), COMP_EQUAL, 0},
        {a.get(), c.get(), COMP_EQUAL, -1}, {c.get(), a.get(), COMP_EQUAL, 1},
        {a.get(), b.get(), COMP_SORT, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(block::compare_each(k.x, k.y, k.op), k.answer);
        EXPECT_EQ(cycles::depth(), 0u);
    }
    // A block on the stack compared with one that is not: unequal.
    cycles::Guard g(a->data2);
    EXPECT_EQ(block::compare_each(a.get(), c.get(), COMP_EQUAL), -1);
    EXPECT_EQ(block::compare_each(b.get(), c.get(), COMP_EQUAL), -1);
}

// ---- hash! ----

// A hash! over integers, rooted; every cell must be found at its own position.
struct Hash {
    Root root{Cell{T_HASH, 0, 0, 0}};
    explicit Hash(std::initializer_list<int32_t> values) {
        // At least one cell is allocated, so an empty list still has a buffer behind it.
        root->data2 = memory::make_cells(uint32_t(std::max<size_t>(values.size(), 1)));
        // The cells go straight into the buffer because the table does not exist yet; the block
        // routines would have to keep it in step.
        for (int32_t v : values) *buffer::alloc_tail_cell(root->data2) = Cell{T_INTEGER, 0, uint32_t(v), 0};
        Cell src{T_BLOCK, 0, root->data2, 0};
        // The table is built over a block! cell for the same node once all the cells are in, and
        // its handle is kept in data3.
        root->data3 = hashtable::make(uint32_t(values.size()), &src, hashtable::KIND_HASH, 0);
    }
    // Each stored value is looked up and must be found in its own cell, not just somewhere. This
    // needs distinct values, since a duplicate would be found at another position.
    void expect_in_step(const char* what) {
        SeriesBuffer* b = memory::buffer_of(root->data2);
        uint32_t n = b->used() / 16;
        for (uint32_t i = 0; i < n; i++) {
            Cell key = memory::buffer_of(root->data2)->head_cell()[i];
            Cell* found = hashtable::get(root->data3, &key, 0, 1, COMP_EQUAL, false, false);
            ASSERT_NE(found, nullptr) << what << " " << i;
            EXPECT_EQ(found - memory::buffer_of(root->data2)->head_cell(), int32_t(i)) << what;
        }
        // The value -1 is not stored by the test, so a table that answers too freely is noticed as
        // well.
        Cell missing{T_INTEGER, 0, uint32_t(-1), 0};
        EXPECT_EQ(hashtable::get(root->data3, &missing, 0, 1, COMP_EQUAL, false, false), nullptr) << what;
    }
};

TEST_F(Block, HashTablesFollowAppendsAndInserts) {
    Hash h({10, 11, 12});
    h.expect_in_step("made");
    for (int32_t i = 0; i < 30; i++) {
        Cell v = integer(100 + i);
        block::append_value(h.root.get(), &v);
    }
    h.expect_in_step("append-value");
    h.root->data1 = 2;
    for (int32_t i = 0; i < 30; i++) {
        Cell v = integer(200 + i);
        // The head moves on even turns alone, fifteen times, from 2 to 17. The insertions shift
        // all the cells behind them, so the positions in the table must shift too.
        block::insert_value(h.root.get(), &v, i % 2 == 0, false);
    }
    h.expect_in_step("insert-value");
    for (int32_t i = 0; i < 5; i++) {
        Cell v = integer(300 + i);
        // These go in at the buffer start, before every stored cell, so the whole table has to
        // move by one on each turn.
        block::insert_value(h.root.get(), &v, false, true);
    }
    h.expect_in_step("insert-value at the start");

    Root src;
    make(src, numbers({400, 401, 402, 403}));
    block::append_cells(h.root.get(), src.get());
    h.expect_in_step("append-cells");
    Root more;
    make(more, numbers({500, 501, 502}));
    block::insert_cells(h.root.get(), more.get());
    h.expect_in_step("insert-cells");

    stack::Snapshot snap;
    Cell* b = stack::push(h.root.get());
    Cell v = integer(600);
    stack::arguments = stack::push(&v);
    block::append_stack_top();
    *stack::arguments = integer(601);
    block::insert_stack_top();
    // The head moved in the pushed copy, so that cell is taken back before the stack is restored.
    h.root.cell = *b;
    snap.restore();
    h.expect_in_step("stack forms");
    stack::arguments = stack::push(h.root.get());
    v = integer(602);
    stack::push(&v);
    block::append_arg_to_result();
    snap.restore();
    h.expect_in_step("append-arg-to-result");
    // The length counts from the head, so the head index is added to get the whole block: 3 at the
    // start, 30 appended, 30 inserted, 5 at the start, 4 and 3 from the two blocks and 3 through
    // the stack, 78 in all.
    EXPECT_EQ(block::ks_length_q(h.root.get()) + int32_t(h.root->data1), 3 + 30 + 30 + 5 + 4 + 3 + 3);
}

}  // namespace
}  // namespace kov
