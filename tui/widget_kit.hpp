// What the backend gives the widget kinds (tui/widget_*.cpp, one file a kind, registered by name
// in tui/widgets.cpp): the widget record with the kind's own state it carries, the table of
// routines of a kind, and the backend's services over widget ids: the records
// (tui/backend.cpp), the paint services (tui/rendering.cpp) and the event services
// (tui/event_routing.cpp).
//
// Widget records live in a table that grows when widgets are made: a Widget* is good only until
// something may make a widget (running Kov code may). Re-read it through `widget(id)` after any
// call that may run Kov code, allocate or raise, and stop when it answers null (the widget died).
#pragma once

#include <any>
#include <cstdint>
#include <vector>

#include "core/value.hpp"
#include "datatypes/event.hpp"
#include "tui/screen.hpp"
#include "tui/text.hpp"

namespace kov::tui::kit {

struct WidgetKind;

struct Widget {
    uint32_t id = 0;  // 0: the slot is free
    uint32_t generation = 0;
    uint32_t type = 0;  // canonical symbol of the type word
    uint32_t flags = 0;
    float x = 0, y = 0, right = 0, bottom = 0;
    uint32_t parent = 0;
    int32_t window = -1;  // the window record of a window widget
    const WidgetKind* kind = nullptr;
    // The face's image as cells, image_width per row (empty without an image).
    std::vector<ScreenCell> image;
    int image_width = 0;
    std::any state;  // the kind's own record (state_of), made at its first use
    bool stale = false;  // update-ui runs again before the next frame is drawn
    // The fault of its draw block was raised already (to the code that set the block, or out of
    // a frame): until the block changes, the block is drawn quietly up to the fault.
    bool draw_reported = false;
};

// The routines of a kind; null entries do nothing.
struct WidgetKind {
    // Interns the words the kind reads (start-up; again after a restart).
    void (*init)();
    // Per-kind set-up when the widget is made (before it joins its window).
    void (*setup)(uint32_t widget);
    // Rebuilds what the widget shows from its face (at set-up and after every update-view).
    void (*update_ui)(uint32_t widget);
    // Draws the widget; x, y the absolute cell of its top-left corner.
    void (*render)(int x, int y, uint32_t widget);
    // The widget's own reaction to an event (type ids of event!).
    void (*event)(uint32_t type, uint32_t widget, const event::BackendRecord& record);
    // The styled cells that the face's common drawing shows for its text, or null for its plain
    // text (rich text).
    const std::vector<ScreenCell>* (*styled_text)(uint32_t widget);
};

// The kind's own record S of a widget, made empty when first asked for.
template <typename S>
S& state_of(Widget& wd) {
    if (S* s = std::any_cast<S>(&wd.state)) return *s;
    return wd.state.emplace<S>();
}

// A coordinate or extent in cells as an int: truncated toward zero, held within 16M cells either
// way (a face's numbers may be anything a program gives; NaN gives 0).
inline int cells_of(float f) {
    constexpr float LIMIT = float(1 << 24);
    if (!(f == f)) return 0;
    return int(f < -LIMIT ? -LIMIT : f > LIMIT ? LIMIT : f);
}

// ---- the records (tui/backend.cpp) ----

// The live record of an id, or null.
Widget* widget(uint32_t id);
// A copy of the widget's face (none for a dead widget).
Cell face(uint32_t id);
// Sets the widget's ui-text (a string!, or none to clear it).
void set_ui_text(uint32_t id, const Cell* text);

// Asks for a redraw of the widget's window when it is the one shown.
void request_redraw(uint32_t id);

// ---- painting (tui/rendering.cpp) ----

// The screen buffer being rendered.
Screen& screen();
// The common drawing of a face with render flags (text.hpp).
void render_face(int x, int y, uint32_t id, uint32_t render_flags);
// The face's clipped rectangle for a widget at absolute (x, y): the face's own rectangle, cut to
// its parent (unless the parent is a window) and to the buffer.
Clip clip_rect(int x, int y, uint32_t id);
// Puts the terminal cursor at (x, y) at the end of this frame.
void set_caret(int x, int y);
// The colour mode: 2 (256 colours) or 4 (true colour).
uint32_t color_mode();

// ---- events (tui/event_routing.cpp) ----

// The widget's own handler, then the view engine (when it holds a face); answers whether the
// view engine consumed the event.
bool send_event(uint32_t type, uint32_t id, uint32_t flags = 0, float x = 0, float y = 0,
                int32_t key = 0);
// The view engine alone, with `picked` in the event; answers whether it consumed the event.
bool send_picked(uint32_t type, uint32_t id, int32_t picked);

// Runs code that may raise or throw (Kov code the widget runs on its own): whatever escapes it
// is dropped, as what escapes the view engine's dispatch is. Answers whether it ended normally.
bool run_guarded(void (*fn)(void*), void* context);
template <typename F>
bool guarded(F&& f) {
    return run_guarded([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

}  // namespace kov::tui::kit
