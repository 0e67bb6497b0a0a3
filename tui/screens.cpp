// The screen faces kept in line with the backend (see screens.hpp).
#include "tui/screens.hpp"

#include <cstring>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/symbol.hpp"
#include "datatypes/block.hpp"
#include "datatypes/pair.hpp"

namespace kov::tui::screens {

namespace {

// The field cell of an object, or null (valid until the next allocation).
Cell* field_of(const Cell& obj, uint32_t sym) {
    if (!obj.is(T_OBJECT)) return nullptr;
    int32_t slot = context::find_word(obj.data1, sym, true);
    return slot < 0 ? nullptr : context::value_cell(obj.data1, slot);
}

struct Names {
    uint32_t system, view, screens, size, pane, enabled, flags, modal;
    // Interning may allocate: every name is had before any cell is read.
    Names()
        : system(symbol::make("system")), view(symbol::resolve(symbol::make("view"))),
          screens(symbol::resolve(symbol::make("screens"))),
          size(symbol::resolve(symbol::make("size"))), pane(symbol::resolve(symbol::make("pane"))),
          enabled(symbol::resolve(symbol::make("enabled?"))),
          flags(symbol::resolve(symbol::make("flags"))), modal(symbol::resolve(symbol::make("modal"))) {}
};

// Whether a face's flags are the word `modal` or a block holding it (other values are no error
// here: nothing may raise while the backend resets).
bool modal(const Cell& face, const Names& n) {
    Cell* flags = field_of(face, n.flags);
    if (!flags) return false;
    auto is_modal = [&](const Cell& c) {
        return (c.is(T_WORD) || c.is(T_LIT_WORD)) && symbol::resolve(cells::word_symbol(c)) == n.modal;
    };
    if (is_modal(*flags)) return true;
    if (!flags->is(T_BLOCK)) return false;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(*flags));
    for (uint32_t i = cells::series_index(*flags); i < buf->length(); i++)
        if (is_modal(buf->head_cell()[i])) return true;
    return false;
}

// system/view/screens when it is a block, else none (a copy: read it before anything allocates).
Cell screen_list(const Names& n) {
    Cell* sys = context::global_value_cell(n.system);
    if (!sys) return cells::make_none();
    Cell* view = field_of(*sys, n.view);
    if (!view) return cells::make_none();
    Cell* list = field_of(*view, n.screens);
    return list && list->is(T_BLOCK) ? *list : cells::make_none();
}

}  // namespace

void set_size(int columns, int rows) {
    Names n;
    Cell list = screen_list(n);
    if (!list.is(T_BLOCK) || block::ks_length_q(&list) < 1) return;
    Cell* size = field_of(*block::ks_head(&list), n.size);
    if (size) pair::make_at(size, columns, rows);
}

void drop_windows(bool (*dying)(const Cell* face)) {
    Names n;
    Cell list = screen_list(n);
    if (!list.is(T_BLOCK)) return;
    for (int32_t i = 0, count = block::ks_length_q(&list); i < count; i++) {
        Cell* pane = field_of(block::ks_head(&list)[i], n.pane);
        if (!pane || !pane->is(T_BLOCK)) continue;
        Cell blk = *pane;
        SeriesBuffer* buf = memory::buffer_of(cells::series_node(blk));
        Cell* faces = buf->head_cell();
        uint32_t length = buf->length();
        for (uint32_t j = length; j-- > 0;) {
            if (!faces[j].is(T_OBJECT) || !dying(&faces[j])) continue;
            if (modal(faces[j], n)) {
                for (uint32_t k = j; k-- > 0;) {
                    if (!faces[k].is(T_OBJECT)) continue;
                    if (Cell* enabled = field_of(faces[k], n.enabled)) *enabled = cells::make_logic(true);
                    if (modal(faces[k], n)) break;
                }
            }
            std::memmove(faces + j, faces + j + 1, (length - j - 1) * sizeof(Cell));
            length--;
        }
        block::cut_at(&blk, length);
    }
}

}  // namespace kov::tui::screens
