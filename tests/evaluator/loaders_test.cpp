// The loaders of the lexer's value tokens: numbers, times, dates, money, text, binaries and the
// word family, with their rejections.
#include <cmath>

#include "evaluator/loaders.hpp"
#include "tests/evaluator/lexer_fixture.hpp"

namespace kov::testing {
namespace {

// Loads short texts and checks the values built from them or the error that refuses them. Most
// tests are tables of Case rows that check runs through loaded. Prefixes in the shown form, such
// as f: for a float, p: for a percent or t: for a time in seconds, make the type part of the
// comparison. Where that string would hide the point, as with NaN bits, string units and word
// slots, the test scans into a root and reads the cells.
class LoadersTest : public RuntimeTest {};

struct Case {
    const char* text;
    const char* expected;
};

// Prints the source text on failure, because the reported line is the same for every row of every
// table.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(loaded(cases[i].text), cases[i].expected) << cases[i].text;
}
// The count comes from sizeof, so the argument must be the array itself; a pointer would give a
// wrong count.
#define CHECK_CASES(c) check(c, sizeof(c) / sizeof(c[0]))

TEST_F(LoadersTest, Integers) {
    // The limit is 2147483647, and one more becomes a float. The length of the text counts too:
    // -2147483648 is an integer, but with separators it becomes a float, as does 1 written with
    // eleven digits. Hex digits fill 32 bits that are read as signed, so FFFFFFFFh is -1, and a
    // ninth digit is refused.
    const Case cases[] = {
        {"0 42 -7 +3", "0 42 -7 3"},
        {"2147483647", "2147483647"},
        {"2147483648", "f:2147483648"},
        {"-2147483648", "-2147483648"},
        {"-2'147'483'648", "f:-2147483648"},
        {"00000000001", "f:1"},
        {"1'000", "1000"},
        {"1''000", "syntax/invalid | (line 1) | integer! | 1''000"},
        {"FFh 0Ah", "255 10"},
        {"FFFFFFFFh", "-1"},
        {"123456789h", "syntax/invalid | (line 1) | integer! | 123456789h"},
        {"Ah", "syntax/invalid | (line 1) | word! | Ah"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, Floats) {
    // A percent is stored divided by 100, so 12.5% holds 0.125. An exponent mark needs digits
    // after it, and the letters of #INF may be in either case.
    const Case cases[] = {
        {"1.5 .5 1. -0.25", "f:1.5 f:0.5 f:1 f:-0.25"},
        {"1e3 1.5E-2 2e+2", "f:1000 f:0.015 f:200"},
        {"1'000.5", "f:1000.5"},
        {"1e", "syntax/invalid | (line 1) | float! | 1e"},
        {"50% 12.5% -1%", "p:0.5 p:0.125 p:-0.01"},
        {"-1.#INF 1.#inf", "f:-inf f:inf"},
        {"1.#XYZ", "syntax/invalid | (line 1) | float! | 1.#XYZ"},
        {"0.1", "f:0.1"},
    };
    CHECK_CASES(cases);
    collector::Root out;
    lexer::scan(out.get(), "1.#nan -1.#NaN");
    const Cell* v = memory::buffer_of(cells::series_node(*out))->head_cell();
    // A NaN is not equal to itself, so the bits are compared. Both spellings, with and without the
    // minus sign, must give the same pattern with the sign bit clear.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(std::bit_cast<uint64_t>(v[i].get_float()), 0x7FF8000000000000ull);
}

TEST_F(LoadersTest, TuplesPairsPoints) {
    // A tuple takes at most twelve parts, each from 0 to 255 and none empty. A pair takes whole
    // numbers only, while a point takes fractions and infinity. Spaces around a point's comma are
    // allowed, but a missing first component is not.
    const Case cases[] = {
        {"1.2.3 255.0.0.255", "1.2.3 255.0.0.255"},
        {"256.1.1", "syntax/invalid | (line 1) | tuple! | 256.1.1"},
        {"1.2.3.4.5.6.7.8.9.10.11.12", "1.2.3.4.5.6.7.8.9.10.11.12"},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13", "syntax/invalid | (line 1) | tuple! | 1.2.3.4.5.6.7.8.9.10.11.12.13"},
        {"1.2..3", "syntax/invalid | (line 1) | tuple! | 1.2..3"},
        {"10x20 -1x-2 3X4", "10x20 -1x-2 3x4"},
        {"1.5x2", "syntax/invalid | (line 1) | pair! | 1.5x2"},
        {"(1, 2) ( 1.5 , -2 )", "(1, 2) (1.5, -2)"},
        {"(1,2,3)", "(1, 2, 3)"},
        {"( , 2)", "syntax/invalid | (line 1) | point2D! | ( , 2)"},
        {"(1, 1.#INF)", "(1, inf)"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, Times) {
    // Two parts mean hours and minutes, so 1:30 is 3600 + 1800 = 5400 seconds. A fraction turns
    // them into minutes and seconds, so 1:30.5 is 60 + 30.5 = 90.5. Minutes above 59 carry over:
    // 1:75 is 3600 + 4500 = 8100.
    const Case cases[] = {
        {"1:30", "t:5400"},
        {"1:30.5", "t:90.5"},
        {"-1:30", "t:-5400"},
        {"1:2:3", "t:3723"},
        {"1:2:3.25", "t:3723.25"},
        {"1:75", "t:8100"},
        {"1:2:", "syntax/invalid | (line 1) | time! | 1:2:"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, Dates) {
    // A four-digit first part is the year; with two digits it is the day, so 24-01-15 is 24
    // January 2015. Two-digit years fall in either century: 24 gives 2024 and 60 gives 1960. Week
    // 1 of 2024 starts on Monday 1 January, so W03-2 is the 16th, and a week without a day gives
    // its Monday. Day 060 is 31 + 29, the last day of February. A zone of -0:30 keeps its sign
    // although its hours are 0.
    const Case valid[] = {
        {"2024-01-15", "d:15-Jan-2024"},
        {"15-01-2024", "d:15-Jan-2024"},
        {"15-Jan-2024", "d:15-Jan-2024"},
        {"15/jan/24", "d:15-Jan-2024"},
        {"15-January-2024", "d:15-Jan-2024"},
        {"1-Jan-60", "d:1-Jan-1960"},
        {"24-01-15", "d:24-Jan-2015"},
        {"2024-W03-2", "d:16-Jan-2024"},
        {"2024-W01", "d:1-Jan-2024"},
        {"2024-015", "d:15-Jan-2024"},
        {"2024-060", "d:29-Feb-2024"},
        {"2024-01-15T10:30:00+01:00", "d:15-Jan-2024/10:30:00+01:00"},
        {"20240115T1030Z", "d:15-Jan-2024/10:30:00"},
        {"20240115T103045.5-0230", "d:15-Jan-2024/10:30:45.5-02:30"},
        {"2024-02-29", "d:29-Feb-2024"},
        {"1-1-2000/10:00", "d:1-Jan-2000/10:00:00"},
        {"1-Jan-2000/10:00+2:00", "d:1-Jan-2000/10:00:00+02:00"},
        {"1-Jan-2000/23:30-5:00", "d:1-Jan-2000/23:30:00-05:00"},
        {"1-Jan-2000/0:15-0:30", "d:1-Jan-2000/0:15:00-00:30"},
        {"2024-01-15T10:30+05:45", "d:15-Jan-2024/10:30:00+05:45"},
    };
    CHECK_CASES(valid);
    // Values out of range are refused and not carried into the next unit, and the two date
    // separators must match.
    const char* invalid[] = {"2023-02-29", "2024-13-01", "2024-01-32", "2024-000", "15-Foo-2024",
                             "2024-01-15T24:00", "2024-01-15T10:60", "2024-W03-8",
                             "2024-01-15T10:30+01:60", "2024-01-15T10:30+16:00", "2024-01/15"};
    // The whole source can be expected back because each text is shorter than the thirty bytes at
    // which error texts are cut.
    for (const char* t : invalid)
        EXPECT_EQ(loaded(t), std::string("syntax/invalid | (line 1) | date! | ") + t) << t;
}

TEST_F(LoadersTest, DateZoneMinutesAboveFiftyNineAreInvalid) {
    // Zone minutes do not carry as the minutes of a time do, where 1:75 is accepted.
    EXPECT_EQ(loaded("2024-01-15/10:30+01:75"), "syntax/invalid | (line 1) | date! | 2024-01-15/10:30+01:75");
    EXPECT_EQ(loaded("20240115T1030+0199"), "syntax/invalid | (line 1) | date! | 20240115T1030+0199");
}

TEST_F(LoadersTest, Money) {
    // Amounts are shown with five decimals, the most that a source may give. Leading zeros are
    // dropped, and the minus sign comes before the currency code.
    const Case valid[] = {
        {"$1'000.50", "m:$1000.50000"},
        {"-$12.5", "m:-$12.50000"},
        {"$0", "m:$0.00000"},
        {"$1.50", "m:$1.50000"},
        {"EUR$3", "m:EUR$3.00000"},
        {"-USD$0012", "m:-USD$12.00000"},
        {"$1.12345", "m:$1.12345"},
        {"$12345678901234567", "m:$12345678901234567.00000"},
    };
    CHECK_CASES(valid);
    // A currency code that is not known is no money.
    EXPECT_EQ(loaded("QQQ$1"), "syntax/invalid | (line 1) | money! | QQQ$1");
    // A separator must stand between digits and not be doubled, a sixth decimal is refused, and a
    // currency code of two letters is too short.
    const char* invalid[] = {"$'1", "$1.123456", "$12,5", "$1''0", "AB$1"};
    for (const char* t : invalid)
        EXPECT_EQ(loaded(t), std::string("syntax/invalid | (line 1) | money! | ") + t);
}

TEST_F(LoadersTest, Strings) {
    // A caret escape may be a hex code, a name in either case, or a single character. Letters give
    // control codes, so ^M and ^m are both 13, while ^1 has no special meaning and gives 1. Codes
    // end at 10FFFF. In the percent form carets stay as written, and the closer needs as many
    // percent signs as the opener, which lets }% stand inside %%{ }%%.
    const Case cases[] = {
        {"\"a^/b\"", "\"a\nb\""},
        {"\"^(41)\" \"^(tab)\" \"^(TAB)\"", "\"A\" \"\t\" \"\t\""},
        {"\"^(1F600)\"", "\"\xF0\x9F\x98\x80\""},
        {"\"^1\" \"^M\" \"^m\"", "\"1\" \"\r\" \"\r\""},
        {"\"^\"\" \"^-\" \"^^\" \"^~\"", "\"\"\" \"\t\" \"^\" \"\x7F\""},
        {"\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\""},
        {"\"^(1234567)\"", "syntax/invalid | (line 1) | string! | \"^(1234567)\""},
        {"\"^(110000)\"", "syntax/invalid | (line 1) | string! | \"^(110000)\""},
        {"\"^(10FFFF)\"", "\"\xF4\x8F\xBF\xBF\""},
        {"%{a}% %%{a}% b}%%", "\"a\" \"a}% b\""},
        {"%{a^b}%", "\"a^b\""},
        {"%{a}%%", "syntax/invalid | (line 1) | string! | %{a}%%"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, StringUnitsFollowTheCharacters) {
    // The unit is the bytes per character and follows the widest one needed. C3 A9 is U+00E9,
    // which would fit in one byte but already takes 2; U+1F600 takes 4, whether escaped or written
    // directly.
    const struct { const char* text; uint32_t unit; } cases[] = {
        {"\"abc\"", 1}, {"\"\xC3\xA9\"", 2}, {"\"^(263A)\"", 2}, {"\"^(1F600)\"", 4},
        {"{\xF0\x9F\x98\x80}", 4}};
    for (const auto& c : cases) {
        collector::Root out;
        lexer::ScanOptions o;
        // Makes the output the string itself, so the unit read below is the string's and not that
        // of an enclosing block.
        o.one_value = true;
        lexer::scan(out.get(), c.text, o);
        EXPECT_EQ(memory::buffer_of(cells::series_node(*out))->unit(), c.unit) << c.text;
    }
}

TEST_F(LoadersTest, Chars) {
    // A char is shown by its code in decimal: ^(41) is hex and gives 65, and the bytes E2 98 BA
    // are U+263A, which is 9786. There must be exactly one character between the quotes.
    const Case cases[] = {
        {"#\"a\" #\"^/\" #\"^(41)\"", "#\"97\" #\"10\" #\"65\""},
        {"#\"\xE2\x98\xBA\"", "#\"9786\""},
        {"#\"\"", "syntax/invalid | (line 1) | char! | #\"\""},
        {"#\"ab\"", "syntax/invalid | (line 1) | char! | #\"ab\""},
        {"#\"^\"", "syntax/invalid | (line 1) | char! | #\"^\""},
        {"#\"^(110000)\"", "syntax/invalid | (line 1) | char! | #\"^(110000)\""},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, FilesUrlsTagsEmailsRefs) {
    // An unquoted file keeps its caret but decodes %20 to a space, as a url does. A quoted file
    // takes caret escapes, so ^/ becomes a line feed.
    const Case cases[] = {
        {"%a^b", "%a^b"},
        {"%a%20b", "%a b"},
        {"%\"a b\"", "%a b"},
        {"%\"a^/b\"", "%a\nb"},
        {"http://x.com/a%20b", "url:http://x.com/a b"},
        {"a:b", "url:a:b"},
        {"<a href=\"x\">", "<a href=\"x\">"},
        {"user@host.com", "email:user@host.com"},
        {"@name", "@name"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, Binaries) {
    // Digits must fill whole bytes: base 2 needs eight for each, so sixteen give 01FF while four
    // are refused, and base 16 needs two. When digits are lacking, the error text starts at the
    // closing brace. Blanks and comments between the digits are skipped.
    const Case cases[] = {
        {"#{0A0b}", "#{0A0B}"},
        {"#{}", "#{}"},
        {"2#{0000000111111111}", "#{01FF}"},
        {"2#{0101}", "syntax/invalid | (line 1) | binary! | }"},
        {"64#{QQ==}", "#{41}"},
        {"64#{QUJD}", "#{414243}"},
        {"64#{QUI=}", "#{4142}"},
        {"8#{00}", "syntax/invalid | (line 1) | binary! | 8#{00}"},
        {"#{0A ; comment\n0B}", "#{0A0B}"},
        {"#{0A0}", "syntax/invalid | (line 1) | binary! | }"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, Words) {
    const Case cases[] = {
        {"a b-c a? +", "a b-c a? +"},
        {"a: :a 'a", "a: :a 'a"},
        {"/ /a", "/ /a"},
        {"#abc", "#abc"},
        {"#", "syntax/invalid | (line 1) | issue! | #"},
        {"< > <= >= <>", "< > <= >= <>"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    CHECK_CASES(cases);
}

TEST_F(LoadersTest, WordsShareTheirSlotAcrossSpellings) {
    collector::Root out;
    lexer::scan(out.get(), "Print print");
    const Cell* v = memory::buffer_of(cells::series_node(*out))->head_cell();
    // Same context and index mean both spellings reach the same value, while the differing symbols
    // keep each word's own case.
    EXPECT_EQ(cells::word_context(v[0]), cells::word_context(v[1]));
    EXPECT_EQ(cells::word_index(v[0]), cells::word_index(v[1]));
    EXPECT_NE(cells::word_symbol(v[0]), cells::word_symbol(v[1]));
}

}  // namespace
}  // namespace kov::testing
