// Action dispatch: the front-end table, the refinement conversions of the dispatching
// front-ends (make/to on a datatype, form and mold /part, append/insert/change /part and /dup,
// copy /types, pick and poke indexes, length? none), the handler lookup errors, and the generic
// comparisons.
#include <cmath>

#include "actions_fixture.hpp"
#include "core/dispatch.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "core/memory.hpp"
#include "datatypes/block.hpp"
#include "datatypes/series.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::act;
using testing::Called;
using testing::float_cell;
using testing::int_block;
using testing::integer_cell;

// Most tests call a front-end by action id through act and then read the first argument cell,
// where the result is left. The refinement array holds the position of the argument cell that
// belongs to a refinement, or -1 when it is absent; act fills the array up to 16 entries with -1.
// Actions that change a series do so in its shared buffer, so tests also read the target back
// through the all helper. Index conversion, path handler lookup and comparison are called directly
// in a frame made by in_frame. Errors arrive as strings with their arguments copied out, so a
// failing call does not end the test.
class Actions : public testing::RuntimeTest {
protected:
    // The integers of a block from its head.
    static std::vector<int32_t> all(const Cell& blk) {
        std::vector<int32_t> out;
        SeriesBuffer* b = memory::buffer_of(cells::series_node(blk));
        // Reading starts at the cell's own index, so elements before it are left out, and an index
        // at or past the tail gives an empty vector. Elements are read as integers without a type
        // check, so the block must hold nothing else.
        for (uint32_t i = cells::series_index(blk); i < b->length(); i++)
            out.push_back(cells::integer(b->head_cell()[i]));
        return out;
    }
    static Cell text(Root& out, const char* s) {
        testing::make_text(out.get(), s);
        return *out;
    }
};

TEST_F(Actions, EveryActionHasAFrontEndButSetPath) {
    // Action ids start at 1 and the table at 0, hence id - 1 at each lookup. The entry of
    // A_SET_PATH is null, so it must not be called through the table.
    for (int id = 1; id <= ACTION_COUNT; id++) {
        if (id == A_SET_PATH) EXPECT_EQ(actions::front_ends[id - 1], nullptr);
        else EXPECT_NE(actions::front_ends[id - 1], nullptr) << id;
    }
}

TEST_F(Actions, DirectFrontEndsLeaveTheFrameToTheHandler) {
    struct Case { int id; Cell a, b; int32_t expect; } cases[] = {
        {A_ADD, integer_cell(2), integer_cell(3), 5},
        {A_SUBTRACT, integer_cell(2), integer_cell(3), -1},
        {A_MULTIPLY, integer_cell(6), integer_cell(7), 42},
        {A_AND_T, integer_cell(6), integer_cell(3), 2},
        {A_OR_T, integer_cell(6), integer_cell(3), 7},
        {A_XOR_T, integer_cell(6), integer_cell(3), 5},
    };
    for (const Case& c : cases) {
        // No refinements are passed, and the handler's answer has to replace the left operand in
        // arguments[0]: for 6 and 3, and gives 2, or gives 7 and xor gives 5.
        Called r = act(c.id, {c.a, c.b});
        ASSERT_EQ(r.error, "") << c.id;
        EXPECT_EQ(r.value.type(), uint32_t(T_INTEGER)) << c.id;
        EXPECT_EQ(cells::integer(r.value), c.expect) << c.id;
    }
    Root b;
    Called n = act(A_NEXT, {int_block(b, {1, 2, 3})});
    EXPECT_EQ(cells::series_index(n.value), 1u);
    // Position 1 in a block of one element is already the tail.
    Called t = act(A_TAIL_Q, {int_block(b, {1}, 1)});
    EXPECT_EQ(t.value.header, cells::make_logic(true).header);
}

TEST_F(Actions, MakeAndToDispatchOnTheNamedDatatype) {
    // The float is cut towards zero: 3.75 becomes 3, and -2.5 below becomes -2 where rounding down
    // would give -3.
    Called t = act(A_TO, {cells::make_datatype(T_INTEGER), float_cell(3.75)});
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.value.type(), uint32_t(T_INTEGER));
    EXPECT_EQ(cells::integer(t.value), 3);
    // An example value dispatches on its own datatype.
    Called e = act(A_TO, {integer_cell(99), float_cell(-2.5)});
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(cells::integer(e.value), -2);
    Called m = act(A_MAKE, {cells::make_datatype(T_BLOCK), integer_cell(4)});
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.value.type(), uint32_t(T_BLOCK));
    // A datatype whose make is missing names the datatype it was asked for.
    Called u = act(A_MAKE, {cells::make_datatype(T_SERIES), integer_cell(1)}, {}, "make");
    EXPECT_EQ(u.error, "script/expect-arg");
    EXPECT_EQ(u.arg[1].data1, uint32_t(T_SERIES));
    // A datatype that has registered nothing yet is not done, for make and to alike.
    for (uint32_t t = 1; t <= uint32_t(TYPE_COUNT_MAX); t++) {
        if (type_registry::names[t].name) continue;
        EXPECT_EQ(act(A_MAKE, {cells::make_datatype(t), integer_cell(1)}, {}, "make").error,
                  "internal/not-done") << t;
        EXPECT_EQ(act(A_TO, {cells::make_datatype(t), integer_cell(1)}, {}, "to").error,
                  "internal/not-done") << t;
    }
}

TEST_F(Actions, FormAndMoldPart) {
    struct Case { bool mold; const char* text; int32_t part; const char* expect; } cases[] = {
        {false, "hello", -2, "hello"},  // -2: no /part
        {false, "hello", 0, ""},
        {false, "hello", -1, ""},
        {false, "hello", 3, "hel"},
        {false, "hello", 10, "hello"},
        {true, "hello", -2, "\"hello\""},
        {true, "hello", 3, "\"he"},
        {true, "hello", 0, ""},
    };
    for (const Case& c : cases) {
        Root s;
        text(s, c.text);
        std::vector<Cell> args{*s};
        std::vector<int32_t> refs;
        // The marker -2 keeps /part out of the call, while -1 is passed as a real limit and gives
        // empty text like 0 does.
        if (c.part != -2) {
            args.push_back(integer_cell(c.part));
            // The two actions keep /part in different slots, the first for form and the fourth for
            // mold. The entry is 1 in both cases because the limit is pushed right after the
            // value.
            refs = c.mold ? std::vector<int32_t>{-1, -1, -1, 1} : std::vector<int32_t>{1};
        }
        Called r = act(c.mold ? A_MOLD : A_FORM, args, refs);
        ASSERT_EQ(r.error, "") << c.text << c.part;
        ASSERT_TRUE(type_classes::any_string(r.value.type()));
        // The limit counts characters of the finished text, including the quotes that mold adds:
        // with 3, mold gives an opening quote and two letters, and the closing quote is cut off. A
        // limit beyond the end, such as 10 for five letters, adds no padding.
        EXPECT_EQ(testing::text_of(r.value), c.expect) << c.mold << " " << c.part;
    }
    // The form of a block with /part cuts the whole text.
    Root b;
    // The block forms as 1 2 3, and its first three characters are 1, a space and 2.
    Called r = act(A_FORM, {int_block(b, {1, 2, 3}), integer_cell(3)}, {1});
    EXPECT_EQ(testing::text_of(r.value), "1 2");
}

TEST_F(Actions, AppendAndInsertPart) {
    // Target [1 2], value [10 20 30 40 50 60 70] at `index`; -99: no /part.
    struct Case { bool append; uint32_t index; int32_t part; int32_t dup; std::vector<int32_t> expect;
                  uint32_t value_index; } cases[] = {
        {true, 0, -99, 1, {1, 2, 10, 20, 30, 40, 50, 60, 70}, 0},
        {true, 0, 0, 1, {1, 2}, 0},
        {true, 0, -3, 1, {1, 2}, 0},                // negative at the head: nothing
        {true, 5, -2, 1, {1, 2, 40, 50}, 3},        // the two values before index 5
        {true, 5, -9, 1, {1, 2, 10, 20, 30, 40, 50}, 0},  // moved back to the head at most
        {true, 2, 2, 1, {1, 2, 30, 40}, 2},
        {true, 9, 2, 1, {1, 2}, 7},                 // index clipped to the tail: nothing left
        {true, 0, 1, 3, {1, 2, 10, 10, 10}, 0},
        {true, 0, -99, 0, {1, 2}, 0},               // /dup below 1: nothing
        {false, 0, 2, 1, {10, 20, 1, 2}, 0},
        {false, 6, -1, 2, {60, 60, 1, 2}, 5},
    };
    for (const Case& c : cases) {
        // Both blocks are built anew for each row, because the action changes the target's buffer
        // in place and a leftover would alter the next row.
        Root target, value;
        int_block(target, {1, 2});
        int_block(value, {10, 20, 30, 40, 50, 60, 70}, c.index);
        std::vector<Cell> args{*target, *value};
        std::vector<int32_t> refs{-1, -1, -1};
        if (c.part != -99) {
            // The size before the push is the position that the new cell will get. With /part
            // present it is 2 and /dup gets 3; without /part, /dup takes position 2.
            refs[0] = int32_t(args.size());
            args.push_back(integer_cell(c.part));
        }
        // A count of 1 is expressed by leaving /dup out, so these rows cover the default as well.
        if (c.dup != 1) {
            refs[2] = int32_t(args.size());
            args.push_back(integer_cell(c.dup));
        }
        Called r = act(c.append ? A_APPEND : A_INSERT, args, refs);
        ASSERT_EQ(r.error, "") << c.index << " " << c.part;
        // A negative /part moves the start back and then counts forward. Index 5 with -2 starts at
        // 3 and takes 40 and 50; index 5 with -9 stops at the head and takes the five values 10 to
        // 50. Inserting from index 6 with -1 and /dup 2 takes 60 and places it twice before 1 and
        // 2.
        EXPECT_EQ(all(cells::make_series(T_BLOCK, target->data2)), c.expect) << c.index << " " << c.part;
        // The result still refers to the target's own series and not to a copy.
        EXPECT_EQ(r.value.data2, target->data2);
        // The value's clipped or moved index is what the handler saw.
        EXPECT_EQ(cells::series_index(r.rest[0]), c.value_index) << c.index << " " << c.part;
    }
}

TEST_F(Actions, AppendPartArgumentErrors) {
    Root target, value, other;
    int_block(target, {1});
    int_block(value, {5, 6, 7});
    int_block(other, {5, 6, 7});
    // A position in the value counts up to it.
    Cell at2 = *value;
    // The copy shares the series of value and differs just in its index, so the range from index 0
    // to 2 covers 5 and 6.
    at2.data1 = 2;
    Called ok = act(A_APPEND, {*target, *value, at2}, {2, -1, -1});
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(all(*target), (std::vector<int32_t>{1, 5, 6}));
    // A position in another series, or a value of another kind.
    Called bad = act(A_APPEND, {*target, *value, *other}, {2, -1, -1}, "append");
    EXPECT_EQ(bad.error, "script/invalid-refine-arg");
    EXPECT_EQ(bad.arg[0].type(), uint32_t(T_REFINEMENT));
    EXPECT_EQ(bad.arg[1].data2, other->data2);
    // /part on a value without a buffer.
    Called part = act(A_INSERT, {*target, integer_cell(3), integer_cell(1)}, {2, -1, -1});
    EXPECT_EQ(part.error, "script/invalid-part");
    EXPECT_EQ(cells::integer(part.arg[0]), 1);
}

// Here /part measures how much of the target is replaced, where append and insert measure the
// value. Index 3 with -2 moves to 1 and replaces 2 and 3 by a single 9. Index 7 is clipped to 4,
// moves back to 3 and replaces the 4. An empty range, as with 0 or with -1 at the head, leaves the
// target unchanged and does not insert the 9.
TEST_F(Actions, ChangePartMeasuresTheTarget) {
    struct Case { uint32_t index; int32_t part; std::vector<int32_t> expect; } cases[] = {
        {1, 1, {1, 9, 3, 4}},
        {3, -2, {1, 9, 4}},  // moved back two, then those two replaced
        {0, -1, {1, 2, 3, 4}},
        {2, 0, {1, 2, 3, 4}},
        {7, -1, {1, 2, 3, 9}},  // the index is clipped to the tail first
    };
    for (const Case& c : cases) {
        Root target;
        int_block(target, {1, 2, 3, 4}, c.index);
        Called r = act(A_CHANGE, {*target, integer_cell(9), integer_cell(c.part)}, {2, -1, -1});
        ASSERT_EQ(r.error, "") << c.index << " " << c.part;
        // A new cell is made on the same series so that reading starts at the head; the target
        // cell stands at the row's index and would hide the elements before it.
        EXPECT_EQ(all(cells::make_series(T_BLOCK, target->data2)), c.expect) << c.index << " " << c.part;
    }
    // A range in another series of the same kind.
    Root target, other;
    int_block(target, {1, 2});
    int_block(other, {1, 2});
    // As with append, equal contents are not enough: the end of the range has to lie in the
    // target's own series.
    Called r = act(A_CHANGE, {*target, integer_cell(9), *other}, {2, -1, -1});
    EXPECT_EQ(r.error, "script/invalid-refine-arg");
}

TEST_F(Actions, CopyTypesMustBeADatatypeOrTypeset) {
    Root b;
    int_block(b, {1, 2, 3});
    Called plain = act(A_COPY, {*b});
    ASSERT_EQ(plain.error, "");
    // A different series node shows that the copy has a buffer of its own, so later changes to one
    // do not reach the other.
    EXPECT_NE(plain.value.data2, b->data2);
    EXPECT_EQ(all(plain.value), (std::vector<int32_t>{1, 2, 3}));
    Called part = act(A_COPY, {*b, integer_cell(2)}, {1, -1, -1});
    EXPECT_EQ(all(part.value), (std::vector<int32_t>{1, 2}));
    // The third slot holds /types, while the first holds /part in the call above; in both calls
    // the refinement's cell is argument 1.
    Called typed = act(A_COPY, {*b, cells::make_datatype(T_BLOCK)}, {-1, -1, 1});
    EXPECT_EQ(typed.error, "");
    // The integer 3 sits in the /types slot. The error names the frame's word and the type of the
    // refused cell, not its value.
    Called bad = act(A_COPY, {*b, integer_cell(3)}, {-1, -1, 1}, "copy");
    EXPECT_EQ(bad.error, "script/expect-arg");
    EXPECT_EQ(testing::spelling(bad.arg[0]), "copy");
    EXPECT_EQ(bad.arg[1].data1, uint32_t(T_INTEGER));
}

TEST_F(Actions, PickAndPokeIndexes) {
    // A logic! works as a choice between the first two elements, true for 1 and false for 2, and a
    // char! counts by its code point, so code 3 picks 30.
    struct Case { Cell index; int32_t expect; } cases[] = {
        {integer_cell(2), 20}, {cells::make_logic(true), 10}, {cells::make_logic(false), 20},
        {Cell{T_CHAR, 0, 3, 0}, 30},
    };
    for (const Case& c : cases) {
        Root b;
        int_block(b, {10, 20, 30});
        Called r = act(A_PICK, {*b, c.index});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(cells::integer(r.value), c.expect);
    }
    struct Arg { Cell index; int32_t expect; } args[] = {
        {integer_cell(-4), -4}, {cells::make_logic(true), 1}, {cells::make_logic(false), 2},
        {Cell{T_CHAR, 0, 65, 0}, 65}, {cells::make_none(), 0}, {float_cell(2.0), 0},
    };
    for (const Arg& a : args) {
        int32_t got = 0;
        // index_arg takes no parameters and reads the index from the frame's second argument, so a
        // none fills the first place. Negative numbers pass through unchanged.
        testing::in_frame(nullptr, {cells::make_none(), a.index}, [&] { got = actions::index_arg(); });
        EXPECT_EQ(got, a.expect);
    }
    Root b;
    int_block(b, {10, 20, 30});
    // Poke converts its index in the same way as pick: false means the second element, so 20 is
    // replaced by 7.
    Called p = act(A_POKE, {*b, cells::make_logic(false), integer_cell(7)});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(all(*b), (std::vector<int32_t>{10, 7, 30}));
}

TEST_F(Actions, LengthAnswersNoneForMinusOne) {
    Root b;
    // The count runs from the block's position, so index 1 in three elements leaves 2.
    Called n = act(A_LENGTH_Q, {int_block(b, {1, 2, 3}, 1)});
    EXPECT_EQ(n.value.type(), uint32_t(T_INTEGER));
    EXPECT_EQ(cells::integer(n.value), 2);
    // The answer is not bound to be an integer, so a caller has to look at the type before reading
    // the number.
    Called none = act(A_LENGTH_Q, {cells::make_none()});
    EXPECT_EQ(none.value.type(), uint32_t(T_NONE));
    EXPECT_EQ(act(A_EVEN_Q, {integer_cell(4)}).value.header, cells::make_logic(true).header);
    EXPECT_EQ(act(A_ODD_Q, {integer_cell(4)}).value.header, cells::make_logic(false).header);
}

TEST_F(Actions, MissingHandlersNameTheFrameAndTheDatatype) {
    Root b;
    // With no operator word involved, the error takes its name from the frame, here "plus".
    Called r = act(A_ADD, {int_block(b, {1}), integer_cell(1)}, {}, "plus");
    EXPECT_EQ(r.error, "script/expect-arg");
    EXPECT_EQ(testing::spelling(r.arg[0]), "plus");
    // The second argument is a datatype! cell with the type id in data1, not the block that was
    // passed.
    EXPECT_EQ(r.arg[1].header, uint32_t(T_DATATYPE));
    EXPECT_EQ(r.arg[1].data1, uint32_t(T_BLOCK));
    EXPECT_TRUE(type_classes::all_word(r.arg[2].type()));
    // A port! takes its series and I/O actions to its actor, but not open?, which it lacks.
    EXPECT_NE(actions::port_action, nullptr);
    // The cell has its type and no contents, which is enough for the lookup by datatype to fail.
    Cell port{T_PORT, 0, 0, 0};
    EXPECT_EQ(act(A_OPEN_Q, {port}).error, "script/expect-arg");
}

TEST_F(Actions, PathHandlerErrors) {
    Root element(*word::load_as("foo", T_WORD));
    // Without a path to show, the error is bad-path-type2 and carries the element and the datatype
    // of the value that could not be entered.
    Called no_path = testing::in_frame("get", {cells::make_none()}, [&] {
        actions::get_path_handler(stack::arg(0), nullptr, element.get(), 1);
    });
    EXPECT_EQ(no_path.error, "script/bad-path-type2");
    EXPECT_EQ(no_path.arg[0].data2, element->data2);
    EXPECT_EQ(no_path.arg[1].data1, uint32_t(T_NONE));

    Root path;
    testing::make_block(path.get(), {*element, *element, *element, *element});
    // make_block builds a block!, and changing the header turns the same buffer into a path of
    // four elements.
    path->header = T_PATH;
    Called in_path = testing::in_frame("get", {cells::make_none()}, [&] {
        actions::get_path_handler(stack::arg(0), path.get(), element.get(), 1);
    });
    EXPECT_EQ(in_path.error, "script/bad-path-type");
    EXPECT_EQ(in_path.arg[0].data2, path->data2);
    EXPECT_EQ(in_path.arg[2].type(), uint32_t(T_PATH));
    // The error carries a separate path with 2 of the 4 elements for position 1. It must be
    // another series, since shortening the original would damage the path being evaluated.
    EXPECT_NE(in_path.arg[2].data2, path->data2);
    EXPECT_EQ(memory::buffer_of(in_path.arg[2].data2)->length(), 2u);
    // A datatype with a path handler answers it.
    Called found = testing::in_frame("get", {Cell{T_PAIR, 0, 1, 2}}, [&] {
        EXPECT_NE(actions::get_path_handler(stack::arg(0), nullptr, element.get(), 0), nullptr);
    });
    EXPECT_EQ(found.error, "");
}

TEST_F(Actions, CompareMapsTheHandlersAnswer) {
    Root s;
    text(s, "a");
    const double nan = std::nan("");
    struct Case { Cell a, b; int32_t op; int expect; } cases[] = {
        {integer_cell(1), integer_cell(2), COMP_LESSER, 1},
        {integer_cell(2), integer_cell(2), COMP_LESSER_EQUAL, 1},
        {integer_cell(3), integer_cell(2), COMP_GREATER, 1},
        {integer_cell(2), integer_cell(2), COMP_GREATER_EQUAL, 1},
        {integer_cell(1), float_cell(1.0), COMP_EQUAL, 1},
        {integer_cell(1), float_cell(1.5), COMP_NOT_EQUAL, 1},
        {integer_cell(1), *s, COMP_EQUAL, 0},         // not comparable: unequal
        {integer_cell(1), *s, COMP_STRICT_EQUAL, 0},
        {integer_cell(1), *s, COMP_NOT_EQUAL, 1},
        {integer_cell(1), *s, COMP_SAME, 0},
        {integer_cell(1), *s, COMP_LESSER, -1},       // -1: invalid-compare
        {integer_cell(1), *s, COMP_LESSER_EQUAL, -1},
        {integer_cell(1), *s, COMP_GREATER, -1},
        {integer_cell(1), *s, COMP_GREATER_EQUAL, -1},
        {float_cell(nan), float_cell(nan), COMP_EQUAL, 0},
    };
    for (const Case& c : cases) {
        // The answers are 0 or 1, so -9 shows that compare did not return. In the table, -1 is a
        // marker for an expected error and not an answer.
        int got = -9;
        Called r = testing::in_frame("cmp", {c.a, c.b}, [&] {
            got = dispatch::compare(stack::arg(0), stack::arg(1), c.op);
        });
        if (c.expect < 0) {
            EXPECT_EQ(r.error, "script/invalid-compare") << c.op;
            // The raised error keeps the left operand as its first argument.
            EXPECT_EQ(r.arg[0].header, c.a.header);
        } else {
            EXPECT_EQ(r.error, "") << c.op;
            EXPECT_EQ(got, c.expect) << c.op;
        }
    }
    // The compare front-end and compare_to_logic write logic!.
    Called f = act(A_COMPARE, {integer_cell(1), integer_cell(2), integer_cell(COMP_LESSER)});
    EXPECT_EQ(f.value.header, cells::make_logic(true).header);
    // compare_to_logic finds both operands in the frame itself; it returns the outcome, false for
    // 5 < 2, and also leaves a logic! in the first argument.
    Called l = testing::in_frame("cmp", {integer_cell(5), integer_cell(2)}, [] {
        EXPECT_FALSE(dispatch::compare_to_logic(COMP_LESSER));
    });
    EXPECT_EQ(l.value.header, cells::make_logic(false).header);
    // A datatype without a compare handler.
    Called none = testing::in_frame("cmp", {Cell{T_TRIPLE, 0, 0, 0}, integer_cell(1)}, [] {
        dispatch::compare(stack::arg(0), stack::arg(1), COMP_EQUAL);
    });
    EXPECT_EQ(none.error, "script/expect-arg");
}

// Natives and actions are ordered by data1 alone, so 100 and 101 in the next field make no
// difference, while 3 against 4 gives -1. Functions are ordered by their last field: 50 against 50
// is equal in spite of other differences, and 50 against 60 gives -1.
TEST_F(Actions, CompareValuesByIdentity) {
    struct Case { Cell a, b; int expect; } cases[] = {
        {cells::make_logic(true), cells::make_logic(false), 1},
        {cells::make_logic(false), cells::make_logic(true), -1},
        {cells::make_logic(true), cells::make_logic(true), 0},
        {Cell{T_NATIVE, 3, 100, 200}, Cell{T_NATIVE, 3, 101, 201}, 0},  // same routine
        {Cell{T_NATIVE, 3, 0, 0}, Cell{T_NATIVE, 4, 0, 0}, -1},
        {Cell{T_ACTION, 9, 0, 0}, Cell{T_ACTION, 2, 0, 0}, 1},
        {Cell{T_FUNCTION, 1, 2, 50}, Cell{T_FUNCTION, 7, 8, 50}, 0},  // same extra block
        {Cell{T_FUNCTION, 1, 2, 50}, Cell{T_FUNCTION, 1, 2, 60}, -1},
        {integer_cell(4), integer_cell(3), 1},
    };
    for (const Case& c : cases) {
        int got = -9;
        Called r = testing::in_frame("sort", {c.a, c.b}, [&] {
            // With COMP_SORT the answer is three-way, -1, 0 or 1, and not a truth value, so a sort
            // can take the order straight from it.
            got = dispatch::compare_values(stack::arg(0), stack::arg(1), COMP_SORT);
        });
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(got, c.expect) << c.a.type() << " " << c.a.data1;
    }
}

}  // namespace
}  // namespace kov
