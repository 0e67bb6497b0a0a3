// The draw dialect over the cell canvas, with blocks made by Kov code: commands that draw cell
// for cell, tables of blocks that pass and of blocks that raise draw-invalid at a given value,
// set-words, nested and self-holding blocks, silent mode, the image entry, and the dialect's
// words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/base.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/cycles.hpp"
#include "core/symbol.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "tests/tui/draw_fixture.hpp"
#include "tui/draw_dialect.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::Called;
using testing::in_frame;
using tui::Clip;
using tui::Screen;
using tui::ScreenCell;
using testing::row;
using testing::utf8;

class DrawDialect : public testing::KovSourceTest {
protected:
    // Draws the block that `source` evaluates to onto a 20x8 buffer for a face at column 10, row
    // 3 clipped to 6x4 cells; answers the error "category/id" (empty when none) and its argument
    // molded.
    struct Drawn {
        std::string error, at;
    };
    Drawn draw(const std::string& source, int x = 10, int y = 3, Clip clip = Clip{10, 3, 16, 7}) {
        screen.resize(20, 8);
        Called made = run(source);
        EXPECT_EQ(made.error, "") << source;
        Root block(made.value);
        Called c = in_frame("draw", {block.cell}, [&] {
            Cell b = stack::arguments[0];
            tui::draw::draw_face_block(screen, 0, x, y, clip, 0, &b);
        });
        Drawn out{c.error, ""};
        if (!c.error.empty()) out.at = mold(c.arg[0]);
        return out;
    }
    // The molded form of a value, through a global word.
    static std::string mold(const Cell& v) {
        Root value(v);
        run("draw-test-value: none");
        *context::global_value_cell(symbol::resolve(symbol::make("draw-test-value"))) = *value;
        Root s(run("mold :draw-test-value").value);
        return string::to_utf8(s.get());
    }
    Screen screen;
};

TEST_F(DrawDialect, BoxOnAFace) {
    EXPECT_EQ(draw("[box 0x0 4x2]").error, "");
    EXPECT_EQ(row(screen, 3, 10, 15), "┌───┐");
    EXPECT_EQ(row(screen, 4, 10, 15), "│...│");
    EXPECT_EQ(row(screen, 5, 10, 15), "└───┘");
    EXPECT_EQ(screen.at(10, 3).foreground, 0u);
    // A blue pen frames in blue; pen off draws no frame; a radius is taken and ignored.
    uint32_t blue = tui::rgb_to_256(0 | 0 << 8 | 255u << 16);
    EXPECT_EQ(draw("[pen blue box 0x0 5x2 3]").error, "");
    EXPECT_EQ(row(screen, 3, 10, 16), "┌────┐");
    EXPECT_EQ(screen.at(10, 3).foreground, blue);
    EXPECT_EQ(draw("[pen off box 0x0 5x2]").error, "");
    EXPECT_EQ(row(screen, 3), "....................");
    EXPECT_EQ(draw("[pen off fill-pen blue box 0x0 3x1]").error, "");
    EXPECT_EQ(row(screen, 3, 10, 16), "    ..");
    EXPECT_EQ(row(screen, 4, 10, 16), "    ..");
    EXPECT_EQ(screen.at(11, 4).background, blue);
}

TEST_F(DrawDialect, ShapesInBufferCells) {
    EXPECT_EQ(draw("[line 0x0 3x3]").error, "");
    for (int i = 0; i < 4; i++) EXPECT_EQ(screen.at(i, i).ch, 0x2588u) << i;
    EXPECT_EQ(draw("[line 0x0 2x0 2x2]").error, "");
    EXPECT_EQ(row(screen, 0, 0, 4), "███.");
    EXPECT_EQ(row(screen, 2, 0, 4), "..█.");
    EXPECT_EQ(draw("[fill-pen 0.0.255 pen off triangle 0x0 4x0 2x2]").error, "");
    EXPECT_EQ(row(screen, 0, 0, 6), "     .");
    EXPECT_EQ(row(screen, 1, 0, 6), ".   ..");
    EXPECT_EQ(row(screen, 2, 0, 6), "......");
    EXPECT_EQ(draw("[circle 10x5 2]").error, "");
    EXPECT_EQ(row(screen, 5), "......█.......█.....");
    EXPECT_EQ(row(screen, 3), "........█████.......");
    // Floats are truncated; a second radius is the one used.
    EXPECT_EQ(draw("[circle (10.9, 5.2) 5 2.7]").error, "");
    EXPECT_EQ(row(screen, 5), "......█.......█.....");
    EXPECT_EQ(draw("[ellipse 1x1 6x4]").error, "");
    EXPECT_EQ(row(screen, 3, 0, 9), ".█.....█.");
    EXPECT_EQ(draw("[text 1x1 \"ab\"]", 5, 2, Clip{5, 2, 10, 5}).error, "");
    EXPECT_EQ(row(screen, 3), "......ab............");
    // A font colour colours the text; words holding colours and fonts are read.
    EXPECT_EQ(draw("f: make object! [color: 255.0.0] [font f text 0x0 \"a\"]").error, "");
    EXPECT_EQ(screen.at(10, 3).foreground, tui::rgb_to_256(255));
    EXPECT_EQ(draw("[pen 0.255.0 font make object! [color: none] text 0x0 \"a\"]").error,
              "script/draw-invalid");  // `make` is no draw word: the font must be a value
    EXPECT_EQ(draw("f: make object! [color: none] [pen 0.255.0 font f text 0x0 \"a\"]").error, "");
    EXPECT_EQ(screen.at(10, 3).foreground, tui::rgb_to_256(255u << 8));
}

// Every command and pen form, with and without its optional parts.
TEST_F(DrawDialect, ValidBlocksPass) {
    const char* blocks[] = {
        "[]", "[pen red]", "[pen off]", "[Pen Red FILL-PEN blue]", "[fill-pen off]",
        "[pen linear red blue]", "[pen linear red 0.1 blue 0.9 0x0 10x10 pad]",
        "[fill-pen radial red blue 5x5 3 6x6 repeat]", "[pen diamond red blue 0x0 1x1 2x2 reflect]",
        "[pen diamond red 0x0 1x1]", "[pen linear 0x0 0 100 red blue]",
        "[pen pattern 4x4 0x0 2x2 tile [box 0x0 1x1]]", "[pen pattern 4x4 []]",
        "[pen bitmap img]", "[fill-pen bitmap img 0x0 2x2 flip-xy]",
        "[box 0x0 2x2]", "[box 0x0 2x2 3.5]", "[line 0x0 1x1]", "[line 0x0 1x1 (2.5, 3.5) 4x4]",
        "[line-width 2]", "[line-width 1.5]", "[line-join round]", "[line-cap square]",
        "[line-pattern 1]", "[line-pattern 1 2 3]", "[triangle 0x0 1x1 2x0]",
        "[polygon 0x0 1x1 2x0]", "[polygon 0x0 1x1 2x0 3x3 4x4]", "[circle 5x5 2]",
        "[circle 5x5 2 3]", "[circle (5.5, 5.5) 2.5]", "[ellipse 0x0 4x4]", "[anti-alias off]",
        "[anti-alias on]", "[font fnt]", "[text 0x0 \"a\"]",
        "[arc 5x5 3x3 0 90]", "[arc 5x5 3x3 0 90 closed]", "[curve 0x0 1x1 2x2]",
        "[curve 0x0 1x1 2x2 3x3]", "[spline 0x0 1x1]", "[spline 0x0 1x1 2x2 closed]",
        "[image img]", "[image img 0x0]", "[image img 0x0 2x2 255.255.255 border]",
        "[image img 0x0 crop 0x0 1x1]", "[shadow off]", "[shadow 2x2]",
        "[shadow 2x2 3 4 red inset]", "[clip 0x0 5x5]", "[clip 0x0 5x5 intersect [box 0x0 1x1]]",
        "[clip [move 0x0 line 1x1 2x2] xor]", "[shape [move 0x0 'line 1x1 2x2 hline 3 vline 4.5 arc 5x5 1 2 3 sweep large curve 0x0 1x1 2x2 curv 1x1 2x2 qcurve 1x1 2x2 qcurv 1x1 close]]",
        "[shape [s: move 0x0 [line 1x1]]]", "[rotate 45]", "[rotate 'pen 45 5x5 [box 0x0 1x1]]",
        "[scale 2 50%]", "[scale 'fill-pen 1.5 2 0x0 []]", "[translate 2x2]",
        "[translate 'pen 2x2 [box 0x0 1x1]]", "[skew 10]", "[skew 10 20 5x5 []]",
        "[transform 45 1 1 0x0]", "[transform 'pen 5x5 45 1 1 0x0 [box 0x0 1x1]]",
        "[push [box 0x0 1x1]]", "[matrix [1 0 0 1 0 0]]", "[matrix 'pen [1.0 0 0 1 2.5 3]]",
        "[reset-matrix]", "[reset-matrix 'fill-pen invert-matrix 'pen]",
        "[[box 0x0 1x1] [[line 0x0 1x1]]]", "[a: b: box 0x0 1x1 c:]",
    };
    run("img: make image! 2x2 fnt: make object! [color: 1.2.3]");
    for (const char* b : blocks) EXPECT_EQ(draw(b).error, "") << b;
}

// Blocks that raise draw-invalid, and the value the error points at.
TEST_F(DrawDialect, InvalidBlocksRaise) {
    struct Case {
        const char* block;
        const char* at;
    } cases[] = {
        {"[line 0x0]", "[0x0]"},
        {"[line]", "[]"},
        {"[polygon 0x0 1x1]", "[0x0 1x1]"},
        {"[triangle 0x0 1x1 5]", "[5]"},
        {"[box 0x0]", "[]"},
        {"[box 0x0 \"a\"]", "[\"a\"]"},
        {"[foo]", "[foo]"},
        {"[1 box 0x0 1x1]", "[1 box 0x0 1x1]"},
        {"[box 0x0 1x1 foo]", "[foo]"},
        {"[closed]", "[closed]"},
        {"[pen]", "[]"},
        {"[pen 12]", "[12]"},
        {"[pen nothing-here]", "[nothing-here]"},
        {"[pen linear]", "[]"},
        {"[pen linear 0x0 red]", "[]"},
        {"[pen linear red 0x0]", "[]"},
        {"[pen pattern 4.0]", "[4.0]"},
        {"[pen pattern 4x4 tile]", "[]"},
        {"[pen bitmap 3]", "[3]"},
        {"[line-width none]", "[none]"},
        {"[line-join 1]", "[1]"},
        {"[line-pattern 1.5]", "[1.5]"},
        {"[circle 0x0]", "[]"},
        {"[circle 0x0 50%]", "[50%]"},
        {"[ellipse 0x0 4]", "[4]"},
        {"[anti-alias 1]", "[1]"},
        {"[font 1.2.3]", "[1.2.3]"},
        {"[text \"a\"]", "[\"a\"]"},
        {"[text 0x0 5]", "[5]"},
        {"[text 0x0 fnt]", "[fnt]"},  // a face is given as a value, not as a word
        {"[arc 0x0 1x1 2]", "[]"},
        {"[curve 0x0 1x1]", "[]"},
        {"[spline 0x0]", "[0x0]"},
        {"[image 0x0]", "[0x0]"},
        {"[image img crop 0x0]", "[]"},
        {"[shadow 2]", "[2]"},
        {"[clip 0x0]", "[]"},
        {"[clip 5]", "[5]"},
        {"[clip [move]]", "[]"},
        {"[clip [jump 0x0]]", "[jump 0x0]"},
        {"[shape]", "[]"},
        {"[shape [hline]]", "[]"},
        {"[shape [line]]", "[]"},
        {"[shape [curve 0x0 1x1]]", "[0x0 1x1]"},
        {"[shape [arc 0x0 1 2]]", "[]"},
        {"[shape [box 0x0 1x1]]", "[box 0x0 1x1]"},
        {"[rotate]", "[]"},
        {"[rotate 'pen]", "[]"},
        {"[rotate 'other 45]", "['other 45]"},
        {"[scale 2]", "[]"},
        {"[translate 2]", "[2]"},
        {"[skew 1x1]", "[1x1]"},
        {"[transform 45 1 1]", "[]"},
        {"[push]", "[]"},
        {"[push 1]", "[1]"},
        {"[matrix [1 0 0 1 0]]", "[[1 0 0 1 0]]"},
        {"[matrix [1 0 0 1 0 x]]", "[[1 0 0 1 0 x]]"},
        {"[matrix 1]", "[1]"},
        {"[(box 0x0 1x1)]", "[(box 0x0 1x1)]"},
        {"[[box 0x0]]", "[]"},
        {"[push [line 1x1]]", "[1x1]"},
        {"[rotate 45 [foo]]", "[foo]"},
    };
    run("img: make image! 2x2");
    for (const Case& k : cases) {
        Drawn d = draw(k.block);
        EXPECT_EQ(d.error, "script/draw-invalid") << k.block;
        EXPECT_EQ(d.at, k.at) << k.block;
    }
    // The message.
    Called c = run("form make error! [type: 'script id: 'draw-invalid arg1: [0x0]]");
    Root s(c.value);
    EXPECT_EQ(string::to_utf8(s.get()).rfind("*** Script Error: DRAW - invalid input at: [0x0]\n", 0), 0u);
}

// Commands before the faulty value have drawn.
TEST_F(DrawDialect, ChecksAsItWalks) {
    EXPECT_EQ(draw("[box 0x0 2x2 foo]").error, "script/draw-invalid");
    EXPECT_EQ(row(screen, 3, 10, 13), "┌─┐");
}

TEST_F(DrawDialect, SetWordsMarkPositions) {
    EXPECT_EQ(draw("blk: [a: pen blue box 0x0 2x2] blk").error, "");
    EXPECT_EQ(run("mold a").value.is(T_STRING), true);
    Root s(run("mold a").value);
    EXPECT_EQ(string::to_utf8(s.get()), "[pen blue box 0x0 2x2]");
    EXPECT_EQ(run("same? head a blk").value.data1, 1u);
    // A later change at the position changes the drawing.
    EXPECT_EQ(draw("a/5: 2x1 blk").error, "");
    EXPECT_EQ(row(screen, 3, 10, 13), "┌─┐");
    EXPECT_EQ(row(screen, 4, 10, 13), "└─┘");
    EXPECT_EQ(draw("a/5: 4x1 a: none blk").error, "");
    EXPECT_EQ(row(screen, 3, 10, 15), "┌───┐");
    EXPECT_EQ(row(screen, 4, 10, 15), "└───┘");
    // In nested blocks and shapes too; a set-word at the tail gets the tail.
    EXPECT_EQ(draw("[[x: line 0x0 1x1] shape [y: move 0x0] z:]").error, "");
    Root x(run("mold x").value), y(run("mold y").value), z(run("tail? z").value);
    EXPECT_EQ(string::to_utf8(x.get()), "[line 0x0 1x1]");
    EXPECT_EQ(string::to_utf8(y.get()), "[move 0x0]");
    EXPECT_EQ(z->data1, 1u);
}

TEST_F(DrawDialect, NestedBlocksAndRecursion) {
    EXPECT_EQ(draw("[rotate 45 [box 0x0 3x3]]").error, "");
    EXPECT_EQ(row(screen, 3, 10, 14), "┌──┐");
    EXPECT_EQ(row(screen, 6, 10, 14), "└──┘");
    EXPECT_EQ(draw("[push [pen off] box 0x0 3x3]").error, "");  // the state is not restored
    EXPECT_EQ(row(screen, 3), "....................");
    // A block drawn twice side by side is no recursion.
    EXPECT_EQ(draw("b: [line 0x0 1x0] reduce [b b]").error, "");
    // A block that holds itself, directly or through another block or a shape.
    struct Case {
        const char* source;
        const char* at;
    } cases[] = {
        {"b: copy [box 0x0 1x1] append/only b b b", "[box 0x0 1x1 [...]]"},
        {"b: copy [] c: reduce [b] append/only b c c", "[[[...]]]"},
        {"b: copy [line 0x0 1x1] append/only b reduce ['push b] b", "[line 0x0 1x1 [push [...]]]"},
        {"s: copy [move 0x0] append/only s s reduce ['shape s]", "[move 0x0 [...]]"},
    };
    for (const Case& k : cases) {
        Drawn d = draw(k.source);
        EXPECT_EQ(d.error, "script/draw-infinite") << k.source;
        EXPECT_EQ(d.at, k.at) << k.source;
    }
    // The cycle stack is left as it was.
    EXPECT_EQ(cycles::depth(), 0u);
    // The first box of the self-holding block was drawn before the error.
    draw("b: copy [box 0x0 1x1] append/only b b b");
    EXPECT_EQ(row(screen, 3, 10, 12), "┌┐");
    Called c = run("form make error! [type: 'script id: 'draw-infinite arg1: [a]]");
    Root s(c.value);
    EXPECT_EQ(string::to_utf8(s.get()).rfind("*** Script Error: DRAW - infinite recursion at: [a]\n", 0), 0u);
}

TEST_F(DrawDialect, SilentModeStopsQuietly) {
    run("system/view: make object! [silent?: true]");
    EXPECT_EQ(draw("[box 0x0 2x2 foo box 0x0 4x3]").error, "");
    EXPECT_EQ(row(screen, 3, 10, 15), "┌─┐..");
    EXPECT_EQ(row(screen, 5, 10, 15), "└─┘..");
    EXPECT_EQ(draw("[line 0x0 1x0 [line 0x1 1x1 polygon] line 0x2 1x2]").error, "");
    EXPECT_EQ(row(screen, 0, 0, 2), "██");
    EXPECT_EQ(row(screen, 1, 0, 2), "██");
    EXPECT_EQ(row(screen, 2, 0, 2), "..");
    EXPECT_EQ(draw("b: copy [line 0x0 1x0] append/only b b b").error, "");
    EXPECT_EQ(row(screen, 0, 0, 2), "██");
    EXPECT_EQ(cycles::depth(), 0u);
    run("system/view/silent?: false");
    EXPECT_EQ(draw("[box 0x0 2x2 foo]").error, "script/draw-invalid");
}

// The image entry walks and checks the block and draws nothing anywhere.
TEST_F(DrawDialect, ImageEntry) {
    run("img: make image! 4x4");
    auto on_image = [&](const char* source) {
        Root block(run(source).value);
        Root image(run("img").value);
        return in_frame("draw-image", {image.cell, block.cell}, [] {
            Cell i = stack::arguments[0], b = stack::arguments[1];
            tui::draw::draw_on_image(&i, &b);
        });
    };
    EXPECT_EQ(on_image("[p: line 0x0 3x3 box 0x0 2x2 circle 1x1 1 text 0x0 \"a\"]").error, "");
    Root p(run("mold p").value);
    EXPECT_EQ(string::to_utf8(p.get()), "[line 0x0 3x3 box 0x0 2x2 circle 1x1 1 text 0x0 \"a\"]");
    EXPECT_EQ(on_image("[line 0x0]").error, "script/draw-invalid");
    EXPECT_EQ(on_image("[]").error, "");
    EXPECT_EQ(on_image("next [box]").error, "");  // empty from its position: nothing run
}

// Rich-text styles over prepared cells, one per character.
TEST_F(DrawDialect, RichTextStyles) {
    const uint32_t blue = tui::rgb_to_256(255u << 16), red = tui::rgb_to_256(255);
    auto styled = [](const std::u32string& text, const std::string& data, std::string* error = nullptr) {
        std::vector<ScreenCell> cells(text.size());
        for (size_t i = 0; i < text.size(); i++) cells[i].ch = text[i];
        Root block(run(data).value);
        Called c = in_frame("styles", {block.cell}, [&] {
            Cell d = stack::arguments[0];
            tui::draw::apply_rich_text_styles(cells, &d);
        });
        if (error) *error = c.error.empty() ? "" : c.error + " " + mold(c.arg[0]);
        return cells;
    };
    // Which cells hold an attribute, as a string of 0 and 1.
    auto with = [](const std::vector<ScreenCell>& cells, auto&& has) {
        std::string out;
        for (const ScreenCell& c : cells) out += has(c) ? '1' : '0';
        return out;
    };
    auto bold = [](const ScreenCell& c) { return (c.attributes & tui::ATTR_BOLD) != 0; };
    std::vector<ScreenCell> c = styled(U"abcdef", "[1x3 bold 4x2 0.0.255]");
    EXPECT_EQ(with(c, bold), "111000");
    EXPECT_EQ(with(c, [&](const ScreenCell& x) { return x.foreground == blue; }), "000110");
    struct Case {
        const char* data;
        const char* bold;
    } cases[] = {
        {"[-1x4 bold]", "110000"},   // starts before the first character: cut at it
        {"[0x2 bold]", "100000"},
        {"[-10x4 bold]", "000000"},
        {"[2x-3 bold]", "000000"},   // a negative length is 0
        {"[5x10 bold]", "000011"},   // cut at the end of the text
        {"[7x1 bold]", "000000"},
        {"[bold]", "000000"},        // no range yet
        {"[2x1 bold 4x1 bold]", "010100"},
        {"[\"Arial\" 12 1.5 2x2 underline 1.2.3 'dashed strike border bold]", "011000"},
    };
    for (const Case& k : cases) EXPECT_EQ(with(styled(U"abcdef", k.data), bold), k.bold) << k.data;
    // Characters above U+FFFF are one cell each: no shift.
    c = styled(U"a\U0001F600bc", "[3x1 bold 2x1 italic]");
    EXPECT_EQ(with(c, bold), "0010");
    EXPECT_EQ(with(c, [](const ScreenCell& x) { return (x.attributes & tui::ATTR_ITALIC) != 0; }), "0100");
    // Backdrop, from a tuple or a word holding one; underline and strike.
    c = styled(U"abc", "[2x2 backdrop red 1x1 backdrop 0.0.255 underline strike]");
    EXPECT_EQ(with(c, [&](const ScreenCell& x) { return x.background == red; }), "011");
    EXPECT_EQ(c[0].background, blue);
    EXPECT_EQ(c[0].attributes, tui::ATTR_UNDERLINE | tui::ATTR_STRIKE);
    // Faults.
    struct Bad {
        const char* data;
        const char* error;
    } bads[] = {
        {"[1x1 foo]", "script/draw-invalid [foo]"},
        {"[1x1 backdrop]", "script/draw-invalid []"},
        {"[1x1 backdrop 5 bold]", "script/draw-invalid [5 bold]"},
        {"[1x1 bold #x]", "script/draw-invalid [#x]"},
        {"[1x1 red]", "script/draw-invalid [red]"},
        {"[1x1 (bold)]", "script/draw-invalid [(bold)]"},
    };
    for (const Bad& b : bads) {
        std::string error;
        styled(U"abc", b.data, &error);
        EXPECT_EQ(error, b.error) << b.data;
    }
    // Silent mode stops at the fault, keeping what was applied.
    run("system/view: make object! [silent?: true]");
    std::string error;
    c = styled(U"abc", "[1x1 bold foo 2x1 bold]", &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(with(c, bold), "100");
}

TEST_F(DrawDialect, Words) {
    EXPECT_EQ(tui::draw::SYMBOL_COUNT, 73);
    std::vector<uint32_t> seen;
    for (int i = 0; i < tui::draw::SYMBOL_COUNT; i++) {
        uint32_t s = tui::draw::symbol_at(i);
        EXPECT_NE(s, 0u) << i;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), s), seen.end()) << tui::draw::name_at(i);
        EXPECT_EQ(symbol::name(s), tui::draw::name_at(i));
        seen.push_back(s);
    }
    EXPECT_STREQ(tui::draw::name_at(0), "line");
    EXPECT_STREQ(tui::draw::name_at(1), "line-width");
}

}  // namespace
}  // namespace kov
