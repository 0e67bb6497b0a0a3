// The two marks: the check box and the radio button, one look and one handling that differ only
// in what Space or a click does (a check toggles its data: none becomes true, a logic! its
// opposite, anything else false; a radio sets it). The mark is the ui-text that
// TUI-helpers/make-checkbox-ui or make-radio-ui builds, drawn without the face text and reversed
// while focused; after a change its look is rebuilt and the view engine hears of it.
#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

uint32_t make_checkbox_ui = 0, make_radio_ui = 0;

void marks_init() {
    intern_words({{&make_checkbox_ui, "make-checkbox-ui"}, {&make_radio_ui, "make-radio-ui"}});
}

void mark_update(uint32_t w, uint32_t helper) {
    Root face(kit::face(w)), out;
    call_helper(helper, face.get(), out.get());
    if (out->is(T_STRING)) kit::set_ui_text(w, out.get());
}
void check_update(uint32_t w) { mark_update(w, make_checkbox_ui); }
void radio_update(uint32_t w) { mark_update(w, make_radio_ui); }

void mark_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (wd)
        kit::render_face(x, y, w, RENDER_SGR | RENDER_NO_TEXT | (focused(*wd) ? RENDER_REVERSE : 0));
}

void mark_toggle(uint32_t w, bool radio) {
    Root face(kit::face(w));
    Cell data = facet_value(*face, FACET_DATA);
    Root next(cells::make_logic(radio || data.is(T_NONE) || (data.is(T_LOGIC) && !data.data1)));
    facets::set_facet(face.get(), FACET_DATA, next.get());
    if (!kit::widget(w)) return;
    update_ui(w);
    kit::request_redraw(w);
    kit::send_picked(EV_TYPE_CHANGE, w, 0);
}

void mark_event(uint32_t type, uint32_t w, const event::BackendRecord& rec, bool radio) {
    if ((type == EV_TYPE_KEY && rec.key_or_picked == 32) || type == EV_TYPE_CLICK) mark_toggle(w, radio);
    else if (type == EV_TYPE_FOCUS) kit::request_redraw(w);
}
void check_event(uint32_t type, uint32_t w, const event::BackendRecord& rec) {
    mark_event(type, w, rec, false);
}
void radio_event(uint32_t type, uint32_t w, const event::BackendRecord& rec) {
    mark_event(type, w, rec, true);
}

}  // namespace

const kit::WidgetKind CHECK_KIND{marks_init, nullptr, check_update, mark_render, check_event,
                                 nullptr};
const kit::WidgetKind RADIO_KIND{nullptr, nullptr, radio_update, mark_render, radio_event,
                                 nullptr};

}  // namespace kov::tui::widgets
