// The text-UI backend's records (tui/backend_state.hpp lists the backend's files): widgets and
// windows by id, reading faces, making, updating and destroying the widgets of faces, the focus,
// the state the tests read, start-up and reset, and the widget records the kinds reach through
// tui/widget_kit.hpp.
#include "tui/backend.hpp"

#include <algorithm>
#include <bit>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/event.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/image.hpp"
#include "evaluator/interpreter.hpp"
#include "tui/backend_state.hpp"
#include "tui/draw_dialect.hpp"
#include "tui/facets.hpp"
#include "tui/platform_routines.hpp"
#include "tui/screens.hpp"
#include "tui/widget_kit.hpp"
#include "tui/widgets.hpp"

namespace kov::tui {

bool (*awake)(const Cell* event) = nullptr;

namespace detail {

using facets::facet;
using facets::facet_value;
using facets::field_of;
using facets::is_true;
using facets::intern;
using facets::is_word;
using facets::text_of;
using facets::xy_of;

Backend b;

LoopIo io;

namespace {

// ---------------------------------------------------------------------------------------------
// Widgets by id.

void mark_backend() {
    collector::mark_cells(b.cells.data(), b.cells.data() + b.cells.size());
    for (EventSlot& s : b.ring) {
        collector::mark_cells(&s.record.face, &s.record.face + 1);
        collector::mark_cells(&s.record.window, &s.record.window + 1);
    }
}

}  // namespace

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

AutoSyncOff::AutoSyncOff() {
    if (Cell* c = facets::view_field(b.sym_auto_sync)) {
        saved_ = *c;
        *c = cells::make_logic(false);
    }
}
AutoSyncOff::~AutoSyncOff() {
    if (Cell* c = facets::view_field(b.sym_auto_sync)) *c = saved_;
}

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

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------------------------
// The views of faces.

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
    return widgets::first_line(w);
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
// The widget records the kinds use.

namespace kov::tui::kit {

using namespace detail;

Widget* widget(uint32_t id) { return get(id); }
Cell face(uint32_t id) { return get(id) ? face_cell(id) : cells::make_none(); }
void set_ui_text(uint32_t id, const Cell* text) {
    if (get(id)) ui_cell(id) = text->is(T_STRING) ? *text : cells::make_none();
}
void request_redraw(uint32_t id) { tui::request_redraw(id); }

}  // namespace kov::tui::kit
