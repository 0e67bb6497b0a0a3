// The text-UI backend: widget and window records, focus, rendering of the active window, the
// frame loop (levels, timers, input, resize, the terminal's modes, console output held while the
// alternate screen is up, an error or Ctrl-C out of a frame raised again once the loop is over),
// input routing to widgets, and the records that dispatched event! values read. The kinds of
// widgets (tui/widgets.cpp) reach the backend through tui/widget_kit.hpp, defined at the end of
// this file.
#include "tui/backend.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "console/terminal.hpp"
#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/host_hooks.hpp"
#include "core/memory.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/event.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/image.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "tui/draw_dialect.hpp"
#include "tui/facets.hpp"
#include "tui/platform_routines.hpp"
#include "tui/screens.hpp"
#include "tui/text.hpp"
#include "tui/tui.hpp"
#include "tui/widget_kit.hpp"
#include "tui/widgets.hpp"

namespace kov::tui {

bool (*awake)(const Cell* event) = nullptr;

namespace {

using collector::Root;

// ---------------------------------------------------------------------------------------------
// Records.

using kit::Widget;
using kit::WidgetKind;
using facets::facet;
using facets::facet_value;
using facets::field_of;
using facets::is_true;
using facets::is_word;
using facets::text_of;
using facets::xy_of;

struct WindowRecord {
    float left = 0, top = 0, right = 0, bottom = 0;
    uint32_t window = 0;
    uint32_t focused = 0;
    int32_t cursor_widgets = 0;
    bool live = false;
};

struct Timer {
    int32_t once = 0, done = 0, elapsed = 0, interval = 0;
    uint32_t widget = 0;
    bool removed = false;
};

// Event records: a ring of the latest; an expired one keeps its scalars, its face becomes none.
constexpr uint32_t RECORD_RING = 256;
struct EventSlot {
    uint32_t id = 0;
    event::BackendRecord record{cells::make_none(), 0, 0, 0, 0};
};

constexpr uint32_t SLOT_BITS = 20, SLOT_MASK = (1u << SLOT_BITS) - 1;

struct Backend {
    std::vector<Widget> widgets = std::vector<Widget>(1);  // slot 0 unused
    std::vector<Cell> cells = std::vector<Cell>(2);        // face and ui-text of each slot
    std::vector<uint32_t> free_slots;
    std::vector<WindowRecord> windows;
    std::vector<int32_t> window_order;  // indexes of live window records, in order made
    int32_t active_window = -1;
    uint32_t focused = 0;
    uint32_t last_window = 0;
    bool redraw = false;
    bool fullscreen_requested = false, alt_screen = false;
    bool cursor_hidden = false, mouse_on = false;
    bool mouse_events = false;  // the platform's mouse-event? field
    bool active = false;
    Screen screen;
    FrameState frame;
    std::string out;
    int columns = 80, rows = 24;
    int level = 0;
    int waiting_loops = 0;  // waiting loops running (the outermost one owns the terminal)
    // Pointer state.
    uint32_t hover = 0, captured = 0;
    float last_x = 0, last_y = 0;
    std::vector<uint32_t> pressed;
    int click_state = 0, click_timer = 0;
    // Timers.
    std::vector<Timer> timers;
    int timer_pass = 0;
    // Input.
    InputState input;
    bool got_input = false;
    // Event records.
    EventSlot ring[RECORD_RING];
    uint32_t next_record = 1;
    bool marker = false;
    bool symbols_ready = false;  // interned for the running runtime
    uint32_t sym_window = 0, sym_hint = 0, sym_rich_text = 0, sym_auto_sync = 0;
    uint32_t color_mode = 4;  // from TUI-helpers/check-color-support at start
    uint32_t making = 0;      // the widget make_view is making (its face has no state yet)
    uint32_t sym_tab_panel = 0;
};

Backend b;

LoopIo io;

// ---------------------------------------------------------------------------------------------
// Widgets by id.

Widget* get(uint32_t id) {
    uint32_t slot = id & SLOT_MASK;
    if (!id || slot >= b.widgets.size() || b.widgets[slot].id != id) return nullptr;
    return &b.widgets[slot];
}
Cell& face_cell(uint32_t id) { return b.cells[2 * (id & SLOT_MASK)]; }
Cell& ui_cell(uint32_t id) { return b.cells[2 * (id & SLOT_MASK) + 1]; }

void mark_backend() {
    collector::mark_cells(b.cells.data(), b.cells.data() + b.cells.size());
    for (EventSlot& s : b.ring) {
        collector::mark_cells(&s.record.face, &s.record.face + 1);
        collector::mark_cells(&s.record.window, &s.record.window + 1);
    }
}

using facets::intern;

// What event! values ask of the backend: the records of dispatched events, and sending (the
// text UI has no event queue, so nothing is ever posted).
void install_event_hooks() {
    event::Backend hooks;
    hooks.record = [](uint32_t id) -> const event::BackendRecord* {
        EventSlot& s = b.ring[id % RECORD_RING];
        return id && s.id == id ? &s.record : nullptr;
    };
    hooks.send = [](const Cell*, bool) { return false; };
    event::backend = hooks;
}

void ensure_init() {
    if (!b.marker) {
        collector::add_root_marker(mark_backend);
        b.marker = true;
    }
    if (b.symbols_ready) return;
    b.symbols_ready = true;
    facets::init_symbols();
    widgets::init_symbols();
    b.sym_window = intern("window");
    b.sym_hint = intern("hint");
    b.sym_rich_text = intern("rich-text");
    b.sym_auto_sync = intern("auto-sync?");
    b.sym_tab_panel = intern("tab-panel");
    install_event_hooks();
}

// ---------------------------------------------------------------------------------------------
// Reading faces.

// The faces of a face's pane, copied out (rooted by the caller through the widgets that hold
// them; the copies are only read before the next allocation or kept in a Root).
std::vector<Cell> pane_of(const Cell& face) {
    std::vector<Cell> out;
    Cell pane = facet_value(face, FACET_PANE);
    if (!pane.is(T_BLOCK)) return out;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(pane));
    for (uint32_t i = cells::series_index(pane); i < buf->length(); i++)
        out.push_back(buf->head_cell()[i]);
    return out;
}

// system/view/auto-sync? set to false for a scope, and put back however the scope ends.
class AutoSyncOff {
public:
    AutoSyncOff() {
        if (Cell* c = facets::view_field(b.sym_auto_sync)) {
            saved_ = *c;
            *c = cells::make_logic(false);
        }
    }
    ~AutoSyncOff() {
        if (Cell* c = facets::view_field(b.sym_auto_sync)) *c = saved_;
    }
    bool was_on() const { return is_true(saved_); }

private:
    Cell saved_ = cells::make_logic(true);  // a logic: nothing for the collector to follow
};

// The change mask of a face's state (the integer after its handle), or null.
Cell* change_mask(const Cell& face) {
    Cell state = facet_value(face, FACET_STATE);
    if (!state.is(T_BLOCK)) return nullptr;
    SeriesBuffer* sb = memory::buffer_of(cells::series_node(state));
    uint32_t si = cells::series_index(state);
    if (si + 1 >= sb->length() || !sb->head_cell()[si + 1].is(T_INTEGER)) return nullptr;
    return sb->head_cell() + si + 1;
}

// A tab-panel made with pages and no page selected selects its first one (its `selected` facet,
// written directly), as a tab widget does when it is made: the view engine then shows that page.
void select_first_page(const Cell& face) {
    std::vector<Cell> pages = pane_of(face);
    if (std::none_of(pages.begin(), pages.end(), [](const Cell& p) { return p.is(T_OBJECT); })) return;
    Cell* selected = facet(face, FACET_SELECTED);
    if (selected && selected->is(T_NONE)) *selected = cells::make_integer(1);
}

// ---------------------------------------------------------------------------------------------
// Event records and dispatch.

uint32_t window_of(uint32_t w);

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

bool alive(uint32_t w) { return get(w) != nullptr; }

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

// The widget's own handler, then the view engine when it holds a face. Answers consumed.
bool send_widget_event(uint32_t type, uint32_t w, uint32_t flags, float x = 0, float y = 0,
                       int32_t key = 0, float wheel = 0) {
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

// ---------------------------------------------------------------------------------------------
// Windows, focus and destruction.

WindowRecord* window_record(int32_t i) {
    return i >= 0 && size_t(i) < b.windows.size() && b.windows[size_t(i)].live ? &b.windows[size_t(i)]
                                                                              : nullptr;
}

// The window widget above a widget (itself for a window), or 0.
uint32_t window_of(uint32_t w) {
    for (Widget* wd = get(w); wd; wd = get(wd->parent))
        if (wd->window >= 0) return wd->id;
    return 0;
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

void grow_extent(uint32_t w) {
    Widget* wd = get(w);
    if (!wd) return;
    Widget* parent = get(wd->parent);
    WindowRecord* rec = nullptr;
    if (wd->window >= 0) rec = window_record(wd->window);
    else if (parent && parent->window >= 0) rec = window_record(parent->window);
    if (!rec) return;
    rec->left = std::min(rec->left, wd->x);
    rec->top = std::min(rec->top, wd->y);
    rec->right = std::max(rec->right, wd->right);
    rec->bottom = std::max(rec->bottom, wd->bottom);
}

void clear_references(uint32_t w) {
    if (b.focused == w) b.focused = 0;
    if (b.hover == w) b.hover = 0;
    if (b.captured == w) b.captured = 0;
    if (b.last_window == w) b.last_window = 0;
    b.pressed.erase(std::remove(b.pressed.begin(), b.pressed.end(), w), b.pressed.end());
    for (WindowRecord& r : b.windows)
        if (r.focused == w) r.focused = 0;
    for (Timer& t : b.timers)
        if (t.widget == w) t.removed = true;
}

void free_widget(uint32_t w) {
    Widget* wd = get(w);
    if (!wd) return;
    clear_references(w);
    if (WindowRecord* rec = window_record(wd->window)) {
        rec->live = false;
        int32_t index = wd->window;
        b.window_order.erase(std::remove(b.window_order.begin(), b.window_order.end(), index),
                             b.window_order.end());
        if (b.active_window == index)
            b.active_window = b.window_order.empty() ? -1 : b.window_order.back();
    }
    uint32_t slot = w & SLOT_MASK;
    face_cell(w) = cells::make_none();
    ui_cell(w) = cells::make_none();
    uint32_t generation = b.widgets[slot].generation;
    b.widgets[slot] = Widget{};  // its caret, image and rich-text cells go with it
    b.widgets[slot].generation = generation;
    b.free_slots.push_back(slot);
}

void sweep_timers() {
    if (b.timer_pass) return;
    b.timers.erase(std::remove_if(b.timers.begin(), b.timers.end(),
                                  [](const Timer& t) { return t.removed; }),
                   b.timers.end());
}

// Destroys the widgets of a face and of its pane, and sets its state to none.
void destroy_tree(const Cell& face_in) {
    Root face(face_in);
    uint32_t w = face_handle(face.get());
    if (w) {
        remove_timer(w);
        for (const Cell& child : pane_of(*face)) {
            Root c(child);
            destroy_tree(*c);
        }
        free_widget(w);
    }
    if (Cell* state = facet(*face, FACET_STATE)) *state = cells::make_none();
}

// ---------------------------------------------------------------------------------------------
// Rendering.

void render_widget(uint32_t w);

void render_face_text(int x, int y, int width, int height, uint32_t w, const Cell& face, Clip clip,
                      TextStyle style);

// The face's clipped rectangle: its own, cut to its parent's unless the parent is a window, and
// to the buffer.
Clip clip_rect(int x, int y, const Widget& wd) {
    int width = kit::cells_of(wd.right - wd.x), height = kit::cells_of(wd.bottom - wd.y);
    Clip clip{x, y, x + width, y + height};
    Widget* parent = get(wd.parent);
    if (parent && parent->window < 0) {
        int px = x - kit::cells_of(wd.x), py = y - kit::cells_of(wd.y);
        clip.right = std::min(clip.right, px + kit::cells_of(parent->right - parent->x));
        clip.bottom = std::min(clip.bottom, py + kit::cells_of(parent->bottom - parent->y));
        clip.left = std::max(clip.left, px);
        clip.top = std::max(clip.top, py);
    }
    return clip_to(b.screen, clip);
}

// The image cells row by row from (x, y), each row clipped on its own (a face cut by its parent
// or the buffer keeps its rows).
void draw_image_cells(const Widget& wd, int x, int y, Clip clip) {
    if (wd.image_width <= 0) return;
    int rows = int(wd.image.size()) / wd.image_width;
    std::vector<ScreenCell> row(size_t(wd.image_width));
    for (int r = 0; r < rows; r++) {
        if (y + r < clip.top) continue;
        if (y + r >= clip.bottom) break;
        std::copy_n(wd.image.begin() + ptrdiff_t(r) * wd.image_width, wd.image_width, row.begin());
        draw_cells(b.screen, row, x, y + r, clip, TextStyle{});
    }
}

void render_face(int x, int y, uint32_t w, uint32_t render_flags) {
    Widget* wd = get(w);
    if (!wd) return;
    Root face(face_cell(w));
    uint32_t bg = facets::background_of(*face), fg = facets::font_color_of(*face);
    uint32_t para = facets::para_flags_of(*face);
    int width = kit::cells_of(wd->right - wd->x), height = kit::cells_of(wd->bottom - wd->y);
    Clip clip = clip_rect(x, y, *wd);
    if (clip.right - clip.left < 1 || clip.bottom - clip.top < 1) return;
    fill_rect(b.screen, clip, bg);
    draw_image_cells(*wd, x, y, clip);
    TextStyle style{render_flags, para, fg, bg};
    if (ui_cell(w).is(T_STRING)) draw_text(b.screen, text_of(ui_cell(w)), x, y, clip, style);
    if (!(render_flags & RENDER_NO_TEXT)) render_face_text(x, y, width, height, w, *face, clip, style);
    // Last the face's draw block, over its background and text. Its fault leaves the frame
    // once; later frames draw the block quietly up to the fault.
    Cell d = facet_value(*face, FACET_DRAW);
    if (d.is(T_BLOCK)) {
        Root block(d);
        bool quiet = get(w)->draw_reported;
        try {
            draw::draw_face_block(b.screen, w, x, y, clip, render_flags, block.get(), quiet);
        } catch (const Unwind&) {
            if (Widget* live = get(w)) live->draw_reported = true;
            throw;
        }
    }
}

// The face text (or its hint, dim) aligned inside the face; a rich-text face's styled cells.
void render_face_text(int x, int y, int width, int height, uint32_t w, const Cell& face, Clip clip,
                      TextStyle style) {
    Cell text_value = facet_value(face, FACET_TEXT);
    std::u32string text = text_of(text_value);
    if (facets::type_is(face, b.sym_rich_text)) {
        if (!text_value.is(T_STRING) || text.empty()) return;
        int dx, dy;
        align_text(text, width, height, style.para_flags, dx, dy);
        draw_cells(b.screen, get(w)->rich, x + dx, y + dy, clip, style);
        return;
    }
    if (text.empty()) {
        Cell options = facet_value(face, FACET_OPTIONS);
        if (options.is(T_BLOCK)) {
            SeriesBuffer* ob = memory::buffer_of(cells::series_node(options));
            for (uint32_t i = cells::series_index(options); i + 1 < ob->length(); i++) {
                const Cell& k = ob->head_cell()[i];
                if (is_word(k) && symbol::resolve(cells::word_symbol(k)) == b.sym_hint &&
                    ob->head_cell()[i + 1].is(T_STRING)) {
                    text = text_of(ob->head_cell()[i + 1]);
                    style.render_flags |= RENDER_DIM;
                    break;
                }
            }
        }
    }
    if (text.empty()) return;
    int dx, dy;
    align_text(text, width, height, style.para_flags, dx, dy);
    draw_text(b.screen, text, x + dx, y + dy, clip, style);
}

void render_default(int x, int y, uint32_t w) { render_face(x, y, w, RENDER_SGR); }
void render_nothing(int, int, uint32_t) {}

const WidgetKind DEFAULT_KIND{nullptr, nullptr, render_default, nullptr};
const WidgetKind WINDOW_KIND{nullptr, nullptr, render_nothing, nullptr};

void render_widget(uint32_t w) {
    Widget* wd = get(w);
    if (!wd || (wd->flags & W_HIDDEN)) return;
    float ax = 0, ay = 0;
    for (Widget* a = wd; a && a->window < 0; a = get(a->parent)) {
        ax += a->x;
        ay += a->y;
    }
    wd->kind->render(kit::cells_of(std::floor(ax)), kit::cells_of(std::floor(ay)), w);
    Root face(face_cell(w));
    for (const Cell& child : pane_of(*face)) {
        uint32_t cw = face_handle(&child);
        if (cw) render_widget(cw);
    }
}

void write_bytes(const std::string& s) {
    if (!s.empty()) io.write(s.data(), s.size());
}

void note_exit_bytes();

void hide_cursor(bool hide) {
    if (hide == b.cursor_hidden) return;
    b.cursor_hidden = hide;
    write_bytes(private_mode(25, !hide));
    if (b.active) note_exit_bytes();
}

// The widgets whose face changed after their last update (a text list whose items went) are
// updated before they are drawn; what their update raises is dropped.
void update_stale_widgets() {
    for (size_t slot = 1; slot < b.widgets.size(); slot++) {
        Widget& wd = b.widgets[slot];
        if (!wd.id || !wd.stale) continue;
        wd.stale = false;
        uint32_t id = wd.id;
        if (!wd.kind->update_ui) continue;
        kit::guarded([id] {
            AutoSyncOff off;
            if (Widget* live = get(id)) live->kind->update_ui(id);
        });
    }
}

void render_frame() {
    WindowRecord* rec = window_record(b.active_window);
    if (b.frame.fullscreen) {
        b.input.origin_row = b.input.origin_column = 0;
    } else if (rec) {
        int height = std::min(kit::cells_of(rec->bottom - rec->top), b.rows);
        if (b.input.origin_row + height > b.rows) b.input.origin_row = b.rows - height;
    }
    if (!b.redraw || !b.active || !rec) return;
    update_stale_widgets();
    rec = window_record(b.active_window);
    if (!rec) return;
    int width = std::min(kit::cells_of(rec->right - rec->left), b.columns);
    int height = std::min(kit::cells_of(rec->bottom - rec->top), b.rows);
    b.screen.resize(width, height);
    b.frame.caret_column = b.frame.caret_row = -1;
    render_widget(rec->window);
    Widget* f = get(b.focused);
    bool cursor = f && (f->flags & W_CURSOR);
    if (!cursor) hide_cursor(true);
    io.flush_console();
    b.frame.caret_wanted = cursor;
    write_frame(b.out, b.screen, b.frame);
    write_bytes(b.out);
    b.redraw = false;
    if (cursor) hide_cursor(false);
}

// ---------------------------------------------------------------------------------------------
// Timers.

void advance_timers(int32_t step) {
    struct Pass {  // timers removed meanwhile are swept when the pass ends, however it ends
        Pass() { b.timer_pass++; }
        ~Pass() {
            b.timer_pass--;
            sweep_timers();
        }
    } pass;
    for (size_t i = 0; i < b.timers.size(); i++) {
        Timer& t = b.timers[i];
        if (t.removed) continue;
        t.elapsed += step;
        if (!t.done && t.elapsed >= t.interval) {
            uint32_t w = t.widget;
            t.elapsed = 0;
            t.done = t.once ? 1 : 0;
            send_widget_event(EV_TYPE_TIME, w, 0);  // may add or remove timers
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Input routing.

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

uint32_t root_widget() {
    WindowRecord* rec = window_record(b.active_window);
    return rec ? rec->window : 0;
}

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

const InputHandlers HANDLERS{nullptr, on_key, on_pointer, nullptr};

// ---------------------------------------------------------------------------------------------
// The terminal.

void send_resize() {
    for (int32_t i : std::vector<int32_t>(b.window_order)) {
        WindowRecord* rec = window_record(i);
        if (rec) send_widget_event(EV_TYPE_RESIZE, rec->window, 0, float(b.columns), float(b.rows));
    }
    b.redraw = true;
    if (b.alt_screen) render_frame();
}

void read_size() {
    io.size(b.columns, b.rows);
    if (b.columns <= 0 || b.rows <= 0) {
        b.columns = 80;
        b.rows = 24;
    }
    screens::set_size(b.columns, b.rows);
    if (b.active) send_resize();
}

bool fullscreen_window() {
    for (int32_t i : b.window_order)
        if (WindowRecord* r = window_record(i); r && get(r->window) && (get(r->window)->flags & W_FULLSCREEN))
            return true;
    return false;
}

std::string exit_bytes() {
    std::string s;
    if (b.mouse_on) s += mouse_modes(false);
    if (b.alt_screen) s += private_mode(1049, false);
    if (b.cursor_hidden) s += private_mode(25, true);
    return s;
}
void note_exit_bytes() { terminal::set_exit_bytes(exit_bytes()); }

void activate() {
    if (b.active || !io.terminal() || !io.enter()) return;
    read_size();
    b.active = true;
    b.frame = FrameState{};
    b.input.cursor_reported = false;
    if (!fullscreen_window()) write_bytes("\x1b[6n");
}

void deactivate() {
    if (!b.active) return;
    // A cursor report still on its way would reach the line editor: wait for it a little.
    if (!b.frame.fullscreen && !b.input.cursor_reported) {
        double start = io.now_ms();
        while (!b.input.cursor_reported && io.now_ms() - start < 100) {
            io.wait(10);
            char buf[256];
            long n;
            while ((n = io.read(buf, sizeof buf)) > 0) feed_input(b.input, buf, size_t(n));
            InputHandlers h{};  // only the report matters now
            parse_input(b.input, h);
        }
    }
    terminal::set_exit_bytes({});
    io.leave();
    b.active = false;
}

int read_input() {
    if (!b.active) return 0;
    char buf[4096];
    long total = 0, n;
    while ((n = io.read(buf, sizeof buf)) > 0) {
        feed_input(b.input, buf, size_t(n));
        total += n;
    }
    if (io.resized()) read_size();
    return int(total);
}

// ---------------------------------------------------------------------------------------------
// Real terminal io.

double real_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

LoopIo terminal_io() {
    LoopIo r;
    r.now_ms = real_now;
    r.terminal = [] { return ::isatty(terminal::input_fd()) == 1; };
    r.enter = [] { return terminal::ui_raw_mode(); };
    r.leave = [] {
        ::tcflush(terminal::input_fd(), TCIFLUSH);
        terminal::restore_mode();
    };
    r.read = [](char* buf, long room) -> long {
        for (;;) {
            ssize_t n = ::read(terminal::input_fd(), buf, size_t(room));
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? 0 : long(n);
        }
    };
    r.wait = [](int ms) {
        // Without a terminal the loop reads neither input nor size changes, and a file, a pipe
        // at its end or /dev/null is always ready: waiting on them would end every wait at once
        // and spin the frames (and the timers) as fast as the processor goes. It sleeps instead.
        if (::isatty(terminal::input_fd()) != 1) {
            ::poll(nullptr, 0, ms);
            return;
        }
        pollfd fds[2] = {{terminal::input_fd(), POLLIN, 0}, {terminal::size_change_fd(), POLLIN, 0}};
        int n = fds[1].fd >= 0 ? 2 : 1;
        ::poll(fds, nfds_t(n), ms);
    };
    r.resized = [] {
        int fd = terminal::size_change_fd();
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || ::poll(&p, 1, 0) <= 0) return false;
        terminal::drain_size_changes();
        return true;
    };
    r.size = [](int& c, int& rws) {
        winsize ws{};
        if (::ioctl(terminal::output_fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            c = ws.ws_col;
            rws = ws.ws_row;
        } else {
            c = 80;
            rws = 24;
        }
    };
    r.write = [](const char* bytes, size_t n) { write_out(terminal::output_fd(), bytes, n); };
    r.flush_console = [] { output::flush(); };
    return r;
}

void set_io(const LoopIo& i) { io = i; }

void start(int32_t mode) {
    ensure_init();
    if (!io.now_ms) io = terminal_io();
    if (mode == 2 || mode == 4) b.color_mode = uint32_t(mode);
}

uint32_t color_mode() { return b.color_mode; }

void terminal_size(int& columns, int& rows) {
    if (!io.now_ms) io = terminal_io();
    columns = rows = 0;
    io.size(columns, rows);
    if (columns <= 0 || rows <= 0) {
        columns = 80;
        rows = 24;
    }
}

uint32_t face_handle(const Cell* face) {
    Cell state = facet_value(*face, FACET_STATE);
    if (!state.is(T_BLOCK)) return 0;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(state));
    uint32_t i = cells::series_index(state);
    if (i >= buf->length()) return 0;
    const Cell& h = buf->head_cell()[i];
    if (!h.is(T_HANDLE)) return 0;
    uint32_t id = handle::value(h);
    return get(id) ? id : 0;
}

uint32_t face_widget(const Cell* face) {
    if (uint32_t w = face_handle(face)) return w;
    if (get(b.making) && face->is(T_OBJECT) && face_cell(b.making).is(T_OBJECT) &&
        face_cell(b.making).data1 == face->data1)
        return b.making;
    return 0;
}

int32_t widget_data(uint32_t w) {
    Widget* wd = get(w);
    return wd ? wd->extra : 0;
}

namespace {

// Walks the draw block of a face and, with `tree`, those of the faces of its pane down the tree,
// as drawing them would: a faulty block raises.
void check_draw_blocks(const Cell& face_in, bool tree) {
    Root face(face_in);
    {
        Root block(facet_value(*face, FACET_DRAW));
        draw::check(block.get());
    }
    if (!tree) return;
    Root pane(facet_value(*face, FACET_PANE));
    if (!pane->is(T_BLOCK)) return;
    for (uint32_t i = cells::series_index(*pane);; i++) {
        SeriesBuffer* buf = memory::buffer_of(cells::series_node(*pane));
        if (i >= buf->length()) break;
        Root child(buf->head_cell()[i]);
        if (child->is(T_OBJECT)) check_draw_blocks(*child, true);
    }
}

}  // namespace

uint32_t make_view(const Cell* face_in, uint32_t parent) {
    ensure_init();
    if (!io.now_ms) io = terminal_io();
    Root face(*face_in);
    uint32_t type_sym = 0;
    if (Cell* t = facet(*face, FACET_TYPE); t && is_word(*t))
        type_sym = symbol::resolve(cells::word_symbol(*t));
    // A faulty draw block fails here, in the code that shows the face, before any widget is
    // made; for a window, a block anywhere in its tree, so that no window is left on its screen
    // with half of its faces shown.
    check_draw_blocks(*face, type_sym == b.sym_window);
    if (type_sym == b.sym_tab_panel) select_first_page(*face);
    Cell flags_value = facet_value(*face, FACET_FLAGS);
    uint32_t face_flags = get_flags(&flags_value);
    uint32_t flags = 0;
    if (face_flags & FLAG_ALL_OVER) flags |= W_ALL_OVER;
    if (face_flags & FLAG_PASSWORD) flags |= W_PASSWORD;
    if (face_flags & FLAG_FOCUSABLE) flags |= W_FOCUSABLE;
    if (face_flags & FLAG_FULLSCREEN) flags |= W_FULLSCREEN;
    float x = 0, y = 0, w = 0, h = 0;
    if (Cell* off = facet(*face, FACET_OFFSET)) {
        if (off->is(T_PAIR)) {  // turned into a point2D! in place
            float px = float(int32_t(off->data2)), py = float(int32_t(off->data3));
            *off = Cell{T_POINT2D, std::bit_cast<uint32_t>(px), std::bit_cast<uint32_t>(py), 0};
        }
        xy_of(*off, x, y);
    }
    Cell size = facet_value(*face, FACET_SIZE);
    if (size.is(T_PAIR)) flags |= W_SIZE_PAIR;
    xy_of(size, w, h);
    if (!is_true(facet_value(*face, FACET_VISIBLE))) flags |= W_HIDDEN;
    if (!is_true(facet_value(*face, FACET_ENABLED))) flags |= W_DISABLED;
    bool is_window = type_sym == b.sym_window;
    if (is_window) x = y = 0;
    uint32_t slot;
    if (!b.free_slots.empty()) {
        slot = b.free_slots.back();
        b.free_slots.pop_back();
    } else {
        slot = uint32_t(b.widgets.size());
        b.widgets.emplace_back();
        b.cells.resize(b.cells.size() + 2, cells::make_none());
    }
    Widget& wd = b.widgets[slot];
    uint32_t gen = (wd.generation + 1) & ((1u << (32 - SLOT_BITS)) - 1);
    if (gen == 0) gen = 1;
    wd = Widget{};
    wd.generation = gen;
    wd.id = slot | gen << SLOT_BITS;
    wd.type = type_sym;
    wd.flags = flags;
    wd.x = x;
    wd.y = y;
    wd.right = x + w;
    wd.bottom = y + h;
    wd.parent = get(parent) ? parent : 0;
    const WidgetKind* kind = widgets::kind_for(type_sym);
    wd.kind = is_window ? &WINDOW_KIND : kind ? kind : &DEFAULT_KIND;
    uint32_t id = wd.id;
    b.cells[2 * slot] = *face;
    b.cells[2 * slot + 1] = cells::make_none();
    // Until the view engine stores the handle in the face's state, the text-UI helpers find the
    // widget through `making`.
    struct Making {
        uint32_t saved;
        explicit Making(uint32_t w) : saved(b.making) { b.making = w; }
        ~Making() { b.making = saved; }
    } making(id);
    if (auto setup = get(id)->kind->setup) setup(id);
    if (Widget* made = get(id); made && made->kind->update_ui) made->kind->update_ui(id);
    if (!get(id)) return 0;
    if (is_window) {
        if (flags & W_FULLSCREEN) b.fullscreen_requested = true;
        b.last_window = id;
        WindowRecord rec;
        rec.window = id;
        rec.live = true;
        rec.right = x + w;
        rec.bottom = y + h;
        b.windows.push_back(rec);
        get(id)->window = int32_t(b.windows.size() - 1);
        b.window_order.push_back(int32_t(b.windows.size() - 1));
        if (b.active_window < 0) b.active_window = int32_t(b.windows.size() - 1);
        if (!get(b.focused)) set_focus_in(id, window_record(get(id)->window));
    }
    if (get(parent)) {
        grow_extent(id);
        uint32_t win = window_of(parent);
        Widget* ww = get(win);
        WindowRecord* rec = ww ? window_record(ww->window) : nullptr;
        if (rec && (get(id)->flags & W_CURSOR)) rec->cursor_widgets++;
        if (rec && (!get(rec->focused) || rec->focused == rec->window) &&
            (get(id)->flags & W_FOCUSABLE))
            set_focus_in(id, rec);
    }
    if (get(id) && facet_value(*face, FACET_IMAGE).is(T_IMAGE)) widgets::set_image(id);
    Cell rate = facet_value(*face, FACET_RATE);
    if (!rate.is(T_NONE) && get(id)) {
        Root r(rate);
        set_rate(id, r.get());
    }
    return id;
}

void set_rate(uint32_t w, const Cell* rate) {
    Cell r = *rate;
    if (r.is(T_NONE)) {
        remove_timer(w);
        return;
    }
    int64_t ms = -1;
    if (r.is(T_INTEGER) && int32_t(r.data2) > 0) {
        ms = 1000 / int32_t(r.data2);
    } else if (r.is(T_TIME)) {
        double seconds = r.get_float();
        if (seconds > 0 && seconds * 1000.0 < 2147483647.0) ms = int64_t(seconds * 1000.0);
    }
    if (ms < 0) {
        Root value(r);  // "VIEW - invalid rate value:" and the value
        stack::raise_error("script", "invalid-facet-type", {value.get()});
    }
    remove_timer(w);
    add_timer(w, int32_t(ms));
}

void add_timer(uint32_t w, int32_t interval) {
    Timer t;
    t.interval = interval;
    t.widget = w;
    b.timers.push_back(t);
}

void remove_timer(uint32_t w) {
    for (size_t i = b.timers.size(); i-- > 0;) {
        if (b.timers[i].widget == w && !b.timers[i].removed) {
            b.timers[i].removed = true;  // swept after the timer pass, never while it runs
            break;
        }
    }
    sweep_timers();
}

size_t timer_count() {
    size_t n = 0;
    for (const Timer& t : b.timers) n += !t.removed;
    return n;
}

namespace {

void update_changed_siblings(uint32_t w) {
    Widget* wd = get(w);
    if (!wd || !get(wd->parent)) return;
    Root pane(facet_value(face_cell(wd->parent), FACET_PANE));
    if (!pane->is(T_BLOCK)) return;
    for (uint32_t i = cells::series_index(*pane);; i++) {
        SeriesBuffer* buf = memory::buffer_of(cells::series_node(*pane));
        if (i >= buf->length()) break;
        Root face(buf->head_cell()[i]);
        uint32_t sw = face_handle(face.get());
        Cell* mask = sw && sw != w ? change_mask(*face) : nullptr;
        if (mask && mask->data2) update_view(face.get());
    }
}

}  // namespace

void update_view(const Cell* face_in) {
    Root face(*face_in);
    uint32_t w = face_handle(face.get());
    if (!w) return;
    Cell* mask = change_mask(*face);
    if (!mask) return;
    uint32_t bits = mask->data2;
    auto bit = [&](Facet f) { return bits & (1u << (f - 1)); };
    if (bit(FACET_RATE)) {
        remove_timer(w);
        Root rate(facet_value(*face, FACET_RATE));
        if (!rate->is(T_NONE)) set_rate(w, rate.get());
    }
    Widget* wd = get(w);
    if (!wd) return;
    float x, y;
    if (bit(FACET_OFFSET) && xy_of(facet_value(*face, FACET_OFFSET), x, y) && wd->window < 0) {
        float width = wd->right - wd->x, height = wd->bottom - wd->y;
        wd->x = x;
        wd->y = y;
        wd->right = x + width;
        wd->bottom = y + height;
    }
    if (bit(FACET_SIZE) && xy_of(facet_value(*face, FACET_SIZE), x, y)) {
        wd->right = wd->x + x;
        wd->bottom = wd->y + y;
        if (WindowRecord* rec = window_record(wd->window)) {
            rec->left = wd->x;
            rec->top = wd->y;
            rec->right = wd->right;
            rec->bottom = wd->bottom;
        }
    }
    if (bit(FACET_SELECTED) && wd->window >= 0) {
        Cell sel = facet_value(*face, FACET_SELECTED);
        uint32_t target = sel.is(T_OBJECT) ? face_handle(&sel) : sel.is(T_NONE) ? w : 0;
        if (target) set_focus_in(target, window_record(get(w) ? get(w)->window : -1));
    }
    wd = get(w);
    if (!wd) return;
    if (bit(FACET_ENABLED)) {
        if (is_true(facet_value(*face, FACET_ENABLED))) wd->flags &= ~W_DISABLED;
        else wd->flags |= W_DISABLED;
    }
    if (bit(FACET_VISIBLE)) {
        if (is_true(facet_value(*face, FACET_VISIBLE))) wd->flags &= ~W_HIDDEN;
        else wd->flags |= W_HIDDEN;
    }
    if (bit(FACET_FLAGS)) {
        Cell fv = facet_value(*face, FACET_FLAGS);
        uint32_t ff = get_flags(&fv);
        wd = get(w);
        if (!wd) return;
        wd->flags = (wd->flags & ~(W_ALL_OVER | W_PASSWORD)) | ((ff & FLAG_ALL_OVER) ? W_ALL_OVER : 0) |
                    ((ff & FLAG_PASSWORD) ? W_PASSWORD : 0);
    }
    if (bit(FACET_IMAGE)) widgets::set_image(w);
    bool sync = false;
    if (get(w) && get(w)->kind->update_ui) {
        // With auto-sync? off, so that the facets the update sets do not show the face again.
        AutoSyncOff off;
        sync = off.was_on();
        get(w)->kind->update_ui(w);
    }
    request_redraw(w);
    if (Cell* mask = change_mask(*face)) *mask = cells::make_integer(0);
    // The faces beside it that the update changed (the radio buttons of its group) are shown as
    // auto-sync? would have shown them; their own updates look no further.
    static bool sweeping = false;
    if (sync && !sweeping && get(w)) {
        struct Sweep {
            Sweep() { sweeping = true; }
            ~Sweep() { sweeping = false; }
        } sweep;
        update_changed_siblings(w);
    }
    // A new or changed draw block: its fault is raised here, to the code that set it; the frames
    // then draw it quietly up to the fault.
    if (bit(FACET_DRAW) && get(w)) {
        get(w)->draw_reported = true;
        Root block(facet_value(*face, FACET_DRAW));
        draw::check(block.get());
        if (Widget* live = get(w)) live->draw_reported = false;
    }
}

void destroy_view(const Cell* face_in) {
    Root face(*face_in);
    uint32_t w = face_handle(face.get());
    bool was_window = w && get(w)->window >= 0;
    destroy_tree(*face);
    if (!was_window) return;
    b.level--;  // only a destroyed window ends a loop level
    if (WindowRecord* rec = window_record(b.active_window)) {
        uint32_t next = get(rec->focused) ? rec->focused : rec->window;
        if (!get(b.focused)) set_focus_in(next, rec);
        b.redraw = true;
    }
}

void show_window(uint32_t w) {
    Widget* wd = get(w);
    if (!wd || wd->window < 0) return;
    b.active_window = wd->window;
    WindowRecord* rec = window_record(wd->window);
    uint32_t target = get(rec->focused) ? rec->focused : w;
    if (target != b.focused) set_focus_in(target, rec);
    if (rec && rec->cursor_widgets == 0 && b.active) hide_cursor(true);
    b.hover = 0;
    b.pressed.clear();
    b.redraw = true;
}

void request_redraw(uint32_t w) {
    uint32_t win = window_of(w ? w : b.focused);
    Widget* ww = get(win);
    if (ww && ww->window == b.active_window) b.redraw = true;
}

bool has_focus(uint32_t w) {
    Widget* wd = get(w);
    return wd && (wd->flags & W_FOCUSED);
}

void set_focus(uint32_t w) {
    uint32_t win = window_of(w);
    Widget* ww = get(win);
    set_focus_in(w, ww ? window_record(ww->window) : window_record(b.active_window));
}

void set_widget_ui(uint32_t w, const Cell* text) {
    if (get(w)) ui_cell(w) = *text;
}

uint32_t widget_flags(uint32_t w) {
    Widget* wd = get(w);
    return wd ? wd->flags : 0;
}

// ---------------------------------------------------------------------------------------------
// The loop.

namespace {

void end_loop(bool nested, bool no_wait, int start_level) {
    if (nested) {
        if (!no_wait) reset_input(b.input);
        return;
    }
    b.level = start_level;
    if (b.active) {
        if (!b.frame.fullscreen && b.frame.drawn) {
            // Below the UI, wherever the caret left the cursor.
            write_bytes(cursor_down(b.screen.height - 1 - b.frame.lines_below_top) + "\r\n");
        }
        if (b.mouse_on) {
            write_bytes(mouse_modes(false));
            b.mouse_on = false;
        }
        if (b.alt_screen) {
            write_bytes(private_mode(1049, false));
            b.alt_screen = false;
        }
        if (b.cursor_hidden) hide_cursor(false);
    }
    deactivate();
    // What the console printed while the alternate screen was up goes to the main screen now.
    output::hold(false);
    b.input.fullscreen = false;
    reset_input(b.input);
    reset();
}

// Runs one frame's work on a call frame of its own, which receives whatever is raised or thrown
// in the work and received nowhere inside it. An error (a draw block failing as it is drawn,
// Ctrl-C) is copied to `failure`. Answers whether the work ended normally.
template <typename F>
bool run_frame(F&& work, Cell* failure) {
    stack::Snapshot saved;
    try {
        stack::mark_try_all(nullptr);
        work();
    } catch (const Unwind& u) {
        if (u.code == THROW_ERROR && stack::top_value()->is(T_ERROR)) *failure = *stack::top_value();
        return false;
    }
    return true;
}

}  // namespace

bool do_events(bool no_wait) {
    ensure_init();
    if (!io.now_ms) io = terminal_io();
    // A loop is nested when another waiting loop runs below it (a window shown from an actor),
    // not merely when several windows are open: windows left by passes without waiting (view
    // /no-wait at the prompt) must not keep the next waiting loop from taking the terminal.
    bool nested = no_wait || b.waiting_loops > 0;
    int start_level = b.level;
    if (!no_wait) {
        b.level++;
        b.waiting_loops++;
    }
    if (nested) {
        if (!no_wait) reset_input(b.input);
    } else {
        activate();
        if (b.active) {
            if (b.fullscreen_requested && !b.alt_screen) {
                write_bytes(private_mode(1049, true) + "\x1b[2J");
                b.alt_screen = true;
                b.frame.fullscreen = true;
                // The UI fills the screen from its top-left corner: pointer rows count from
                // there, whatever an inline view before learnt.
                b.input.origin_row = b.input.origin_column = 0;
                b.input.fullscreen = true;
                // Printed text would land on the alternate screen and go with it: it is kept
                // for the main screen instead.
                output::hold(true);
            }
            if (b.mouse_events != b.mouse_on) {
                b.mouse_on = b.mouse_events;
                write_bytes(mouse_modes(b.mouse_on));
            }
            note_exit_bytes();
        }
    }
    bool got = false;
    Root failure;
    {
        // The end of the loop runs however it is left (an exception out of a frame included).
        struct End {
            bool nested, no_wait;
            int start_level;
            ~End() {
                if (!no_wait) b.waiting_loops--;
                end_loop(nested, no_wait, start_level);
            }
        } end{nested, no_wait, start_level};
        double elapsed = 0;
        for (;;) {
            bool idle = false;
            bool ok = run_frame(
                [&] {
                    stack::check_interrupt();
                    // One pass reads first and ends at once when nothing came; a waiting loop
                    // reads after its wait, which ends when input arrives: either way the input
                    // is dispatched before the frame is drawn, so a key shows in the frame that
                    // reads it.
                    if (no_wait) {
                        got = read_input() > 0;
                        if (!got) {
                            idle = true;
                            return;
                        }
                    }
                    int step = 33;
                    if (elapsed <= 33) io.wait(33 - int(elapsed));
                    else step = int(elapsed);
                    stack::check_interrupt();  // Ctrl-C during the wait
                    if (!no_wait) got = read_input() > 0;
                    double mark = io.now_ms();
                    advance_timers(step);
                    parse_input(b.input, HANDLERS);
                    if (b.click_state == 2 && b.click_timer < 800) b.click_timer += 33;
                    render_frame();
                    elapsed = io.now_ms() - mark;
                    // Ctrl-C while an actor ran: the dispatch dropped its stop, the loop ends.
                    stack::check_interrupt();
                },
                failure.get());
            if (!ok) {
                // An error goes on to the loop's caller once the loop has ended, and the caller
                // closing the view's window lowers the level; anything else thrown out of a frame
                // ends the loop as quitting would.
                if (!failure->is(T_ERROR)) b.level--;
                break;
            }
            if (idle || no_wait || b.level <= start_level) break;
        }
    }
    if (failure->is(T_ERROR)) stack::throw_error(failure.get());
    // A waiting loop runs until its level falls back: its window was closed (by a key, a click,
    // an actor or a timer's actor alike) or stop-events ran. It answers true, as when the close
    // came from input that the last read found; one pass answers whether its read found input.
    return no_wait ? got : true;
}

bool poll_events() { return b.active ? do_events(true) : false; }

void set_mouse_events(bool on) { b.mouse_events = on; }

// ---- console output while the UI is up ----

bool active() { return b.active; }

void suspend_for_output() {
    if (!b.active) return;
    output::flush();  // text already queued goes out before the UI is taken down
    if (b.frame.drawn && !b.frame.fullscreen) {
        write_bytes(erase_inline(b.frame.lines_below_top));
        b.frame.lines_below_top = 0;
        b.frame.drawn = false;
    }
}

void resume_after_output() {
    if (!b.active) return;
    output::flush();  // the position asked for below is the one after the printed text
    b.redraw = true;
    if (b.alt_screen) return;  // the text was held back: the UI has not moved
    b.input.cursor_reported = false;
    write_bytes("\x1b[6n");
}

void register_output_hooks() {
    output::ui_hooks = {suspend_for_output, resume_after_output};
    host_hooks::ui = {active, poll_events};
}

void post_quit() { b.level--; }
int loop_level() { return b.level; }

const Screen& screen() { return b.screen; }
void caret(int& column, int& row) {
    column = b.frame.caret_column;
    row = b.frame.caret_row;
}
uint32_t focused() { return b.focused; }
uint32_t hover() { return b.hover; }
const InputState& input() { return b.input; }

namespace {

// tui/image-stub: the image of a face. The text UI makes none (its answer is 0, no image).
void image_stub(const Cell*, Cell* out) { *out = cells::make_none(); }

// to image! of an object: a face (the view engine's face?, asked in a call of the function)
// gets the image service's answer.
bool face_image(const Cell* value, Cell* out) {
    Cell* f = context::global_value_cell(symbol::make("face?"));
    if (!f || !f->is(T_FUNCTION)) return false;
    Root fn(*f), v(*value), answer;
    const Cell* args[] = {v.get()};
    Status s = interpreter::call_with(fn.get(), args, 1, answer.get());
    if (s != Status::normal) stack::raise_pending(s);
    if (!cells::truthy(*answer)) return false;
    image_stub(v.get(), out);
    return true;
}

}  // namespace

void unbind() {
    image::face_image = face_image;
    b.widgets.assign(1, Widget{});
    b.cells.assign(2, cells::make_none());
    b.free_slots.clear();
    b.windows.clear();
    b.window_order.clear();
    b.active_window = -1;
    b.focused = b.hover = b.captured = b.last_window = 0;
    b.pressed.clear();
    b.timers.clear();
    for (EventSlot& slot : b.ring) slot = EventSlot{};
    b.symbols_ready = false;
    b.level = b.waiting_loops = 0;
    install_event_hooks();  // send-event-os answers from start-up on, before any view
    platform_routines::init();
}

void reset() {
    // The windows die here without the view engine closing them: they leave its screens too.
    screens::drop_windows([](const Cell* face) {
        Widget* w = get(face_handle(face));
        return w && w->window >= 0;
    });
    for (int32_t i : std::vector<int32_t>(b.window_order))
        if (WindowRecord* r = window_record(i); r && get(r->window)) {
            Root face(face_cell(r->window));
            destroy_tree(*face);
        }
    for (size_t slot = 1; slot < b.widgets.size(); slot++)
        if (b.widgets[slot].id) free_widget(b.widgets[slot].id);
    b.windows.clear();
    b.window_order.clear();
    b.active_window = -1;
    b.focused = b.hover = b.captured = b.last_window = 0;
    b.pressed.clear();
    b.click_state = b.click_timer = 0;
    b.timers.clear();
    b.redraw = false;
    b.fullscreen_requested = false;
    b.screen = Screen{};
    b.level = 0;
}

}  // namespace kov::tui

// ---------------------------------------------------------------------------------------------
// What the widget kinds use.

namespace kov::tui::kit {

Widget* widget(uint32_t id) { return get(id); }
Cell face(uint32_t id) { return get(id) ? face_cell(id) : cells::make_none(); }
void set_ui_text(uint32_t id, const Cell* text) {
    if (get(id)) ui_cell(id) = text->is(T_STRING) ? *text : cells::make_none();
}
Screen& screen() { return b.screen; }
void render_face(int x, int y, uint32_t id, uint32_t render_flags) {
    tui::render_face(x, y, id, render_flags);
}
Clip clip_rect(int x, int y, uint32_t id) {
    Widget* wd = get(id);
    return wd ? tui::clip_rect(x, y, *wd) : Clip{};
}
void set_caret(int x, int y) {
    b.frame.caret_column = x;
    b.frame.caret_row = y;
}
uint32_t color_mode() { return b.color_mode; }
void request_redraw(uint32_t id) { tui::request_redraw(id); }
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
