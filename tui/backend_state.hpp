// The text-UI backend's own state and the routines its files call on one another; nothing
// outside them includes this. The backend is split by duty:
//   tui/backend.cpp        widget and window records by id, reading faces, making, updating and
//                          destroying views, focus, the state the tests read, start-up and reset
//   tui/event_routing.cpp  event records, the dispatch to the view engine and the widgets' own
//                          handlers, pointer and key routing
//   tui/rendering.cpp      the face tree into the screen buffer, and the frame written as its
//                          difference from the last one; the paint services of the widget kinds
//   tui/ui_terminal.cpp    the terminal: its io, raw mode, the alternate screen and mouse modes and
//                          their restoring, size changes, console output while the UI is up
//   tui/frame_loop.cpp     the frame loop with its levels, and the timers
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/value.hpp"
#include "datatypes/event.hpp"
#include "tui/backend.hpp"
#include "tui/facets.hpp"
#include "tui/text.hpp"
#include "tui/widget_kit.hpp"

namespace kov::tui::detail {

using collector::Root;
using kit::Widget;
using kit::WidgetKind;

struct WindowRecord {
    float left = 0, top = 0, right = 0, bottom = 0;
    uint32_t window = 0;
    uint32_t focused = 0;
    int32_t cursor_widgets = 0;
    bool live = false;
};

struct Timer {
    int32_t once = 0, done = 0, elapsed = 0, interval = 0;
    uint32_t widget = 0;
    bool removed = false;
};

// Event records: a ring of the latest; an expired one keeps its scalars, its face becomes none.
constexpr uint32_t RECORD_RING = 256;
struct EventSlot {
    uint32_t id = 0;
    event::BackendRecord record{cells::make_none(), 0, 0, 0, 0};
};

constexpr uint32_t SLOT_BITS = 20, SLOT_MASK = (1u << SLOT_BITS) - 1;

struct Backend {
    std::vector<Widget> widgets = std::vector<Widget>(1);  // slot 0 unused
    std::vector<Cell> cells = std::vector<Cell>(2);        // face and ui-text of each slot
    std::vector<uint32_t> free_slots;
    std::vector<WindowRecord> windows;
    std::vector<int32_t> window_order;  // indexes of live window records, in order made
    int32_t active_window = -1;
    uint32_t focused = 0;
    uint32_t last_window = 0;
    bool redraw = false;
    bool fullscreen_requested = false, alt_screen = false;
    bool cursor_hidden = false, mouse_on = false;
    bool mouse_events = false;  // the platform's mouse-event? field
    bool active = false;
    Screen screen;
    FrameState frame;
    std::string out;
    int columns = 80, rows = 24;
    int level = 0;
    int waiting_loops = 0;  // waiting loops running (the outermost one owns the terminal)
    // Pointer state.
    uint32_t hover = 0, captured = 0;
    float last_x = 0, last_y = 0;
    std::vector<uint32_t> pressed;
    int click_state = 0, click_timer = 0;
    // Timers.
    std::vector<Timer> timers;
    int timer_pass = 0;
    // Input.
    InputState input;
    bool got_input = false;
    // Event records.
    EventSlot ring[RECORD_RING];
    uint32_t next_record = 1;
    bool marker = false;
    bool symbols_ready = false;  // interned for the running runtime
    uint32_t sym_window = 0, sym_hint = 0, sym_rich_text = 0, sym_auto_sync = 0;
    uint32_t color_mode = 4;  // from TUI-helpers/check-color-support at start
    uint32_t making = 0;      // the widget make_view is making (its face has no state yet)
    uint32_t sym_tab_panel = 0;
};

extern Backend b;
extern LoopIo io;

// ---- widgets by id, faces, windows (tui/backend.cpp) ----

inline Widget* get(uint32_t id) {
    uint32_t slot = id & SLOT_MASK;
    if (!id || slot >= b.widgets.size() || b.widgets[slot].id != id) return nullptr;
    return &b.widgets[slot];
}
inline Cell& face_cell(uint32_t id) { return b.cells[2 * (id & SLOT_MASK)]; }
inline Cell& ui_cell(uint32_t id) { return b.cells[2 * (id & SLOT_MASK) + 1]; }
inline bool alive(uint32_t w) { return get(w) != nullptr; }

// The interned words and the root marker, once for the running runtime.
void ensure_init();
// The faces of a face's pane, copied out (rooted by the caller through the widgets that hold
// them; the copies are only read before the next allocation or kept in a Root).
std::vector<Cell> pane_of(const Cell& face);

// system/view/auto-sync? set to false for a scope, and put back however the scope ends.
class AutoSyncOff {
public:
    AutoSyncOff();
    ~AutoSyncOff();
    bool was_on() const { return facets::is_true(saved_); }

private:
    Cell saved_ = cells::make_logic(true);  // a logic: nothing for the collector to follow
};

WindowRecord* window_record(int32_t i);
// The window widget above a widget (itself for a window), or 0.
uint32_t window_of(uint32_t w);
// Destroys the widgets of a face and of its pane, and sets its state to none.
void destroy_tree(const Cell& face);

// ---- events (tui/event_routing.cpp) ----

uint32_t new_record(uint32_t widget, float x, float y, int32_t key_or_picked, float wheel);
void expire_record(uint32_t id);
// Hands the event to the view engine under a guard that drops whatever escapes it.
bool dispatch(uint32_t type, uint32_t record, uint32_t flags);
// The widget's own handler, then the view engine when it holds a face. Answers consumed.
bool send_widget_event(uint32_t type, uint32_t w, uint32_t flags, float x = 0, float y = 0,
                       int32_t key = 0, float wheel = 0);
// The view engine alone, with `picked` in the event.
bool send_picked_event(uint32_t type, uint32_t w, int32_t picked);
// The widget at the root of the active window, or 0.
uint32_t root_widget();
// Moves the focus to w (in its window's record when given), sending unfocus and focus.
void set_focus_in(uint32_t w, WindowRecord* rec);
// What the parsed input calls.
extern const InputHandlers HANDLERS;

// ---- rendering (tui/rendering.cpp) ----

// The face's clipped rectangle: its own, cut to its parent's unless the parent is a window, and
// to the buffer.
Clip clip_rect(int x, int y, const Widget& wd);
// The common drawing of a face with render flags (text.hpp).
void render_face(int x, int y, uint32_t w, uint32_t render_flags);
// The kinds of widgets without a kind of their own, and of windows.
extern const WidgetKind DEFAULT_KIND, WINDOW_KIND;
// Draws the active window when a redraw is due, and writes the frame.
void render_frame();
void write_bytes(const std::string& s);
void hide_cursor(bool hide);

// ---- the terminal (tui/ui_terminal.cpp) ----

// The bytes that put the terminal's modes back, for the console's exit paths.
void note_exit_bytes();
void activate();
void deactivate();
// Reads what is pending (and a size change); answers the bytes read.
int read_input();

// ---- timers (tui/frame_loop.cpp) ----

// Removes the timers marked removed, unless a timer pass runs.
void sweep_timers();

}  // namespace kov::tui::detail
