// Reading and assigning facets of faces from C++ (see facets.hpp).
#include "tui/facets.hpp"

#include <bit>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/symbol.hpp"
#include "tui/screen.hpp"

namespace kov::tui::facets {

namespace {

// Indexed by Facet, so entry 0 stays unused. Every symbol is 0 until init_symbols runs, and
// field_of and global answer null for symbol 0, so reads made before then find nothing.
uint32_t facet_symbols[FACET_COUNT + 1] = {};
uint32_t sym_system = 0, sym_view = 0, sym_color = 0, sym_align = 0, sym_v_align = 0, sym_wrap = 0;

// The order must follow the Facet enum: FACET_TYPE is 1 and "type" stands at index 1, FACET_DRAW
// is 23 and "draw" stands at 23. A name out of place would make facet and set_facet reach the
// wrong field.
constexpr const char* FACET_NAMES[FACET_COUNT + 1] = {
    nullptr,   "type",     "offset",   "size",     "text",  "image",   "color", "menu",
    "data",    "enabled?", "visible?", "selected", "flags", "options", "parent", "pane",
    "state",   "rate",     "edge",     "para",     "font",  "actors",  "extra", "draw"};

}  // namespace

// Resolving gives the canonical symbol, the form word_is compares against after resolving the word
// it is given.
uint32_t intern(const char* name) { return symbol::resolve(symbol::make(name)); }

void init_symbols() {
    for (int i = 1; i <= FACET_COUNT; i++) facet_symbols[i] = intern(FACET_NAMES[i]);
    sym_system = intern("system");
    sym_view = intern("view");
    sym_color = intern("color");
    sym_align = intern("align");
    sym_v_align = intern("v-align");
    sym_wrap = intern("wrap?");
}

Cell* field_of(const Cell& obj, uint32_t sym) {
    if (!obj.is(T_OBJECT) || !sym) return nullptr;
    int32_t slot = context::find_word(obj.data1, sym, true);
    if (slot < 0) return nullptr;
    return context::value_cell(obj.data1, slot);
}

Cell* facet(const Cell& face, Facet f) { return field_of(face, facet_symbols[f]); }

Cell facet_value(const Cell& face, Facet f) {
    Cell* c = facet(face, f);
    return c ? *c : cells::make_none();
}

// A value that is not an object, or an object without the field, is left alone without an error.
void set_facet(const Cell* face, Facet f, const Cell* value) {
    if (!face->is(T_OBJECT)) return;
    int32_t slot = context::find_word(face->data1, facet_symbols[f], true);
    if (slot < 0) return;
    // The word is bound to the face's context at the slot just found, which gives context::set its
    // target. Once both Roots are filled, neither pointer argument is read again, so code run by
    // the assignment may move what they pointed to.
    collector::Root word(Cell{T_WORD, face->data1, facet_symbols[f], uint32_t(slot)});
    collector::Root v(*value);
    context::set(word.get(), v.get());
}

// Stricter than a truth test: a non-zero integer or a string counts as false here.
bool is_true(const Cell& c) { return c.is(T_LOGIC) && c.data1 != 0; }

bool is_word(const Cell& c) {
    return c.is(T_WORD) || c.is(T_SET_WORD) || c.is(T_LIT_WORD) || c.is(T_GET_WORD);
}

bool word_is(const Cell& c, uint32_t sym) {
    return is_word(c) && symbol::resolve(cells::word_symbol(c)) == sym;
}

bool type_is(const Cell& face, uint32_t sym) {
    Cell* t = facet(face, FACET_TYPE);
    return t && word_is(*t, sym);
}

// A pair keeps integers in data2 and data3, a point the bits of two floats in data1 and data2. On
// false, x and y keep what the caller put there.
bool xy_of(const Cell& c, float& x, float& y) {
    if (c.is(T_PAIR)) {
        x = float(int32_t(c.data2));
        y = float(int32_t(c.data3));
        return true;
    }
    if (c.is(T_POINT2D)) {
        x = std::bit_cast<float>(c.data1);
        y = std::bit_cast<float>(c.data2);
        return true;
    }
    return false;
}

std::u32string text_of(const Cell& s) {
    std::u32string out;
    if (!(s.is(T_STRING) || s.is(T_FILE) || s.is(T_URL) || s.is(T_TAG) || s.is(T_EMAIL))) return out;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(s));
    uint32_t unit = buf->unit();
    uint32_t n = buf->length(), from = cells::series_index(s);
    const uint8_t* p = buf->head_ptr();
    // A position at or past the end gives an empty text, as the loop never starts.
    for (uint32_t i = from; i < n; i++) {
        uint32_t cp = unit == 1 ? p[i] : unit == 2 ? reinterpret_cast<const uint16_t*>(p)[i]
                                                  : reinterpret_cast<const uint32_t*>(p)[i];
        out += char32_t(cp);
    }
    return out;
}

uint32_t para_flags_of(const Cell& face) {
    Cell p = facet_value(face, FACET_PARA);
    if (!p.is(T_OBJECT)) return 0;
    // Only a plain word! gives its spelling; a missing field or another kind of word, such as a
    // lit-word, gives an empty name.
    auto word_name = [](Cell* c) -> std::string {
        return c && c->is(T_WORD) ? symbol::spelling_c_string(cells::word_symbol(*c)) : "";
    };
    Cell* wrap = field_of(p, sym_wrap);
    return para_flags(word_name(field_of(p, sym_align)), word_name(field_of(p, sym_v_align)),
                      wrap && is_true(*wrap));
}

uint32_t background_of(const Cell& face) {
    Cell c = facet_value(face, FACET_COLOR);
    return c.is(T_TUPLE) ? rgb_to_256(color_of(&c)) : 0;
}

uint32_t font_color_of(const Cell& face) {
    Cell font = facet_value(face, FACET_FONT);
    // A face without a font needs no test of its own, since field_of answers null for a value that
    // is not an object.
    Cell* c = field_of(font, sym_color);
    return c && c->is(T_TUPLE) ? rgb_to_256(color_of(c)) : 0;
}

Cell* option_of(const Cell& block, uint32_t sym, bool even) {
    if (!block.is(T_BLOCK)) return nullptr;
    SeriesBuffer* buf = memory::buffer_of(cells::series_node(block));
    uint32_t from = cells::series_index(block), n = buf->length();
    // Testing the position first also keeps the unsigned n - from below from wrapping.
    if (from >= n || (even && (n - from) % 2)) return nullptr;
    Cell* cells = buf->head_cell();
    // With `even` only the key places are compared; otherwise a value can match too. Looking for b
    // in [a b b 1] gives 1 with `even`, but the second b without it. A word in last place has no
    // value after it and is not matched.
    for (uint32_t i = from; i + 1 < n; i += even ? 2 : 1)
        if (word_is(cells[i], sym)) return &cells[i + 1];
    return nullptr;
}

Cell* global(uint32_t sym) { return sym ? context::global_value_cell(sym) : nullptr; }

Cell* view_field(uint32_t sym) {
    Cell* system = global(sym_system);
    if (!system) return nullptr;
    Cell* view = field_of(*system, sym_view);
    return view ? field_of(*view, sym) : nullptr;
}

}  // namespace kov::tui::facets
