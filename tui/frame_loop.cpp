// The text-UI backend's frame loop (tui/backend_state.hpp lists the backend's files): the loop
// levels of waiting loops and passes, each frame (the interrupt request, the wait, input read and
// routed, timers advanced, the frame drawn), an error or Ctrl-C out of a frame raised again once
// the loop is over and the terminal restored, and the widgets' timers.
#include <algorithm>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/output.hpp"
#include "core/stack.hpp"
#include "tui/backend.hpp"
#include "tui/backend_state.hpp"
#include "tui/input.hpp"
#include "tui/text.hpp"

namespace kov::tui::detail {

void sweep_timers() {
    if (b.timer_pass) return;
    b.timers.erase(std::remove_if(b.timers.begin(), b.timers.end(),
                                  [](const Timer& t) { return t.removed; }),
                   b.timers.end());
}

namespace {

void advance_timers(int32_t step) {
    struct Pass {  // timers removed meanwhile are swept when the pass ends, however it ends
        Pass() { b.timer_pass++; }
        ~Pass() {
            b.timer_pass--;
            sweep_timers();
        }
    } pass;
    for (size_t i = 0; i < b.timers.size(); i++) {
        Timer& t = b.timers[i];
        if (t.removed) continue;
        t.elapsed += step;
        if (!t.done && t.elapsed >= t.interval) {
            uint32_t w = t.widget;
            t.elapsed = 0;
            t.done = t.once ? 1 : 0;
            send_widget_event(EV_TYPE_TIME, w, 0);  // may add or remove timers
        }
    }
}

}  // namespace

}  // namespace kov::tui::detail

namespace kov::tui {

using namespace detail;

void set_rate(uint32_t w, const Cell* rate) {
    Cell r = *rate;
    if (r.is(T_NONE)) {
        remove_timer(w);
        return;
    }
    int64_t ms = -1;
    if (r.is(T_INTEGER) && int32_t(r.data2) > 0) {
        ms = 1000 / int32_t(r.data2);
    } else if (r.is(T_TIME)) {
        double seconds = r.get_float();
        if (seconds > 0 && seconds * 1000.0 < 2147483647.0) ms = int64_t(seconds * 1000.0);
    }
    if (ms < 0) {
        Root value(r);  // "VIEW - invalid rate value:" and the value
        stack::raise_error("script", "invalid-facet-type", {value.get()});
    }
    remove_timer(w);
    add_timer(w, int32_t(ms));
}

void add_timer(uint32_t w, int32_t interval) {
    Timer t;
    t.interval = interval;
    t.widget = w;
    b.timers.push_back(t);
}

void remove_timer(uint32_t w) {
    for (size_t i = b.timers.size(); i-- > 0;) {
        if (b.timers[i].widget == w && !b.timers[i].removed) {
            b.timers[i].removed = true;  // swept after the timer pass, never while it runs
            break;
        }
    }
    sweep_timers();
}

size_t timer_count() {
    size_t n = 0;
    for (const Timer& t : b.timers) n += !t.removed;
    return n;
}

// ---------------------------------------------------------------------------------------------
// The loop.

namespace {

void end_loop(bool nested, bool no_wait, int start_level) {
    if (nested) {
        if (!no_wait) reset_input(b.input);
        return;
    }
    b.level = start_level;
    if (b.active) {
        if (!b.frame.fullscreen && b.frame.drawn) {
            // Below the UI, wherever the caret left the cursor.
            write_bytes(cursor_down(b.screen.height - 1 - b.frame.lines_below_top) + "\r\n");
        }
        if (b.mouse_on) {
            write_bytes(mouse_modes(false));
            b.mouse_on = false;
        }
        if (b.alt_screen) {
            write_bytes(private_mode(1049, false));
            b.alt_screen = false;
        }
        if (b.cursor_hidden) hide_cursor(false);
    }
    deactivate();
    // What the console printed while the alternate screen was up goes to the main screen now.
    output::hold(false);
    b.input.fullscreen = false;
    reset_input(b.input);
    reset();
}

// Runs one frame's work on a call frame of its own, which receives whatever is raised or thrown
// in the work and received nowhere inside it. An error (a draw block failing as it is drawn,
// Ctrl-C) is copied to `failure`. Answers whether the work ended normally.
template <typename F>
bool run_frame(F&& work, Cell* failure) {
    stack::Snapshot saved;
    try {
        stack::mark_try_all(nullptr);
        work();
    } catch (const Unwind& u) {
        if (u.code == THROW_ERROR && stack::top_value()->is(T_ERROR)) *failure = *stack::top_value();
        return false;
    }
    return true;
}

}  // namespace

bool do_events(bool no_wait) {
    ensure_init();
    if (!io.now_ms) io = terminal_io();
    // A loop is nested when another waiting loop runs below it (a window shown from an actor),
    // not merely when several windows are open: windows left by passes without waiting (view
    // /no-wait at the prompt) must not keep the next waiting loop from taking the terminal.
    bool nested = no_wait || b.waiting_loops > 0;
    int start_level = b.level;
    if (!no_wait) {
        b.level++;
        b.waiting_loops++;
    }
    if (nested) {
        if (!no_wait) reset_input(b.input);
    } else {
        activate();
        if (b.active) {
            if (b.fullscreen_requested && !b.alt_screen) {
                write_bytes(private_mode(1049, true) + "\x1b[2J");
                b.alt_screen = true;
                b.frame.fullscreen = true;
                // The UI fills the screen from its top-left corner: pointer rows count from
                // there, whatever an inline view before learnt.
                b.input.origin_row = b.input.origin_column = 0;
                b.input.fullscreen = true;
                // Printed text would land on the alternate screen and go with it: it is kept
                // for the main screen instead.
                output::hold(true);
            }
            if (b.mouse_events != b.mouse_on) {
                b.mouse_on = b.mouse_events;
                write_bytes(mouse_modes(b.mouse_on));
            }
            note_exit_bytes();
        }
    }
    bool got = false;
    Root failure;
    {
        // The end of the loop runs however it is left (an exception out of a frame included).
        struct End {
            bool nested, no_wait;
            int start_level;
            ~End() {
                if (!no_wait) b.waiting_loops--;
                end_loop(nested, no_wait, start_level);
            }
        } end{nested, no_wait, start_level};
        double elapsed = 0;
        for (;;) {
            bool idle = false;
            bool ok = run_frame(
                [&] {
                    stack::check_interrupt();
                    // One pass reads first and ends at once when nothing came; a waiting loop
                    // reads after its wait, which ends when input arrives: either way the input
                    // is dispatched before the frame is drawn, so a key shows in the frame that
                    // reads it.
                    if (no_wait) {
                        got = read_input() > 0;
                        if (!got) {
                            idle = true;
                            return;
                        }
                    }
                    int step = 33;
                    if (elapsed <= 33) io.wait(33 - int(elapsed));
                    else step = int(elapsed);
                    stack::check_interrupt();  // Ctrl-C during the wait
                    if (!no_wait) got = read_input() > 0;
                    double mark = io.now_ms();
                    advance_timers(step);
                    parse_input(b.input, HANDLERS);
                    if (b.click_state == 2 && b.click_timer < 800) b.click_timer += 33;
                    render_frame();
                    elapsed = io.now_ms() - mark;
                    // Ctrl-C while an actor ran: the dispatch dropped its stop, the loop ends.
                    stack::check_interrupt();
                },
                failure.get());
            if (!ok) {
                // An error goes on to the loop's caller once the loop has ended, and the caller
                // closing the view's window lowers the level; anything else thrown out of a frame
                // ends the loop as quitting would.
                if (!failure->is(T_ERROR)) b.level--;
                break;
            }
            if (idle || no_wait || b.level <= start_level) break;
        }
    }
    if (failure->is(T_ERROR)) stack::throw_error(failure.get());
    // A waiting loop runs until its level falls back: its window was closed (by a key, a click,
    // an actor or a timer's actor alike) or stop-events ran. It answers true, as when the close
    // came from input that the last read found; one pass answers whether its read found input.
    return no_wait ? got : true;
}

bool poll_events() { return b.active ? do_events(true) : false; }

void set_mouse_events(bool on) { b.mouse_events = on; }

void post_quit() { b.level--; }
int loop_level() { return b.level; }

}  // namespace kov::tui
