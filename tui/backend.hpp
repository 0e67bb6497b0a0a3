// The text-UI backend: widget records for shown faces, windows, focus, rendering the active
// window into the screen buffer, the frame loop with its levels, timers and input routing, the
// terminal's modes while a UI is up, and the event records the dispatched event! values read.
//
// Widgets and event records are referred to by 32-bit ids (a slot index and a generation): a
// stale id finds nothing. The face value and the ui-text of a widget, and the face of a live or
// recent event record, are cells marked by the backend's root marker, so collections that move
// nodes update them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "tui/facets.hpp"
#include "tui/input.hpp"
#include "tui/screen.hpp"
#include "tui/tui.hpp"

namespace kov::tui {

// Widget flags.
constexpr uint32_t W_SIZE_PAIR = 0x10000;
constexpr uint32_t W_HIDDEN = 0x20000;
constexpr uint32_t W_DISABLED = 0x40000;
constexpr uint32_t W_ALL_OVER = 0x100000;
constexpr uint32_t W_CURSOR = 0x200000;
constexpr uint32_t W_FOCUSABLE = 0x400000;
constexpr uint32_t W_AWAY = 0x1000000;
constexpr uint32_t W_FOCUSED = 0x2000000;
constexpr uint32_t W_PASSWORD = 0x10000000;
constexpr uint32_t W_FULLSCREEN = 0x40000000;
constexpr uint32_t W_CARET_MARKER = 0x80000000;

// What the loop needs of the outside world; tests give a fake clock and fake input.
struct LoopIo {
    double (*now_ms)();                    // a monotonic clock
    bool (*terminal)();                    // the input is a terminal the UI may take
    bool (*enter)();                       // raw mode on; false when it cannot be set
    void (*leave)();                       // modes restored
    long (*read)(char* buffer, long room); // pending bytes without waiting (0: none)
    void (*wait)(int ms);                  // waits for input or a size change, at most ms
    bool (*resized)();                     // a size change came (and is consumed)
    void (*size)(int& columns, int& rows); // the terminal's size (80x24 when unknown)
    void (*write)(const char* bytes, size_t count);
    void (*flush_console)();               // the console writer's pending text goes out
};
// The real terminal (descriptors of the console's terminal layer).
LoopIo terminal_io();
void set_io(const LoopIo& io);

// The view engine's dispatcher (system/view/awake): answers whether the event was consumed (the
// word done). Null while no view engine is there: nothing is consumed.
extern bool (*awake)(const Cell* event);

// ---- platform operations ----

// Starts the backend for the platform object's init: the terminal's io when none was set, the
// interned words and the root marker, and the colour mode (2: 256 colours, 4: true colour; any
// other value keeps the mode). Starting again changes nothing else.
void start(int32_t color_mode = 0);
uint32_t color_mode();
// The terminal's columns and rows through the io (80x24 when they cannot be had).
void terminal_size(int& columns, int& rows);

// Makes the widget of a face (parent 0 for a window); answers its id. A pair offset of the face
// becomes a point2D! in place.
uint32_t make_view(const Cell* face, uint32_t parent);
// The widget of a face (its state's handle), or 0.
uint32_t face_handle(const Cell* face);
// The same, and while a face's widget is being made (before the view engine stores its handle in
// the face's state), that widget: what the text-UI helpers ask about the face they are given.
uint32_t face_widget(const Cell* face);
// The first visible line of a text list (its widget's data word), 0 for any other widget.
int32_t widget_data(uint32_t widget);
// Applies the changed facets recorded in the face's state, in bit order; nothing for a face
// without a live widget.
void update_view(const Cell* face);
// Destroys a window's widget tree; lowers the loop level when a window was destroyed.
void destroy_view(const Cell* face);
void show_window(uint32_t widget);
void request_redraw(uint32_t widget);
bool has_focus(uint32_t widget);
void set_focus(uint32_t widget);
// Sets a widget's ui-text (a string!).
void set_widget_ui(uint32_t widget, const Cell* text);
uint32_t widget_flags(uint32_t widget);

// ---- the loop ----

// Runs frames until the loop level falls back (one pass with no_wait). A waiting loop answers
// true, one pass whether its read found input. An error out of a frame (a draw block failing as
// it is drawn, Ctrl-C: the interrupt request is read at every frame) ends the loop and is raised
// again once the loop has ended and the terminal is restored; the waiting loop's level is then
// left for the closing of its window to lower.
bool do_events(bool no_wait);
// One pass without waiting while the UI is active; false otherwise.
bool poll_events();
// Lowers the loop level by one.
void post_quit();
int loop_level();
// The platform's mouse-event? field: mouse reporting follows it when a loop starts.
void set_mouse_events(bool on);

// Timers: a repeating timer that sends the widget `time` events every interval ms.
void add_timer(uint32_t widget, int32_t interval_ms);
void remove_timer(uint32_t widget);
size_t timer_count();
// A face's rate facet: starts, restarts or stops its widget's timer; raises invalid-facet-type
// "VIEW - invalid rate value:" for anything but a positive integer!, a positive time! or none.
void set_rate(uint32_t widget, const Cell* rate);

// ---- state the tests read ----
const Screen& screen();
// Where the last frame put the terminal cursor for the focused widget (-1, -1: nowhere).
void caret(int& column, int& row);
uint32_t focused();
uint32_t hover();
const InputState& input();
// Resets the whole backend state (no window, nothing focused, no timers). The windows it
// destroys leave the screen faces' panes (tui/screens.hpp).
void reset();
// Forgets every widget and the interned words without touching values (runtime start-up, before
// a restart), and answers the event datatype's questions from then on (send-event-os: false)
// and image!'s for the image of a face (none: the text UI makes no images).
// As the text UI's start-up step it also adds the platform object's routines to the system
// routines, which the boot sources make routine! values of.
void unbind();

}  // namespace kov::tui
