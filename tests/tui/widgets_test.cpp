// The widget kinds driven headless through the real view engine: windows of faces made from
// face! are shown with `view` on a fake terminal, keys and mouse reports are fed frame by frame,
// and the cells each frame drew, the facets the widgets changed and the events the view engine
// received are checked. Each loop ends by itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/base.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "datatypes/event.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "tests/evaluator/actions_fixture.hpp"
#include "tests/tui/draw_fixture.hpp"
#include "tests/tui/fake_terminal.hpp"
#include "tui/backend.hpp"
#include "tui/facets.hpp"
#include "tui/screen.hpp"
#include "tui/text.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::Called;
using testing::fake;
using testing::fake_io;
using testing::in_frame;
using testing::row;
using V = std::vector<std::string>;

// ---- what the view engine receives ----

std::vector<std::string> seen;
bool (*view_awake)(const Cell*) = nullptr;  // the platform's: system/view/awake in Kov

// "type face" and, by type, the key or the picked value; the face is named by its `extra`.
std::string describe(const Cell* ev) {
    Root e(*ev);
    std::string out = symbol::name(cells::word_symbol(event::type_word(e->data1)));
    Cell* face = event::push_field(e.get(), event::F_FACE);
    Cell* extra = tui::facets::facet(*face, tui::FACET_EXTRA);
    out += " " + (extra && extra->is(T_STRING) ? string::to_utf8(extra) : std::string("?"));
    if (e->data1 == 13 || e->data1 == 14) {
        Cell* key = event::push_field(e.get(), event::F_KEY);
        if (key->is(T_CHAR)) out += " key=" + std::to_string(key->data2);
        else if (key->is(T_WORD)) out += " key=" + symbol::name(cells::word_symbol(*key));
    } else if (e->data1 == 25 || e->data1 == 26) {
        out += " picked=" + std::to_string(int32_t(event::push_field(e.get(), event::F_PICKED)->data2));
    }
    return out;
}

bool recording_awake(const Cell* ev) {
    {
        stack::Snapshot saved;
        std::string d = describe(ev);
        saved.restore();
        if (d.rfind("over", 0) && d.rfind("time", 0)) seen.push_back(d);
    }
    return view_awake ? view_awake(ev) : false;
}

class TuiWidgets : public testing::KovSourceTest {
protected:
    void SetUp() override {
        KovSourceTest::SetUp();
        event::init();
        fake = testing::FakeTerminal{};
        fake.columns = 40;
        fake.rows = 12;
        tui::set_io(fake_io());
        tui::reset();
        tui::start(4);  // true colour, whatever the terminal running the tests says
        view_awake = tui::awake;
        tui::awake = recording_awake;
        seen.clear();
        run("win-of: func [size [pair!] faces [block!]][make face! [type: 'window offset: 0x0 "
            "size: size pane: reduce faces]] "
            "face-of: func [name [string!] spec [block!]][make face! append copy spec compose "
            "[extra: (name)]]");
    }
    void TearDown() override {
        tui::reset();
        tui::awake = view_awake;
        RuntimeTest::TearDown();
    }
    static Called run(const std::string& source) { return testing::run_clean(source); }
    static std::string mold(const std::string& expr) { return testing::mold_of(expr); }

    // Views the window face `window` and feeds the steps one at a time, three frames apart (a
    // step's bytes, given at a frame's wait, are read, handled and drawn in that frame). A step
    // that begins with "kov:" runs its Kov code instead. Answers the screen as drawn after each
    // step; the loop then ends.
    std::vector<tui::Screen> ui(const char* window, const V& steps) {
        return ui_code(std::string("view ") + window, steps);
    }
    // The same with Kov code that views a window (a requester) and waits in it.
    std::vector<tui::Screen> ui_code(const std::string& code, const V& steps) {
        std::vector<tui::Screen> shots;
        size_t next = 0;
        int start = fake.frames;
        fake.reads.clear();
        fake.on_wait = [&] {
            int f = fake.frames - start;
            if (f > 300) tui::post_quit();  // a safety net: every loop ends
            if (f % 3 != 1) return;
            if (f > 1) {
                shots.push_back(tui::screen());
                caret_after.push_back(caret());
            }
            if (next == steps.size()) {
                tui::post_quit();
                next++;
                return;
            }
            if (next > steps.size()) return;
            const std::string& s = steps[next++];
            if (s.rfind("kov:", 0) == 0) run(s.substr(4));
            else fake.reads.push_back(s);
        };
        run(code);
        fake.on_wait = nullptr;
        return shots;
    }
    std::vector<std::pair<int, int>> caret_after;
    static std::pair<int, int> caret() {
        int x = -1, y = -1;
        tui::caret(x, y);
        return {x, y};
    }
    static V take_seen() {
        V s;
        for (auto& d : seen)
            if (d.rfind("focus", 0) && d.rfind("unfocus", 0)) s.push_back(d);
        seen.clear();
        return s;
    }
};

// ---- field ----

// Editing a field: each case types into a focused field of a given width and checks the text
// and the caret column that follow.
TEST_F(TuiWidgets, FieldEditing) {
    struct Case {
        const char* name;
        const char* text;  // Kov value of the field's text
        int width;
        V keys;
        const char* expected;  // molded text
        int caret;             // column of the caret after the keys
    } cases[] = {
        {"full", "\"abcdefghij\"", 10, {"k"}, "\"abcdefghij\"", 10},
        {"backspace frees", "\"abcdefghij\"", 10, {"\x7f", "k"}, "\"abcdefghik\"", 10},
        {"wide in one cell", "\"abcdefghi\"", 10, {"\xe6\xbc\xa2"}, "\"abcdefghi\"", 9},
        {"wide in two", "\"abcdefgh\"", 10, {"\xe6\xbc\xa2"}, "\"abcdefgh\xe6\xbc\xa2\"", 10},
        {"left inserts", "\"abc\"", 10, {"\x1b[D\x1b[D", "X"}, "\"aXbc\"", 2},
        {"ctrl-b ctrl-f", "\"abc\"", 10, {"\x02\x02\x02\x06", "Y"}, "\"aYbc\"", 2},
        {"right at the tail", "\"ab\"", 10, {"\x1b[C", "c"}, "\"abc\"", 3},
        {"backspace at the head", "\"ab\"", 10, {"\x02\x02\x7f"}, "\"ab\"", 0},
        {"backspace as 8", "\"ab\"", 10, {"\x08"}, "\"a\"", 1},
        {"no text", "none", 10, {"h", "i"}, "\"hi\"", 2},
        {"controls and enter", "\"ab\"", 10, {"\x01\r\t"}, "\"ab\"", 2},
    };
    for (const Case& c : cases) {
        run(std::string("f: face-of \"f\" [type: 'field offset: 1x1 size: ") + std::to_string(c.width) +
            "x1 flags: 'focusable text: " + c.text + "] w: win-of 12x3 [f]");
        caret_after.clear();
        ui("w", c.keys);
        EXPECT_EQ(mold("f/text"), c.expected) << c.name;
        EXPECT_EQ(caret_after.back(), std::make_pair(1 + c.caret, 1)) << c.name;
    }
}

// The caret follows the text the program changes: after `clear` typing goes in at the head, and
// no index passes the tail.
TEST_F(TuiWidgets, FieldCaretFollowsTheText) {
    run("f: face-of \"f\" [type: 'field offset: 0x0 size: 8x1 flags: 'focusable text: copy \"abcdef\"] "
        "w: win-of 8x1 [f]");
    caret_after.clear();
    auto shots = ui("w", {"kov:clear f/text", "z", "kov:f/text: copy \"xy\"", "\x1b[D", "q"});
    EXPECT_EQ(mold("f/text"), "\"qxy\"");
    EXPECT_EQ(row(shots[1], 0), "z       ");
    EXPECT_EQ(caret_after[0], std::make_pair(0, 0));  // at the head of the empty text
    EXPECT_EQ(caret_after[1], std::make_pair(1, 0));
    EXPECT_EQ(caret_after[2], std::make_pair(1, 0));  // kept where it was, inside the new text
    EXPECT_EQ(caret_after[3], std::make_pair(0, 0));
    EXPECT_EQ(caret_after[4], std::make_pair(1, 0));
}

// A click puts the caret on the last character boundary at or before the clicked column; a
// password field shows its text as stars; the field is one row high whatever its size.
TEST_F(TuiWidgets, FieldClickAndPassword) {
    run("system/view/platform/mouse-event?: true "
        "f: face-of \"f\" [type: 'field offset: 1x1 size: 10x3 flags: [focusable] text: copy \"a^(6F22)bc\"] "
        "p: face-of \"p\" [type: 'field offset: 1x2 size: 6x1 flags: [password] text: copy \"pw\"] "
        "w: win-of 12x4 [f p]");
    caret_after.clear();
    // Origin row 0; clicks at the columns of "a" (1), inside the wide character (3), after "b".
    auto shots = ui("w", {"\x1b[1;1R", "\x1b[<0;4;2M\x1b[<0;4;2m", "X", "\x1b[<0;7;2M\x1b[<0;7;2m", "Y"});
    EXPECT_EQ(mold("f/text"), "\"aX\xe6\xbc\xa2" "bYc\"");
    EXPECT_EQ(caret_after[4], std::make_pair(1 + 6, 1));
    const tui::ScreenCell& star = shots.back().at(1, 2);
    EXPECT_EQ(star.ch, uint32_t('p'));
    EXPECT_TRUE(star.attributes & tui::ATTR_PASSWORD);
    EXPECT_FALSE(shots.back().at(3, 2).attributes & tui::ATTR_PASSWORD);  // spaces stay spaces
    EXPECT_NE(fake.written.find("**  "), std::string::npos);
    EXPECT_EQ(row(shots.back(), 3, 1, 11), "..........");  // rows below the first: not the field's
}

// ---- button ----

// Space on a focused button sends click; Enter is the view engine's; the focused button is
// drawn reversed and the other one is not.
TEST_F(TuiWidgets, ButtonClicksAndReverses) {
    run("log: copy [] "
        "a: face-of \"a\" [type: 'button offset: 0x0 size: 4x1 text: \"OK\" flags: 'focusable "
        "actors: make object! [on-click: func [f e][append log 'click]]] "
        "b: face-of \"b\" [type: 'button offset: 5x0 size: 4x1 text: \"No\" flags: 'focusable] "
        "w: win-of 9x1 [a b]");
    auto shots = ui("w", {" ", "\r"});
    EXPECT_EQ(take_seen(), (V{"key-down a key=32", "key a key=32", "click a", "key-down a key=13",
                              "key a key=13"}));
    EXPECT_EQ(mold("log"), "[click click]");
    EXPECT_EQ(row(shots[0], 0), "OK  .No  ");
    EXPECT_TRUE(shots[0].at(0, 0).attributes & tui::ATTR_REVERSE);
    EXPECT_FALSE(shots[0].at(5, 0).attributes & tui::ATTR_REVERSE);
}

// ---- progress ----

TEST_F(TuiWidgets, ProgressBar) {
    struct Case {
        const char* data;
        const char* bar;
    } cases[] = {{"0.5", "[#####     ]"}, {"2", "[##########]"}, {"none", "[          ]"},
                 {"\"x\"", "[          ]"}, {"25%", "[###       ]"}, {"0", "[          ]"}};
    for (const Case& c : cases) {
        run(std::string("p: face-of \"p\" [type: 'progress offset: 0x0 size: 12x1 data: ") + c.data +
            "] w: win-of 12x1 [p]");
        auto shots = ui("w", {""});
        EXPECT_EQ(row(shots[0], 0), c.bar) << c.data;
    }
    // A progress bar laid out without data shows an empty bar.
    run("w: layout/tight [progress]");
    EXPECT_EQ(row(ui("w", {""})[0], 0), "[" + std::string(18, ' ') + "]");
    // Changing data redraws the bar.
    run("p: face-of \"p\" [type: 'progress offset: 0x0 size: 7x1 data: 0.0] w: win-of 7x1 [p]");
    auto shots = ui("w", {"kov:p/data: 0.5"});
    EXPECT_EQ(row(shots[0], 0), "[###  ]");
}

// ---- check and radio ----

// A check box toggles on Space (none becomes true, a logic! its opposite, anything else false)
// and sends change; it is drawn reversed while focused. Space on a radio sets it and clears the
// other radios of its pane, whose look follows; a click does the same.
TEST_F(TuiWidgets, CheckAndRadio) {
    run("c: face-of \"c\" [type: 'check offset: 0x0 size: 8x1 text: \"Tea\" flags: 'focusable] "
        "w: win-of 8x1 [c]");
    auto shots = ui("w", {" ", " ", "kov:c/data: 3", " "});
    EXPECT_EQ(take_seen(), (V{"key-down c key=32", "key c key=32", "change c picked=0",
                              "key-down c key=32", "key c key=32", "change c picked=0",
                              "key-down c key=32", "key c key=32", "change c picked=0"}));
    EXPECT_EQ(mold("c/data"), "false");  // 3 is no logic!: it becomes false
    EXPECT_EQ(shots[0].at(0, 0).ch, 0x1F795u);
    EXPECT_EQ(shots[1].at(0, 0).ch, 0x2610u);
    EXPECT_TRUE(shots[0].at(0, 0).attributes & tui::ATTR_REVERSE);  // focused
    EXPECT_EQ(row(shots[1], 0, 1), " Tea   ");
    seen.clear();
    run("system/view/platform/mouse-event?: true "
        "r1: face-of \"r1\" [type: 'radio offset: 0x0 size: 6x1 text: \"A\" data: true flags: 'focusable] "
        "r2: face-of \"r2\" [type: 'radio offset: 0x1 size: 6x1 text: \"B\" flags: 'focusable] "
        "w: win-of 6x2 [r1 r2]");
    auto radios = ui("w", {"\x1b[1;1R", "\t", " ", "\x1b[<0;2;1M\x1b[<0;2;1m"});
    EXPECT_EQ(radios[2].at(0, 0).ch, 0x25CBu);  // r1 cleared
    EXPECT_EQ(radios[2].at(0, 1).ch, 0x25C9u);
    EXPECT_EQ(radios[3].at(0, 0).ch, 0x25C9u);  // clicked back
    EXPECT_EQ(radios[3].at(0, 1).ch, 0x25CBu);
    EXPECT_EQ(mold("reduce [r1/data r2/data]"), "[true false]");
    V changes;
    for (auto& d : take_seen())
        if (d.rfind("change", 0) == 0) changes.push_back(d);
    // The widget's change, then the view engine's radio function turns the click into another.
    EXPECT_EQ(changes, (V{"change r2 picked=0", "change r1 picked=0"}));
}

// ---- text-list ----

// Down scrolls once the selection leaves the rows; a click on the second visible row of a list
// scrolled to first visible line 3 selects 5 (select, then change); Down on the last line sends
// nothing; Up scrolls back.
TEST_F(TuiWidgets, TextListKeysAndClicks) {
    // The text of a focused list reverses its selected line; an unfocused one reverses none.
    run("l: face-of \"l\" [type: 'text-list offset: 0x0 size: 5x3 data: [\"a\" \"b\" \"c\"] "
        "selected: 2 flags: 'focusable] "
        "m: face-of \"m\" [type: 'text-list offset: 6x0 size: 5x3 data: [\"a\" \"b\" \"c\"] "
        "selected: 2 flags: 'focusable] "
        "w: win-of 11x3 [l m]");
    auto texts = ui("w", {""});
    EXPECT_EQ(mold("l/text"), "{a^/^[[7mb^/^[[27mc^/}");
    EXPECT_EQ(mold("m/text"), "{a^/b^/c^/}");  // not focused: no line reversed
    EXPECT_EQ(row(texts[0], 1), "b    .b    ");
    EXPECT_TRUE(texts[0].at(0, 1).attributes & tui::ATTR_REVERSE);
    EXPECT_FALSE(texts[0].at(0, 0).attributes & tui::ATTR_REVERSE);
    EXPECT_FALSE(texts[0].at(6, 1).attributes & tui::ATTR_REVERSE);
    seen.clear();
    run("system/view/platform/mouse-event?: true "
        "l: face-of \"l\" [type: 'text-list offset: 0x0 size: 4x3 selected: 1 flags: 'focusable "
        "data: [\"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\"]] w: win-of 4x3 [l]");
    auto shots = ui("w", {"\x1b[1;1R", "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B", "\x1b[<0;1;2M\x1b[<0;1;2m",
                          "\x1b[B\x1b[B", "\x1b[B", "\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A"});
    EXPECT_EQ(row(shots[1], 0) + row(shots[1], 1) + row(shots[1], 2), "4   5   6   ");
    EXPECT_TRUE(shots[1].at(0, 2).attributes & tui::ATTR_REVERSE);
    EXPECT_TRUE(shots[2].at(0, 1).attributes & tui::ATTR_REVERSE);
    EXPECT_EQ(row(shots[4], 0) + row(shots[4], 2), "5   7   ");
    EXPECT_EQ(row(shots[5], 0), "2   ");
    EXPECT_EQ(mold("l/selected"), "2");
    V picks;
    for (auto& d : take_seen())
        if (d.rfind("select", 0) == 0 || d.rfind("change", 0) == 0) picks.push_back(d);
    EXPECT_EQ(picks, (V{"select l picked=2", "change l picked=2", "select l picked=3",
                        "change l picked=3", "select l picked=4", "change l picked=4",
                        "select l picked=5", "change l picked=5", "select l picked=6",
                        "change l picked=6",
                        // the click on the second visible row
                        "select l picked=5", "change l picked=5",
                        "select l picked=6", "change l picked=6", "select l picked=7",
                        "change l picked=7",
                        // Down on the last line: nothing
                        "select l picked=6", "change l picked=6", "select l picked=5",
                        "change l picked=5", "select l picked=4", "change l picked=4",
                        "select l picked=3", "change l picked=3", "select l picked=2",
                        "change l picked=2"}));
}

// A select actor that answers done keeps the change from being sent; one that sets the
// selection itself keeps the widget's.
TEST_F(TuiWidgets, TextListSelectActor) {
    run("l: face-of \"l\" [type: 'text-list offset: 0x0 size: 4x3 selected: 1 flags: 'focusable "
        "data: [\"a\" \"b\" \"c\"] actors: make object! [on-select: func [f e][if e/picked = 2 ['done]]]] "
        "w: win-of 4x3 [l]");
    ui("w", {"\x1b[B", "kov:l/actors/on-select: func [f e][f/selected: 1]", "\x1b[B"});
    V picks;
    for (auto& d : take_seen())
        if (d.rfind("select", 0) == 0 || d.rfind("change", 0) == 0) picks.push_back(d);
    EXPECT_EQ(picks, (V{"select l picked=2", "select l picked=3"}));
    EXPECT_EQ(mold("l/selected"), "1");
}

// The first visible line follows data that shrinks, so a shorter list still fills its rows.
TEST_F(TuiWidgets, TextListShorterData) {
    run("l: face-of \"l\" [type: 'text-list offset: 0x0 size: 3x2 selected: 1 flags: 'focusable "
        "data: [\"a\" \"b\" \"c\" \"d\" \"e\" \"f\"]] w: win-of 3x2 [l]");
    auto shots = ui("w", {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B", "kov:l/data: [\"x\" \"y\" \"z\"]",
                          "kov:remove/part l/data 2", "kov:clear l/data"});
    EXPECT_EQ(row(shots[0], 0) + row(shots[0], 1), "e  f  ");
    EXPECT_EQ(row(shots[1], 0) + row(shots[1], 1), "y  z  ");
    EXPECT_EQ(row(shots[2], 0) + row(shots[2], 1), "z     ");
    EXPECT_EQ(row(shots[3], 0) + row(shots[3], 1), "      ");
}

// A long list scrolled far down shows the same cells whatever holds its items: a block of
// strings, of other values (formed), a hash, a map (its values); a list shorter than its rows
// leaves the rest blank. Its text holds the lines that show, not the lines below them.
TEST_F(TuiWidgets, TextListLongData) {
    run("strings: collect [repeat i 200 [keep rejoin [\"s\" i]]] "
        "values: collect [repeat i 200 [keep either odd? i [i][to word! rejoin [\"w\" i]]]] "
        "pairs: make map! collect [repeat i 200 [keep rejoin [\"k\" i] keep rejoin [\"v\" i]]]");
    const std::string down150 = [] {
        std::string s;
        for (int i = 0; i < 150; i++) s += "\x1b[B";
        return s;
    }();
    struct Case {
        const char* data;
        std::string keys;
        V rows;        // the three rows after the keys
        int reversed;  // the row of the selection
        const char* text;
    } cases[] = {
        {"strings", down150, {"s149  ", "s150  ", "s151  "}, 2, "{s149^/s150^/^[[7ms151^/^[[27m}"},
        {"strings", down150 + "\x1b[A\x1b[A", {"s149  ", "s150  ", "s151  "}, 0, nullptr},
        {"values", down150, {"149   ", "w150  ", "151   "}, 2, "{149^/w150^/^[[7m151^/^[[27m}"},
        {"make hash! strings", down150, {"s149  ", "s150  ", "s151  "}, 2, nullptr},
        {"pairs", down150, {"v149  ", "v150  ", "v151  "}, 2, "{v149^/v150^/^[[7mv151^/^[[27m}"},
        {"[\"a\" 2]", "\x1b[B", {"a     ", "2     ", "      "}, 1, "\"a^/^[[7m2^/^[[27m\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " after " + std::to_string(c.keys.size() / 3) + " keys");
        run(std::string("l: face-of \"l\" [type: 'text-list offset: 0x0 size: 6x3 selected: 1 "
                        "flags: 'focusable data: ") + c.data + "] w: win-of 6x3 [l]");
        auto shots = ui("w", {c.keys});
        ASSERT_EQ(shots.size(), 1u);
        EXPECT_EQ((V{row(shots[0], 0), row(shots[0], 1), row(shots[0], 2)}), c.rows);
        for (int r = 0; r < 3; r++)
            EXPECT_EQ(bool(shots[0].at(0, r).attributes & tui::ATTR_REVERSE), r == c.reversed) << r;
        if (c.text) {
            EXPECT_EQ(mold("l/text"), c.text);
        }
    }
}

// ---- group-box, rich-text, base ----

TEST_F(TuiWidgets, GroupBoxBorder) {
    run("g: face-of \"g\" [type: 'group-box offset: 0x0 size: 10x5 text: \"Ti\" "
        "options: [border-corners: round]] "
        "h: face-of \"h\" [type: 'group-box offset: 11x0 size: 4x3 options: [border-color: 255.0.0]] "
        "w: win-of 15x5 [g h]");
    auto shots = ui("w", {""});
    const tui::Screen& s = shots[0];
    EXPECT_EQ(row(s, 0), "╭Ti──────╮.┌──┐");
    EXPECT_EQ(row(s, 1), "│        │.│  │");
    EXPECT_EQ(row(s, 2), "│        │.└──┘");
    EXPECT_EQ(row(s, 4), "╰────────╯.....");
    EXPECT_EQ(s.at(0, 0).foreground, 0u);
    EXPECT_EQ(s.at(11, 0).foreground, tui::COLOR_PALETTE | 196);
    EXPECT_EQ(s.at(12, 1).foreground, 0u);  // inner cells keep theirs
}

// Styled cells: the ranges of `data` on the characters of the text; a shorter text leaves
// nothing behind; a range from before the first character keeps what is left of it.
// Faces of huge sizes and offsets are drawn clipped to the buffer.
TEST_F(TuiWidgets, HugeFaces) {
    run("g: face-of \"g\" [type: 'group-box offset: 0x0 size: (1e30, 1e30)] "
        "f: face-of \"f\" [type: 'field offset: 1x1 size: (1e30, 1.0) text: \"ab\" flags: 'focusable] "
        "w: win-of 6x3 [g f]");
    caret_after.clear();
    auto shots = ui("w", {"c"});
    EXPECT_EQ(row(shots[0], 0, 0, 3), "┌──");
    EXPECT_EQ(row(shots[0], 1, 0, 6), "│abc  ");
    EXPECT_EQ(shots[0].width, 40);  // the window grew with its faces: the terminal's width
    EXPECT_EQ(caret_after[0], std::make_pair(4, 1));
}

TEST_F(TuiWidgets, RichText) {
    run("r: face-of \"r\" [type: 'rich-text offset: 0x0 size: 8x1 text: copy \"abcdef\" "
        "data: [1x3 bold 4x2 0.0.255]] w: win-of 8x1 [r]");
    auto shots = ui("w", {"", "kov:r/text: copy \"xy\"", "kov:r/data: [0x2 italic]"});
    const tui::Screen& s = shots[0];
    EXPECT_EQ(row(s, 0), "abcdef  ");
    for (int x = 0; x < 6; x++) {
        EXPECT_EQ(bool(s.at(x, 0).attributes & tui::ATTR_BOLD), x < 3) << x;
        EXPECT_EQ(s.at(x, 0).foreground, x == 3 || x == 4 ? tui::COLOR_PALETTE | 21 : 0u) << x;
    }
    EXPECT_EQ(row(shots[1], 0), "xy      ");
    EXPECT_TRUE(shots[1].at(1, 0).attributes & tui::ATTR_BOLD);
    EXPECT_TRUE(shots[2].at(0, 0).attributes & tui::ATTR_ITALIC);
    EXPECT_FALSE(shots[2].at(1, 0).attributes & tui::ATTR_ITALIC);
}

// A 4x2 base with a 4x4 image shows two rows of lower half blocks, the upper pixel the
// background and the lower one the foreground; a transparent upper pixel leaves a blank cell.
TEST_F(TuiWidgets, BaseImage) {
    run("img: make image! [4x4 255.0.0] poke img 1x1 0.0.0.255 poke img 2x1 0.0.255 "
        "poke img 2x2 0.255.0 "
        "b: face-of \"b\" [type: 'base offset: 0x0 size: 4x2 image: img] w: win-of 4x2 [b]");
    auto shots = ui("w", {""});
    const tui::Screen& s = shots[0];
    EXPECT_EQ(row(s, 0), " ▄▄▄");
    EXPECT_EQ(row(s, 1), "▄▄▄▄");
    EXPECT_EQ(s.at(0, 0), (tui::ScreenCell{' ', 0, 0, 0}));
    EXPECT_EQ(s.at(1, 0), (tui::ScreenCell{0x2584, tui::COLOR_RGB | 0x0000FF, tui::COLOR_RGB | 0x00FF00, 0}));
    EXPECT_EQ(s.at(0, 1).background, tui::COLOR_RGB | 0xFF0000);
    // In 256 colours the pixels take the nearest palette entries. The platform's init takes the
    // colour mode from the terminal's variables.
    run("saved: reduce [get-env \"COLORTERM\" get-env \"TERM\"] "
        "set-env \"COLORTERM\" none set-env \"TERM\" \"xterm-256color\" system/view/platform/init");
    EXPECT_EQ(tui::color_mode(), 2u);
    auto palette = ui("w", {""});
    run("set-env \"COLORTERM\" \"truecolor\" system/view/platform/init "
        "set-env \"COLORTERM\" saved/1 set-env \"TERM\" saved/2");
    EXPECT_EQ(tui::color_mode(), 4u);
    EXPECT_EQ(palette[0].at(1, 0), (tui::ScreenCell{0x2584, tui::COLOR_PALETTE | 21, tui::COLOR_PALETTE | 46, 0}));
    // A face cut by the terminal keeps its rows.
    fake.columns = 2;
    auto cut = ui("w", {""});
    EXPECT_EQ(row(cut[0], 0) + "|" + row(cut[0], 1), " ▄|▄▄");
}

// A base whose options hold `caret` and a face puts the cursor at its own cell while that face
// has the focus, and is not drawn.
TEST_F(TuiWidgets, CaretMarker) {
    run("o: face-of \"o\" [type: 'base offset: 0x0 size: 6x2 flags: 'focusable color: 0.0.128] "
        "k: face-of \"k\" [type: 'base offset: 3x1 size: 1x1 color: 255.0.0 options: compose [caret: (o)]] "
        "o/pane: reduce [k] w: win-of 6x2 [o]");
    caret_after.clear();
    auto shots = ui("w", {""});
    EXPECT_EQ(caret_after[0], std::make_pair(3, 1));
    EXPECT_EQ(shots[0].at(3, 1).background, shots[0].at(2, 1).background);  // not drawn
}

// ---- rate ----

// A progress bar driven by its rate: each `time` event moves it on, and the frames show it.
TEST_F(TuiWidgets, ProgressDrivenByRate) {
    run("p: face-of \"p\" [type: 'progress offset: 0x0 size: 6x1 data: 0.0 rate: 10 "
        "actors: make object! [on-time: func [f e][f/data: f/data + 0.25]]] w: win-of 6x1 [p]");
    auto shots = ui("w", {"", "", "", "", "", ""});
    V bars;
    for (const tui::Screen& s : shots) bars.push_back(row(s, 0));
    EXPECT_EQ(bars, (V{"[    ]", "[#   ]", "[##  ]", "[### ]", "[### ]", "[####]"}));
}

// view's answer is the same however its window was closed: by Esc, by a button's unview (a
// key), by a timer's actor, by a halt in an actor.
TEST_F(TuiWidgets, ViewAnswersTheSameWhoeverClosesIt) {
    struct Case {
        const char* name;
        const char* code;
        V steps;
    } cases[] = {
        {"Esc", "answer: view [button \"B\" [unview]]", {"\x1b"}},
        {"a button", "answer: view [button \"B\" [unview]]", {" "}},
        {"a timer's actor", "answer: view [text \"t\" rate 10 on-time [unview]]", {"", "", "", ""}},
        {"a halt", "answer: view [button \"H\" [halt]]", {" "}},
    };
    for (const Case& k : cases) {
        run("answer: none");
        ui_code(k.code, k.steps);
        EXPECT_EQ(mold("answer"), "true") << k.name;
    }
}

// ---- the requesters ----

// A fixture directory: x/ holding b.txt, and a.txt beside it; the current directory.
class TuiRequesters : public TuiWidgets {
protected:
    void SetUp() override {
        TuiWidgets::SetUp();
        char name[] = "/tmp/kov-requesters-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        run("root: to-kov-file \"" + dir + "/\" make-dir root/(%x/) write root/(%x/b.txt) \"\" "
            "write root/(%a.txt) \"\" make-dir root/(%z/) saved: what-dir change-dir root");
    }
    void TearDown() override {
        run("change-dir saved");
        std::filesystem::remove_all(dir);
        TuiWidgets::TearDown();
    }
    std::string dir;
};

// Down and Enter open the folder x/, Right goes to the files, Enter takes b.txt, Tab twice
// reaches Open and Space picks the file.
TEST_F(TuiRequesters, RequestFileByKeys) {
    auto shots = ui_code("picked: request-file/title \"Pick:\"",
                         {"\x1b[B", "\r", "\x1b[C", "\r", "\t", "\t", " "});
    EXPECT_EQ(mold("picked"), "%" + dir + "/x/b.txt");
    EXPECT_EQ(row(shots[0], 1, 1, 6), "Pick:");
    EXPECT_EQ(row(shots[0], 3, 1, 1 + int(dir.size()) + 1), dir + "/");
    EXPECT_EQ(row(shots[0], 6, 2, 5) + row(shots[0], 7, 2, 5) + row(shots[0], 6, 25, 30),
              "../x/ a.txt");
    EXPECT_TRUE(shots[0].at(2, 7).attributes & tui::ATTR_REVERSE);  // x/ selected
    EXPECT_EQ(row(shots[1], 3, 1, 1 + int(dir.size()) + 3), dir + "/x/");
    EXPECT_EQ(row(shots[1], 6, 25, 30), "b.txt");
    EXPECT_EQ(shots[2].at(1, 5).ch, 0x256Du);
    EXPECT_EQ(shots[2].at(24, 5).foreground, tui::COLOR_PALETTE | 231);  // the focused frame: white
    EXPECT_EQ(shots[2].at(1, 5).foreground, tui::COLOR_PALETTE | 238);   // the other: coal
}

// Esc closes the requester with none; a file name typed into the selection is taken as it is;
// an empty selection gives none; a filter keeps the files of its patterns.
TEST_F(TuiRequesters, RequestFileOtherWays) {
    ui_code("picked: request-file", {"\x1b"});
    EXPECT_EQ(mold("picked"), "none");
    ui_code("picked: request-file/file/save %new.txt", {"\t\t\t", " "});
    EXPECT_EQ(mold("picked"), "%" + dir + "/new.txt");
    ui_code("picked: request-file", {"\t\t\t", " "});
    EXPECT_EQ(mold("picked"), "none");
    auto shots = ui_code("picked: request-file/filter [\"Pictures\" \"*.png\"]", {"", "\x1b"});
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(row(shots[0], 6, 25, 30), "     ");
}

// The requesters fit the terminal they open in: their lists lose the rows the terminal lacks
// (20 rows when it has room), so that the buttons stay on it.
TEST_F(TuiRequesters, FitTheTerminal) {
    struct Case {
        const char* code;
        int rows;
        const char* size;  // the window's
        const char* list;  // the size of its first list
    } cases[] = {
        {"request-file", 24, "62x24", "20x9"},  {"request-file", 30, "62x30", "20x15"},
        {"request-file", 50, "62x35", "20x20"}, {"request-dir", 24, "62x24", "58x9"},
        {"request-dir", 40, "62x35", "58x20"},
    };
    for (const Case& k : cases) {
        fake.columns = 80;
        fake.rows = k.rows;
        ui_code(k.code, {"kov:w: last system/view/screens/1/pane "
                         "sizes: reduce [w/size w/pane/3/pane/1/size]",
                         "\x1b"});
        EXPECT_EQ(mold("sizes"), std::string("[") + k.size + " " + k.list + "]")
            << k.code << " at " << k.rows << " rows";
    }
}

// request-dir: Enter opens the folder and copies its path into the selection, OK picks it;
// Cancel gives none.
TEST_F(TuiRequesters, RequestDirByKeys) {
    ui_code("picked: request-dir", {"\x1b[B", "\r", "\t", "\t", " "});
    EXPECT_EQ(mold("picked"), "%" + dir + "/x/");
    ui_code("picked: request-dir/dir \"" + dir + "/z\"", {"\r", "\t\t\t", " "});
    EXPECT_EQ(mold("picked"), "none");
}

}  // namespace
}  // namespace kov
