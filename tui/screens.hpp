// The screen faces of the view engine (system/view/screens) as the text-UI backend keeps them in
// line with what it does: the first screen's size follows the terminal. A direct write: no
// change handler runs, no Kov code runs, nothing is allocated but the symbols looked up. While
// there are no screens it does nothing.
#pragma once

#include "core/value.hpp"

namespace kov::tui::screens {

// The first screen face's `size` becomes the pair columns x rows.
void set_size(int columns, int rows);

}  // namespace kov::tui::screens
