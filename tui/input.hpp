// The text UI's input: the bytes the terminal sent, gathered across reads and parsed once a frame
// (with platform/terminal_keys.hpp, in the text UI's key table) into keys, pointer reports (SGR
// mouse encoding) and cursor position reports. An unfinished sequence or UTF-8 character at the
// end of the bytes is kept for the next frame.
//
// Each parse pass takes the bytes it walks: a handler that runs a nested pass (an actor waiting
// for events) sees only bytes read since, and the outer pass's unfinished tail goes back in front
// of them when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/terminal_keys.hpp"

namespace kov::tui {

// Key codes of keys without a character (the line editor's, and F1 to F12).
using terminal_keys::KEY_DELETE, terminal_keys::KEY_DOWN, terminal_keys::KEY_END,
    terminal_keys::KEY_F1, terminal_keys::KEY_F12, terminal_keys::KEY_HOME,
    terminal_keys::KEY_INSERT, terminal_keys::KEY_LEFT, terminal_keys::KEY_PAGE_DOWN,
    terminal_keys::KEY_PAGE_UP, terminal_keys::KEY_RIGHT, terminal_keys::KEY_UP;

// Event flag bits that input sets.
constexpr uint32_t EV_SPECIAL = 0x00000001;
constexpr uint32_t EV_DOWN = 0x02000000;
constexpr uint32_t EV_AWAY = 0x04000000;
constexpr uint32_t EV_CONTROL = 0x10000000;
constexpr uint32_t EV_SHIFT = 0x20000000;
constexpr uint32_t EV_ALT = 0x40000000;

// Event type ids used by input.
constexpr uint32_t EV_TYPE_DOWN = 1, EV_TYPE_UP = 2, EV_TYPE_CLICK = 9, EV_TYPE_DBL_CLICK = 10,
                   EV_TYPE_WHEEL = 11, EV_TYPE_OVER = 12, EV_TYPE_KEY = 13,
                   EV_TYPE_KEY_DOWN = 14, EV_TYPE_FOCUS = 17, EV_TYPE_UNFOCUS = 18,
                   EV_TYPE_RESIZE = 30, EV_TYPE_TIME = 33;

// How far an unfinished DCS or OSC string may grow before it is dropped.
constexpr size_t MAX_STRING_SEQUENCE = 4096;

enum class PointerKind : uint8_t { Button, Over, Wheel };

// A decoded mouse report, in cells relative to the UI's top-left corner.
struct Pointer {
    PointerKind kind;
    uint32_t type;   // down/up (1/2), mid-down/mid-up (3/4), alt-down/alt-up (5/6), over, wheel
    float x, y;
    uint32_t flags;  // modifiers, and down for a move with the button held
    float delta;     // wheel: +1 or -1
};

struct InputHandlers {
    void* context = nullptr;
    // A key: a character (flags 0), a special key code (EV_SPECIAL) or Shift+Tab (9, EV_SHIFT).
    void (*key)(void* context, int32_t key, uint32_t flags) = nullptr;
    void (*pointer)(void* context, const Pointer& p) = nullptr;
    // A cursor position report arrived (the origin has been set).
    void (*cursor)(void* context) = nullptr;
};

struct InputState {
    std::string buffer;       // bytes not parsed yet
    bool incomplete = false;  // the buffer ends inside an item
    bool held_string = false; // the kept item is an unfinished DCS or OSC string
    bool fresh = false;       // bytes were added since the last pass
    bool released = true;     // the last mouse report's state
    int32_t origin_row = 0, origin_column = 0;  // where the UI starts (0-based)
    bool cursor_reported = false;               // a position report arrived since asked
    // The UI fills the screen from its top-left corner (the alternate screen): the origin stays
    // 0, 0 whatever position a report gives.
    bool fullscreen = false;
};

// Appends bytes that were read.
void feed_input(InputState& in, const char* bytes, size_t count);
// Parses the buffer, calling the handlers in order.
void parse_input(InputState& in, const InputHandlers& handlers);
// Forgets the bytes (a nested loop starting or ending).
void reset_input(InputState& in);

}  // namespace kov::tui
