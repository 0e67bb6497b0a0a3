// The text-UI backend's rendering (tui/backend_state.hpp lists the backend's files): the face
// tree of the active window drawn into the screen buffer (each widget by its kind, a face's
// common drawing, image cells and draw block), and the frame written as its difference from the
// last one; the paint services of the widget kinds (tui/widget_kit.hpp) are these.
#include <algorithm>
#include <cmath>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "core/symbol.hpp"
#include "tui/backend.hpp"
#include "tui/backend_state.hpp"
#include "tui/draw_dialect.hpp"
#include "tui/facets.hpp"
#include "tui/text.hpp"
#include "tui/widget_kit.hpp"

namespace kov::tui::detail {

using facets::facet_value;
using facets::is_word;
using facets::text_of;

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
        const Widget* wd = get(w);
        const std::vector<ScreenCell>* cells =
            wd && wd->kind->styled_text ? wd->kind->styled_text(w) : nullptr;
        if (cells) draw_cells(b.screen, *cells, x + dx, y + dy, clip, style);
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

const WidgetKind DEFAULT_KIND{nullptr, nullptr, nullptr, render_default, nullptr, nullptr};
const WidgetKind WINDOW_KIND{nullptr, nullptr, nullptr, render_nothing, nullptr, nullptr};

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

}  // namespace kov::tui::detail

// ---------------------------------------------------------------------------------------------
// The paint services the kinds use.

namespace kov::tui::kit {

using namespace detail;

Screen& screen() { return b.screen; }
void render_face(int x, int y, uint32_t id, uint32_t render_flags) {
    detail::render_face(x, y, id, render_flags);
}
Clip clip_rect(int x, int y, uint32_t id) {
    Widget* wd = get(id);
    return wd ? detail::clip_rect(x, y, *wd) : Clip{};
}
void set_caret(int x, int y) {
    b.frame.caret_column = x;
    b.frame.caret_row = y;
}
uint32_t color_mode() { return b.color_mode; }

}  // namespace kov::tui::kit
