// Rich text: its own state is the styled cells of its text (one cell per character, styled by
// the face's `data`), rebuilt at each update and shown by the face's common drawing in place of
// the plain text; the draw dialect's `text` command draws them too.
#include <vector>

#include "tui/draw_dialect.hpp"
#include "tui/widget_support.hpp"
#include "tui/widgets.hpp"

namespace kov::tui::widgets {

namespace {

struct StyledText {
    std::vector<ScreenCell> cells;
};

uint32_t rich_text_word = 0;

bool face_cells_of(const Cell* face, std::vector<ScreenCell>& out, uint32_t& para) {
    if (!facets::type_is(*face, rich_text_word)) return false;
    Widget* wd = kit::widget(face_handle(face));
    if (wd) out = kit::state_of<StyledText>(*wd).cells;
    else out = rich_text_cells(face);
    para = facets::para_flags_of(*face);
    return true;
}

void rich_init() {
    rich_text_word = facets::intern("rich-text");
    draw::face_cells = face_cells_of;
}

void rich_update(uint32_t w) {
    Root face(kit::face(w));
    if (!facet_value(*face, FACET_TEXT).is(T_STRING)) return;
    std::vector<ScreenCell> cells = rich_text_cells(face.get());
    if (Widget* wd = kit::widget(w)) kit::state_of<StyledText>(*wd).cells = std::move(cells);
}

const std::vector<ScreenCell>* rich_cells(uint32_t w) {
    Widget* wd = kit::widget(w);
    return wd ? &kit::state_of<StyledText>(*wd).cells : nullptr;
}

}  // namespace

const kit::WidgetKind RICH_TEXT_KIND{rich_init, nullptr, rich_update, plain_render, nullptr,
                                     rich_cells};

std::vector<ScreenCell> rich_text_cells(const Cell* face_in) {
    Root face(*face_in);
    std::vector<ScreenCell> cells;
    Cell text = facet_value(*face, FACET_TEXT);
    if (!text.is(T_STRING)) return cells;
    uint32_t background = facets::background_of(*face);
    for (char32_t c : text_of(text)) cells.push_back(ScreenCell{uint32_t(c), background, 0, 0});
    Root data(facet_value(*face, FACET_DATA));
    if (data->is(T_BLOCK)) draw::apply_rich_text_styles(cells, data.get());
    return cells;
}

}  // namespace kov::tui::widgets
