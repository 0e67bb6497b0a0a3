// The button: drawn reversed while it has the focus; Space clicks it, and any key redraws the
// focus highlight (Enter is the view engine's).
#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

void button_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (wd) kit::render_face(x, y, w, RENDER_SGR | (focused(*wd) ? RENDER_REVERSE : 0));
}

void button_event(uint32_t type, uint32_t w, const event::BackendRecord& rec) {
    if (type != EV_TYPE_KEY || rec.key_or_picked == 0) return;
    if (rec.key_or_picked == 32) kit::send_event(EV_TYPE_CLICK, w);
    kit::request_redraw(w);
}

}  // namespace

const kit::WidgetKind BUTTON_KIND{nullptr, nullptr, nullptr, button_render, button_event, nullptr};

}  // namespace kov::tui::widgets
