// The progress bar: its look is the ui-text that TUI-helpers/make-progress-ui builds from the
// face, drawn without SGR styles.
#include "tui/widget_support.hpp"

namespace kov::tui::widgets {

namespace {

uint32_t make_progress_ui = 0;

void progress_init() { make_progress_ui = facets::intern("make-progress-ui"); }

void progress_update(uint32_t w) {
    Root face(kit::face(w)), out;
    call_helper(make_progress_ui, face.get(), out.get());
}

}  // namespace

const kit::WidgetKind PROGRESS_KIND{progress_init, nullptr, progress_update, plain_render, nullptr,
                                    nullptr};

}  // namespace kov::tui::widgets
