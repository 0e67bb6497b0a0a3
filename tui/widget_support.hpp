// What the widget kinds' files (tui/widget_*.cpp) share: calling Kov (the text-UI helpers that
// build a kind's look, and the text's own actions so that its owners hear of a change), a
// widget's size in cells, its focus, its update-ui run again, the two common drawings, and the
// names they all use. Also the kinds themselves, which tui/widgets.cpp registers by name.
//
// Kov code runs from these calls: after each, the widget is looked up again by id, and the work
// stops when it has died.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/value.hpp"
#include "tui/backend.hpp"
#include "tui/facets.hpp"
#include "tui/input.hpp"
#include "tui/text.hpp"
#include "tui/widget_kit.hpp"

namespace kov::tui::widgets {

// The names every kind's file uses.
using collector::Root;
using facets::facet_value;
using facets::text_of;
using kit::Widget;

constexpr uint32_t EV_TYPE_SELECT = 25, EV_TYPE_CHANGE = 26;

// Interns the words of this file (TUI-helpers).
void init_support();
// Interns each name into its word (a kind's init).
void intern_words(std::initializer_list<std::pair<uint32_t*, const char*>> words);

// TUI-helpers/<name> called with the face; with `rows` given and a function! helper, its first
// three slots get the face, true and `rows` (make-text-list-ui's face and /rows count). None in
// `out` when there is no such function.
void call_helper(uint32_t name, const Cell* face, Cell* out, const Cell* rows = nullptr);
// A global action or function called with the values (the text's own actions, so that its
// owners hear of the change).
void call_global(uint32_t name, std::initializer_list<const Cell*> values);

inline int width_of(const kit::Widget& wd) { return std::max(0, kit::cells_of(wd.right - wd.x)); }
inline int height_of(const kit::Widget& wd) { return std::max(0, kit::cells_of(wd.bottom - wd.y)); }
bool focused(const kit::Widget& wd);

// Runs the kind's update-ui (at set-up, after an event) as it is.
void update_ui(uint32_t w);

// The face's common drawing with SGR styles, and without them.
void sgr_render(int x, int y, uint32_t w);
void plain_render(int x, int y, uint32_t w);

// ---- the kinds (tui/widget_<kind>.cpp; check boxes and radio buttons in widget_mark.cpp) ----

extern const kit::WidgetKind BASE_KIND, FIELD_KIND, BUTTON_KIND, PROGRESS_KIND, TEXT_LIST_KIND,
    RICH_TEXT_KIND, GROUP_BOX_KIND, CHECK_KIND, RADIO_KIND;

}  // namespace kov::tui::widgets
