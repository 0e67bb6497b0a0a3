// The platform object's routines for the text UI (see platform_routines.hpp). Arguments sit on
// the argument stack (arg(n)), which never moves, so they stay valid across allocations; values
// read out of objects and blocks are copied into roots before anything that may allocate or run
// Kov code (the backend dispatches focus events while it updates or destroys widgets).
#include "tui/platform_routines.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "boot/system_routines.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/ownership.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/image.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "evaluator/interpreter.hpp"
#include "tui/backend.hpp"
#include "tui/draw_dialect.hpp"
#include "tui/facets.hpp"
#include "tui/screen.hpp"
#include "tui/text.hpp"
#include "tui/text_box.hpp"
#include "tui/widgets.hpp"

namespace kov::tui::platform_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::Entry;
using routine_frame::int_arg;
using routine_frame::result;

// ---- reading values ----

// The canonical symbol of a name (interning may allocate).
uint32_t sym(const char* name) { return symbol::resolve(symbol::make(name)); }

bool word_kind(const Cell& c) {
    return c.is(T_WORD) || c.is(T_SET_WORD) || c.is(T_LIT_WORD) || c.is(T_GET_WORD);
}

// A copy of the object's field of that name, or none (also for a value that is no object).
Cell field(const Cell* obj, const char* name) {
    uint32_t s = sym(name);
    if (!obj->is(T_OBJECT)) return cells::make_none();
    int32_t slot = context::find_word(obj->data1, s, true);
    if (slot < 0) return cells::make_none();
    return *context::value_cell(obj->data1, slot);
}

// Whether the face's `type` is the word of that name.
bool type_is(const Cell* face, const char* name) {
    uint32_t s = sym(name);
    Cell t = field(face, "type");
    return word_kind(t) && symbol::resolve(cells::word_symbol(t)) == s;
}

// A field of `system/view` (none while there is none).
Cell view_field(const char* name) {
    uint32_t system_sym = symbol::make("system");
    Cell* sys = context::global_value_cell(system_sym);
    if (!sys) return cells::make_none();
    Root system(*sys);
    Root view(field(system.get(), "view"));
    return field(view.get(), name);
}

using facets::text_of;

// A point2D! cell of the two numbers.
Cell point2d_cell(float x, float y) {
    Cell c;
    point2d::make_at(&c, x, y);
    return c;
}

// Integer coordinates of a pair! or point2D! (truncated toward zero, kept in range).
bool planar(const Cell& c, int32_t& x, int32_t& y) {
    if (c.is(T_PAIR)) {
        x = int32_t(c.data2);
        y = int32_t(c.data3);
        return true;
    }
    if (c.is(T_POINT2D)) {
        auto clamp = [](float f) -> int32_t {
            if (!(f == f)) return 0;
            if (f >= 2147483647.0f) return 2147483647;
            if (f <= -2147483648.0f) return int32_t(-2147483647 - 1);
            return int32_t(f);
        };
        x = clamp(std::bit_cast<float>(c.data1));
        y = clamp(std::bit_cast<float>(c.data2));
        return true;
    }
    return false;
}

// Script error invalid-type naming the value's datatype ("... type is not allowed here").
[[noreturn]] void invalid_type(const Cell* value) {
    Root type(cells::make_datatype(value->type()));
    stack::raise_error("script", "invalid-type", {type.get()});
}

[[noreturn]] void not_done() { stack::raise_error("internal", "not-done"); }

void none_result() { result(cells::make_none()); }

// The change mask of a face: the integer second value of its `state` block, or null (valid until
// the next allocation).
Cell* change_mask(const Cell* face) {
    Cell state = field(face, "state");
    if (!state.is(T_BLOCK)) return nullptr;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(state));
    uint32_t i = cells::series_index(state);
    if (i + 1 >= buf->length()) return nullptr;
    Cell* mask = buf->head_cell() + i + 1;
    return mask->is(T_INTEGER) ? mask : nullptr;
}

// ---- the backend's dispatch into the view engine ----

// system/view/awake with the event; the word `done` in its result means consumed.
bool call_awake(const Cell* event) {
    Root ev(*event);
    Root awake(view_field("awake"));
    uint32_t t = awake->type();
    if (t != T_FUNCTION && t != T_ROUTINE && t != T_NATIVE && t != T_ACTION) return false;
    Root out;
    const Cell* args[] = {ev.get()};
    uint32_t done = sym("done");
    if (interpreter::call_with(awake.get(), args, 1, out.get()) != Status::normal) return false;
    return word_kind(*out) && symbol::resolve(cells::word_symbol(*out)) == done;
}

// ---- the routines, in the platform object's field order ----

// The backend's start, called by the platform's init before it sets the rest up, with the colour
// mode that TUI-helpers/check-color-support chose.
void backend_start() {
    tui::start(arg(1)->is(T_INTEGER) ? int_arg(1) : 0);
    tui::awake = call_awake;
    none_result();
}

void fetch_all_screens() { none_result(); }

void get_screen_size() {
    int columns = 80, rows = 24;
    tui::terminal_size(columns, rows);
    Cell size = cells::make_none();
    pair::make_at(&size, columns, rows);
    result(size);
}

// The text of the value (a string!), or of the face when the value is none; its extent in
// columns and lines with no width limit.
void size_text() {
    Cell* value = arg(2);
    Root text(cells::make_none());
    if (value->is(T_STRING)) *text = *value;
    else if (value->is(T_NONE)) *text = field(arg(1), "text");
    else invalid_type(value);
    if (!text->is(T_STRING)) return none_result();
    std::u32string s = text_of(*text);
    TextExtent e = measure_text(s, 0);
    result(point2d_cell(float(e.width), float(e.lines < 1 ? 1 : e.lines)));
}

// A series change of a facet: the pane always reaches the widget; a data change of a face
// without a widget, or of a list whose change took nothing, does not.
// A text list's data that loses items: its first visible line and selection follow.
void on_change_facet() {
    Cell* word = arg(2);
    if (!word_kind(*word)) return tui::update_view(arg(1));
    uint32_t w = symbol::resolve(cells::word_symbol(*word));
    if (w == sym("data")) {
        uint32_t widget = tui::face_handle(arg(1));
        if (!widget) return;
        bool list = type_is(arg(1), "drop-list") || type_is(arg(1), "drop-down");
        if (list && arg(7)->is(T_INTEGER) && cells::integer(*arg(7)) == 0) return;
        if (type_is(arg(1), "text-list") && word_kind(*arg(4)))
            widgets::list_data_changed(widget, symbol::resolve(cells::word_symbol(*arg(4))),
                                       int_arg(6), int_arg(7));
    }
    tui::update_view(arg(1));
}

// The widget holds no text of its own to give back.
void update_text() { none_result(); }

// Change kinds 0 to 3 and 5 redraw the faces that use the font (its `parent` block).
void update_font() {
    int32_t kind = int_arg(2);
    if (kind < 0 || kind > 5 || kind == 4) return none_result();
    Root faces(field(arg(1), "parent"));
    if (faces->is(T_BLOCK)) {
        for (uint32_t i = 0;; i++) {
            SeriesBuffer* buf = memory::buffer_of(cells::series_node(*faces));
            if (i >= buf->length()) break;
            Root face(buf->head_cell()[i]);  // the font's faces, walked from the head
            if (uint32_t widget = tui::face_handle(face.get())) tui::request_redraw(widget);
        }
    }
    none_result();
}

// Marks the para change in the face's change mask.
void update_para() {
    Cell type = field(arg(1), "type");
    if (word_kind(type))
        if (Cell* mask = change_mask(arg(1))) mask->data2 |= 0x40000;
    none_result();
}

void destroy_view() {
    tui::destroy_view(arg(1));
    none_result();
}

void detach_image() {
    ownership::unbind(arg(1));
    none_result();
}

// A block: every value must be a face object before any is updated; then the faces that have a
// state. An object: updated unless it is a screen.
void update_view() {
    Cell* value = arg(1);
    if (value->is(T_BLOCK)) {
        Root block(*value);
        uint32_t from = cells::series_index(*block);
        {
            SeriesBuffer* buf = memory::buffer_of(cells::series_node(*block));
            for (uint32_t i = from; i < buf->length(); i++)
                if (!buf->head_cell()[i].is(T_OBJECT)) invalid_type(&buf->head_cell()[i]);
        }
        for (uint32_t i = from;; i++) {
            SeriesBuffer* buf = memory::buffer_of(cells::series_node(*block));
            if (i >= buf->length()) break;
            Root face(buf->head_cell()[i]);
            if (!face->is(T_OBJECT)) continue;  // changed by an actor meanwhile
            if (field(face.get(), "state").is(T_BLOCK)) tui::update_view(face.get());
        }
    } else if (value->is(T_OBJECT)) {
        if (!type_is(value, "screen")) tui::update_view(value);
    } else {
        invalid_type(value);
    }
    none_result();
}

void refresh_window() { tui::request_redraw(handle::value(*arg(1))); }

void redraw() {
    if (uint32_t widget = tui::face_handle(arg(1))) tui::request_redraw(widget);
}

void show_window() {
    tui::show_window(handle::value(*arg(1)));
    none_result();
}

void make_view() {
    uint32_t widget = tui::make_view(arg(1), handle::value(*arg(2)));
    result(handle::make(widget, handle::WINDOW));
}

// An image of no pixels is left alone. Otherwise the block runs through the draw dialect (the
// text UI leaves the pixels as they are: set-words are set and errors raised), and the image's
// owners hear of the change.
void draw_image() {
    Cell* img = arg(1);
    if (image::width(img) == 0 || image::height(img) == 0) return;
    draw::draw_on_image(img, arg(2));
    img = arg(1);
    if (img->header & ownership::IMAGE_OWNED) {
        Root poke(cells::make_word(T_WORD, 0, symbol::make("poke")));
        Root none(cells::make_none());
        ownership::check(img, poke.get(), none.get(), -1, -1);
    }
}

// The face's flags are decoded (a word that is no flag raises); nothing is drawn.
void draw_face() {
    Root flags(field(arg(1), "flags"));
    tui::get_flags(flags.get());
}

// Mouse reporting follows the platform's mouse-event? field when the loop starts.
void do_event_loop() {
    bool no_wait = cells::logic(*arg(1));
    Root platform(view_field("platform"));
    Cell mouse = field(platform.get(), "mouse-event?");
    tui::set_mouse_events(cells::truthy(mouse));
    bool got = tui::do_events(no_wait);
    result(cells::make_logic(got));
}

void exit_event_loop() {
    tui::post_quit();
    none_result();  // no argument slot to leave
}

// The text UI has no font requester: the font comes back as it was given.
void request_font() {}

// The text-mode requesters of the text-UI helpers, given the five arguments as they are.
void requester(const char* name) {
    Root helpers(cells::make_none());
    if (Cell* h = facets::global(sym("TUI-helpers"))) *helpers = *h;
    Root fn(field(helpers.get(), name));
    if (!fn->is(T_FUNCTION)) not_done();
    Root out;
    const Cell* args[] = {arg(1), arg(2), arg(3), arg(4), arg(5)};
    Status status = interpreter::call_with(fn.get(), args, 5, out.get());
    result(status == Status::normal ? *out : cells::make_none());
}
void request_file() { requester("request-file"); }
void request_dir() { requester("request-dir"); }

// ---- the routines of TUI-helpers: the widget of the face they are given ----

void focused_q() { result(cells::make_logic(tui::has_focus(tui::face_widget(arg(1))))); }
void widget_data() { result(cells::make_integer(tui::widget_data(tui::face_widget(arg(1))))); }
void set_face_ui() {
    if (uint32_t widget = tui::face_widget(arg(1))) tui::set_widget_ui(widget, arg(2));
    none_result();
}

void text_box_metrics() {
    Cell* box = arg(1);
    if (!type_is(box, "rich-text")) {
        Root type(field(box, "type"));
        stack::raise_error("script", "face-type", {type.get()});
    }
    Root text(field(box, "text"));
    if (!text->is(T_STRING)) return none_result();
    int32_t width = text_box::UNBOUNDED, height = text_box::UNBOUNDED;
    planar(field(box, "size"), width, height);
    std::u32string s = text_of(*text);
    int32_t kind = int_arg(3);
    Cell* at = arg(2);
    switch (kind) {
    case text_box::CARET_TO_OFFSET:
    case text_box::CARET_TO_OFFSET_LOWER: {
        if (!at->is(T_INTEGER)) invalid_type(at);
        text_box::Point p = text_box::caret_to_offset(s, width, cells::integer(*at),
                                                      kind == text_box::CARET_TO_OFFSET_LOWER);
        return result(point2d_cell(p.x, p.y));
    }
    case text_box::OFFSET_TO_CARET:
    case text_box::OFFSET_TO_CHAR: {
        int32_t x, y;
        if (!planar(*at, x, y)) invalid_type(at);
        return result(cells::make_integer(
            text_box::offset_to_caret(s, width, x, y, kind == text_box::OFFSET_TO_CHAR)));
    }
    case text_box::LINE_HEIGHT: return result(cells::make_float(1.0));
    case text_box::TEXT_SIZE: {
        text_box::Point p = text_box::text_size(s, width);
        return result(point2d_cell(p.x, p.y));
    }
    default: return result(cells::make_integer(text_box::line_count(s, width)));
    }
}

void update_scroller() { none_result(); }
void set_dark_mode() {}
void support_dark_mode_q() { result(cells::make_logic(false)); }
void toggle_gpu() { none_result(); }

const Entry ENTRIES[] = {
    {"platform-backend-start", backend_start},
    {"fetch-all-screens", fetch_all_screens},
    {"get-screen-size", get_screen_size},
    {"size-text", size_text},
    {"on-change-facet", on_change_facet},
    {"update-text", update_text},
    {"update-font", update_font},
    {"update-para", update_para},
    {"destroy-view", destroy_view},
    {"detach-image", detach_image},
    {"update-view", update_view},
    {"refresh-window", refresh_window},
    {"redraw", redraw},
    {"show-window", show_window},
    {"make-view", make_view},
    {"draw-image", draw_image},
    {"draw-face", draw_face},
    {"do-event-loop", do_event_loop},
    {"exit-event-loop", exit_event_loop},
    {"request-font", request_font},
    {"request-file", request_file},
    {"request-dir", request_dir},
    {"text-box-metrics", text_box_metrics},
    {"update-scroller", update_scroller},
    {"set-dark-mode", set_dark_mode},
    {"support-dark-mode?", support_dark_mode_q},
    {"toggle-GPU", toggle_gpu},
    {"tui-focused?", focused_q},
    {"tui-widget-data", widget_data},
    {"tui-set-face-ui", set_face_ui},
};

}  // namespace

std::span<const Entry> entries() { return ENTRIES; }

void init() { system_routines::add_table(ENTRIES); }

}  // namespace kov::tui::platform_routines
