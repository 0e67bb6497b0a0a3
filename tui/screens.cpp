// The screen faces kept in line with the backend (see screens.hpp).
#include "tui/screens.hpp"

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
    uint32_t system, view, screens, size;
    // Interning may allocate: every name is had before any cell is read.
    Names()
        : system(symbol::make("system")), view(symbol::resolve(symbol::make("view"))),
          screens(symbol::resolve(symbol::make("screens"))),
          size(symbol::resolve(symbol::make("size"))) {}
};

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

}  // namespace kov::tui::screens
