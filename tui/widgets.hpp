// The widget kinds of the text UI: base, field, button, progress bar, text list, rich text,
// group box, check box and radio button, each in a file of its own (tui/widget_<kind>.cpp; the
// check box and the radio button, which differ only in toggling or setting, share
// widget_mark.cpp): what it stores, how it is drawn and sized, how it reacts to keys, clicks and
// focus, and which events it sends to the view engine. tui/widgets.cpp registers them by face
// type. Progress bars, text lists, check boxes and radio buttons get their character rendering
// from the text-UI helpers (TUI-helpers, written in Kov) as their update-ui. Any widget may also
// carry an image, drawn as half-block cells. Every other face type keeps the backend's default
// kind.
#pragma once

#include <cstdint>
#include <vector>

#include "core/value.hpp"
#include "tui/screen.hpp"
#include "tui/widget_kit.hpp"

namespace kov::tui::widgets {

// Interns the words the kinds read (start-up; again after a restart), and gives the draw
// dialect the styled cells of rich-text faces for its `text` command.
void init_symbols();

// The kind of a face type (canonical symbol), or null for the default kind.
const kit::WidgetKind* kind_for(uint32_t type);

// The face's image as cells: resized to its width x twice its height, two pixels a cell, the
// upper one the background of a lower half block and the lower one its foreground; a
// transparent upper pixel leaves a blank cell. Nothing without an image or an empty face.
void set_image(uint32_t widget);

// The first line a text list shows (0-based); 0 for any other widget.
int32_t first_line(uint32_t widget);

// A series change of a text list's `data` (remove, take, clear, move): the first visible line
// and the selection follow the data that is left.
void list_data_changed(uint32_t widget, uint32_t action, int32_t index, int32_t part);

// The styled cells of a rich-text face, from its text and `data` styles (one cell per character
// of the text; its background from the face colour). Raises what the styles raise.
std::vector<ScreenCell> rich_text_cells(const Cell* face);

}  // namespace kov::tui::widgets
