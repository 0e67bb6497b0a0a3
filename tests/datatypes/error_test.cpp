// error! and the error catalogue: the categories and their codes, making errors from a code, a
// block or a text, the report's text (message templates with their arguments, where, near and
// its cut, the stack and files lines), and the fields filled while an error is thrown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/boot.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/error.hpp"
#include "datatypes/error_catalogue.hpp"
#include "datatypes/string.hpp"
#include "datatypes/word.hpp"
#include "evaluator/lexer.hpp"
#include "core/memory.hpp"
#include "tests/core/runtime_fixture.hpp"

namespace kov {
namespace {

using testing::RuntimeTest;

// The helpers build errors on the value stack, by make through the type's own action or by create
// from names, and leave them there. The stack is what keeps them reachable while a test goes on,
// so a test that makes a great many has to pop them itself.
class Error : public RuntimeTest {
protected:
    // The hooks are global. A test that sets the trace level or the report width changes the text
    // of reports made after it, so they are cleared before the next test compares one.
    void TearDown() override {
        error::stack_trace_level = nullptr;
        error::source_files = nullptr;
        error::report_columns = nullptr;
    }

    static Cell integer(int32_t n) { return cells::make_integer(n); }
    static Cell word(const char* spelling, uint32_t type = T_WORD) {
        Cell w = *word::load(spelling);
        w.header = type;
        return w;
    }
    // Texts and blocks made here are kept alive for the test (in the root block), so that the
    // cases can hold them in plain cells; no test collects nodes while it holds them.
    static Cell text(const char* s) {
        // The new string is held by a root while it grows, since appending may allocate. That root
        // ends with the function, so the cell is first handed to boot::keep, and what that gives
        // back is returned.
        collector::Root t;
        string::make_at(t.get(), 16);
        string::concatenate_cstring(t.get(), s);
        return *boot::keep(t.get());
    }
    // A block of the given values (words and scalars, or values kept as above).
    static Cell block(std::vector<Cell> values) {
        collector::Root b;
        block::make_at(b.get(), int32_t(values.size()));
        for (const Cell& v : values) block::append_value(b.get(), &v);
        return *boot::keep(b.get());
    }

    // Makes an error from a spec through the make action, under a try frame: the error made, or
    // the "category/id" of the error raised (into `raised`). The result stays on the stack.
    Cell* make(const Cell& spec, std::string* raised = nullptr) {
        collector::Root s(spec);
        Cell none = cells::make_none();
        // The slot for the result goes on before the snapshot and the try frame, so dropping what
        // lies above them on an error leaves it in place and the returned pointer stays good.
        Cell* result = stack::push(&none);
        stack::Snapshot snap;
        stack::mark_try(nullptr);
        try {
            *result = *error::make(nullptr, s.get(), T_ERROR);
            if (raised) *raised = "";
        } catch (const Unwind&) {
            // The thrown error is the top value of the stack at this point, and its names are read
            // before anything else is pushed. The result slot is then set to none, so a caller
            // finds no error there when making one failed.
            const Cell* e = stack::top_value();
            if (raised) *raised = error::category_word(e) + "/" + error::id_word(e);
            *result = cells::make_none();
        }
        return result;
    }

    // A new error on the stack.
    static Cell* create(const char* category, const char* id, const Cell* a1 = nullptr,
                        const Cell* a2 = nullptr, const Cell* a3 = nullptr) {
        // The none is a placeholder that error::create overwrites in place, which gives the new
        // error a stack slot from the start. Arguments left null read as none in the report, as a
        // case of ReportLines shows.
        Cell none = cells::make_none();
        Cell* e = stack::push(&none);
        error::create(e, category, id, a1, a2, a3);
        return e;
    }

    static std::string first_line(const Cell* e) {
        std::string r = error::report(e);
        return r.substr(0, r.find('\n'));
    }
};

// ---- the catalogue ----

TEST_F(Error, CategoriesInSlotOrderWithCodesAndNames) {
    struct Row {
        const char* word;
        int32_t code;
        const char* name;
    };
    // A row's position is the category's slot, and its code is that slot times 100. The reserved
    // categories matter although they hold no ids: without them user would not be in slot 8 nor
    // internal in slot 9.
    const Row rows[] = {
        {"throw", 0, "Throw Error"},     {"note", 100, "note"},
        {"syntax", 200, "Syntax Error"}, {"script", 300, "Script Error"},
        {"math", 400, "Math Error"},     {"access", 500, "Access Error"},
        {"reserved1", 600, "Reserved1 Error"}, {"reserved2", 700, "Reserved2 Error"},
        {"user", 800, "User Error"},     {"internal", 900, "Internal Error"},
    };
    ASSERT_EQ(error_catalogue::category_count(), std::size(rows));
    Handle errors = error_catalogue::errors();
    for (int32_t slot = 0; slot < int32_t(std::size(rows)); slot++) {
        const Row& r = rows[slot];
        SCOPED_TRACE(r.word);
        EXPECT_EQ(symbol::name(context::word_cell_at(errors, slot)->data2), r.word);
        Handle cat = error_catalogue::category(slot);
        ASSERT_NE(cat, 0u);
        // code and type take the first two slots of a category, so its ids begin at slot 2. That
        // is the reason for the 2 taken off an id's slot when its code is worked out.
        EXPECT_EQ(symbol::name(context::word_cell_at(cat, 0)->data2), "code");
        EXPECT_EQ(symbol::name(context::word_cell_at(cat, 1)->data2), "type");
        EXPECT_EQ(cells::integer(*context::value_cell(cat, 0)), r.code);
        EXPECT_EQ(string::to_utf8(context::value_cell(cat, 1)), r.name);
    }
    // The ids each category holds after its code and type.
    const uint32_t ids[] = {5, 1, 7, 94, 3, 17, 0, 0, 1, 14};
    // The field counts include the two leading fields: script has 94 ids and so 96 fields, and an
    // empty reserved category has 2.
    for (int32_t slot = 0; slot < 10; slot++)
        EXPECT_EQ(error_catalogue::field_count(error_catalogue::category(slot)), ids[slot] + 2) << slot;
}

// The catalogue comes from the boot library's file: a catalogue read from other loaded text
// replaces it, and what it holds is copied out of that text.
TEST_F(Error, CatalogueIsReadFromLoadedText) {
    collector::Root text;
    // Two categories are enough to tell the slots apart: script is in slot 1 here, so its first id
    // is 100 and three, the third, is 102. The messages of script come in three forms: a block, a
    // string and a single word.
    lexer::scan(text.get(), R"(context [
        throw: context [code: 0 type: "Throw Error" break: "no loop"]
        script: context [code: 100 type: "Script Error" one: [:arg1 "then" arg2] two: "plain"
            three: arg1]
    ])");
    error_catalogue::build(text.get());
    EXPECT_EQ(error_catalogue::category_count(), 2u);
    EXPECT_EQ(error_catalogue::code_of("script", "one"), 100);
    EXPECT_EQ(error_catalogue::code_of("SCRIPT", "Three"), 102);
    EXPECT_EQ(error_catalogue::code_of("throw", "break"), 0);
    EXPECT_EQ(error_catalogue::code_of("script", "missing"), -1);
    Handle cat = error_catalogue::category(1);
    // Slot 2 is the first id, one. Its template must keep the word types it was written with:
    // :arg1 a get-word and arg2 a plain word.
    const Cell* one = context::value_cell(cat, 2);
    ASSERT_TRUE(one->is(T_BLOCK));
    const Cell* items = memory::buffer_of(one->data2)->head_cell();
    EXPECT_TRUE(items[0].is(T_GET_WORD));
    EXPECT_TRUE(items[1].is(T_STRING));
    EXPECT_TRUE(items[2].is(T_WORD));
    EXPECT_EQ(items[0].data1, 0u);  // words are not bound to where the text was loaded
    // The message is a copy of the loaded string, not the loaded string itself.
    auto item = [](const Cell& blk, uint32_t i) { return memory::buffer_of(blk.data2)->head_cell()[i]; };
    // Steps down the loaded text to the string of two. Item 1 is the block after the outer
    // context; item 5 in it is script's block, after three items for throw and the words script:
    // and context; item 7 there is the string, after code, type and one with their values and the
    // word two: itself.
    Cell loaded_two = item(item(item(text.cell, 1), 5), 7);
    ASSERT_TRUE(loaded_two.is(T_STRING));
    const Cell* two = context::value_cell(cat, 3);
    EXPECT_EQ(string::to_utf8(two), "plain");
    // data2 names the string's buffer, so different values here mean that a change to the loaded
    // text cannot reach the message.
    EXPECT_NE(two->data2, loaded_two.data2);
    EXPECT_TRUE(context::value_cell(cat, 4)->is(T_WORD));
}

// The first, a middle and the last id of each category.
struct CodeCase {
    const char* category;
    const char* id;
    int32_t code;
};
// The rows serve two tests, one going from names to codes and one from codes to names. Taking
// bad-make-arg as an example, the hundreds come from script's slot 3 and the rest from the id's
// own slot: 3 * 100 + 55 - 2 = 353.
const CodeCase code_cases[] = {
    {"throw", "break", 0},           {"throw", "throw", 2},           {"throw", "while-cond", 4},
    {"note", "no-load", 100},
    {"syntax", "invalid", 200},      {"syntax", "bad-header", 204},   {"syntax", "bad-char", 206},
    {"script", "no-value", 300},     {"script", "not-defined", 302},  {"script", "bad-make-arg", 353},
    {"script", "parse-rule", 365},   {"script", "kb-invalid-record", 393},
    {"math", "zero-divide", 400},    {"math", "overflow", 401},       {"math", "positive", 402},
    {"access", "cannot-open", 500},  {"access", "no-port-action", 510}, {"access", "invalid-cmd", 514},
    {"user", "message", 800},
    {"internal", "bad-path", 900},   {"internal", "stack-overflow", 904}, {"internal", "deprecated", 913},
};

TEST_F(Error, CodesAreCategorySlotTimesHundredPlusIdSlotLessTwo) {
    for (const CodeCase& c : code_cases) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.id);
        EXPECT_EQ(error::code_of(c.category, c.id), c.code);
        Cell* e = create(c.category, c.id);
        EXPECT_EQ(error::code(e), c.code);
        EXPECT_EQ(error::category_word(e), c.category);
        EXPECT_EQ(error::id_word(e), c.id);
        // The words are bound to the catalogue's objects, at the slots the code names.
        const Cell* type = error::field(e, error::F_TYPE);
        const Cell* id = error::field(e, error::F_ID);
        // A word cell names its context in data1 and its slot in data3. For 353 the type word is
        // at slot 3 of the outer context and the id word at 53 + 2 = 55 of script's, so both point
        // straight at the catalogue's fields.
        EXPECT_EQ(type->data1, error_catalogue::errors());
        EXPECT_EQ(type->data3, uint32_t(c.code / 100));
        EXPECT_EQ(id->data1, error_catalogue::category(c.code / 100));
        EXPECT_EQ(id->data3, uint32_t(c.code % 100 + 2));
    }
    EXPECT_EQ(error::code_of("script", "no-such-id"), -1);
    EXPECT_EQ(error::code_of("no-such-category", "no-value"), -1);
    EXPECT_EQ(error::code_of("script", "type"), -1);  // a category's own fields are no ids
}

TEST_F(Error, UnknownCategoryOrIdIsCreatedAsInvalidError) {
    // create does not raise for a name it cannot find. The error it builds is
    // internal/invalid-error, so a misspelt id shows up as 910 instead of the error meant, and a
    // test that creates errors by name should check the id.
    Cell* e = create("script", "no-such-id");
    EXPECT_EQ(error::category_word(e), "internal");
    EXPECT_EQ(error::id_word(e), "invalid-error");
    EXPECT_EQ(error::code(e), 910);
}

// ---- making ----

TEST_F(Error, MakeFromCode) {
    for (const CodeCase& c : code_cases) {
        SCOPED_TRACE(c.code);
        std::string raised;
        Cell* e = make(integer(c.code), &raised);
        ASSERT_EQ(raised, "");
        EXPECT_TRUE(e->is(T_ERROR));
        EXPECT_EQ(e->data2, cells::ERROR_CLASS_ID);
        EXPECT_EQ(error::category_word(e), c.category);
        EXPECT_EQ(error::id_word(e), c.id);
        EXPECT_EQ(error::code(e), c.code);
        // The fields before F_ARG1 are filled from the code. A code carries nothing for the rest,
        // so each of them has to be none.
        for (int f = error::F_ARG1; f < error::FIELD_COUNT; f++)
            EXPECT_TRUE(error::field(e, f)->is(T_NONE)) << f;
    }
    // Codes past the last id of a category are refused as well as those outside the categories:
    // throw ends at 4, script at 393 and internal at 913, reserved1 has no id even for 600, and
    // 1000 and -1 match no category at all.
    for (int32_t bad : {399, 1000, -1, 5, 105, 600, 701, 801, 914}) {
        std::string raised;
        make(integer(bad), &raised);
        EXPECT_EQ(raised, "script/out-of-range") << bad;
    }
}

TEST_F(Error, MakeFromBlockOfCategoryAndId) {
    struct Case {
        std::vector<const char*> words;
        int32_t code;
    };
    const Case cases[] = {
        {{"script", "bad-make-arg"}, 353},
        {{"math", "zero-divide"}, 400},
        {{"SCRIPT", "No-Value"}, 300},  // ignoring case, spelt as given
        {{"internal", "deprecated", "extra"}, 913},
    };
    for (const Case& c : cases) {
        std::vector<Cell> words;
        for (const char* w : c.words) words.push_back(word(w));
        collector::Root spec(block(words));
        std::string raised;
        Cell* e = make(spec.cell, &raised);
        ASSERT_EQ(raised, "") << c.code;
        EXPECT_EQ(error::code(e), c.code);
        // The code above shows that the names were found whatever their case; these two checks are
        // on the exact spelling, so the error keeps the words of the spec and SCRIPT stays SCRIPT.
        // A third word, as in the last case, has no effect.
        EXPECT_EQ(symbol::name(error::get_type(e)), c.words[0]);
        EXPECT_EQ(symbol::name(error::get_id(e)), c.words[1]);
    }
}

TEST_F(Error, MakeFromBadSpecsRaises) {
    struct Case {
        const char* name;
        std::vector<Cell> values;
        const char* raised;
    };
    // The error raised depends on how far the spec can be read. A first value that is no word, or
    // an empty block, gives internal/invalid-error; a category or id that is unknown or absent
    // gives invalid-spec-field; an id of the wrong type gives invalid-arg. The last spec starts
    // with a set-word and is evaluated as fields, and fails because it sets no id.
    std::vector<Case> cases = {
        {"unknown category", {word("nope"), word("no-value")}, "script/invalid-spec-field"},
        {"no id", {word("script")}, "script/invalid-spec-field"},
        {"id not a word", {word("script"), integer(5)}, "script/invalid-arg"},
        {"unknown id", {word("math"), word("no-value")}, "script/invalid-spec-field"},
        {"first not a word", {integer(1), integer(2)}, "internal/invalid-error"},
        {"empty", {}, "internal/invalid-error"},
        {"evaluated spec without an id", {word("type", T_SET_WORD), word("script", T_LIT_WORD)}, "script/invalid-spec-field"},
    };
    for (const Case& c : cases) {
        collector::Root spec(block(c.values));
        std::string raised;
        make(spec.cell, &raised);
        EXPECT_EQ(raised, c.raised) << c.name;
    }
    std::string raised;
    make(cells::make_none(), &raised);
    EXPECT_EQ(raised, "script/bad-make-arg");
}

TEST_F(Error, InvalidSpecFieldNamesTheField) {
    collector::Root spec(block({word("script")}));
    // make is called directly here, because the helper reduces a raised error to its category and
    // id, and the field that matters now is arg1. The try frame gives the unwind a place to stop.
    stack::Snapshot snap;
    stack::mark_try(nullptr);
    try {
        error::make(nullptr, spec.get(), T_ERROR);
        FAIL() << "no error";
    } catch (const Unwind&) {
        EXPECT_EQ(symbol::name(error::field(stack::top_value(), error::F_ARG1)->data2), "id");
    }
}

TEST_F(Error, MakeFromTextIsAUserErrorShowingTheText) {
    collector::Root t(text("disk on fire"));
    Cell* e = make(t.cell);
    EXPECT_EQ(error::category_word(e), "user");
    EXPECT_EQ(error::id_word(e), "message");
    EXPECT_EQ(error::code(e), 800);
    // Equal data2 means that the error holds the very string it was made from, not a copy, so a
    // later change to the text shows in its message.
    EXPECT_EQ(error::field(e, error::F_ARG1)->data2, t->data2);
    EXPECT_EQ(first_line(e), "*** User Error: disk on fire");
}

// ---- the report ----

struct TemplateCase {
    const char* category;
    const char* id;
    const char* line;
};
// Each id's first report line with the arguments 101, 102 and 103.
const TemplateCase template_cases[] = {
    {"throw", "break", "*** Throw Error: no loop to break"},
    {"throw", "return", "*** Throw Error: return or exit not in function"},
    {"throw", "throw", "*** Throw Error: no catch for throw: 101"},
    {"throw", "continue", "*** Throw Error: no loop to continue"},
    {"throw", "while-cond", "*** Throw Error: BREAK/CONTINUE cannot be used in WHILE condition block"},
    {"note", "no-load", "*** note: cannot load:  101"},
    {"syntax", "invalid", "*** Syntax Error: 101 invalid 102 at 103"},
    {"syntax", "missing", "*** Syntax Error: 101 missing 102 at 103"},
    {"syntax", "no-header", "*** Syntax Error: script is missing a Kov header: 101"},
    {"syntax", "no-ks-header", "*** Syntax Error: script is missing a Kov/System header: 101"},
    {"syntax", "bad-header", "*** Syntax Error: script header is not valid: 101"},
    {"syntax", "malconstruct", "*** Syntax Error: 101 invalid construction spec at 102"},
    {"syntax", "bad-char", "*** Syntax Error: 101 invalid character at 102"},
    {"script", "no-value", "*** Script Error: 101 has no value"},
    {"script", "need-value", "*** Script Error: 101 needs a value"},
    {"script", "not-defined", "*** Script Error: 101 word is not bound to a context"},
    {"script", "not-in-context", "*** Script Error: context for 101 is not available"},
    {"script", "no-arg", "*** Script Error: 101 is missing its 102 argument"},
    {"script", "expect-arg", "*** Script Error: 101 does not allow 102 for its 103 argument"},
    {"script", "expect-val", "*** Script Error: expected 101 not 102"},
    {"script", "expect-type", "*** Script Error: 101 102 field must be of type 103"},
    {"script", "cannot-use", "*** Script Error: cannot use 101 on 102 value"},
    {"script", "invalid-arg", "*** Script Error: invalid argument: 101"},
    {"script", "invalid-type", "*** Script Error: 101 type is not allowed here"},
    {"script", "invalid-type-spec", "*** Script Error: invalid type specifier: 101"},
    {"script", "invalid-key-type", "*** Script Error: invalid key type: 101"},
    {"script", "invalid-op", "*** Script Error: invalid operator: 101"},
    {"script", "no-op-arg", "*** Script Error: 101 operator is missing an argument"},
    {"script", "bad-op-spec", "*** Script Error: making an op! requires a function with only 2 arguments and no lit/get-word on left argument"},
    {"script", "invalid-data", "*** Script Error: data not in correct format: 101"},
    {"script", "invalid-part", "*** Script Error: invalid /part count: 101"},
    {"script", "not-same-type", "*** Script Error: values must be of the same type"},
    {"script", "not-same-class", "*** Script Error: cannot coerce 101 to 102"},
    {"script", "not-related", "*** Script Error: incompatible argument for 101 of 102"},
    {"script", "bad-func-def", "*** Script Error: invalid function definition: 101"},
    {"script", "bad-func-arg", "*** Script Error: function argument 101 is not valid"},
    {"script", "bad-func-extern", "*** Script Error: invalid /extern value: 101"},
    {"script", "no-refine", "*** Script Error: 101 has no refinement called 102"},
    {"script", "bad-refines", "*** Script Error: incompatible or invalid refinements"},
    {"script", "bad-refine", "*** Script Error: invalid refinement value: 101"},
    {"script", "dup-refine", "*** Script Error: duplicate refinement usage in: 101"},
    {"script", "word-first", "*** Script Error: path must start with a word: 101"},
    {"script", "empty-path", "*** Script Error: cannot evaluate an empty path value"},
    {"script", "unset-path", "*** Script Error: 102 is unset in path 101"},
    {"script", "invalid-path", "*** Script Error: cannot access 102 in path 101"},
    {"script", "invalid-path-set", "*** Script Error: unsupported type in 101 set-path"},
    {"script", "invalid-path-get", "*** Script Error: unsupported type in 101 get-path"},
    {"script", "bad-path-type", "*** Script Error: 103 returned a 102 value, so 101 could not be accessed"},
    {"script", "bad-path-type2", "*** Script Error: path element > 101 < does not apply to 102 type"},
    {"script", "bad-path-set", "*** Script Error: cannot set 102 in path 101"},
    {"script", "bad-field-set", "*** Script Error: cannot set 101 field to 102 datatype"},
    {"script", "dup-vars", "*** Script Error: duplicate variable specified: 101"},
    {"script", "past-end", "*** Script Error: out of range or past end"},
    {"script", "missing-arg", "*** Script Error: missing a required argument or refinement"},
    {"script", "out-of-range", "*** Script Error: value out of range: 101"},
    {"script", "invalid-chars", "*** Script Error: contains invalid characters"},
    {"script", "invalid-compare", "*** Script Error: cannot compare 101 with 102"},
    {"script", "wrong-type", "*** Script Error: datatype assertion failed for: 101"},
    {"script", "invalid-refine-arg", "*** Script Error: invalid 101 argument: 102"},
    {"script", "type-limit", "*** Script Error: 101 overflow/underflow"},
    {"script", "size-limit", "*** Script Error: maximum limit reached: 101"},
    {"script", "no-return", "*** Script Error: block did not return a value"},
    {"script", "throw-usage", "*** Script Error: invalid use of a thrown error value"},
    {"script", "locked-word", "*** Script Error: protected word - cannot modify: 101"},
    {"script", "protected", "*** Script Error: protected value or series - cannot modify"},
    {"script", "bad-bad", "*** Script Error: 101 error: 102"},
    {"script", "bad-make-arg", "*** Script Error: cannot MAKE 101 from: 102"},
    {"script", "bad-to-arg", "*** Script Error: cannot MAKE/TO 101 from: 102"},
    {"script", "invalid-months", "*** Script Error: invalid system/locale/month list"},
    {"script", "invalid-spec-field", "*** Script Error: invalid 101 field in spec block"},
    {"script", "missing-spec-field", "*** Script Error: 101 not found in spec block"},
    {"script", "move-bad", "*** Script Error: Cannot MOVE elements from 101 to 102"},
    {"script", "too-long", "*** Script Error: Content too long"},
    {"script", "invalid-char", "*** Script Error: Invalid char! value: 101"},
    {"script", "bad-loop-series", "*** Script Error: Loop series changed to invalid value: 101"},
    {"script", "wrong-denom", "*** Script Error: 101 not same denomination as 102"},
    {"script", "bad-denom", "*** Script Error: invalid denomination: 101"},
    {"script", "invalid-obj-evt", "*** Script Error: invalid object event handler: 101"},
    {"script", "parse-rule", "*** Script Error: PARSE - invalid rule or usage of rule: 101"},
    {"script", "parse-end", "*** Script Error: PARSE - unexpected end of rule after: 101"},
    {"script", "parse-invalid-ref", "*** Script Error: PARSE - get-word refers to a different series! 101"},
    {"script", "parse-block", "*** Script Error: PARSE - input must be of any-block! type: 101"},
    {"script", "parse-unsupported", "*** Script Error: PARSE - matching by datatype not supported for any-string! input"},
    {"script", "parse-infinite", "*** Script Error: PARSE - infinite recursion at rule: [ 101 ]"},
    {"script", "parse-stack", "*** Script Error: PARSE - stack limit reached"},
    {"script", "parse-keep", "*** Script Error: PARSE - KEEP is used without a wrapping COLLECT"},
    {"script", "parse-into-bad", "*** Script Error: PARSE - COLLECT INTO/AFTER invalid series! argument"},
    {"script", "parse-into-type", "*** Script Error: PARSE - COLLECT INTO/AFTER expects a series! of compatible datatype"},
    {"script", "draw-invalid", "*** Script Error: DRAW - invalid input at: 101"},
    {"script", "draw-infinite", "*** Script Error: DRAW - infinite recursion at: 101"},
    {"script", "invalid-data-facet", "*** Script Error: invalid DATA facet content 101"},
    {"script", "face-type", "*** Script Error: VIEW - invalid face type: 101"},
    {"script", "not-window", "*** Script Error: VIEW - expected a window root face"},
    {"script", "bad-window", "*** Script Error: VIEW - a window face cannot be nested in another window"},
    {"script", "not-linked", "*** Script Error: VIEW - face not linked to a window"},
    {"script", "not-event-type", "*** Script Error: VIEW - not a valid event type 101"},
    {"script", "invalid-facet-type", "*** Script Error: VIEW - invalid rate value: 101"},
    {"script", "kvd-invalid-syntax", "*** Script Error: KVD - invalid syntax at: 101"},
    {"script", "rtd-invalid-syntax", "*** Script Error: RTD - invalid syntax at: 101"},
    {"script", "rtd-no-match", "*** Script Error: RTD - opening/closing tag not matching for: 101"},
    {"script", "react-bad-func", "*** Script Error: REACT - /LINK option requires a function! as argument"},
    {"script", "react-not-enough", "*** Script Error: REACT - reactive functions must accept at least 2 arguments"},
    {"script", "react-no-match", "*** Script Error: REACT - objects block length must match reaction function arg count"},
    {"script", "react-bad-obj", "*** Script Error: REACT - target can only contain object values"},
    {"script", "react-gctx", "*** Script Error: REACT - word 101 is not a reactor's field"},
    {"script", "lib-invalid-arg", "*** Script Error: LIBKOV - invalid argument for 101"},
    {"script", "kb-invalid-record", "*** Script Error: KOVBIN - invalid record at index 101"},
    {"math", "zero-divide", "*** Math Error: attempt to divide by zero"},
    {"math", "overflow", "*** Math Error: math or number overflow"},
    {"math", "positive", "*** Math Error: positive number required"},
    {"access", "cannot-open", "*** Access Error: cannot open: 101"},
    {"access", "cannot-close", "*** Access Error: cannot close: 101"},
    {"access", "invalid-utf8", "*** Access Error: invalid UTF-8 encoding: 101"},
    {"access", "not-open", "*** Access Error: port is not open: 101"},
    {"access", "no-connect", "*** Access Error: cannot connect: 101 reason: 102"},
    {"access", "no-scheme", "*** Access Error: missing port scheme: 101"},
    {"access", "unknown-scheme", "*** Access Error: scheme is unknown: 101"},
    {"access", "invalid-spec", "*** Access Error: invalid spec or options: 101"},
    {"access", "invalid-port", "*** Access Error: invalid port object (invalid field values)"},
    {"access", "invalid-actor", "*** Access Error: invalid port actor (must be handle or object)"},
    {"access", "no-port-action", "*** Access Error: port action not supported"},
    {"access", "no-create", "*** Access Error: cannot create: 101"},
    {"access", "no-codec", "*** Access Error: cannot decode or encode (no codec): 101"},
    {"access", "bad-media", "*** Access Error: bad media data (corrupt image, sound, video)"},
    {"access", "invalid-cmd", "*** Access Error: invalid port command: 101"},
    {"access", "cannot-write", "*** Access Error: cannot write: 101 reason: 102"},
    {"access", "unsafe-dir", "*** Access Error: not owned by the user or writable by others, so not used: 101"},
    {"internal", "bad-path", "*** Internal Error: bad path: 101"},
    {"internal", "not-here", "*** Internal Error: 101 not supported on your system"},
    {"internal", "no-memory", "*** Internal Error: not enough memory"},
    {"internal", "wrong-mem", "*** Internal Error: failed to release memory"},
    {"internal", "stack-overflow", "*** Internal Error: stack overflow"},
    {"internal", "limit-hit", "*** Internal Error: internal limit reached: 101"},
    {"internal", "too-deep", "*** Internal Error: block or paren series is too deep to process"},
    {"internal", "no-cycle", "*** Internal Error: circular reference not allowed"},
    {"internal", "feature-na", "*** Internal Error: feature not available"},
    {"internal", "not-done", "*** Internal Error: reserved for future use (or not yet implemented)"},
    {"internal", "invalid-error", "*** Internal Error: invalid error object field value: 101"},
    {"internal", "routines", "*** Internal Error: routines require compilation, from OS shell: `kov -r <script.kov>`"},
    {"internal", "kov-system", "*** Internal Error: contains Kov/System code which requires compilation"},
    {"internal", "deprecated", "*** Internal Error: 101 is DEPRECATED, please use 102 instead"},
};

TEST_F(Error, EveryTemplatePutsItsArgumentsIn) {
    // Three different numbers show which argument lands where. In script/unset-path the template
    // puts the second before the first, so the line reads "102 is unset in path 101"; equal values
    // would hide a swap.
    Cell a1 = integer(101), a2 = integer(102), a3 = integer(103);
    for (const TemplateCase& c : template_cases) {
        Cell* e = create(c.category, c.id, &a1, &a2, &a3);
        // A misspelt id would be created as invalid-error without raising, so the id is checked
        // before the text.
        ASSERT_EQ(error::id_word(e), c.id);
        EXPECT_EQ(first_line(e), c.line) << c.category << "/" << c.id;
        // Popping the error keeps the stack level over the whole table, which has well over a
        // hundred rows.
        stack::pop(1);
    }
    // Every id of every category is in the table above, the user category's aside.
    uint32_t ids = 0;
    for (int32_t slot = 0; slot < int32_t(error_catalogue::category_count()); slot++)
        ids += error_catalogue::field_count(error_catalogue::category(slot)) - 2;
    // Guards against an id added to the catalogue without a row in the table. The catalogue's
    // counts add up to 142, and user/message, whose text comes from its argument, is the one left
    // out, so 141 rows are expected.
    EXPECT_EQ(ids, std::size(template_cases) + 1);
}

TEST_F(Error, ReportLines) {
    struct Case {
        const char* name;
        const char* category;
        const char* id;
        std::vector<Cell> args;
        Cell where;
        Cell near;
        const char* report;
    };
    // The same word as a plain word and as a lit-word, and a small block, are enough to tell
    // molding from forming: molded they read 'x and [1 2], formed x and 1 2.
    Cell x = word("x"), lit = word("x", T_LIT_WORD), pair = block({integer(1), integer(2)});
    // Formed, this passes forty characters inside theta: the six words through zeta take 35 with
    // the spaces between them, one more space makes 36, and four letters fill the rest.
    Cell long_near = block({word("alpha"), word("beta"), word("gamma"), word("delta"), word("epsilon"),
                            word("zeta"), word("theta"), word("iota")});
    std::vector<Case> cases = {
        {"words and where", "script", "no-value", {x}, word("print"), block({x, integer(1)}),
         "*** Script Error: x has no value\n*** Where: print\n*** Near : x 1"},
        {"no where", "math", "zero-divide", {}, cells::make_none(), block({integer(1), word("/"), integer(0)}),
         "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : 1 / 0"},
        {"where as text", "math", "overflow", {}, text("calc"), cells::make_none(),
         "*** Math Error: math or number overflow\n*** Where: calc\n*** Near : none"},
        {"where not a word", "math", "positive", {}, integer(7), integer(12),
         "*** Math Error: positive number required\n*** Where: ???\n*** Near : 12"},
        {"near cut at forty", "script", "invalid-arg", {integer(3)}, word("f"), long_near,
         "*** Script Error: invalid argument: 3\n*** Where: f\n"
         "*** Near : alpha beta gamma delta epsilon zeta thet"},
        {"near of forty stays whole", "script", "past-end", {}, word("f"),
         block({word("abcdefghij"), word("abcdefghij"), word("abcdefghij"), word("abcdefg")}),
         "*** Script Error: out of range or past end\n*** Where: f\n"
         "*** Near : abcdefghij abcdefghij abcdefghij abcdefg"},
        {"script molds its arguments", "script", "invalid-arg", {pair}, word("f"), cells::make_none(),
         "*** Script Error: invalid argument: [1 2]\n*** Where: f\n*** Near : none"},
        {"syntax forms its arguments", "syntax", "invalid", {pair, lit, integer(4)}, word("load"),
         cells::make_none(),
         "*** Syntax Error: 1 2 invalid x at 4\n*** Where: load\n*** Near : none"},
        {"syntax forms text", "syntax", "bad-header", {text("Kov []")}, word("load"),
         cells::make_none(), "*** Syntax Error: script header is not valid: Kov []\n*** Where: load\n"
         "*** Near : none"},
        {"access molds text", "access", "cannot-open", {text("a.txt")}, word("read"),
         block({word("read"), text("a.txt")}),
         "*** Access Error: cannot open: \"a.txt\"\n*** Where: read\n*** Near : read \"a.txt\""},
        {"script molds a lit-word", "script", "no-value", {lit}, word("f"), cells::make_none(),
         "*** Script Error: 'x has no value\n*** Where: f\n*** Near : none"},
        {"arguments in template order", "script", "unset-path", {word("p"), word("q")}, word("f"),
         cells::make_none(), "*** Script Error: q is unset in path p\n*** Where: f\n*** Near : none"},
        {"plain-word arguments", "internal", "deprecated", {word("old"), word("new")}, word("f"),
         cells::make_none(),
         "*** Internal Error: old is DEPRECATED, please use new instead\n*** Where: f\n*** Near : none"},
        {"missing arguments are none", "script", "no-arg", {x}, word("f"), cells::make_none(),
         "*** Script Error: x is missing its none argument\n*** Where: f\n*** Near : none"},
    };
    for (Case& c : cases) {
        // The cells of a case are put under roots before create allocates, and an argument that
        // the case does not have is passed as a null pointer instead of a cell.
        collector::Root args[3], where(c.where), near(c.near);
        for (size_t i = 0; i < c.args.size(); i++) args[i].cell = c.args[i];
        Cell* e = create(c.category, c.id, c.args.size() > 0 ? args[0].get() : nullptr,
                         c.args.size() > 1 ? args[1].get() : nullptr,
                         c.args.size() > 2 ? args[2].get() : nullptr);
        error::set_where(e, where.get());
        *error::field(e, error::F_NEAR) = near.cell;
        EXPECT_EQ(error::report(e), c.report) << c.name;
    }
}

TEST_F(Error, UnknownTypeOrIdReportsInvalidError) {
    Cell* e = create("script", "no-value");
    // The type is replaced after create, because create would not keep an unknown name: it would
    // build an invalid-error at once, and the report would have nothing to find.
    Cell bad = word("nope");
    *error::field(e, error::F_TYPE) = bad;
    EXPECT_EQ(first_line(e), "*** Internal Error: invalid error object field value: nope");
    // Making the report has changed the error itself: its type and id now name
    // internal/invalid-error, so the order of these checks matters.
    EXPECT_EQ(error::category_word(e), "internal");
    EXPECT_EQ(error::id_word(e), "invalid-error");

    Cell* f = create("math", "overflow");
    // no-value is a valid id, but of script; an id counts only within the category that the
    // error's type names.
    Cell other = word("no-value");
    *error::field(f, error::F_ID) = other;
    EXPECT_EQ(first_line(f), "*** Internal Error: invalid error object field value: no-value");

    Cell* g = create("math", "overflow");
    Cell number = integer(12);
    *error::field(g, error::F_TYPE) = number;
    EXPECT_EQ(first_line(g), "*** Internal Error: invalid error object field value: 12");
}

TEST_F(Error, UserMessageThatIsNoTextReportsInvalidError) {
    Cell n = integer(5);
    Cell* e = create("user", "message", &n);
    // A user error shows its argument when that is a text. For 5 the line ends after the colon,
    // and making the report turns the error into invalid-error with the word user in arg1, so the
    // id must be read after the report.
    EXPECT_EQ(first_line(e), "*** User Error: ");
    EXPECT_EQ(error::id_word(e), "invalid-error");
    EXPECT_EQ(error::field(e, error::F_ARG1)->data2, word("user").data2);
}

TEST_F(Error, StackAndFilesLinesWhenEnabled) {
    // Both fields are set below, but the stack line appears only once a trace level is given
    // through the hook; the files line needs no such level. When both are present the stack comes
    // first.
    Cell* e = create("math", "zero-divide");
    Cell names = block({word("outer"), word("inner")});
    *error::field(e, error::F_STACK) = names;
    Cell files = block({word("a.kov")});
    *error::field(e, error::F_FILES) = files;
    EXPECT_EQ(error::report(e),
              "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none\n"
              "*** Files: a.kov");
    error::stack_trace_level = [] { return 2; };
    EXPECT_EQ(error::report(e),
              "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none\n"
              "*** Stack: outer inner\n*** Files: a.kov");
}

TEST_F(Error, StackLineNamesTheCallsOfARecordedPosition) {
    error::stack_trace_level = [] { return 2; };
    Cell outer = word("outer"), inner = word("inner");
    // Taken before the two frames are marked, so that they can be dropped again. They stand for
    // native calls in progress, outer called first.
    stack::Snapshot snap;
    stack::mark_native(&outer);
    stack::mark_native(&inner);
    Cell* e = create("math", "zero-divide");
    // What is recorded is a depth, not names: the report finds the calls by reading the frames up
    // to that depth, which works while those frames stand.
    error::set_stack_position(e, int32_t(stack::frame_depth()));
    EXPECT_EQ(error::report(e),
              "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none\n"
              "*** Stack: outer inner");
    // build_trace replaces the depth with a block of the names, which no longer depends on the
    // frames.
    error::build_trace(e);
    const Cell* st = error::field(e, error::F_STACK);
    ASSERT_TRUE(st->is(T_BLOCK));
    EXPECT_EQ(block::ks_length_q(st), 2);
}

TEST_F(Error, StackLineBeginsAboveTheTraceBase) {
    error::stack_trace_level = [] { return 2; };
    Cell console = word("console"), base = word("base"), inner = word("inner");
    stack::Snapshot snap;
    stack::mark_native(&console);
    stack::mark_native(&base);
    // The flag marks the frame where the console's own calls end. Frames up to and including it
    // are left out of the stack line, and those above it are shown.
    stack::ctop()->header |= FRAME_TRACE_BASE;
    Cell* quiet = create("math", "zero-divide");
    error::set_stack_position(quiet, int32_t(stack::frame_depth()));
    // Nothing above the base: no stack line at all.
    EXPECT_EQ(error::report(quiet),
              "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none");
    // One call above the base is enough for the line to appear, and inner has to follow its label
    // directly, with no console or base before it.
    stack::mark_native(&inner);
    Cell* e = create("math", "zero-divide");
    error::set_stack_position(e, int32_t(stack::frame_depth()));
    EXPECT_NE(error::report(e).find("\n*** Stack: inner"), std::string::npos);
    EXPECT_EQ(error::report(e).find("base"), std::string::npos);
    // The stack field keeps every call; its report still leaves out the console's.
    error::build_trace(e);
    const Cell* st = error::field(e, error::F_STACK);
    ASSERT_TRUE(st->is(T_BLOCK));
    EXPECT_EQ(block::ks_length_q(st), 3);
    // The stack field is now a block of three names and no longer a depth, so the report has to
    // recognise the console's calls in the block and skip them there.
    EXPECT_NE(error::report(e).find("\n*** Stack: inner"), std::string::npos);
    EXPECT_EQ(error::report(e).find("base"), std::string::npos);
    // So does the report of an error kept from earlier, once others were thrown since.
    Cell* later = create("math", "zero-divide");
    // Recording a newer error's position must not disturb what is left out for the older one.
    error::set_stack_position(later, int32_t(stack::frame_depth()));
    EXPECT_EQ(error::report(e).find("base"), std::string::npos);
    // A trace that does not begin with the console's calls is shown whole.
    Cell* other = create("math", "zero-divide");
    *error::field(other, error::F_STACK) = block({base, inner});
    EXPECT_NE(error::report(other).find("\n*** Stack: base inner"), std::string::npos);
}

TEST_F(Error, StackTextFoldsRunsAndKeepsWithinItsBudget) {
    using V = std::vector<std::string>;
    struct Case {
        V names;
        size_t budget;
        std::string text;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 40; i++) many.push_back("call" + std::to_string(i));
    // Runs fold only where equal names stand side by side: the last f comes after g and is written
    // on its own. With forty names in 40 characters, the result is 17 for the oldest three, 5 for
    // the dots with their spaces and 13 for the newest two, 35 together; call3 with its space
    // would make 41. The accented case is 8 bytes long and still fits a budget of 5.
    const Case cases[] = {
        {{}, 100, ""},
        {{"f"}, 100, "f"},
        {{"a", "f", "f", "f", "g", "g", "f"}, 100, "a f (x3) g (x2) f"},
        {V(12000, "f"), 100, "f (x12000)"},
        // the oldest calls and the newest (given half the room), the others left out
        {many, 40, "call0 call1 call2 ... call38 call39"},
        // the newest call is shown even when it alone is over the budget
        {{"a", "a-very-long-name-indeed"}, 10, "... a-very-long-name-indeed"},
        // widths are counted in characters, not bytes
        {{"é", "ü", "é"}, 5, "é ü é"},
    };
    for (const Case& c : cases) EXPECT_EQ(error::stack_text(c.names, c.budget), c.text);
    // Written out in full the forty names take 269 characters, so each of these budgets forces a
    // cut. The first and the last call must survive it.
    for (size_t budget : {20u, 60u, 229u}) {
        std::string t = error::stack_text(many, budget);
        EXPECT_LE(t.size(), budget) << t;
        EXPECT_EQ(t.rfind("call39"), t.size() - 6) << t;
        EXPECT_EQ(t.find("call0 "), 0u) << t;
    }
}

TEST_F(Error, StackLineTakesAFewLinesOfTheConsolesWidth) {
    error::stack_trace_level = [] { return 1; };
    std::vector<Cell> names;
    // Two names take turns so that no run can be folded; 400 of them come to 1999 characters, far
    // beyond the widths tried. The last index, 399, is odd, so the line has to end in pong ping.
    for (int i = 0; i < 400; i++) names.push_back(word(i % 2 ? "ping" : "pong"));
    Cell* e = create("internal", "stack-overflow");
    *error::field(e, error::F_STACK) = block(names);
    auto stack_line = [&] {
        std::string r = error::report(e);
        return r.substr(r.find("*** Stack: "));
    };
    // Without the width hook the report takes 80 columns. The line may fill up to three of them,
    // label included, and the second check makes sure that the room is used and the text not cut
    // to two lines or fewer.
    EXPECT_LE(stack_line().size(), 3u * 80);
    EXPECT_GT(stack_line().size(), 2u * 80);
    EXPECT_NE(stack_line().find(" ... "), std::string::npos);
    // The width is asked for when the report is made, so the same error gives a shorter line once
    // the hook says 40.
    error::report_columns = [] { return 40; };
    EXPECT_LE(stack_line().size(), 3u * 40);
    EXPECT_EQ(stack_line().substr(stack_line().size() - 9), "pong ping");
}

TEST_F(Error, FormCountsWhatItWrites) {
    Cell* e = create("math", "zero-divide");
    collector::Root out;
    string::make_at(out.get(), 16);
    // form returns what is left of the budget of 1000, which is large enough for the whole report.
    // The difference is compared with a size in bytes, which equals the count of characters for
    // this ASCII text.
    int32_t left = error::form(e, out.get(), true, 1000);
    EXPECT_EQ(1000 - left, int32_t(error::report(e).size()));
}

// ---- fields while thrown ----

TEST_F(Error, ThrowingFillsWhereOnceAndTheStackPosition) {
    Cell f = word("failing");
    stack::Snapshot snap;
    // The try frame lies under the native frame, so the raised error meets the call named failing
    // first, takes its name for where, and then unwinds to the try.
    stack::mark_try(nullptr);
    stack::mark_native(&f);
    try {
        stack::raise_error("math", "overflow");
    } catch (const Unwind&) {
    }
    Cell* e = stack::top_value();
    EXPECT_EQ(symbol::name(error::field(e, error::F_WHERE)->data2), "failing");
    EXPECT_TRUE(error::field(e, error::F_STACK)->is(T_INTEGER));
    Cell other = word("other");
    // Where is set once: a name offered later must not hide the call that failed.
    error::set_where(e, &other);
    EXPECT_EQ(symbol::name(error::field(e, error::F_WHERE)->data2), "failing");
    EXPECT_EQ(first_line(e), "*** Math Error: math or number overflow");
}

TEST_F(Error, StackFieldCannotBeReachedByPath) {
    Cell* e = create("math", "overflow");
    Cell el = word("STACK");
    Cell path = block({word("err"), el});
    path.header = T_PATH;
    collector::Root p(path);
    // The third member, the value, is null, so this is a read. The stack field refuses that as
    // well, and the id raised is invalid-path-set even so. The element is in capitals, so the
    // match ignores case.
    PathStep step{e, &el, nullptr, p.get(), nullptr, nullptr, nullptr, 2, false, true, false};
    stack::Snapshot snap;
    stack::mark_try(nullptr);
    try {
        type_registry::table(T_ERROR).eval_path(step);
        FAIL() << "no error";
    } catch (const Unwind&) {
        EXPECT_EQ(error::id_word(stack::top_value()), "invalid-path-set");
    }
}

// Molding, paths, comparison and reflection run through object!'s routines.
TEST_F(Error, MoldsAsAnObjectWithItsOwnHeader) {
    Cell a = integer(42);
    Cell* e = create("script", "invalid-arg", &a);
    collector::Root out;
    string::make_at(out.get(), 64);
    // The third flag asks for one line and the last argument is the depth of indentation, as the
    // second call shows: at depth 1 without the flag, the fields stand at 8 spaces and the closing
    // bracket at 4. The limit of 1 << 20 is far above the length, so nothing is cut. The code is
    // 309 because invalid-arg is the tenth id of script.
    type_registry::table(T_ERROR).mold(e, out.get(), false, false, true, false, 1 << 20, 0);
    EXPECT_EQ(string::to_utf8(out.get()),
              "make error! [code: 309 type: 'script id: 'invalid-arg arg1: 42 arg2: none "
              "arg3: none near: none where: none stack: none files: none]");
    string::make_at(out.get(), 64);
    type_registry::table(T_ERROR).mold(e, out.get(), false, false, false, false, 1 << 20, 1);
    EXPECT_EQ(string::to_utf8(out.get()),
              "make error! [\n        code: 309\n        type: 'script\n        id: 'invalid-arg\n"
              "        arg1: 42\n        arg2: none\n        arg3: none\n        near: none\n"
              "        where: none\n        stack: none\n        files: none\n    ]");
    // The report is still the form.
    EXPECT_EQ(first_line(e), "*** Script Error: invalid argument: 42");
}

TEST_F(Error, PathsReadAndSetFieldsAsAnObjectsDo) {
    Cell a = integer(42);
    Cell* e = create("script", "invalid-arg", &a);
    const ActionTable& t = type_registry::table(T_ERROR);
    auto step = [&](const Cell* element, const Cell* value) {
        return PathStep{e, element, value, nullptr, nullptr, nullptr, nullptr, 2, false, true, false};
    };
    Cell id = word("id"), arg1 = word("ARG1"), seven = integer(7);
    Cell got = *t.eval_path(step(&id, nullptr));
    ASSERT_TRUE(got.is(T_WORD));
    EXPECT_EQ(symbol::name(got.data2), "invalid-arg");
    // The report reads arg1 when it is made, so a store through a path changes the message from
    // then on.
    t.eval_path(step(&arg1, &seven));
    EXPECT_EQ(error::field(e, error::F_ARG1)->get_int(), 7);
    EXPECT_EQ(first_line(e), "*** Script Error: invalid argument: 7");
    // A word that is not a field raises invalid-path, as for an object.
    Cell nothing = word("nothing");
    stack::Snapshot snap;
    stack::mark_try(nullptr);
    try {
        t.eval_path(step(&nothing, nullptr));
        FAIL() << "no error";
    } catch (const Unwind&) {
        EXPECT_EQ(error::id_word(stack::top_value()), "invalid-path");
    }
}

TEST_F(Error, CompareSelectReflectAndCopyAsObjects) {
    Cell a = integer(1), b = integer(2);
    Cell* x = create("script", "invalid-arg", &a);
    // Made from the same names and argument, so equal to x field by field, but a separate error:
    // COMP_EQUAL and COMP_STRICT_EQUAL hold and COMP_SAME does not.
    Cell* same = create("script", "invalid-arg", &a);
    Cell* other_arg = create("script", "invalid-arg", &b);
    Cell* other_id = create("math", "overflow");
    const ActionTable& t = type_registry::table(T_ERROR);
    struct Case { const Cell* other; int32_t op; bool equal; } cases[] = {
        {same, COMP_EQUAL, true}, {x, COMP_SAME, true}, {same, COMP_SAME, false},
        {other_arg, COMP_EQUAL, false}, {other_id, COMP_EQUAL, false},
        {same, COMP_STRICT_EQUAL, true},
    };
    for (const Case& c : cases) EXPECT_EQ(t.compare(x, c.other, c.op) == 0, c.equal) << c.op;
    // The copy shares its data with x and differs in type alone, which is enough for compare to
    // refuse the pair instead of going through the fields.
    Cell as_object = *x;
    as_object.header = T_OBJECT;
    EXPECT_EQ(t.compare(x, &as_object, COMP_EQUAL), NOT_COMPARABLE);
    EXPECT_TRUE(x->is(T_ERROR));

    Cell code = word("code");
    EXPECT_EQ(t.select.fn(x, &code, {})->get_int(), 309);
    Cell words = word("words");
    Cell* listed = t.reflect(x, &words);
    ASSERT_TRUE(listed->is(T_BLOCK));
    // The list has a word for each field, stack among them, though a path cannot reach that one.
    EXPECT_EQ(block::ks_length_q(listed), error::FIELD_COUNT);
    collector::Root copy;
    t.copy(x, copy.get(), nullptr, false, nullptr);
    EXPECT_TRUE(copy->is(T_ERROR));
    // Different data1 means separate storage, so a change to a field of the copy does not reach x,
    // while the fields themselves still compare equal.
    EXPECT_NE(copy->data1, x->data1);
    EXPECT_EQ(first_line(copy.get()), "*** Script Error: invalid argument: 1");
    EXPECT_EQ(t.compare(x, copy.get(), COMP_EQUAL), 0);
}

TEST_F(Error, ErrorsSurviveCollections) {
    Cell a = integer(42);
    Cell* e = create("script", "invalid-arg", &a);
    for (int i = 0; i < 3; i++) {
        collector::collect();
        // Creating an error after each collection gives freed memory a chance to be used again. If
        // the collector had missed the first error or the catalogue, the checks below could then
        // find their contents overwritten.
        Cell* again = create("math", "overflow");
        (void)again;
    }
    EXPECT_EQ(first_line(e), "*** Script Error: invalid argument: 42");
    // The catalogue has to survive as well: access/invalid-cmd is the fifteenth id of slot 5, so
    // 514.
    EXPECT_EQ(error::code_of("access", "invalid-cmd"), 514);
}

}  // namespace
}  // namespace kov
