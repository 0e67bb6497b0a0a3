// The widget kinds of the text UI (see widgets.hpp): their set-up, update-ui, rendering and event
// routines over the backend's widget kit, and the image and rich-text cells.
//
// Kov code runs from here (the text-UI helpers, the face's change handlers when a facet is set,
// the text's owners when a field edits it): after each such call the widget is looked up again
// by id, and the work stops when it has died.
#include "tui/widgets.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/symbol.hpp"
#include "datatypes/image.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "platform/os/image_codec.hpp"
#include "tui/backend.hpp"
#include "tui/draw_dialect.hpp"
#include "tui/facets.hpp"
#include "tui/input.hpp"
#include "tui/text.hpp"

namespace kov::tui::widgets {

namespace {

using collector::Root;
using facets::facet_value;
using facets::text_of;
using kit::Widget;
using kit::WidgetKind;

constexpr uint32_t EV_TYPE_SELECT = 25, EV_TYPE_CHANGE = 26;
constexpr uint32_t LOWER_HALF_BLOCK = 0x2584;
// The most cells an image is converted into (far beyond any terminal).
constexpr int64_t MAX_IMAGE_CELLS = int64_t(1) << 22;

struct Words {
    uint32_t base, field, button, progress, text_list, rich_text, group_box, check, radio;
    uint32_t caret, border_corners, border_color, round;
    uint32_t helpers, make_progress_ui, make_text_list_ui, make_checkbox_ui, make_radio_ui;
    uint32_t insert, append, remove, take, clear, move;
} words;

// ---- calling Kov ----

bool callable(const Cell& c) {
    return c.is(T_FUNCTION) || c.is(T_ROUTINE) || c.is(T_NATIVE) || c.is(T_ACTION);
}

// Calls a function value with the values; its result in `out` (rooted).
void call(const Cell& fn_in, std::initializer_list<const Cell*> values, Cell* out) {
    Root fn(fn_in);
    const Cell* args[4];
    int n = 0;
    for (const Cell* v : values) args[n++] = v;
    if (interpreter::call_with(fn.get(), args, n, out) != Status::normal) *out = cells::make_none();
}

// TUI-helpers/<name> called with the face; with `rows` given and a function! helper, its first
// three slots get the face, true and `rows` (make-text-list-ui's face and /rows count). None in
// `out` when there is no such function.
void call_helper(uint32_t name, const Cell* face, Cell* out, const Cell* rows = nullptr) {
    *out = cells::make_none();
    Cell* helpers = facets::global(words.helpers);
    Cell* fn = helpers ? facets::field_of(*helpers, name) : nullptr;
    if (!fn || !callable(*fn)) return;
    if (!rows || !fn->is(T_FUNCTION)) return call(*fn, {face}, out);
    Root f(*fn), yes(cells::make_logic(true));
    const Cell* slots[] = {face, yes.get(), rows};
    if (interpreter::call_with_slots(f.get(), slots, 3, out) != Status::normal) *out = cells::make_none();
}

// A global action or function called with the values (the text's own actions, so that its
// owners hear of the change).
void call_global(uint32_t name, std::initializer_list<const Cell*> values) {
    Cell* fn = facets::global(name);
    if (!fn || !callable(*fn)) return;
    Root out;
    call(*fn, values, out.get());
}

int width_of(const Widget& wd) { return std::max(0, kit::cells_of(wd.right - wd.x)); }
int height_of(const Widget& wd) { return std::max(0, kit::cells_of(wd.bottom - wd.y)); }

bool focused(const Widget& wd) { return wd.flags & W_FOCUSED; }

// Runs the kind's update-ui (at set-up, after an event) as it is.
void update_ui(uint32_t w) {
    if (Widget* wd = kit::widget(w); wd && wd->kind->update_ui) wd->kind->update_ui(w);
}

// ---- base ----

// A base whose options hold `caret` and a face marks that face's caret: it is not drawn, its
// owner's widget shows the terminal cursor, and while the owner has the focus the cursor goes to
// the marker's cell.
void place_caret(uint32_t w, int x, int y) {
    Root face(kit::face(w));
    Cell options = facet_value(*face, FACET_OPTIONS);
    if (!options.is(T_BLOCK)) return;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(options));
    uint32_t from = cells::series_index(options), n = buf->length();
    if (from > n || (n - from) % 2) return;
    for (uint32_t i = from; i + 1 < n; i += 2) {
        if (!facets::word_is(buf->head_cell()[i], words.caret)) continue;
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

void sgr_render(int x, int y, uint32_t w) { kit::render_face(x, y, w, RENDER_SGR); }

void base_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (!wd) return;
    if (wd->flags & W_CARET_MARKER) place_caret(w, x, y);
    else sgr_render(x, y, w);
}

// ---- field ----

// The caret kept inside the text, its column and the text's width taken from the text as it is
// now (the program may have changed it).
void sync_caret(Widget& wd, const std::u32string& text) {
    int32_t n = int32_t(text.size());
    wd.caret.index = std::clamp(wd.caret.index, 0, n);
    int32_t column = 0, width = 0;
    for (int32_t i = 0; i < n; i++) {
        int cw = char_width(text[size_t(i)]);
        if (i < wd.caret.index) column += cw;
        width += cw;
    }
    wd.caret.column = column;
    wd.caret.width = width;
}

void field_setup(uint32_t w) {
    Widget* wd = kit::widget(w);
    wd->flags |= W_CURSOR;
    wd->caret = kit::FieldCaret{};
    Cell text = facet_value(kit::face(w), FACET_TEXT);
    if (!text.is(T_STRING)) return;
    TextExtent e = take_text(text_of(text), width_of(*wd));
    wd->caret = kit::FieldCaret{int32_t(e.taken), e.width, e.width};
}

void field_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (!wd) return;
    wd->bottom = wd->y + 1;  // one row high, whatever its size
    sync_caret(*wd, text_of(facet_value(kit::face(w), FACET_TEXT)));
    kit::render_face(x, y, w, RENDER_SGR | ((wd->flags & W_PASSWORD) ? RENDER_PASSWORD : 0));
    wd = kit::widget(w);
    if (wd && focused(*wd)) kit::set_caret(x + wd->caret.column, y);
}

// Editing keys and clicks. The text is changed in place through its own actions, so its owner
// (the face) hears of each change; the field itself sends no event.
void field_event(uint32_t type, uint32_t w, const event::BackendRecord& rec) {
    if (type != EV_TYPE_CLICK && type != EV_TYPE_KEY) return;
    Root face(kit::face(w));
    if (!face->is(T_OBJECT)) return;
    if (!facet_value(*face, FACET_TEXT).is(T_STRING)) {
        Root empty;
        string::make_at(empty.get(), 16);
        facets::set_facet(face.get(), FACET_TEXT, empty.get());
    }
    Root text(facet_value(*face, FACET_TEXT));
    Widget* wd = kit::widget(w);
    if (!wd || !text->is(T_STRING)) return;
    std::u32string s = text_of(*text);
    sync_caret(*wd, s);
    kit::FieldCaret& c = wd->caret;
    if (type == EV_TYPE_CLICK) {
        TextExtent e = take_text(s, std::max(0, kit::cells_of(rec.x)));
        c.index = int32_t(e.taken);
        c.column = e.width;
        kit::request_redraw(w);
        return;
    }
    int32_t key = rec.key_or_picked;
    if (key == 0 || key == 9 || key == 13) return;  // left to the view engine
    const int32_t n = int32_t(s.size());
    if (key == 2 || key == KEY_LEFT) {
        if (c.index > 0) {
            c.index--;
            c.column -= char_width(s[size_t(c.index)]);
        }
    } else if (key == 6 || key == KEY_RIGHT) {
        if (c.index < n) {
            c.column += char_width(s[size_t(c.index)]);
            c.index++;
        }
    } else if (key == 8 || key == 127) {
        if (c.index > 0) {
            int cw = char_width(s[size_t(c.index - 1)]);
            Root at(*text);
            cells::set_series_index(at.cell, cells::series_index(*text) + uint32_t(c.index - 1));
            call_global(words.remove, {at.get()});
            if (!(wd = kit::widget(w))) return;
            wd->caret.index--;
            wd->caret.column -= cw;
            wd->caret.width -= cw;
        }
    } else if (key >= 32 && key <= 0x10FFFF) {
        int cw = char_width(uint32_t(key));
        if (c.width + cw <= width_of(*wd)) {  // a field never scrolls: a full one takes nothing
            Root ch(Cell{T_CHAR, 0, uint32_t(key), 0});
            if (c.index >= n) {
                call_global(words.append, {text.get(), ch.get()});
            } else {
                Root at(*text);
                cells::set_series_index(at.cell, cells::series_index(*text) + uint32_t(c.index));
                call_global(words.insert, {at.get(), ch.get()});
            }
            if (!(wd = kit::widget(w))) return;
            wd->caret.index++;
            wd->caret.column += cw;
            wd->caret.width += cw;
        }
    }
    kit::request_redraw(w);
}

// ---- button ----

void button_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (wd) kit::render_face(x, y, w, RENDER_SGR | (focused(*wd) ? RENDER_REVERSE : 0));
}

// Space clicks; any key redraws the focus highlight (Enter is the view engine's).
void button_event(uint32_t type, uint32_t w, const event::BackendRecord& rec) {
    if (type != EV_TYPE_KEY || rec.key_or_picked == 0) return;
    if (rec.key_or_picked == 32) kit::send_event(EV_TYPE_CLICK, w);
    kit::request_redraw(w);
}

// ---- the kinds drawn by the text-UI helpers ----

void progress_update(uint32_t w) {
    Root face(kit::face(w)), out;
    call_helper(words.make_progress_ui, face.get(), out.get());
}

void plain_render(int x, int y, uint32_t w) { kit::render_face(x, y, w, 0); }

// check and radio: the helper's string is the widget's ui-text.
void mark_update(uint32_t w, uint32_t helper) {
    Root face(kit::face(w)), out;
    call_helper(helper, face.get(), out.get());
    if (out->is(T_STRING)) kit::set_ui_text(w, out.get());
}
void check_update(uint32_t w) { mark_update(w, words.make_checkbox_ui); }
void radio_update(uint32_t w) { mark_update(w, words.make_radio_ui); }

void mark_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (wd)
        kit::render_face(x, y, w, RENDER_SGR | RENDER_NO_TEXT | (focused(*wd) ? RENDER_REVERSE : 0));
}

// A check toggles (none becomes true, a logic! its opposite, anything else false); a radio is
// set. Then its look is rebuilt and the view engine hears of the change.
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

// ---- text-list ----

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
        Cell selected = facet_value(*face, FACET_SELECTED);
        if (selected.is(T_INTEGER)) {
            int32_t line = cells::integer(selected);
            if (line >= 1 && line - 1 < wd->extra) wd->extra = line - 1;
            if (line <= n && line - wd->extra > height_of(*wd)) wd->extra = line - height_of(*wd);
        }
        wd->extra = std::clamp(wd->extra, 0, std::max(0, n - height_of(*wd)));
    }
    // Only the lines that show are formed: the helper is told the rows.
    Root rows(cells::make_integer(height_of(*wd)));
    Root out;
    call_helper(words.make_text_list_ui, face.get(), out.get(), rows.get());
}

void list_setup(uint32_t w) { kit::widget(w)->extra = 0; }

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
    const int32_t first_before = wd->extra;
    int32_t to = from, first = wd->extra;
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
        wd->extra = first;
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

// ---- rich-text ----

void rich_update(uint32_t w) {
    Root face(kit::face(w));
    if (!facet_value(*face, FACET_TEXT).is(T_STRING)) return;
    std::vector<ScreenCell> cells = rich_text_cells(face.get());
    if (Widget* wd = kit::widget(w)) wd->rich = std::move(cells);
}

bool face_cells_of(const Cell* face, std::vector<ScreenCell>& out, uint32_t& para) {
    if (!facets::type_is(*face, words.rich_text)) return false;
    Widget* wd = kit::widget(face_handle(face));
    if (wd) out = wd->rich;
    else out = rich_text_cells(face);
    para = facets::para_flags_of(*face);
    return true;
}

// ---- group-box ----

void group_render(int x, int y, uint32_t w) {
    kit::render_face(x, y, w, RENDER_NO_TEXT);
    Widget* wd = kit::widget(w);
    if (!wd) return;
    Root face(kit::face(w));
    bool round = false, colored = false;
    uint32_t color = 0;
    Cell options = facet_value(*face, FACET_OPTIONS);
    if (Cell* corners = facets::option_of(options, words.border_corners))
        round = facets::word_is(*corners, words.round);
    if (Cell* c = facets::option_of(options, words.border_color)) {
        if (c->is(T_TUPLE)) {
            color = rgb_to_256(color_of(c));
            colored = true;
        }
    }
    const int W = width_of(*wd), H = height_of(*wd);
    Clip clip = kit::clip_rect(x, y, w);
    Screen& screen = kit::screen();
    const uint32_t corner[4] = {round ? 0x256Du : 0x250Cu, round ? 0x256Eu : 0x2510u,
                                round ? 0x2570u : 0x2514u, round ? 0x256Fu : 0x2518u};
    for (int row = std::max(y, clip.top); row < std::min(y + H, clip.bottom); row++) {
        bool top = row == y, bottom = row == y + H - 1;
        for (int col = std::max(x, clip.left); col < std::min(x + W, clip.right); col++) {
            bool left = col == x, right = col == x + W - 1;
            uint32_t ch = 0;
            if ((top || bottom) && (left || right)) ch = corner[(bottom ? 2 : 0) + (right && !left ? 1 : 0)];
            else if (left || right) ch = 0x2502;
            else if (top || bottom) ch = 0x2500;
            if (!ch) continue;
            ScreenCell& cell = screen.at(col, row);
            cell.ch = ch;
            if (colored) cell.foreground = color;
        }
    }
    std::u32string title = text_of(facet_value(*face, FACET_TEXT));
    if (facet_value(*face, FACET_TEXT).is(T_STRING) && !title.empty()) {
        TextStyle style{RENDER_SGR, 0, facets::font_color_of(*face), 0};
        draw_text(screen, title, x + 1, y, clip, style);
    }
}

// ---- the table ----

const WidgetKind BASE{base_setup, nullptr, base_render, nullptr};
const WidgetKind FIELD{field_setup, nullptr, field_render, field_event};
const WidgetKind BUTTON{nullptr, nullptr, button_render, button_event};
const WidgetKind PROGRESS{nullptr, progress_update, plain_render, nullptr};
const WidgetKind TEXT_LIST{list_setup, list_update, sgr_render, list_event};
const WidgetKind RICH_TEXT{nullptr, rich_update, plain_render, nullptr};
const WidgetKind GROUP_BOX{nullptr, nullptr, group_render, nullptr};
const WidgetKind CHECK{nullptr, check_update, mark_render, check_event};
const WidgetKind RADIO{nullptr, radio_update, mark_render, radio_event};

}  // namespace

void init_symbols() {
    using facets::intern;
    words.base = intern("base");
    words.field = intern("field");
    words.button = intern("button");
    words.progress = intern("progress");
    words.text_list = intern("text-list");
    words.rich_text = intern("rich-text");
    words.group_box = intern("group-box");
    words.check = intern("check");
    words.radio = intern("radio");
    words.caret = intern("caret");
    words.border_corners = intern("border-corners");
    words.border_color = intern("border-color");
    words.round = intern("round");
    words.helpers = intern("TUI-helpers");
    words.make_progress_ui = intern("make-progress-ui");
    words.make_text_list_ui = intern("make-text-list-ui");
    words.make_checkbox_ui = intern("make-checkbox-ui");
    words.make_radio_ui = intern("make-radio-ui");
    words.insert = intern("insert");
    words.append = intern("append");
    words.remove = intern("remove");
    words.take = intern("take");
    words.clear = intern("clear");
    words.move = intern("move");
    draw::face_cells = face_cells_of;
}

const WidgetKind* kind_for(uint32_t type) {
    if (!type) return nullptr;
    const std::pair<uint32_t, const WidgetKind*> table[] = {
        {words.base, &BASE},           {words.field, &FIELD},         {words.button, &BUTTON},
        {words.progress, &PROGRESS},   {words.text_list, &TEXT_LIST}, {words.rich_text, &RICH_TEXT},
        {words.group_box, &GROUP_BOX}, {words.check, &CHECK},         {words.radio, &RADIO}};
    for (const auto& [sym, kind] : table)
        if (sym == type) return kind;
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
    if (wd->extra > index) wd->extra = std::max(0, index);
    if (index == 0 && part >= n) wd->extra = 0;
    wd->stale = true;  // the items go after this report: shown again at the next frame
    Cell selected = facet_value(*face, FACET_SELECTED);
    int32_t last = int32_t(std::clamp<int64_t>(int64_t(n) - part, 0, n));
    if (selected.is(T_INTEGER) && cells::integer(selected) > last) {
        Root line(cells::make_integer(last));
        facets::set_facet(face.get(), FACET_SELECTED, line.get());
    }
}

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
