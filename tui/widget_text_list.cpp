// The text list: the lines of its data (a block, hash or map) that fit its rows, built by
// TUI-helpers/make-text-list-ui as its look. Its own state is the first line shown, which keeps
// the selected line in view; Up and Down move the selection and a click selects the line under
// it; a change of its data's series (remove, take, clear, move) moves the first line and the
// selection with what is left.
#include <algorithm>

#include "core/dispatch.hpp"
#include "tui/widget_support.hpp"
#include "tui/widgets.hpp"

namespace kov::tui::widgets {

namespace {

struct ListState {
    int32_t top = 0;  // the first line shown (0-based)
};

int32_t& top_line(Widget& wd) { return kit::state_of<ListState>(wd).top; }

struct Words {
    uint32_t make_text_list_ui, remove, take, clear, move;
} words;

void list_init() {
    intern_words({{&words.make_text_list_ui, "make-text-list-ui"},
                  {&words.remove, "remove"},
                  {&words.take, "take"},
                  {&words.clear, "clear"},
                  {&words.move, "move"}});
}

bool list_data(const Cell& data) { return data.is(T_BLOCK) || data.is(T_HASH) || data.is(T_MAP); }

int32_t list_length(const Cell& data) {
    if (!list_data(data)) return 0;
    Root d(data);
    return std::max(0, dispatch::length(d.get()));
}

// The first visible line keeps the selected line in view and stays within the data, so that a
// shorter list still fills its rows.
void list_update(uint32_t w) {
    Root face(kit::face(w));
    int32_t n = list_length(facet_value(*face, FACET_DATA));
    Widget* wd = kit::widget(w);
    if (!wd) return;
    if (list_data(facet_value(*face, FACET_DATA))) {
        int32_t& top = top_line(*wd);
        Cell selected = facet_value(*face, FACET_SELECTED);
        if (selected.is(T_INTEGER)) {
            int32_t line = cells::integer(selected);
            if (line >= 1 && line - 1 < top) top = line - 1;
            if (line <= n && line - top > height_of(*wd)) top = line - height_of(*wd);
        }
        top = std::clamp(top, 0, std::max(0, n - height_of(*wd)));
    }
    // Only the lines that show are formed: the helper is told the rows.
    Root rows(cells::make_integer(height_of(*wd)));
    Root out;
    call_helper(words.make_text_list_ui, face.get(), out.get(), rows.get());
}

void list_setup(uint32_t w) { top_line(*kit::widget(w)) = 0; }

// Up and Down move the selection and scroll; a click selects the line under it. A new selection
// is offered to the view engine as `select` (which may change it), then taken and shown, then
// announced as `change` unless the select was answered with done.
void list_event(uint32_t type, uint32_t w, const event::BackendRecord& rec) {
    if (type == EV_TYPE_FOCUS || type == EV_TYPE_UNFOCUS) {  // the selection shows while focused
        update_ui(w);
        kit::request_redraw(w);
        return;
    }
    if (type != EV_TYPE_KEY && type != EV_TYPE_CLICK) return;
    Root face(kit::face(w));
    Widget* wd = kit::widget(w);
    if (!wd || !face->is(T_OBJECT)) return;
    Root old(facet_value(*face, FACET_SELECTED));
    const bool old_integer = old->is(T_INTEGER);
    const int32_t from = old_integer ? cells::integer(*old) : 0;
    const int32_t first_before = top_line(*wd);
    int32_t to = from, first = top_line(*wd);
    if (type == EV_TYPE_KEY) {
        int32_t n = list_length(facet_value(*face, FACET_DATA));
        if (!(wd = kit::widget(w))) return;
        if (rec.key_or_picked == KEY_UP) {
            if (to > 1) to--;
            if (to - 1 < first && first > 0) first--;
        } else if (rec.key_or_picked == KEY_DOWN) {
            if (to < n) to++;
            if (to - first > height_of(*wd)) first++;
        } else {
            return;
        }
        top_line(*wd) = first;
    } else {
        to = first + std::clamp(kit::cells_of(rec.y), 0, height_of(*wd)) + 1;
    }
    if (to == from && old_integer) {
        if (first != first_before) {
            update_ui(w);
            kit::request_redraw(w);
        }
        return;
    }
    bool done = kit::send_picked(EV_TYPE_SELECT, w, to);
    if (!kit::widget(w)) return;
    Cell now = facet_value(*face, FACET_SELECTED);
    bool untouched = now.type() == old->type() &&
                     (!old_integer || cells::integer(now) == cells::integer(*old));
    if (!facet_value(*face, FACET_STATE).is(T_BLOCK) || !untouched) return;
    Root line(cells::make_integer(to));
    facets::set_facet(face.get(), FACET_SELECTED, line.get());
    if (!kit::widget(w)) return;
    update_ui(w);
    kit::request_redraw(w);
    if (!done) kit::send_picked(EV_TYPE_CHANGE, w, to);
}

}  // namespace

const kit::WidgetKind TEXT_LIST_KIND{list_init, list_setup, list_update, sgr_render, list_event,
                                     nullptr};

int32_t first_line(uint32_t w) {
    Widget* wd = kit::widget(w);
    return wd && wd->kind == &TEXT_LIST_KIND ? top_line(*wd) : 0;
}

void list_data_changed(uint32_t w, uint32_t action, int32_t index, int32_t part) {
    Widget* wd = kit::widget(w);
    if (!wd || !(action == words.remove || action == words.take || action == words.clear ||
                 action == words.move))
        return;
    Root face(kit::face(w));
    Cell data = facet_value(*face, FACET_DATA);
    if (!data.is(T_BLOCK)) return;
    int32_t n = list_length(data);
    if (!(wd = kit::widget(w))) return;
    if (wd->kind == &TEXT_LIST_KIND) {  // (a face whose type changed keeps its first kind)
        int32_t& top = top_line(*wd);
        if (top > index) top = std::max(0, index);
        if (index == 0 && part >= n) top = 0;
    }
    wd->stale = true;  // the items go after this report: shown again at the next frame
    Cell selected = facet_value(*face, FACET_SELECTED);
    int32_t last = int32_t(std::clamp<int64_t>(int64_t(n) - part, 0, n));
    if (selected.is(T_INTEGER) && cells::integer(selected) > last) {
        Root line(cells::make_integer(last));
        facets::set_facet(face.get(), FACET_SELECTED, line.get());
    }
}

}  // namespace kov::tui::widgets
