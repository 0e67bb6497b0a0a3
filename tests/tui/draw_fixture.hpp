// What the canvas and draw-dialect tests share: a row of a screen buffer as text, and a fixture
// with the boot library loaded that evaluates Kov source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "boot/base.hpp"
#include "core/collector.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "tests/evaluator/actions_fixture.hpp"
#include "tui/screen.hpp"

namespace kov::testing {

inline std::string utf8(uint32_t cp) {
    std::string s;
    tui::append_utf8(s, cp);
    return s;
}

// A row of the buffer as text: "." for a cell never written, the character otherwise.
inline std::string row(const tui::Screen& s, int y, int from = 0, int to = -1) {
    if (to < 0) to = s.width;
    std::string out;
    for (int x = from; x < to; x++) {
        const tui::ScreenCell& c = s.at(x, y);
        out += c == tui::ScreenCell{} || !c.ch ? "." : utf8(c.ch);
    }
    return out;
}

class KovSourceTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        base::run();
    }
    // Evaluates Kov source; a syntax error is answered like any other error.
    static Called run(const std::string& source) {
        collector::Root text;
        string::make_at(text.get(), 64);
        string::concatenate_cstring(text.get(), source.c_str());
        return in_frame("test", {text.cell}, [] {
            collector::Root block;
            lexer::ScanOptions options;
            lexer::scan_string(block.get(), &stack::arguments[0], -1, options, nullptr);
            Status s = interpreter::eval(block.get(), true);
            EXPECT_EQ(s, Status::normal);
        });
    }
};

}  // namespace kov::testing
