// The group box: a frame of box-drawing lines round its face (round corners and a colour from
// its options `border-corners` and `border-color`), its text as the title on the top line.
#include <algorithm>
#include <string>

#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

// Draws a frame over the face's common drawing, then sets the title into it. group_init fills the
// shared words that group_render looks up in the face's options, so it has to run before the first
// drawing. Options, size and text are read again at each drawing. The order matters: the frame
// replaces characters in cells already painted, and the title comes last to cover part of the top
// line.
struct Words {
    uint32_t border_corners, border_color, round;
} words;

void group_init() {
    intern_words({{&words.border_corners, "border-corners"},
                  {&words.border_color, "border-color"},
                  {&words.round, "round"}});
}

void group_render(int x, int y, uint32_t w) {
    kit::render_face(x, y, w, RENDER_NO_TEXT);
    Widget* wd = kit::widget(w);
    if (!wd) return;
    Root face(kit::face(w));
    bool round = false, colored = false;
    uint32_t color = 0;
    Cell options = facet_value(*face, FACET_OPTIONS);
    if (Cell* corners = facets::option_of(options, words.border_corners))
        round = facets::word_is(*corners, words.round);
    if (Cell* c = facets::option_of(options, words.border_color)) {
        // Without a tuple here the cells keep the foreground that the common drawing gave them.
        if (c->is(T_TUPLE)) {
            color = rgb_to_256(color_of(c));
            colored = true;
        }
    }
    const int W = width_of(*wd), H = height_of(*wd);
    Clip clip = kit::clip_rect(x, y, w);
    Screen& screen = kit::screen();
    const uint32_t corner[4] = {round ? 0x256Du : 0x250Cu, round ? 0x256Eu : 0x2510u,
                                round ? 0x2570u : 0x2514u, round ? 0x256Fu : 0x2518u};
    // Edges are tested against the full box, not the clip, so a box cut on the right shows no
    // right line.
    for (int row = std::max(y, clip.top); row < std::min(y + H, clip.bottom); row++) {
        bool top = row == y, bottom = row == y + H - 1;
        for (int col = std::max(x, clip.left); col < std::min(x + W, clip.right); col++) {
            bool left = col == x, right = col == x + W - 1;
            uint32_t ch = 0;
            // Left wins over right and bottom over top, so a 1 by 1 box gets corner[2].
            if ((top || bottom) && (left || right)) ch = corner[(bottom ? 2 : 0) + (right && !left ? 1 : 0)];
            else if (left || right) ch = 0x2502;
            else if (top || bottom) ch = 0x2500;
            if (!ch) continue;
            ScreenCell& cell = screen.at(col, row);
            cell.ch = ch;
            if (colored) cell.foreground = color;
        }
    }
    std::u32string title = text_of(facet_value(*face, FACET_TEXT));
    if (facet_value(*face, FACET_TEXT).is(T_STRING) && !title.empty()) {
        TextStyle style{RENDER_SGR, 0, facets::font_color_of(*face), 0};
        draw_text(screen, title, x + 1, y, clip, style);
    }
}

}  // namespace

const kit::WidgetKind GROUP_BOX_KIND{group_init, nullptr, nullptr, group_render, nullptr, nullptr};

}  // namespace kov::tui::widgets
