// The base widget: the face's common drawing, or, for a base whose options hold `caret` and a
// face, that face's caret marker: it is not drawn, its owner's widget shows the terminal cursor,
// and while the owner has the focus the cursor goes to the marker's cell.
#include "core/memory.hpp"
#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

uint32_t caret_word = 0;

void base_init() { caret_word = facets::intern("caret"); }

void place_caret(uint32_t w, int x, int y) {
    Root face(kit::face(w));
    Cell options = facet_value(*face, FACET_OPTIONS);
    if (!options.is(T_BLOCK)) return;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(options));
    uint32_t from = cells::series_index(options), n = buf->length();
    if (from > n || (n - from) % 2) return;
    for (uint32_t i = from; i + 1 < n; i += 2) {
        if (!facets::word_is(buf->head_cell()[i], caret_word)) continue;
        Widget* wd = kit::widget(w);
        if (!wd) return;
        wd->flags |= W_CARET_MARKER;
        const Cell& owner_face = buf->head_cell()[i + 1];
        if (!owner_face.is(T_OBJECT)) continue;
        Widget* owner = kit::widget(face_handle(&owner_face));
        if (!owner) continue;
        owner->flags |= W_CURSOR;
        if (focused(*owner)) kit::set_caret(x, y);
    }
}

void base_setup(uint32_t w) { place_caret(w, 0, 0); }

void base_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (!wd) return;
    if (wd->flags & W_CARET_MARKER) place_caret(w, x, y);
    else sgr_render(x, y, w);
}

}  // namespace

const kit::WidgetKind BASE_KIND{base_init, base_setup, nullptr, base_render, nullptr, nullptr};

}  // namespace kov::tui::widgets
