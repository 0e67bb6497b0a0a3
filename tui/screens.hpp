// The screen faces of the view engine (system/view/screens) as the text-UI backend keeps them in
// line with what it does: the first screen's size follows the terminal, and the windows whose
// widgets the backend destroys on its own (the reset at the end of the outermost loop) leave the
// screens' panes. Both are direct writes: no change handler runs, no Kov code runs, nothing is
// allocated but the symbols looked up. While there are no screens they do nothing.
#pragma once

#include "core/value.hpp"

namespace kov::tui::screens {

// The first screen face's `size` becomes the pair columns x rows.
void set_size(int columns, int rows);
// Takes out of every screen face's pane the faces for which `dying` answers true (windows whose
// widgets the backend is about to destroy), walking each pane from its tail as closing all its
// windows does. A modal one first gives back what it took: the faces before it, back to the one
// before it that is modal itself, get `enabled?` true again. `dying` must not allocate.
void drop_windows(bool (*dying)(const Cell* face));

}  // namespace kov::tui::screens
