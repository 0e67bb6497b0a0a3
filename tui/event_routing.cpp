// The text-UI backend's events (tui/backend_state.hpp lists the backend's files): the records
// that dispatched event! values read, the dispatch to the view engine (system/view/awake) and to
// the widgets' own handlers, the focus moving, and the routing of pointer reports and keys to the
// widgets under the pointer or with the focus.
#include <algorithm>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/stack.hpp"
#include "datatypes/event.hpp"
#include "tui/backend.hpp"
#include "tui/backend_state.hpp"
#include "tui/input.hpp"
#include "tui/widget_kit.hpp"

namespace kov::tui::detail {

uint32_t new_record(uint32_t widget, float x, float y, int32_t key_or_picked, float wheel) {
    uint32_t id = b.next_record++;
    if (b.next_record == 0) b.next_record = 1;
    EventSlot& s = b.ring[id % RECORD_RING];
    s.id = id;
    s.record.face = get(widget) ? face_cell(widget) : cells::make_none();
    uint32_t win = window_of(widget);
    s.record.window = win ? face_cell(win) : cells::make_none();
    s.record.x = x;
    s.record.y = y;
    s.record.key_or_picked = key_or_picked;
    s.record.wheel = wheel;
    return id;
}
void expire_record(uint32_t id) {
    EventSlot& s = b.ring[id % RECORD_RING];
    if (s.id == id) s.record.face = s.record.window = cells::make_none();
}

// Hands the event to the view engine under a guard that drops whatever escapes it.
bool dispatch(uint32_t type, uint32_t record, uint32_t flags) {
    if (!awake) return false;
    Root ev(event::make_backend_cell(type, record, flags));
    bool consumed = false;
    kit::guarded([&] { consumed = awake(ev.get()); });
    return consumed;
}

namespace {

// The widget's own handler, under the same guard as the dispatch: what its Kov code raises is
// dropped.
void run_handler(uint32_t type, uint32_t w, uint32_t record) {
    Widget* wd = get(w);
    if (!wd || !wd->kind || !wd->kind->event) return;
    const event::BackendRecord& r = b.ring[record % RECORD_RING].record;
    event::BackendRecord scalars{cells::make_none(), r.x, r.y, r.key_or_picked, r.wheel};
    auto handler = wd->kind->event;
    kit::guarded([&] { handler(type, w, scalars); });
}

}  // namespace

// The widget's own handler, then the view engine when it holds a face. Answers consumed.
bool send_widget_event(uint32_t type, uint32_t w, uint32_t flags, float x, float y, int32_t key,
                       float wheel) {
    Widget* wd = get(w);
    if (!wd || (wd->flags & W_DISABLED)) return false;
    uint32_t rec = new_record(w, x, y, key, wheel);
    run_handler(type, w, rec);
    bool consumed = false;
    if (alive(w) && face_cell(w).is(T_OBJECT)) consumed = dispatch(type, rec, flags);
    expire_record(rec);
    return consumed;
}

// The view engine alone, with `picked` in the event.
bool send_picked_event(uint32_t type, uint32_t w, int32_t picked) {
    Widget* wd = get(w);
    if (!wd || (wd->flags & W_DISABLED) || !face_cell(w).is(T_OBJECT)) return false;
    uint32_t rec = new_record(w, 0, 0, picked, 0);
    bool consumed = dispatch(type, rec, 0);
    expire_record(rec);
    return consumed;
}

void set_focus_in(uint32_t w, WindowRecord* rec) {
    if (!get(w)) return;  // a face without a widget never takes the focus
    uint32_t old = b.focused;
    if (Widget* o = get(old)) {
        o->flags &= ~W_FOCUSED;
        send_widget_event(EV_TYPE_UNFOCUS, old, 0);
    }
    Widget* wd = get(w);
    if (!wd) return;  // died in the dispatch
    if (rec) rec->focused = w;
    b.focused = w;
    wd->flags |= W_FOCUSED;
    request_redraw(w);  // the focus highlights move
    send_widget_event(EV_TYPE_FOCUS, w, 0);
}

// ---------------------------------------------------------------------------------------------
// Input routing.

namespace {

uint32_t find_child_at(uint32_t w, float x, float y) {
    Root face(face_cell(w));
    std::vector<Cell> pane = pane_of(*face);
    for (size_t i = pane.size(); i-- > 0;) {
        uint32_t c = face_handle(&pane[i]);
        Widget* cw = get(c);
        if (!cw || (cw->flags & W_HIDDEN)) continue;
        if (cw->x <= x && x < cw->right && cw->y <= y && y < cw->bottom) return c;
    }
    return 0;
}

bool is_ancestor_or_sibling(uint32_t a, uint32_t of) {
    Widget* o = get(of);
    Widget* aw = get(a);
    if (!o || !aw) return false;
    if (aw->parent == o->parent) return true;
    for (Widget* p = get(o->parent); p; p = get(p->parent))
        if (p->id == a) return true;
    return false;
}

// Routes a pointer move down from w; answers whether a level consumed it. `first`: no widget was
// under the pointer before this move, so every level is sent the move on the way down.
bool route_over(uint32_t w, float x, float y, uint32_t flags, bool first) {
    Widget* wd = get(w);
    if (!wd) return false;
    bool consumed = false;
    if (first) consumed = send_widget_event(EV_TYPE_OVER, w, flags, x, y);
    if (!alive(w)) return true;
    uint32_t child = find_child_at(w, x, y);
    if (child) {
        Widget* cw = get(child);
        consumed = route_over(child, x - cw->x, y - cw->y, flags, first) || consumed;
    } else {
        bool entered = false;
        if (w != b.hover && b.hover) {
            uint32_t old = b.hover;
            if (is_ancestor_or_sibling(w, old)) {
                if (b.captured == old)
                    if (Widget* ow = get(old)) ow->flags |= W_AWAY;
                send_widget_event(EV_TYPE_OVER, old, flags | EV_AWAY, b.last_x, b.last_y);
            }
            if (is_ancestor_or_sibling(old, w)) {
                if (Widget* nw = get(w)) nw->flags &= ~W_AWAY;
                consumed = send_widget_event(EV_TYPE_OVER, w, flags, x, y);
                entered = true;
            }
        }
        if (!alive(w)) return true;
        b.hover = w;
        b.last_x = x;
        b.last_y = y;
        if (!first && !entered && (get(w)->flags & W_ALL_OVER))
            consumed = send_widget_event(EV_TYPE_OVER, w, flags, x, y);
        return consumed;
    }
    if (!first && !consumed && alive(w) && (get(w)->flags & W_ALL_OVER))
        consumed = send_widget_event(EV_TYPE_OVER, w, flags, x, y);
    return consumed;
}

// Routes a button down or up from w: down to the deepest widget, then back up, each level sent
// the event unless a deeper one consumed it. Answers whether a level consumed it; `dbl` tells the
// levels above that a deeper one sent a double click, `clicked` that a deeper click was consumed.
bool route_button(uint32_t w, float x, float y, uint32_t type, uint32_t flags, bool main, bool& dbl,
                  bool& clicked, uint32_t& deepest) {
    Widget* wd = get(w);
    if (!wd) return true;
    uint32_t child = find_child_at(w, x, y);
    bool consumed = false;
    if (child) {
        Widget* cw = get(child);
        consumed = route_button(child, x - cw->x, y - cw->y, type, flags, main, dbl, clicked, deepest);
        if (!alive(w)) return true;
    } else {
        deepest = w;
    }
    if (!consumed) consumed = send_widget_event(type, w, flags, x, y);
    if (!alive(w)) return true;  // the walk goes no further than a widget that died
    if (!main) return consumed;
    if (type == EV_TYPE_DOWN) {
        b.pressed.push_back(w);
    } else if (!clicked && std::find(b.pressed.begin(), b.pressed.end(), w) != b.pressed.end()) {
        if (dbl || (b.click_state == 2 && b.click_timer < 500)) {
            clicked = send_widget_event(EV_TYPE_CLICK, w, flags, x, y);
            if (alive(w)) clicked = send_widget_event(EV_TYPE_DBL_CLICK, w, flags, x, y) || clicked;
            b.click_state = 10;
            dbl = true;
        } else {
            clicked = send_widget_event(EV_TYPE_CLICK, w, flags, x, y);
        }
        if (!alive(w)) return true;
    }
    return consumed;
}

bool route_wheel(uint32_t w, float x, float y, uint32_t flags, float delta) {
    Widget* wd = get(w);
    if (!wd) return true;
    uint32_t child = find_child_at(w, x, y);
    if (child) {
        Widget* cw = get(child);
        if (route_wheel(child, x - cw->x, y - cw->y, flags, delta)) return true;
        if (!alive(w)) return true;
    }
    wd = get(w);
    if (!face_cell(w).is(T_OBJECT) || (wd->flags & W_DISABLED)) return false;
    uint32_t rec = new_record(w, x, y, 0, delta);
    bool consumed = dispatch(EV_TYPE_WHEEL, rec, flags);
    expire_record(rec);
    return consumed;
}

}  // namespace

uint32_t root_widget() {
    WindowRecord* rec = window_record(b.active_window);
    return rec ? rec->window : 0;
}

namespace {

void on_pointer(void*, const Pointer& p) {
    uint32_t root = root_widget();
    if (!root) return;
    switch (p.kind) {
    case PointerKind::Over: {
        route_over(root, p.x, p.y, p.flags, b.hover == 0);
        Widget* cap = get(b.captured);
        if (cap && (cap->flags & W_AWAY) && (cap->flags & W_ALL_OVER)) {
            float ax = 0, ay = 0;
            for (Widget* a = cap; a && a->window < 0; a = get(a->parent)) {
                ax += a->x;
                ay += a->y;
            }
            send_widget_event(EV_TYPE_OVER, b.captured, p.flags, p.x - ax, p.y - ay);
        }
        break;
    }
    case PointerKind::Button: {
        bool main = p.type <= EV_TYPE_UP;
        if (p.type == EV_TYPE_DOWN) b.captured = b.hover;
        bool dbl = false, clicked = false;
        uint32_t deepest = 0;
        route_button(root, p.x, p.y, p.type, p.flags, main, dbl, clicked, deepest);
        if (p.type == EV_TYPE_UP) {
            Widget* d = get(deepest);
            if (d && (d->flags & W_FOCUSABLE) && !(d->flags & W_FOCUSED)) set_focus(deepest);
            Widget* cap = get(b.captured);
            if (cap && (cap->flags & W_AWAY))
                send_widget_event(EV_TYPE_UP, b.captured, p.flags, b.last_x, b.last_y);
            b.captured = 0;
            b.pressed.clear();
            b.click_state = b.click_state == 10 ? 0 : 2;
            b.click_timer = 0;
        }
        break;
    }
    case PointerKind::Wheel: route_wheel(root, p.x, p.y, p.flags, p.delta); break;
    }
}

void send_key(uint32_t w, int32_t key, uint32_t flags) {
    if (!w) w = b.focused;
    Widget* wd = get(w);
    if (!wd || (wd->flags & W_DISABLED) || key == 0) return;
    uint32_t rec = new_record(w, 0, 0, key, 0);
    bool consumed = face_cell(w).is(T_OBJECT) && dispatch(EV_TYPE_KEY_DOWN, rec, flags);
    if (!consumed && alive(w) && face_cell(w).is(T_OBJECT)) consumed = dispatch(EV_TYPE_KEY, rec, flags);
    if (!consumed && alive(w)) run_handler(EV_TYPE_KEY, w, rec);
    expire_record(rec);
}

void on_key(void*, int32_t key, uint32_t flags) { send_key(0, key, flags); }

}  // namespace

const InputHandlers HANDLERS{nullptr, on_key, on_pointer, nullptr};

}  // namespace kov::tui::detail

// ---------------------------------------------------------------------------------------------
// The event services the kinds use.

namespace kov::tui::kit {

using namespace detail;

bool send_event(uint32_t type, uint32_t id, uint32_t flags, float x, float y, int32_t key) {
    return send_widget_event(type, id, flags, x, y, key);
}
bool send_picked(uint32_t type, uint32_t id, int32_t picked) {
    return send_picked_event(type, id, picked);
}
bool run_guarded(void (*fn)(void*), void* context) {
    bool ok = true;
    stack::Snapshot saved;
    try {
        // Try-all: a break, return or throw that leaves the code ends here too, rather than at
        // a receiver below the frame loop.
        stack::mark_try_all(nullptr);
        fn(context);
    } catch (const Unwind&) {
        ok = false;
    }
    saved.restore();
    return ok;
}

}  // namespace kov::tui::kit
