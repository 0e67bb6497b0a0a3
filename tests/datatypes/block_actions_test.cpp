// The block! actions: append, insert and change (with /part, /only, /dup and sources inside the
// target), find and select with their refinements, put, sort with every refinement and the
// reading of a function comparator's answers, take, swap, trim, make, copy/deep of cyclic blocks, set operations, form
// and mold.
#include <cmath>
#include <string>
#include <vector>

#include "core/cell.hpp"
#include "core/cells.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/typeset.hpp"
#include "series_fixture.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::SeriesTest;
using V = std::vector<int32_t>;

// The class adds no state of its own; helpers such as ints, all, read, of and error_of come from
// outside it. In the expected lists of these tests a cell that is not an integer reads as -1, so a
// nested block or a word shows up as -1.
class BlockActions : public SeriesTest {};

TEST_F(BlockActions, AppendAndInsert) {
    // A part of -1 means no /part and a dup of 1 writes the source once. result_head is the index
    // in the answered cell: append answers index 0 even from head 1, insert answers the place just
    // past what it wrote. Two cells inserted twice at 1 end at 1 + 2 * 2 = 5. A part of 9 over two
    // cells is cut to two.
    struct Case { bool append; uint32_t head; V value; bool spliced; int32_t part; int32_t dup;
                  V expect; uint32_t result_head; } cases[] = {
        {true, 1, {3}, true, -1, 1, {1, 2, 3}, 0},
        {true, 0, {3, 4}, true, -1, 1, {1, 2, 3, 4}, 0},
        {true, 0, {3, 4}, true, 1, 1, {1, 2, 3}, 0},
        {true, 0, {3, 4}, true, 9, 1, {1, 2, 3, 4}, 0},
        {true, 0, {3}, true, -1, 3, {1, 2, 3, 3, 3}, 0},
        {true, 0, {}, true, -1, 1, {1, 2}, 0},
        {false, 0, {3}, true, -1, 1, {3, 1, 2}, 1},
        {false, 1, {3, 4}, true, -1, 1, {1, 3, 4, 2}, 3},
        {false, 1, {3, 4}, true, -1, 2, {1, 3, 4, 3, 4, 2}, 5},
        {false, 9, {3}, true, -1, 1, {1, 2, 3}, 3},  // a head past the tail is clamped
    };
    for (const Case& c : cases) {
        Root s, v;
        ints(s, {1, 2}, c.head);
        ints(v, c.value);
        const ActionTable& t = of(s.get());
        // The fourth argument is /only. With false a block source is spliced cell by cell, and an
        // empty source leaves the target as it was.
        Cell* r = (c.append ? t.append : t.insert)(s.get(), v.get(), c.part, false, c.dup);
        EXPECT_EQ(all(s.get()), c.expect) << c.append << " " << c.head;
        EXPECT_EQ(r->data1, c.result_head) << c.append << " " << c.head;
    }
    Root s, v;
    ints(s, {1});
    ints(v, {2, 3});
    of(s.get()).append(s.get(), v.get(), -1, true, 1);  // /only: one cell
    // The -1 is the nested block cell: the two integers of v went in as one value, so the length
    // grew by one and not by two.
    EXPECT_EQ(all(s.get()), (V{1, -1}));
}

// One value that is not a block goes in as one cell (the fast road), with /part and /dup as for
// a block of one.
TEST_F(BlockActions, AppendAndInsertOneValue) {
    // /part counts the value as one cell: 0 writes nothing and 5 is cut back to one. A dup of 0
    // also writes nothing, and the answered index then stays at 2. At head 1 with dup 2 the answer
    // is 1 + 2 = 3.
    struct Case { bool append; uint32_t head; int32_t part; int32_t dup; V expect; uint32_t result_head; } cases[] = {
        {true, 0, -1, 1, {1, 2, 7}, 0},
        {true, 1, -1, 3, {1, 2, 7, 7, 7}, 0},
        {true, 0, 0, 1, {1, 2}, 0},
        {true, 9, -1, 1, {1, 2, 7}, 0},  // a head past the tail
        {true, 1, 5, 1, {1, 2, 7}, 0},
        {false, 0, -1, 1, {7, 1, 2}, 1},
        {false, 1, 5, 2, {1, 7, 7, 2}, 3},
        {false, 2, -1, 0, {1, 2}, 2},
    };
    for (const Case& c : cases) {
        Root s, v(cells::make_integer(7));
        ints(s, {1, 2}, c.head);
        const ActionTable& t = of(s.get());
        Cell* r = (c.append ? t.append : t.insert)(s.get(), v.get(), c.part, false, c.dup);
        EXPECT_EQ(all(s.get()), c.expect) << c.append << " " << c.head << " " << c.dup;
        EXPECT_EQ(r->data1, c.result_head) << c.append << " " << c.head << " " << c.dup;
    }
    // One at a time past every growth of the buffer: in place while there is room, grown when not.
    Root s, v;
    ints(s, {});
    V expect;
    for (int32_t i = 1; i <= 200; i++) {
        // The same root is overwritten on each turn, so the final comparison with 1 to 200 also
        // proves that append copied the cell rather than referring to v.
        v.cell = cells::make_integer(i);
        expect.push_back(i);
        Cell* r = of(s.get()).append(s.get(), v.get(), -1, false, 1);
        ASSERT_EQ(r->data1, 0u);
        // data2 names the series node. Growth may replace the buffer behind the node, but the
        // answered cell and the target must still agree on the node.
        ASSERT_EQ(r->data2, s->data2);
    }
    EXPECT_EQ(all(s.get()), expect);
}

TEST_F(BlockActions, InsertAndChangeABlockIntoItself) {
    Root s;
    ints(s, {1, 2, 3}, 1);
    // Source and target are the same cell at head 1, so the cells to insert are 2 and 3. They have
    // to be taken as they stood before the tail moved up, giving 1, then 2 3, then the old 2 3.
    of(s.get()).insert(s.get(), s.get(), -1, false, 1);
    EXPECT_EQ(all(s.get()), (V{1, 2, 3, 2, 3}));
    Root a;
    ints(a, {1, 2, 3, 4, 5});
    of(a.get()).append(a.get(), a.get(), -1, false, 2);
    // Five cells appended twice make 5 + 2 * 5 = 15. A source length read again after the first
    // pass would be 10 and would end at 20.
    EXPECT_EQ(all(a.get()).size(), 15u);
    // change with a source overlapping the target: the source is read as it was.
    struct Case { uint32_t target; uint32_t source; int32_t part; V expect; } cases[] = {
        {0, 2, -1, {3, 4, 5, 4, 5}},
        {2, 0, -1, {1, 2, 1, 2, 3, 4, 5}},
        {1, 0, 1, {1, 1, 2, 3, 4, 5, 3, 4, 5}},
        {0, 3, 3, {4, 5, 4, 5}},
    };
    for (const Case& c : cases) {
        Root t, src;
        ints(t, {1, 2, 3, 4, 5}, c.target);
        // src names the same series as t and differs from it in the head index alone, which is
        // what makes the two ranges overlap.
        src.cell = t.cell;
        src->data1 = c.source;
        // Without /part as many cells are replaced as are written: from 2 onto 0, the cells 3 4 5
        // cover 1 2 3 and leave 4 5. With part 1 at target 1, one cell goes out and five come in,
        // so the block grows to nine. A part of 3 with two source cells shrinks it to four.
        of(t.get()).change(t.get(), src.get(), c.part, false, 1);
        EXPECT_EQ(all(t.get()), c.expect) << c.target << " " << c.source;
    }
}

TEST_F(BlockActions, Change) {
    // Here part counts the target cells taken out, not the source cells: part 2 turns 1 2 3 into 9
    // 3, and part 0 makes the change a plain insertion. A write that runs past the tail extends
    // the block. The answered index is the head plus the cells written, so dup 3 from head 1 gives
    // 4.
    struct Case { uint32_t head; V value; int32_t part; int32_t dup; V expect; uint32_t at; } cases[] = {
        {0, {9}, -1, 1, {9, 2, 3}, 1},
        {1, {8, 9}, -1, 1, {1, 8, 9}, 3},
        {2, {7, 8, 9}, -1, 1, {1, 2, 7, 8, 9}, 5},
        {0, {9}, 2, 1, {9, 3}, 1},
        {0, {9}, 0, 1, {9, 1, 2, 3}, 1},
        {1, {9}, -1, 3, {1, 9, 9, 9}, 4},
        {3, {9}, -1, 1, {1, 2, 3, 9}, 4},
    };
    for (const Case& c : cases) {
        Root s, v;
        ints(s, {1, 2, 3}, c.head);
        ints(v, c.value);
        Cell* r = of(s.get()).change(s.get(), v.get(), c.part, false, c.dup);
        EXPECT_EQ(all(s.get()), c.expect) << c.head;
        EXPECT_EQ(r->data1, c.at) << c.head;
    }
}

TEST_F(BlockActions, FindAndSelect) {
    Root s;
    ints(s, {1, 2, 3, 1, 2, 3});
    // found is the zero-based index in the answer, -1 standing for none. For selected, -1 is none
    // as well and -2 means that select is not run. With /tail the index lies past the whole match:
    // 2 3 is found at 1 and answers 1 + 2 = 3. /match looks at the head alone, so 2 fails although
    // it is the next cell.
    struct Case { V value; FindArgs args; int32_t found; int32_t selected; } cases[] = {
        {{2}, {}, 1, 3},
        {{2, 3}, {}, 1, 1},  // a sequence; select answers the cell after it
        {{3, 1}, {}, 2, 2},
        {{4}, {}, -1, -1},
        {{1}, {.last = true}, 3, 2},
        {{1}, {.tail = true}, 1, -2},
        {{1}, {.last = true, .tail = true}, 4, -2},
        {{2, 3}, {.tail = true}, 3, -2},
        {{2}, {.match = true}, -1, -2},
        {{1}, {.match = true}, 0, -2},
        {{3}, {.skip = nullptr, .last = false}, 2, 1},
    };
    for (const Case& c : cases) {
        Root v;
        ints(v, c.value);
        // A list of one is searched for as a plain integer. Longer lists are passed as a block,
        // which find takes as a sequence of cells to match one after another.
        Cell single = c.value.size() == 1 ? integer(c.value[0]) : v.cell;
        Cell* r = of(s.get()).find.fn(s.get(), &single, c.args);
        if (c.found < 0) EXPECT_TRUE(r->is(T_NONE));
        else EXPECT_EQ(int32_t(r->data1), c.found);
        if (c.selected == -2) continue;
        Cell* sel = of(s.get()).select.fn(s.get(), &single, c.args);
        if (c.selected < 0) EXPECT_TRUE(sel->is(T_NONE));
        else EXPECT_EQ(sel->get_int(), c.selected);
    }
    // /only looks for a nested block; a datatype finds the first of its type.
    Root nested, inner;
    ints(inner, {2, 3});
    ints(nested, {1, 2, 3});
    // nested is now 1 2 3 [2 3], so the same search value occurs twice: as a run of cells from
    // index 1 and as one block cell at index 3. That lets the next two searches tell /only from
    // the plain form.
    of(nested.get()).append(nested.get(), inner.get(), -1, true, 1);
    EXPECT_EQ(of(nested.get()).find.fn(nested.get(), inner.get(), {.only = true})->data1, 3u);
    EXPECT_EQ(of(nested.get()).find.fn(nested.get(), inner.get(), {})->data1, 1u);
    Cell dt = cells::make_datatype(T_BLOCK);
    EXPECT_EQ(of(nested.get()).find.fn(nested.get(), &dt, {})->data1, 3u);
}

TEST_F(BlockActions, FindRefinementsOfPositionAndStep) {
    Root s;
    // The head stands on the value 4 at index 3. /reverse looks back from there, so it reaches the
    // 2 at index 1 but not the 5 at index 4.
    ints(s, {1, 2, 3, 4, 5, 6}, 3);
    Cell one = integer(1), five = integer(5), two = integer(2);
    EXPECT_EQ(of(s.get()).find.fn(s.get(), &two, {.reverse = true})->data1, 1u);
    EXPECT_TRUE(of(s.get()).find.fn(s.get(), &five, {.reverse = true})->is(T_NONE));
    Cell part = integer(1);
    // A part of 1 covers index 3 alone and misses the 5 at index 4; a part of 2 covers both cells.
    EXPECT_TRUE(of(s.get()).find.fn(s.get(), &five, {.part = &part})->is(T_NONE));
    Cell part2 = integer(2);
    EXPECT_EQ(of(s.get()).find.fn(s.get(), &five, {.part = &part2})->data1, 4u);
    // The head goes back to the start because /skip counts its records from the head. With size 2
    // the tested cells are 0, 2 and 4, so the 2 at index 1 is passed over while the 5 at index 4
    // is found.
    s->data1 = 0;
    Cell skip2 = integer(2);
    EXPECT_TRUE(of(s.get()).find.fn(s.get(), &two, {.skip = &skip2})->is(T_NONE));
    EXPECT_EQ(of(s.get()).find.fn(s.get(), &five, {.skip = &skip2})->data1, 4u);
    Cell zero = integer(0), arg{};
    // A record size of zero could not move the search forward and is refused with an error.
    EXPECT_EQ(error_of([&] { of(s.get()).find.fn(s.get(), &one, {.skip = &zero}); }), "out-of-range");
    Cell w = word_cell("x");
    EXPECT_EQ(error_of([&] { of(s.get()).find.fn(s.get(), &one, {.part = &w}); }, &arg), "invalid-refine-arg");
    // error_of hands back the argument of the error in arg. It is a word whose data2 is the symbol
    // of the refinement at fault, not the bad value x.
    EXPECT_EQ(symbol::name(arg.data2), "part");
    // select on the last key answers none
    Cell six = integer(6);
    EXPECT_TRUE(of(s.get()).select.fn(s.get(), &six, {})->is(T_NONE));
}

TEST_F(BlockActions, Put) {
    Root s;
    // The odd length leaves the key 3 without a value, which is the case the second put needs.
    ints(s, {1, 10, 2, 20, 3});
    Cell k = integer(2), v = integer(99), k3 = integer(3), k4 = integer(4);
    of(s.get()).put(s.get(), &k, &v, false);
    EXPECT_EQ(all(s.get()), (V{1, 10, 2, 99, 3}));
    of(s.get()).put(s.get(), &k3, &v, false);  // the key was last: a new value cell
    EXPECT_EQ(all(s.get()), (V{1, 10, 2, 99, 3, 99}));
    // An absent key brings in two cells, the key and its value, so the length goes from six to
    // eight.
    of(s.get()).put(s.get(), &k4, &v, false);
    EXPECT_EQ(all(s.get()), (V{1, 10, 2, 99, 3, 99, 4, 99}));
}

TEST_F(BlockActions, SortRefinements) {
    // A zero in skip, compare or part means the refinement is not given, and an empty error means
    // the sort succeeds. compare is a one-based column: records of two compared by column 2 order
    // 3 0, 2 5, 1 9 by 0, 5, 9. With all, the later cells break ties, so 1 2 comes before 1 9. The
    // failing rows cover a length of 3 with records of 2, a column of 3 in records of 2, and
    // refinements that do not combine.
    struct Case { V input; int32_t skip; int32_t compare; int32_t part; bool all, reverse, stable;
                  V expect; const char* error; } cases[] = {
        {{3, 1, 2}, 0, 0, 0, false, false, false, {1, 2, 3}, ""},
        {{3, 1, 2}, 0, 0, 0, false, true, false, {3, 2, 1}, ""},
        {{3, 1, 2}, 0, 0, 0, false, false, true, {1, 2, 3}, ""},
        {{5, 4, 3, 2, 1}, 0, 0, 3, false, false, false, {3, 4, 5, 2, 1}, ""},
        {{3, 0, 1, 9, 2, 5}, 2, 0, 0, false, false, false, {1, 9, 2, 5, 3, 0}, ""},
        {{3, 0, 1, 9, 2, 5}, 2, 2, 0, false, false, false, {3, 0, 2, 5, 1, 9}, ""},
        {{1, 9, 1, 2, 0, 5}, 2, 0, 0, true, false, false, {0, 5, 1, 2, 1, 9}, ""},
        {{1, 2, 3}, 2, 0, 0, false, false, false, {}, "invalid-refine-arg"},
        {{1, 2, 3}, 0, 0, 0, true, false, false, {}, "bad-refines"},
        {{1, 2, 3, 4}, 0, 1, 0, false, false, false, {}, "bad-refines"},
        {{1, 2, 3, 4}, 2, 3, 0, false, false, false, {}, "out-of-range"},
        {{1, 2, 3, 4}, 2, 1, 0, true, false, false, {}, "bad-refines"},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, c.input);
        Cell skip = integer(c.skip), cmp = integer(c.compare), part = integer(c.part);
        auto run = [&] {
            of(s.get()).sort(s.get(), false, c.skip ? &skip : nullptr, c.compare ? &cmp : nullptr,
                             c.part ? &part : nullptr, c.all, c.reverse, c.stable);
        };
        if (*c.error) {
            EXPECT_EQ(error_of(run), c.error) << c.skip << " " << c.compare;
            // A refused sort must leave the cells in their old order, which means the refinements
            // are checked before a cell is moved.
            EXPECT_EQ(all(s.get()), c.input);
        } else {
            run();
            EXPECT_EQ(all(s.get()), c.expect) << c.skip << " " << c.compare << " " << c.part;
        }
    }
    Root s;
    ints(s, {1, 5, 4, 3}, 3);
    // A negative part reaches back from the head: from index 3 it covers indexes 1 and 2, so 5 4
    // becomes 4 5 and the 3 at the head stays put.
    Cell back = integer(-2);
    of(s.get()).sort(s.get(), false, nullptr, nullptr, &back, false, false, false);
    EXPECT_EQ(all(s.get()), (V{1, 4, 5, 3}));  // the two cells before the head
}

// Sorting with Kov comparator functions runs in tests/lang/datatypes/sort-compare.kov (blocks,
// strings and vectors read the answers through this one routine); here only the reading.
TEST_F(BlockActions, ComparatorVerdicts) {
    // The cell is made as a float and then given another type, so percent and time answers carry
    // the same floating-point payload and differ in their type alone.
    auto number = [](uint32_t type, double d) {
        Cell c = cells::make_float(d);
        cell::set_type(&c, type);
        return c;
    };
    auto percent = [&](double d) { return number(T_PERCENT, d); };
    auto time = [&](double d) { return number(T_TIME, d); };
    // The verdict turns the sign of a number round: a negative answer gives 1, a positive one -1,
    // zero 0. True counts like a negative number, false and none like a positive one, and a word
    // like true. NaN is neither below nor above zero and so gives 0.
    struct Case { Cell answer; int32_t verdict; } cases[] = {
        {cells::make_logic(true), 1}, {cells::make_logic(false), -1}, {integer(-3), 1},
        {integer(4), -1}, {integer(0), 0}, {cells::make_float(-0.5), 1},
        {cells::make_float(2.0), -1}, {cells::make_float(0.0), 0}, {cells::make_none(), -1},
        {word_cell("x"), 1}, {percent(-0.5), 1}, {percent(0.25), -1}, {percent(0.0), 0},
        {time(-3.0), 1}, {time(60.0), -1}, {cells::make_float(std::nan("")), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(block::comparator_verdict(&c.answer), c.verdict);
}

TEST_F(BlockActions, TakeSwapTrim) {
    Root s;
    ints(s, {1, 2, 3});
    stack::Snapshot snap;
    Cell* r = of(s.get()).take(s.get(), nullptr, false, false);
    EXPECT_EQ(r->get_int(), 1);
    // The last argument picks the end to take from. After 1 has gone from the head, this call
    // takes 3 from the tail and leaves 2.
    r = of(s.get()).take(s.get(), nullptr, false, true);
    EXPECT_EQ(r->get_int(), 3);
    EXPECT_EQ(all(s.get()), (V{2}));
    of(s.get()).take(s.get(), nullptr, false, false);
    // Taking from an empty block answers none and raises no error.
    EXPECT_TRUE(of(s.get()).take(s.get(), nullptr, false, false)->is(T_NONE));
    snap.restore();

    Root a, b;
    ints(a, {1, 2});
    ints(b, {8, 9}, 1);
    // One cell is exchanged at each head, not the whole contents: the 1 at index 0 of a changes
    // places with the 9 at index 1 of b.
    of(a.get()).swap(a.get(), b.get());
    EXPECT_EQ(all(a.get()), (V{9, 2}));
    EXPECT_EQ(all(b.get()), (V{8, 1}));
    Cell n = integer(1);
    EXPECT_EQ(error_of([&] { of(a.get()).swap(a.get(), &n); }), "invalid-arg");

    Root t;
    ints(t, {1, 2, 3});
    Cell none = cells::make_none();
    // poke counts from one, so the 2 is overwritten. With the none appended next, the block is 1
    // none 3 none, and trim without refinements drops the inner none as well as the trailing one.
    of(t.get()).poke(t.get(), 2, &none);
    of(t.get()).append(t.get(), &none, -1, false, 1);
    of(t.get()).trim(t.get(), false, false, false, false, false, nullptr);
    EXPECT_EQ(all(t.get()), (V{1, 3}));
}

TEST_F(BlockActions, MakeAndTo) {
    Root s;
    ints(s, {1, 2, 3}, 1);
    stack::Snapshot snap;
    // The third argument decides the datatype of the result, and the cells are copied from the
    // head of the source, so the 1 before it is left out.
    Cell* m = of(s.get()).make(nullptr, s.get(), T_PAREN);
    EXPECT_TRUE(m->is(T_PAREN));
    EXPECT_EQ(read(m), (V{2, 3}));
    Cell four = integer(4);
    // For make an integer is a capacity, so the result is empty. For to, further down, the same
    // integer becomes the single cell of the new block.
    m = of(s.get()).make(nullptr, &four, T_BLOCK);
    EXPECT_EQ(read(m), V{});
    Cell w = word_cell("x");
    EXPECT_EQ(error_of([&] { of(s.get()).make(nullptr, &w, T_BLOCK); }), "bad-make-arg");
    m = of(s.get()).to(nullptr, &four, T_BLOCK);
    EXPECT_EQ(read(m), (V{4}));
    snap.restore();
}

TEST_F(BlockActions, CopyDeepOfNestedAndCyclicBlocks) {
    Root outer, inner, out;
    ints(inner, {2});
    ints(outer, {1});
    of(outer.get()).append(outer.get(), inner.get(), -1, true, 1);
    of(outer.get()).copy(outer.get(), out.get(), nullptr, true, nullptr);
    // The nested cell is read straight from the buffer of the copy. Its node must differ from that
    // of inner, or a later change to the copy would show in the source.
    Root copied_inner(memory::buffer_of(out->data2)->head_cell()[1]);
    EXPECT_NE(copied_inner->data2, inner->data2);
    EXPECT_EQ(read(copied_inner.get()), (V{2}));
    // A block that holds itself.
    of(inner.get()).append(inner.get(), inner.get(), -1, true, 1);
    std::string id = error_of([&] { of(inner.get()).copy(inner.get(), out.get(), nullptr, true, nullptr); });
    EXPECT_EQ(id, "no-cycle");
    // An error has to leave the cycle stack empty; entries left behind could make a later walk
    // take a plain block for a cycle.
    EXPECT_EQ(cycles::depth(), 0u);
    // Nesting deeper than the cycle-detection stack.
    Root deep;
    ints(deep, {0});
    for (int i = 0; i < 1100; i++) {
        Root wrap;
        ints(wrap, {});
        of(wrap.get()).append(wrap.get(), deep.get(), -1, true, 1);
        // deep takes over the new wrapper on each turn, and the earlier levels stay reachable
        // through it. There is no cycle here, so the error comes from depth alone.
        deep.cell = wrap.cell;
    }
    EXPECT_EQ(error_of([&] { of(deep.get()).copy(deep.get(), out.get(), nullptr, true, nullptr); }), "too-deep");
    EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(BlockActions, SetOperations) {
    // Results keep the order of first appearance, those of a before those of b, and hold no
    // duplicates: excluding 2 from 1 2 3 1 gives 1 3. A skip of 0 means none. With records of two
    // the first cell is the key, so 1 30 is dropped as a repeat of 1 10. SET_UNIQUE is given an
    // empty b.
    struct Case { int op; V a; V b; int32_t skip; V expect; } cases[] = {
        {block::SET_UNIQUE, {1, 2, 1, 3, 2}, {}, 0, {1, 2, 3}},
        {block::SET_UNION, {1, 2}, {2, 3, 1, 4}, 0, {1, 2, 3, 4}},
        {block::SET_INTERSECT, {1, 2, 3, 2}, {2, 3, 4}, 0, {2, 3}},
        {block::SET_EXCLUDE, {1, 2, 3, 1}, {2}, 0, {1, 3}},
        {block::SET_DIFFERENCE, {1, 2, 3}, {2, 3, 4}, 0, {1, 4}},
        {block::SET_UNIQUE, {1, 10, 2, 20, 1, 30}, {}, 2, {1, 10, 2, 20}},
    };
    for (const Case& c : cases) {
        Root a, b;
        ints(a, c.a);
        ints(b, c.b);
        Cell skip = integer(c.skip);
        stack::Snapshot snap;
        Cell* r = block::do_set_op(c.op, a.get(), b.get(), false, c.skip ? &skip : nullptr);
        EXPECT_TRUE(r->is(T_BLOCK));
        // The answer is read before the stack is put back, and the restore on each turn keeps
        // results from piling up there.
        EXPECT_EQ(read(r), c.expect) << c.op;
        snap.restore();
    }
}

TEST_F(BlockActions, FormAndMold) {
    Root s, inner;
    ints(inner, {2, 3});
    ints(s, {1});
    of(s.get()).append(s.get(), inner.get(), -1, true, 1);
    EXPECT_EQ(molded(s.get()), "[1 [2 3]]");
    // The second argument drops the outer brackets and leaves the nested ones. form, below, drops
    // both and joins the values with spaces.
    EXPECT_EQ(molded(s.get(), true), "1 [2 3]");
    EXPECT_EQ(formed(s.get()), "1 2 3");
    // A block whose first value starts a new line.
    Root nl;
    ints(nl, {1, 2});
    // The line break is a flag in the header of the value that follows it, not a cell of its own,
    // so the length stays 2. On the first value it also puts the closing bracket on its own line;
    // the flat form ignores it.
    memory::buffer_of(nl->data2)->head_cell()[0].header |= CELL_NEW_LINE;
    EXPECT_EQ(molded(nl.get()), "[\n    1 2\n]");
    EXPECT_EQ(molded(nl.get(), false, true), "[1 2]");
    // inner now holds itself, so molding must cut the recursion: mold marks the repeat with [...]
    // and form with three dots.
    of(inner.get()).append(inner.get(), inner.get(), -1, true, 1);
    EXPECT_EQ(molded(inner.get()), "[2 3 [...]]");
    EXPECT_EQ(formed(inner.get()), "2 3 ...");
}

TEST_F(BlockActions, CompareAcrossDatatypes) {
    Root a, b;
    ints(a, {1, 2});
    ints(b, {1, 2});
    EXPECT_EQ(block::compare(a.get(), b.get(), COMP_EQUAL), 0);
    // Changing the type leaves the cells alone, so both sides still hold 1 2 and the answers below
    // depend on the datatypes and the operation. Block and paren do not compare, and path and
    // lit-path compare under COMP_FIND_NOCASE but not under COMP_EQUAL.
    cell::set_type(b.get(), T_PAREN);
    EXPECT_EQ(block::compare(a.get(), b.get(), COMP_EQUAL), NOT_COMPARABLE);
    cell::set_type(a.get(), T_PATH);
    cell::set_type(b.get(), T_LIT_PATH);
    EXPECT_EQ(block::compare(a.get(), b.get(), COMP_EQUAL), NOT_COMPARABLE);
    EXPECT_EQ(block::compare(a.get(), b.get(), COMP_FIND_NOCASE), 0);
}

// A block of words and integers: the words by spelling, the integers as given.
static void keyed(Root& out, std::initializer_list<const char*> words, std::initializer_list<int32_t> values,
                  uint32_t word_type = T_WORD) {
    // Two cells are reserved for each word, its key and its value. values must have at least as
    // many entries as words, because v is advanced without a check.
    block::make_at(out.get(), int32_t(2 * words.size()));
    auto v = values.begin();
    for (const char* w : words) {
        Cell k = Cell{word_type, 0, symbol::make(w), 0xFFFFFFFFu};
        block::append_value(out.get(), &k);
        Cell n = Cell{T_INTEGER, 0, uint32_t(*v++), 0};
        block::append_value(out.get(), &n);
    }
}

TEST_F(BlockActions, EvalPathReadsBySelector) {
    Root s;
    keyed(s, {"a", "b", "c"}, {1, 2, 3});
    Cell pick2 = integer(2), pick9 = integer(9), b = word_cell("b"), upper = word_cell("B"),
         z = word_cell("z"), set_b = word_cell("b", T_SET_WORD), last = word_cell("c");
    // An expect of -1 stands for none. The block is a 1 b 2 c 3, so the integer 2 picks the second
    // cell, which is 1, while the word b answers the cell after its key, which is 2.
    struct Case { const Cell* element; bool case_sensitive; int32_t expect; const char* what; } cases[] = {
        {&pick2, false, 1, "integer picks"},
        {&pick9, false, -1, "integer past the tail"},
        {&b, false, 2, "word selects"},
        {&upper, false, 2, "word ignores case"},
        {&upper, true, -1, "word with case"},
        {&z, false, -1, "absent word"},
        {&set_b, false, 2, "other kinds select with /only"},
        {&last, false, 3, "the value after the last key"},
    };
    for (const Case& c : cases) {
        // The third entry is the value to set; null makes the step a read.
        PathStep step{s.get(), c.element, nullptr, nullptr, nullptr, nullptr, nullptr, 2,
                      c.case_sensitive, true, false};
        Cell* r = of(s.get()).eval_path(step);
        if (c.expect < 0) EXPECT_TRUE(r->is(T_NONE)) << c.what;
        else EXPECT_EQ(r->get_int(), c.expect) << c.what;
    }
    // Positions and matches count from the head.
    s->data1 = 2;
    // From head 2 the remaining cells are b 2 c 3, and the second of them is 2. From head 3 the
    // key b lies behind the head and is no longer found.
    PathStep step{s.get(), &pick2, nullptr, nullptr, nullptr, nullptr, nullptr, 2, false, true, false};
    EXPECT_EQ(of(s.get()).eval_path(step)->get_int(), 2);
    s->data1 = 3;
    step.element = &b;
    EXPECT_TRUE(of(s.get()).eval_path(step)->is(T_NONE));
}

TEST_F(BlockActions, EvalPathSetsThroughTheSelector) {
    // The block starts as a 1 b 2, and the words read as -1 in expect. Index 4 replaces the last
    // value, but index 5 is an error: setting through a path does not lengthen the block. The same
    // holds for a word that is absent.
    struct Case { const char* element; bool integer_; int32_t index; std::vector<int32_t> expect;
                  const char* error; } cases[] = {
        {"", true, 2, {-1, 99, -1, 2}, ""},
        {"", true, 4, {-1, 1, -1, 99}, ""},
        {"", true, 5, {}, "out-of-range"},
        {"b", false, 0, {-1, 1, -1, 99}, ""},
        {"B", false, 0, {-1, 1, -1, 99}, ""},
        {"z", false, 0, {}, "bad-path-set"},
    };
    for (const Case& c : cases) {
        Root s, path, element;
        keyed(s, {"a", "b"}, {1, 2});
        ints(path, {7});
        element.cell = c.integer_ ? integer(c.index) : word_cell(c.element);
        Cell value = integer(99);
        PathStep step{s.get(), element.get(), &value, path.get(), nullptr, nullptr, nullptr, 2,
                      false, true, false};
        Cell arg{};
        std::string id = error_of([&] { of(s.get()).eval_path(step); }, &arg);
        EXPECT_EQ(id, c.error) << c.element << c.index;
        if (*c.error) {
            // The out-of-range error carries the index as its argument, while the bad-path-set
            // error carries a block.
            EXPECT_TRUE(arg.is(c.integer_ ? T_INTEGER : T_BLOCK)) << c.element;
            continue;
        }
        EXPECT_EQ(all(s.get()), c.expect) << c.element << c.index;
    }
}

TEST_F(BlockActions, EvalPathOfTheBlockKinds) {
    for (uint32_t t : {T_PAREN, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH, T_HASH})
        EXPECT_EQ(type_registry::table(t).eval_path.fn, &block::eval_path) << t;
    // A hash! selects words through its table (as select/only), and keeps the table in step
    // when a value is set.
    Root s, h;
    keyed(s, {"a", "b"}, {1, 2});
    h.cell = *type_registry::table(T_HASH).make(nullptr, s.get(), T_HASH);
    Cell b = word_cell("b"), value = integer(5);
    PathStep set{h.get(), &b, &value, nullptr, nullptr, nullptr, nullptr, 2, false, true, false};
    of(h.get()).eval_path(set);
    // The reading step is a copy of the setting one with the value cleared, so both go through the
    // same element and flags.
    PathStep get = set;
    get.set_value = nullptr;
    EXPECT_EQ(of(h.get()).eval_path(get)->get_int(), 5);
    Cell two = integer(5);
    Cell* found = of(h.get()).find.fn(h.get(), &two, {});
    // The 5 stands at index 3, after a, 1 and b. Finding it by value shows that the table took in
    // the new cell as well as the buffer.
    EXPECT_EQ(found->data1, 3u);
}

TEST_F(BlockActions, ToBlockLoadsTextAndListsTypesets) {
    Root text, r;
    string::make_at(text.get(), 16);
    string::concatenate_cstring(text.get(), "1 [2 3] x");
    for (uint32_t t : {T_BLOCK, T_PAREN}) {
        stack::Snapshot snap;
        // The answer is copied into the rooted cell before the stack is put back.
        r.cell = *block::to(nullptr, text.get(), t);
        snap.restore();
        ASSERT_TRUE(r->is(t));
        // An assertion that stops the test is needed here, since the next lines read cells 0 to 2
        // directly.
        ASSERT_EQ(block::ks_length_q(r.get()), 3);
        SeriesBuffer* b = memory::buffer_of(r->data2);
        EXPECT_EQ(b->head_cell()[0].get_int(), 1);
        EXPECT_TRUE(b->head_cell()[1].is(T_BLOCK));
        EXPECT_TRUE(b->head_cell()[2].is(T_WORD));
    }
    // Text that does not load raises the lexer's syntax error.
    Root bad;
    string::make_at(bad.get(), 4);
    string::concatenate_cstring(bad.get(), "[1");
    // The open bracket is not closed, so loading fails. The test asks for some error and leaves
    // its name open.
    EXPECT_NE(error_of([&] { block::to(nullptr, bad.get(), T_BLOCK); }), "");
    // A typeset gives the words of its datatypes.
    Root ts(Cell{T_TYPESET, 0, 0, 0});
    Cell dt = cells::make_datatype(T_INTEGER), db = cells::make_datatype(T_BLOCK);
    typeset::set_type(ts.get(), &dt);
    typeset::set_type(ts.get(), &db);
    stack::Snapshot snap;
    r.cell = *block::to(nullptr, ts.get(), T_BLOCK);
    snap.restore();
    ASSERT_EQ(block::ks_length_q(r.get()), 2);
    SeriesBuffer* b = memory::buffer_of(r->data2);
    // block! comes first although integer! was added first, so the list follows the order of the
    // types in the set and not the order of adding.
    EXPECT_EQ(symbol::name(b->head_cell()[0].data2), "block!");
    EXPECT_EQ(symbol::name(b->head_cell()[1].data2), "integer!");
    // Other text kinds are wrapped as one value.
    Root file(text.cell);
    // The cell still names the text that loaded as three values above. As a file! it is not
    // loaded, and the length is 1.
    cell::set_type(file.get(), T_FILE);
    r.cell = *block::to(nullptr, file.get(), T_BLOCK);
    snap.restore();
    EXPECT_EQ(block::ks_length_q(r.get()), 1);
}

}  // namespace
}  // namespace kov
