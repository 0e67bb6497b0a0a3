// Reading and assigning the facets of faces from the text UI's C++ side: the facet words by their
// place in face!, a face's fields by symbol, the numbers of pairs and points, the characters of a
// text, and the fields of system/view. The backend, the widget kinds and the platform routines
// share these.
//
// Pointers answered here point into a context's values: they are good until the next
// allocation. Copies (Cell) are for reading; keep them in a Root across anything that allocates.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.hpp"

namespace kov::tui {

// Facets of a face, by their 1-based place in face!.
enum Facet : int {
    FACET_TYPE = 1, FACET_OFFSET, FACET_SIZE, FACET_TEXT, FACET_IMAGE, FACET_COLOR, FACET_MENU,
    FACET_DATA, FACET_ENABLED, FACET_VISIBLE, FACET_SELECTED, FACET_FLAGS, FACET_OPTIONS,
    FACET_PARENT, FACET_PANE, FACET_STATE, FACET_RATE, FACET_EDGE, FACET_PARA, FACET_FONT,
    FACET_ACTORS, FACET_EXTRA, FACET_DRAW, FACET_COUNT = FACET_DRAW
};

namespace facets {

// Interns the facet words and the other words read here (start-up; again after a restart).
void init_symbols();
// The canonical symbol of a name (interning may allocate).
uint32_t intern(const char* name);

// The value cell of an object's field, or null (no such field, or no object).
Cell* field_of(const Cell& obj, uint32_t symbol);
Cell* facet(const Cell& face, Facet f);
// A copy of the facet's value, none when the face has no such field.
Cell facet_value(const Cell& face, Facet f);
// Assigns a facet as a set-path does, so the face's on-change* runs (Kov code; allocates). The
// face and the value are read before anything allocates.
void set_facet(const Cell* face, Facet f, const Cell* value);

bool is_true(const Cell& c);
// A word of any kind (word, set-word, lit-word, get-word).
bool is_word(const Cell& c);
// A word of any kind whose canonical symbol is `symbol`.
bool word_is(const Cell& c, uint32_t symbol);
// The face's `type` is the word of that canonical symbol.
bool type_is(const Cell& face, uint32_t symbol);
// The two numbers of a pair! or point2D!; false for any other value.
bool xy_of(const Cell& c, float& x, float& y);
// The characters of a text value from its position (empty for a value that is not text).
std::u32string text_of(const Cell& s);
// The alignment and wrap bits of the face's `para` object (screen.hpp's para flags; 0 without
// one).
uint32_t para_flags_of(const Cell& face);
// The cell colour of the face's `color` tuple, of its font's `color` tuple (default colour 0
// without one).
uint32_t background_of(const Cell& face);
uint32_t font_color_of(const Cell& face);

// The value that follows a word of that canonical symbol (any word kind) in a block of key and
// value pairs, or null (valid until the next allocation). Only blocks of even length are read
// when `even` is set.
Cell* option_of(const Cell& block, uint32_t symbol, bool even = false);

// The value cell of a field of system/view (`auto-sync?`, `silent?`, `awake` ...), or null while
// there is none.
Cell* view_field(uint32_t symbol);
// The value cell of a global word, or null.
Cell* global(uint32_t symbol);

}  // namespace facets
}  // namespace kov::tui
