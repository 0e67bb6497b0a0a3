// The widget kinds of the text UI by name (see widgets.hpp): the one table that registers each
// kind (its routines and state in its own file, tui/widget_<kind>.cpp), and the image cells any
// widget may carry.
#include "tui/widgets.hpp"

#include <algorithm>

#include "core/cells.hpp"
#include "datatypes/image.hpp"
#include "platform/os/image_codec.hpp"
#include "tui/backend.hpp"
#include "tui/facets.hpp"
#include "tui/text.hpp"
#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

using facets::facet_value;
using kit::Widget;
using kit::WidgetKind;

constexpr uint32_t LOWER_HALF_BLOCK = 0x2584;
// The most cells an image is converted into (far beyond any terminal).
constexpr int64_t MAX_IMAGE_CELLS = int64_t(1) << 22;

struct Registered {
    const char* name;  // the face type
    const WidgetKind* kind;
    uint32_t symbol;   // its canonical symbol, interned at start-up
};

Registered kinds[] = {
    {"base", &BASE_KIND, 0},           {"field", &FIELD_KIND, 0},
    {"button", &BUTTON_KIND, 0},       {"progress", &PROGRESS_KIND, 0},
    {"text-list", &TEXT_LIST_KIND, 0}, {"rich-text", &RICH_TEXT_KIND, 0},
    {"group-box", &GROUP_BOX_KIND, 0}, {"check", &CHECK_KIND, 0},
    {"radio", &RADIO_KIND, 0},
};

}  // namespace

void init_symbols() {
    init_support();
    for (Registered& r : kinds) {
        r.symbol = facets::intern(r.name);
        if (r.kind->init) r.kind->init();
    }
}

const WidgetKind* kind_for(uint32_t type) {
    if (!type) return nullptr;
    for (const Registered& r : kinds)
        if (r.symbol == type) return r.kind;
    return nullptr;
}

void set_image(uint32_t w) {
    Widget* wd = kit::widget(w);
    if (!wd) return;
    wd->image.clear();
    wd->image.shrink_to_fit();
    wd->image_width = 0;
    const int W = width_of(*wd), H = height_of(*wd);
    Cell img = facet_value(kit::face(w), FACET_IMAGE);
    if (!img.is(T_IMAGE) || W <= 0 || H <= 0 || int64_t(W) * H > MAX_IMAGE_CELLS) return;
    image_codec::Bitmap* source = image::bitmap(&img);
    if (!source || !source->width || !source->height) return;
    image_codec::Bitmap* scaled = image_codec::resize(*source, uint32_t(W), uint32_t(2 * H));
    if (!scaled) return;
    const bool true_color = kit::color_mode() == 4;
    // A pixel's colour; a transparent one gives the default colour.
    auto color = [true_color](uint32_t p) -> uint32_t {
        uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (a == 0) return 0;
        if (true_color) return COLOR_RGB | (p & 0xFFFFFF);
        return rgb_to_256(r | g << 8 | b << 16 | (255 - a) << 24);
    };
    std::vector<ScreenCell> cells(size_t(W) * size_t(H));
    for (int r = 0; r < H; r++) {
        for (int c = 0; c < W; c++) {
            uint32_t top = scaled->pixels[size_t(2 * r) * size_t(W) + size_t(c)];
            uint32_t bottom = scaled->pixels[size_t(2 * r + 1) * size_t(W) + size_t(c)];
            ScreenCell& cell = cells[size_t(r) * size_t(W) + size_t(c)];
            if (top < 0x1000000) cell = ScreenCell{' ', 0, 0, 0};
            else cell = ScreenCell{LOWER_HALF_BLOCK, color(top), color(bottom), 0};
        }
    }
    image_codec::free_bitmap(scaled);
    wd->image = std::move(cells);
    wd->image_width = W;
}

}  // namespace kov::tui::widgets
