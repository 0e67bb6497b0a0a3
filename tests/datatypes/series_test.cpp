// The shared series actions on blocks: positions and their clamping, pick and poke, remove,
// reverse, copy and take with /part, move within and between series, clear, and the registry's
// inheritance of these actions by block! and its children.
#include <string>
#include <vector>

#include "core/boot.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "series_fixture.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::SeriesTest;
using V = std::vector<int32_t>;

// Runs the series actions on small integer blocks, mostly from tables of cases that build a new
// block for each row, because many of the actions change the buffer in place. Heads are zero-based
// offsets kept in data1, while the indexes given to at and pick count from one. Position and query
// actions go through frame_call; the others are called straight from the action table or the
// series namespace. Results are compared with all, which ignores the head, when the whole buffer
// matters, and with read when the answer's own position matters. Failures are matched by the error
// id that error_of gives.
class Series : public SeriesTest {};

TEST_F(Series, AtAndSkipClampToTheEnds) {
    // For at, 1 is the head itself, so at 3 from head 0 lands on offset 2, the same place as skip
    // 2. Zero acts like 1, and negative numbers are added without the shift by one: at -1 from
    // head 2 gives 1. Overshooting stops at 5, the tail, or at 0.
    struct Case { int slot; uint32_t head; int32_t n; uint32_t expect; } cases[] = {
        {A_AT, 0, 1, 0}, {A_AT, 0, 0, 0}, {A_AT, 2, 1, 2}, {A_AT, 2, 0, 2}, {A_AT, 2, -1, 1},
        {A_AT, 0, 3, 2}, {A_AT, 0, 99, 5}, {A_AT, 3, -99, 0},
        {A_SKIP, 0, 0, 0}, {A_SKIP, 0, 2, 2}, {A_SKIP, 2, -1, 1}, {A_SKIP, 1, 99, 5},
        {A_SKIP, 1, -99, 0},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, {1, 2, 3, 4, 5}, c.head);
        Cell n = integer(c.n);
        Cell r = frame_call(c.slot, s.get(), &n);
        EXPECT_EQ(r.data1, c.expect) << "slot " << c.slot << " head " << c.head << " n " << c.n;
    }
}

TEST_F(Series, PositionArgumentMustBeAnInteger) {
    Root s;
    ints(s, {1, 2});
    Cell w = word_cell("x");
    EXPECT_EQ(error_of([&] { frame_call(A_AT, s.get(), &w); }), "invalid-arg");
    EXPECT_EQ(error_of([&] { frame_call(A_SKIP, s.get(), &w); }), "invalid-arg");
}

TEST_F(Series, NavigationAndQueries) {
    Root s;
    ints(s, {1, 2, 3});
    // A head of 7 lies past the tail of 3 and is not pulled back to it: back steps to 6 and next
    // stays at 7. From the tail itself next does not move.
    struct Case { int slot; uint32_t head; uint32_t expect; } moves[] = {
        {A_HEAD, 2, 0}, {A_TAIL, 0, 3}, {A_BACK, 0, 0}, {A_BACK, 2, 1}, {A_BACK, 7, 6},
        {A_NEXT, 2, 3}, {A_NEXT, 3, 3}, {A_NEXT, 7, 7},
    };
    for (const Case& c : moves) {
        // One block serves all rows, since these actions answer a new position and leave the
        // buffer alone.
        s->data1 = c.head;
        EXPECT_EQ(frame_call(c.slot, s.get()).data1, c.expect) << c.slot << " from " << c.head;
    }
    s->data1 = 0;
    EXPECT_TRUE(cells::logic(frame_call(A_HEAD_Q, s.get())));
    EXPECT_FALSE(cells::logic(frame_call(A_TAIL_Q, s.get())));
    s->data1 = 3;
    EXPECT_TRUE(cells::logic(frame_call(A_TAIL_Q, s.get())));
    EXPECT_EQ(cells::integer(frame_call(A_INDEX_Q, s.get())), 4);
}

// Two cells share one buffer, and clearing through one leaves the other's head at 4 with a single
// cell remaining. The order of the checks matters: index? answers 4 + 1 = 5 and must come before
// length?, which moves the head to 1 and would make the index 2.
TEST_F(Series, HeadPastAShortenedTail) {
    Root s, other;
    ints(s, {1, 2, 3, 4, 5}, 4);
    other.cell = s.cell;
    other->data1 = 1;
    of(other.get()).clear(other.get());  // the buffer now holds one cell
    EXPECT_EQ(cells::integer(frame_call(A_INDEX_Q, s.get())), 5);  // not clamped
    EXPECT_TRUE(cells::logic(frame_call(A_TAIL_Q, s.get())));
    EXPECT_EQ(of(s.get()).length_q(s.get()), 0);
    EXPECT_EQ(s->data1, 1u);  // length? writes the tail back as the head
}

TEST_F(Series, PickAndPokePositions) {
    // Positive indexes count from the head as 1 and negative ones from the element just before it
    // as -1, with nothing at 0. Head 1 with index 2 reaches offset 1 + 2 - 1 = 2, the 30; head 2
    // with index -3 would be offset -1, so it answers none. An expect of 0 stands for none in this
    // table.
    struct Case { uint32_t head; int32_t index; int32_t expect; } cases[] = {
        {0, 1, 10}, {0, 3, 30}, {0, 0, 0}, {0, 4, 0}, {2, -1, 20}, {2, -2, 10}, {2, -3, 0},
        {1, 2, 30},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, {10, 20, 30}, c.head);
        Cell* r = of(s.get()).pick(s.get(), c.index, nullptr);
        if (c.expect == 0) {
            EXPECT_TRUE(r->is(T_NONE)) << c.head << " " << c.index;
        } else {
            EXPECT_EQ(r->get_int(), c.expect) << c.head << " " << c.index;
            // Poke has to resolve the index exactly as pick does, so the same index must read back
            // the new value.
            Cell v = integer(99);
            of(s.get()).poke(s.get(), c.index, &v);
            EXPECT_EQ(of(s.get()).pick(s.get(), c.index, nullptr)->get_int(), 99);
        }
    }
    Root s;
    ints(s, {1});
    Cell v = integer(5), arg{};
    // Where pick answers none, poke raises an error that carries the refused index. Index 2 on a
    // one-element block, just past the last element, is refused as well.
    EXPECT_EQ(error_of([&] { of(s.get()).poke(s.get(), 0, &v); }, &arg), "out-of-range");
    EXPECT_EQ(cells::integer(arg), 0);
    EXPECT_EQ(error_of([&] { of(s.get()).poke(s.get(), 2, &v); }), "out-of-range");
}

TEST_F(Series, RemoveWithPart) {
    // The count is clipped to what follows the head: 9 from offset 2 removes just 3 and 4. Zero, a
    // negative count and a head at the tail remove nothing.
    struct Case { uint32_t head; int32_t part; V expect; } cases[] = {
        {0, 1, {2, 3, 4}}, {1, 2, {1, 4}}, {1, 0, {1, 2, 3, 4}}, {1, -1, {1, 2, 3, 4}},
        {2, 9, {1, 2}}, {4, 1, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, {1, 2, 3, 4}, c.head);
        Cell p = integer(c.part);
        of(s.get()).remove(s.get(), &p, nullptr);
        EXPECT_EQ(all(s.get()), c.expect) << c.head << " " << c.part;
    }
    Root s, pos, other;
    ints(s, {1, 2, 3, 4});
    pos.cell = s.cell;
    // The position is an end mark, so the two elements between offsets 0 and 2 go.
    pos->data1 = 2;
    of(s.get()).remove(s.get(), pos.get(), nullptr);  // a position in the same series
    EXPECT_EQ(all(s.get()), (V{3, 4}));
    ints(other, {1, 2, 3});
    other->data1 = 1;
    Cell arg{};
    // A position in another buffer is refused even though its offset would fit this one, and the
    // error names the refinement at fault.
    EXPECT_EQ(error_of([&] { of(s.get()).remove(s.get(), other.get(), nullptr); }, &arg),
              "invalid-refine-arg");
    EXPECT_EQ(symbol::name(arg.data2), "part");
}

TEST_F(Series, RemoveMarkedKeepsTheOrderOfTheRest) {
    using F = std::vector<uint8_t>;
    // Flag i belongs to the element at from + i, not to offset i of the buffer. From 2 with flags
    // 0 and 1, the element at offset 3, the 4, is removed. The answer counts elements really
    // removed, so four set flags from offset 3 give 2.
    struct Case { uint32_t from; F gone; V expect; int32_t removed; } cases[] = {
        {0, {1, 0, 1, 0, 1}, {2, 4}, 3},
        {0, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, 0},
        {0, {1, 1, 1, 1, 1}, {}, 5},
        {1, {1, 1}, {1, 4, 5}, 2},
        {2, {0, 1}, {1, 2, 3, 5}, 1},
        {3, {1, 1, 1, 1}, {1, 2, 3}, 2},   // flags past the tail are ignored
        {5, {1}, {1, 2, 3, 4, 5}, 0},      // from the tail
        {9, {1}, {1, 2, 3, 4, 5}, 0},      // from past the tail
        {0, {}, {1, 2, 3, 4, 5}, 0},
        {0, {0, 1, 1, 0}, {1, 4, 5}, 2},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, {1, 2, 3, 4, 5});
        int32_t n = series::remove_marked(s.get(), c.from, c.gone.data(), uint32_t(c.gone.size()));
        EXPECT_EQ(n, c.removed) << "from " << c.from;
        EXPECT_EQ(all(s.get()), c.expect) << "from " << c.from;
    }
}

// The part counts the values after the key and not the key itself: key 2 with part 1 removes 2 and
// 3. The answer stands at offset 1, where the key was, and an absent key gives none.
TEST_F(Series, RemoveKeyTakesTheKeyAndWhatFollows) {
    Root s;
    ints(s, {1, 2, 3, 4});
    Cell key = integer(2), p = integer(1);
    Cell* r = of(s.get()).remove(s.get(), &p, &key);
    EXPECT_EQ(all(s.get()), (V{1, 4}));
    EXPECT_EQ(r->data1, 1u);
    Cell missing = integer(9);
    EXPECT_TRUE(of(s.get()).remove(s.get(), nullptr, &missing)->is(T_NONE));
}

TEST_F(Series, ReverseWithPartAndSkip) {
    // A part of -1 and a skip of 0 mean that the refinement is absent and is passed as null. With
    // a skip, whole records change places and keep their inner order, so 1 2, 3 4, 5 6 becomes 5
    // 6, 3 4, 1 2. Six elements do not divide into records of 4, which is an error, as is a
    // negative size.
    struct Case { int32_t part; int32_t skip; V expect; const char* error; } cases[] = {
        {-1, 0, {6, 5, 4, 3, 2, 1}, ""},
        {3, 0, {3, 2, 1, 4, 5, 6}, ""},
        {0, 0, {1, 2, 3, 4, 5, 6}, ""},
        {-1, 2, {5, 6, 3, 4, 1, 2}, ""},
        {-1, 3, {4, 5, 6, 1, 2, 3}, ""},
        {-1, 6, {1, 2, 3, 4, 5, 6}, ""},  // one record: nothing changes
        {-1, 4, {}, "invalid-refine-arg"},
        {-1, 0 - 1, {}, "out-of-range"},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, {1, 2, 3, 4, 5, 6});
        Cell p = integer(c.part), k = integer(c.skip);
        auto run = [&] {
            of(s.get()).reverse(s.get(), c.part >= 0 ? &p : nullptr, c.skip ? &k : nullptr);
        };
        // An empty error text marks a row that must succeed.
        if (*c.error) {
            EXPECT_EQ(error_of(run), c.error) << c.skip;
        } else {
            run();
            EXPECT_EQ(all(s.get()), c.expect) << c.part << " " << c.skip;
        }
    }
}

TEST_F(Series, CopyWithPart) {
    // A pair gives a one-based start and an end that is left out: 2 and 5 copy the second to the
    // fourth element, and an end before the start copies nothing. A negative count copies what
    // lies before the head, so -2 from offset 3 gives 2 and 3, and -5 from offset 1 is cut to the
    // single element there.
    struct Case { uint32_t head; Cell part; V expect; } cases[] = {
        {0, Cell{T_PAIR, 0, 2, 5}, {2, 3, 4}},
        {0, Cell{T_PAIR, 0, 4, 2}, {}},
        {3, integer(-2), {2, 3}},
        {1, integer(-5), {1}},
        {1, integer(2), {2, 3}},
        {4, integer(9), {5}},
        {0, integer(0), {}},
    };
    for (const Case& c : cases) {
        Root s, out;
        ints(s, {1, 2, 3, 4, 5}, c.head);
        of(s.get()).copy(s.get(), out.get(), &c.part, false, nullptr);
        EXPECT_TRUE(out->is(T_BLOCK));
        EXPECT_EQ(read(out.get()), c.expect) << c.head;
    }
    Root s, out;
    ints(s, {1, 2, 3}, 7);  // a head past the tail copies nothing
    of(s.get()).copy(s.get(), out.get(), nullptr, false, nullptr);
    EXPECT_EQ(read(out.get()), V{});
}

TEST_F(Series, MoveWithinOneSeries) {
    // Five elements; the first two are moved to a position of the same series.
    struct Case { uint32_t from; uint32_t to; int32_t part; V expect; bool answers_origin; } cases[] = {
        {0, 1, 2, {1, 2, 3, 4, 5}, true},   // the target lies inside the moved run
        {0, 3, 2, {3, 4, 1, 2, 5}, false},
        {0, 4, 2, {1, 2, 3, 4, 5}, true},   // fewer than two elements from the target on
        {0, 5, 2, {3, 4, 5, 1, 2}, false},  // to the tail
        {0, 0, 2, {1, 2, 3, 4, 5}, false},
        {3, 0, 2, {4, 5, 1, 2, 3}, false},
        {4, 1, 1, {1, 5, 2, 3, 4}, false},
        {0, 2, 3, {1, 2, 3, 4, 5}, true},
    };
    for (const Case& c : cases) {
        Root o, t;
        ints(o, {1, 2, 3, 4, 5}, c.from);
        t.cell = o.cell;
        t->data1 = c.to;
        Cell p = integer(c.part);
        Cell* r = of(o.get()).move(o.get(), t.get(), &p);
        EXPECT_EQ(all(o.get()), c.expect) << c.from << " -> " << c.to;
        // Compares cell addresses, because both cells name the same buffer and its contents cannot
        // tell a refused move from one that had nothing to do.
        EXPECT_EQ(r == o.get(), c.answers_origin) << c.from << " -> " << c.to;
    }
}

TEST_F(Series, MoveBetweenSeries) {
    Root o, t;
    ints(o, {1, 2, 3});
    ints(t, {7, 8}, 1);
    Cell p = integer(2);
    // Between two buffers the run goes in front of the target's head, here offset 1, so 1 and 2
    // land between 7 and 8.
    of(o.get()).move(o.get(), t.get(), &p);
    EXPECT_EQ(all(o.get()), (V{3}));
    EXPECT_EQ(all(t.get()), (V{7, 1, 2, 8}));
    Root text;
    string::make_at(text.get(), 4);
    string::concatenate_cstring(text.get(), "ab");
    // A block cannot be moved into a string even though both are series; a target that is no
    // series at all gets a different error.
    EXPECT_EQ(error_of([&] { of(t.get()).move(t.get(), text.get(), nullptr); }), "move-bad");
    Cell n = integer(1);
    EXPECT_EQ(error_of([&] { of(t.get()).move(t.get(), &n, nullptr); }), "expect-arg");
}

TEST_F(Series, TakeCoreWithPart) {
    // With last set, the count runs back from the tail whatever the head is, and the taken
    // elements keep their order: 4 then 5. A negative part takes what lies before the head, so -2
    // from offset 3 gives 2 and 3, but together with last it takes nothing.
    struct Case { uint32_t head; int32_t part; bool last; V taken; V left; } cases[] = {
        {0, 2, false, {1, 2}, {3, 4, 5}},
        {0, 2, true, {4, 5}, {1, 2, 3}},
        {3, -2, false, {2, 3}, {1, 4, 5}},
        {3, -2, true, {}, {1, 2, 3, 4, 5}},
        {1, 9, false, {2, 3, 4, 5}, {1}},
        {1, 0, false, {}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        Root s;
        ints(s, {1, 2, 3, 4, 5}, c.head);
        Cell p = integer(c.part);
        stack::Snapshot snap;
        Cell* r = series::take(s.get(), &p, c.last);
        // The answer is read before the snapshot is restored, since a cell on the stacks would not
        // be valid afterwards.
        EXPECT_EQ(read(r), c.taken) << c.head << " " << c.part << " " << c.last;
        EXPECT_EQ(all(s.get()), c.left) << c.head << " " << c.part;
        snap.restore();
    }
    Root empty;
    ints(empty, {});
    // Without a part, an empty block gives none rather than an empty block.
    EXPECT_TRUE(series::take(empty.get(), nullptr, false)->is(T_NONE));
}

// take without /part goes through a fixed scratch buffer: a restarted runtime makes a new one
// instead of writing through the handle of the earlier run's (which names memory the new run
// has given to something else).
TEST_F(Series, TakeAfterARestartUsesAScratchOfThisRun) {
    {
        // The inner scope ends this root before the restart, so it does not outlive the runtime it
        // was made in.
        Root s;
        ints(s, {1, 2});
        stack::Snapshot snap;
        EXPECT_EQ(read(series::take(s.get(), nullptr, false)), (V{1}));
        snap.restore();
    }
    boot::restart_for_tests();
    // SetUp does not run again after the restart, so the test puts these two flags in the state it
    // needs.
    boot::booting = false;
    collector::state.enabled = true;
    // Noted after the restart but before the first take, so a change in the list head can come
    // from a scratch buffer made in this run.
    Handle fixed_before = memory::rec.fixed_series_list;
    Root s, other;
    ints(s, {7, 8});
    ints(other, {4, 5, 6});
    stack::Snapshot snap;
    EXPECT_EQ(read(series::take(s.get(), nullptr, false)), (V{7}));
    snap.restore();
    EXPECT_NE(memory::rec.fixed_series_list, fixed_before);
    EXPECT_EQ(all(s.get()), (V{8}));
    // This block takes no part in the take; a write through an old handle could show up as a
    // change here.
    EXPECT_EQ(all(other.get()), (V{4, 5, 6}));
}

// The scratch buffer is rooted: an explicit collection, which moves every node in check mode
// (and retires the old node frames), leaves take with a good handle to it.
TEST_F(Series, TakeAfterAnExplicitCollectionFindsItsScratch) {
    Root s;
    ints(s, {1, 2, 3});
    {
        stack::Snapshot snap;
        // The first take makes sure the scratch buffer exists before the collections run.
        EXPECT_EQ(read(series::take(s.get(), nullptr, false)), (V{1}));
        snap.restore();
    }
    collector::State saved = collector::state;
    collector::set_check_mode(true);
    collector::collect();
    collector::collect();  // the first collection's node frames are released here
    {
        stack::Snapshot snap;
        EXPECT_EQ(read(series::take(s.get(), nullptr, false)), (V{2}));
        snap.restore();
    }
    // Only the check flag is put back. The expectations above do not stop the test when they fail,
    // so this line is still reached.
    collector::set_check_mode(saved.check);
    EXPECT_EQ(all(s.get()), (V{3}));
}

// Clearing cuts the buffer at the head and keeps what lies before it, so head 1 leaves the first
// element.
TEST_F(Series, ClearFromTheHead) {
    Root s;
    ints(s, {1, 2, 3}, 1);
    of(s.get()).clear(s.get());
    EXPECT_EQ(all(s.get()), (V{1}));
    s->data1 = 5;
    of(s.get()).clear(s.get());  // past the tail: nothing
    EXPECT_EQ(all(s.get()), (V{1}));
}

TEST_F(Series, RandomShufflesAPermutation) {
    Root s;
    ints(s, {1, 2, 3, 4, 5, 6, 7, 8});
    of(s.get()).random(s.get(), false, false, false);
    V got = all(s.get());
    // Sorting makes the check independent of the shuffle: it shows that no element was lost or
    // doubled, not that the order changed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (V{1, 2, 3, 4, 5, 6, 7, 8}));
    // The last flag asks for one element instead of a shuffle. The choice is random, so the type
    // alone is checked.
    Cell* one = of(s.get()).random(s.get(), false, false, true);
    EXPECT_TRUE(one->is(T_INTEGER));
}

TEST_F(Series, BlockKindsInheritTheSharedActions) {
    for (uint32_t t : {T_BLOCK, T_PAREN, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH}) {
        const ActionTable& a = type_registry::table(t);
        // Equal function pointers show that the entry was inherited from T_SERIES and not replaced
        // by a version of the type's own.
        EXPECT_EQ(a.at.fn, type_registry::table(T_SERIES).at.fn) << t;
        EXPECT_EQ(a.remove.fn, type_registry::table(T_SERIES).remove.fn) << t;
        EXPECT_TRUE(a.find) << t;
    }
    // An action that a type lacks tests as false. Paths go without sort and random, and append is
    // missing from the shared table, so block types cannot inherit it from there.
    EXPECT_TRUE(type_registry::table(T_PAREN).sort);
    EXPECT_FALSE(type_registry::table(T_PATH).sort);
    EXPECT_FALSE(type_registry::table(T_PATH).random);
    EXPECT_FALSE(type_registry::table(T_SERIES).append);
}

// poke into text stores a char! and widens the buffer for what the unit cannot hold; any other
// value is refused with the text left as it was.
TEST_F(Series, PokeIntoText) {
    // The shared table is used directly, so the same code runs for all six text types whatever
    // their own tables hold.
    const ActionTable& s = type_registry::table(T_SERIES);
    struct Case {
        uint32_t cp;
        uint32_t unit;  // of the buffer afterwards
    };
    for (uint32_t type : {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF}) {
        // The unit is the bytes per character: 0xE9 still fits in one, 0x2000 needs two, and
        // 0x1F600 is above 0xFFFF and needs four.
        for (Case c : {Case{'x', 1}, Case{0xE9, 1}, Case{0x2000, 2}, Case{0x1F600, 4}}) {
            Root text;
            string::make_at(text.get(), 4);
            string::concatenate_cstring(text.get(), "abc");
            // Changing the header turns the string into another text type over the same buffer.
            text->header = type;
            Cell ch{T_CHAR, 0, c.cp, 0};
            EXPECT_EQ(s.poke(text.get(), 2, &ch)->data2, c.cp);
            EXPECT_EQ(memory::buffer_of(text->data2)->unit(), c.unit) << type << " " << c.cp;
            // The neighbours on both sides are read back because widening rewrites the characters
            // already stored. The length stays 3 at any unit, as it counts characters and not
            // bytes.
            EXPECT_EQ(s.pick(text.get(), 1, nullptr)->data2, uint32_t('a'));
            EXPECT_EQ(s.pick(text.get(), 2, nullptr)->data2, c.cp);
            EXPECT_EQ(s.pick(text.get(), 3, nullptr)->data2, uint32_t('c'));
            EXPECT_EQ(string::length(text.get()), 3u);
        }
        Root text;
        string::make_at(text.get(), 4);
        string::concatenate_cstring(text.get(), "abc");
        text->header = type;
        // 65 is also the code of a letter, so this shows that an integer is not taken as a
        // character.
        Cell n = cells::make_integer(65);
        EXPECT_EQ(error_of([&] { s.poke(text.get(), 1, &n); }), "invalid-arg");
        EXPECT_EQ(s.pick(text.get(), 1, nullptr)->data2, uint32_t('a'));
    }
}

}  // namespace
}  // namespace kov
