// The lexer: structure (blocks, parens, maps, paths, braced strings, construction syntax,
// comments), syntax errors with their texts, line counting, scan modes and callback events.
#include <vector>

#include "datatypes/map.hpp"
#include "evaluator/lexer_tables.hpp"
#include "tests/evaluator/lexer_fixture.hpp"

namespace kov::testing {
namespace {

// Feeds short source texts to the lexer and checks what comes back, mostly in string form. For
// most cases loaded gives one string, either the values or the error with its line and arguments,
// so a table can hold both outcomes. Tests that need more call lexer::scan with a rooted output
// cell and look at the cells, or use scan_text for the type and the bytes consumed. The last tests
// read the class and transition tables directly, with no input text.
class LexerTest : public RuntimeTest {};

struct Case {
    const char* text;
    const char* expected;
};

TEST_F(LexerTest, Structure) {
    // The expected text is the shown form and not the source: (1,2,3) comes back with spaces after
    // its commas, and a braced string comes back in quotes with its inner braces kept. A no-break
    // space (C2 A0) before a word is skipped as blank, while E3 80 80 between a and b stays in the
    // shown result.
    const Case cases[] = {
        {"", ""},
        {std::string_view("\0 1", 3).data(), ""},
        {"1 [2]", "1 [2]"},
        {"[1 [2 3] (4)]", "[1 [2 3] (4)]"},
        {"a/b", "a/b"},
        {"a/b:", "a/b:"},
        {"'a/b", "'a/b"},
        {":a/b", ":a/b"},
        {"a/b/c d", "a/b/c d"},
        {"a/1/(b) c", "a/1/(b) c"},
        {"a/\"s\" c", "a/\"s\" c"},
        {"a/:b", "a/:b"},
        {"#(none)", "none"},
        {"#(TRUE) #(false) #(unset)", "true false unset"},
        {"#(block!)", "block!"},
        {"(1, 2)", "(1, 2)"},
        {"(1, 2, 3)", "(1, 2, 3)"},
        {"(1,2,3)", "(1, 2, 3)"},
        {"{a{b}c}", "\"a{b}c\""},
        {"{a^}b}", "\"a}b\""},
        {"x: {\nline\n} y", "x: \"\nline\n\" y"},
        {"1 ; comment\n2", "1 2"},
        {"; only a comment", ""},
        {"/ /a", "/ /a"},
        {"a:b", "url:a:b"},
        {"\xC2\xA0word", "word"},
        {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(loaded(c.text), c.expected) << c.text;
}

TEST_F(LexerTest, Maps) {
    collector::Root out;
    lexer::ScanOptions one;
    // With one_value the output cell is the map itself; otherwise it would be a block holding the
    // map.
    one.one_value = true;
    lexer::scan(out.get(), "#[a 1 \"b\" [2]]", one);
    EXPECT_EQ(out->type(), uint32_t(T_MAP));
    // Counts pairs, so the four values a, 1, "b" and [2] give 2.
    EXPECT_EQ(map::count(out.get()), 2);
    EXPECT_EQ(loaded("#[a 1 b]"), "syntax/invalid | (line 1) | map! | ]");
    // The number of values is even here, so it is the block used as a key that gets refused. The
    // row before it fails because b has no value.
    EXPECT_EQ(loaded("#[[a] 1]"), "syntax/invalid | (line 1) | map! | ]");
    EXPECT_EQ(loaded("#[a 1"), "syntax/missing | (line 1) | ] | #[a 1");
}

TEST_F(LexerTest, EmptyInputGivesAnEmptyBlock) {
    EXPECT_EQ(scan_text("").shown, "[]");
    // The explicit length keeps the NUL byte in the input; a plain C string would end before it.
    EXPECT_EQ(scan_text(std::string_view("\0", 1)).shown, "[]");
}

TEST_F(LexerTest, SyntaxErrors) {
    const Case cases[] = {
        {"[1 2", "syntax/missing | (line 1) | ] | [1 2"},
        {"1 2]", "syntax/missing | (line 1) | [ | ]"},
        {"(1 2]", "syntax/missing | (line 1) | ) | ]"},
        {"[1 2)", "syntax/missing | (line 1) | ] | )"},
        {":a:", "syntax/invalid | (line 1) | word! | :a:"},
        {"'a:", "syntax/invalid | (line 1) | lit-word! | 'a:"},
        {"a/b:/c", "syntax/invalid | (line 1) | path! | a/b:/c"},
        {"a/b/", "syntax/invalid | (line 1) | path! | /"},
        {"a/", "syntax/bad-char | (line 1) | a/"},
        {"#(foo)", "syntax/malconstruct | (line 1) | #(foo)"},
        {"[1, 2]", "syntax/invalid | (line 1) | point2D! | , 2]"},
        {"{a", "syntax/invalid | (line 1) | string! | {a"},
        {"1\n2\n\"abc", "syntax/invalid | (line 3) | string! | \"abc"},
        {"#{0G}", "syntax/invalid | (line 1) | binary! | G}"},
        {"\"a\nb\"", "syntax/invalid | (line 1) | string! | \"a"},
        {"}", "syntax/bad-char | (line 1) | }"},
    };
    for (const Case& c : cases) EXPECT_EQ(loaded(c.text), c.expected) << c.text;
}

TEST_F(LexerTest, ErrorTextIsCutAfterThirtyBytesOrALineFeed) {
    std::string bad = "\"" + std::string(40, 'x');
    // The quote counts as one of the thirty bytes, so only 29 of the 40 x remain.
    EXPECT_EQ(loaded(bad), "syntax/invalid | (line 1) | string! | \"" + std::string(29, 'x'));
    EXPECT_EQ(loaded("1''0\nmore"), "syntax/invalid | (line 1) | integer! | 1''0");
    // Whole characters only: a two-byte character that starts at byte 29 is kept whole.
    std::string wide = "\"" + std::string(28, 'x') + "\xC3\xA9" + "yyyy";
    // The quote and 28 x fill bytes 0 to 28, so the two-byte character brings the text to 31 bytes
    // and every y is dropped.
    EXPECT_EQ(loaded(wide), "syntax/invalid | (line 1) | string! | \"" + std::string(28, 'x') + "\xC3\xA9");
}

TEST_F(LexerTest, NewLineMarkers) {
    collector::Root out;
    lexer::scan(out.get(), "a\nb c");
    SeriesBuffer* b = memory::buffer_of(cells::series_node(*out));
    const Cell* v = b->head_cell();
    // The flag sits on the value that follows the line feed, not on the one before it, and the
    // head value has none.
    EXPECT_FALSE(v[0].header & CELL_NEW_LINE);
    EXPECT_TRUE(v[1].header & CELL_NEW_LINE);
    EXPECT_FALSE(v[2].header & CELL_NEW_LINE);
}

TEST_F(LexerTest, OneValueAndPrescanModes) {
    lexer::ScanOptions one;
    one.one_value = true;
    Scanned r = scan_text("1 2", one);
    EXPECT_EQ(r.shown, "1");
    // Scanning stops right after the value, so the space and the 2 are left for the caller.
    EXPECT_EQ(r.consumed, 1);
    r = scan_text("[1 2] 3", one);
    EXPECT_EQ(r.shown, "[1 2]");
    EXPECT_EQ(r.consumed, 5);

    lexer::ScanOptions prescan;
    prescan.prescan = true;
    EXPECT_EQ(scan_text("12 x", prescan).type, int32_t(T_INTEGER));
    // An unclosed block gives none in this mode instead of the missing-bracket error, while the
    // unclosed string below still gives an error type.
    EXPECT_EQ(scan_text("[1 2", prescan).shown, "none");
    EXPECT_EQ(scan_text("\"abc", prescan).type, int32_t(T_ERROR));

    lexer::ScanOptions scan;
    scan.scan = true;
    EXPECT_EQ(scan_text("x: 1", scan).type, int32_t(T_SET_WORD));
    EXPECT_EQ(scan_text("1.5 x", scan).type, int32_t(T_FLOAT));
    EXPECT_EQ(scan_text("\"a", scan).type, int32_t(T_ERROR));
}

// Tokens that end before their closing byte (point, percent, char, binary, tag, quoted file)
// move past it even when nothing is loaded.
TEST_F(LexerTest, PrescanMovesPastUnloadedClosers) {
    lexer::ScanOptions prescan;
    prescan.prescan = true;
    // The block puts these tokens one after another, so a closer left unread would be met as the
    // start of the next token.
    const struct { const char* text; int32_t type; } cases[] = {
        {"[(4, 5) 50% #\"a\" #{00} <a> %\"f\"] x", T_BLOCK}, {"(4, 5)", T_POINT2D}};
    for (const auto& c : cases) EXPECT_EQ(scan_text(c.text, prescan).type, c.type) << c.text;
}

TEST_F(LexerTest, IntoAppendsToTheGivenBlock) {
    collector::Root into;
    // Without options the scan makes a block, so the target starts as [0].
    lexer::scan(into.get(), "0");
    lexer::ScanOptions o;
    o.into = into.get();
    collector::Root out;
    lexer::scan(out.get(), "1 2", o);
    // The output shows the 0 as well, so it stands for the whole target block and not only for the
    // values just added.
    EXPECT_EQ(show(*out), "[0 1 2]");
}

// ---- the tables ----

TEST_F(LexerTest, ByteClasses) {
    struct ClassCase { const char* bytes; int cls; };
    // Bytes with a class of their own are left out of the wider groups: 0 is not among the digits,
    // e and E are not in the hex letters, and T, h, x and X are not in the letters.
    const ClassCase cases[] = {
        {"\t\r ", lexer::C_BLANK}, {"\n", lexer::C_LF}, {"123456789", lexer::C_DIGIT},
        {"0", lexer::C_ZERO}, {"xX", lexer::C_X}, {"T", lexer::C_T}, {"h", lexer::C_H},
        {"e", lexer::C_E_LOW}, {"E", lexer::C_E_UP}, {"abcdf", lexer::C_HEXL},
        {"ABCDF", lexer::C_HEXU}, {"!&*?_~`|GHSUVWYZgiswyz", lexer::C_LETTER},
        {"\x01\x08\x0B\x0C\x0E\x1F", lexer::C_CTL}, {"\x7F\x80\xBF", lexer::C_CONT},
        {"\xC2\xEF\xF0\xF7", lexer::C_LETTER}, {"\xC0\xC1\xF8\xFF", lexer::C_BAD},
    };
    // Each byte of a row is tested until the NUL that ends the string. The cast to uint8_t matters
    // for bytes from 0x80 up, which a signed char would turn into negative indexes.
    for (const ClassCase& c : cases)
        for (const char* p = c.bytes; *p; p++)
            EXPECT_EQ(lexer::class_table[uint8_t(*p)] & 0xFF, uint32_t(c.cls)) << int(uint8_t(*p));
    // Byte 0 ends the loop above, so it needs its own check. The class is in the low eight bits of
    // an entry and the flags are above them, hence the mask here and its complement below.
    EXPECT_EQ(lexer::class_table[0] & 0xFF, uint32_t(lexer::C_END));
    EXPECT_EQ(lexer::class_table[0xC5] & ~0xFFu, lexer::F_UTF8_2_3);
    EXPECT_EQ(lexer::class_table[0xF3] & ~0xFFu, lexer::F_UTF8_4);
    EXPECT_EQ(lexer::class_table[uint8_t('^')] & ~0xFFu, lexer::F_CARET);
    EXPECT_EQ(lexer::class_table[0] & ~0xFFu, lexer::F_NUL);
}

// Every state's end column is final: an input that ends mid-token always ends the token.
TEST_F(LexerTest, EveryStateEndsAtTheInputEnd) {
    // Final states are numbered from FIRST_FINAL up, so one comparison is enough. A smaller number
    // in this column would leave a token open when the input runs out.
    for (int s = 0; s < lexer::STATE_COUNT; s++)
        EXPECT_GE(lexer::transitions[s][lexer::C_END], lexer::FIRST_FINAL) << s;
}

}  // namespace
}  // namespace kov::testing
