// The field: one row of editable text with the terminal cursor at its caret. Its own state is
// the caret. Keys and clicks edit the text in place through the text's own actions, so its owner
// (the face) hears of each change; the field itself sends no event.
#include <algorithm>
#include <string>

#include "datatypes/string.hpp"
#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

// The caret: characters before it, the cells they take, the cells of the whole text.
struct Caret {
    int32_t index = 0, column = 0, width = 0;
};

struct Words {
    uint32_t insert, append, remove;
} words;

void field_init() {
    intern_words({{&words.insert, "insert"}, {&words.append, "append"}, {&words.remove, "remove"}});
}

// The caret kept inside the text, its column and the text's width taken from the text as it is
// now (the program may have changed it).
void sync_caret(Widget& wd, const std::u32string& text) {
    Caret& c = kit::state_of<Caret>(wd);
    int32_t n = int32_t(text.size());
    c.index = std::clamp(c.index, 0, n);
    int32_t column = 0, width = 0;
    for (int32_t i = 0; i < n; i++) {
        int cw = char_width(text[size_t(i)]);
        if (i < c.index) column += cw;
        width += cw;
    }
    c.column = column;
    c.width = width;
}

void field_setup(uint32_t w) {
    Widget* wd = kit::widget(w);
    wd->flags |= W_CURSOR;
    Caret& c = kit::state_of<Caret>(*wd);
    c = Caret{};
    Cell text = facet_value(kit::face(w), FACET_TEXT);
    if (!text.is(T_STRING)) return;
    TextExtent e = take_text(text_of(text), width_of(*wd));
    c = Caret{int32_t(e.taken), e.width, e.width};
}

void field_render(int x, int y, uint32_t w) {
    Widget* wd = kit::widget(w);
    if (!wd) return;
    wd->bottom = wd->y + 1;  // one row high, whatever its size
    sync_caret(*wd, text_of(facet_value(kit::face(w), FACET_TEXT)));
    kit::render_face(x, y, w, RENDER_SGR | ((wd->flags & W_PASSWORD) ? RENDER_PASSWORD : 0));
    wd = kit::widget(w);
    if (wd && focused(*wd)) kit::set_caret(x + kit::state_of<Caret>(*wd).column, y);
}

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
    Caret& c = kit::state_of<Caret>(*wd);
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
            Caret& after = kit::state_of<Caret>(*wd);
            after.index--;
            after.column -= cw;
            after.width -= cw;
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
            Caret& after = kit::state_of<Caret>(*wd);
            after.index++;
            after.column += cw;
            after.width += cw;
        }
    }
    kit::request_redraw(w);
}

}  // namespace

const kit::WidgetKind FIELD_KIND{field_init, field_setup, nullptr, field_render, field_event,
                                 nullptr};

}  // namespace kov::tui::widgets
