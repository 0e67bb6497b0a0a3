// What the canvas and draw-dialect tests share: a row of a screen buffer as text, and the fixture
// that evaluates Kov source (tests/support/kov_source.hpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/kov_source.hpp"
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

}  // namespace kov::testing
