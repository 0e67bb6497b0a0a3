// Property of the draw dialect over random blocks (tests/tui/draw_blocks.hpp) drawn at random
// positions and clip rectangles, loud and silent, with the styled text of a rich-text face: the only errors that come out are draw-invalid
// and draw-infinite, no cell past the buffer's size is written, the cycle stack is left as it
// was, and each block ends fast.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "boot/base.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/cycles.hpp"
#include "core/symbol.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "tests/tui/draw_blocks.hpp"
#include "tests/tui/draw_fixture.hpp"
#include "tui/draw_dialect.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::Called;
using testing::in_frame;

using DrawProperty = testing::KovSourceTest;

TEST_F(DrawProperty, RandomBlocks) {
    ASSERT_EQ(run("img: make image! 3x2 fnt: make object! [color: 9.8.7] "
                  "rt: make object! [type: 'rich-text text: none color: 1.2.3 data: none para: none] "
                  "system/view: make object! [silent?: false]")
                  .error,
              "");
    std::mt19937 rng(20261212);
    testing::DrawBlockMaker maker{[&rng] { return uint32_t(rng()); }};
    int invalid = 0, infinite = 0, passed = 0;
    for (int n = 0; n < 600; n++) {
        std::string source = maker.program();
        Called made = run(source);
        ASSERT_EQ(made.error, "") << source;
        bool silent = n % 5 == 0;
        run(silent ? "system/view/silent?: true" : "system/view/silent?: false");
        int w = 1 + int(rng() % 40), h = 1 + int(rng() % 12);
        int x = int(rng() % 50) - 10, y = int(rng() % 20) - 5;
        tui::Clip clip{x + int(rng() % 6) - 3, y + int(rng() % 6) - 3, x + int(rng() % 30),
                       y + int(rng() % 10)};
        tui::Screen screen;
        screen.resize(64, 24);  // the storage keeps this size: the cells past w x h must stay
        screen.resize(w, h);
        Root block(run("_draw-block").value);
        auto start = std::chrono::steady_clock::now();
        Called drawn = in_frame("draw", {block.cell}, [&] {
            Cell b = stack::arguments[0];
            tui::draw::draw_face_block(screen, 0, x, y, clip, 0, &b);
        });
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(250)) << source;
        if (drawn.error == "script/draw-invalid") invalid++;
        else if (drawn.error == "script/draw-infinite") infinite++;
        else if (drawn.error.empty()) passed++;
        else ADD_FAILURE() << drawn.error << " from " << source;
        if (silent) {
            EXPECT_EQ(drawn.error, "") << source;
        }
        for (size_t i = size_t(w) * size_t(h); i < screen.cells.size(); i++)
            ASSERT_EQ(screen.cells[i], tui::ScreenCell{}) << "cell " << i << " of " << source;
        EXPECT_EQ(cycles::depth(), 0u) << source;
    }
    // The blocks reach all three outcomes.
    EXPECT_GT(invalid, 0);
    EXPECT_GT(infinite, 0);
    EXPECT_GT(passed, 0);
}

}  // namespace
}  // namespace kov
