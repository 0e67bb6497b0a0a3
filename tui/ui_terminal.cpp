// The text-UI backend's terminal (tui/backend_state.hpp lists the backend's files): the real
// terminal's io (over the console's terminal layer), taking it for a loop (raw mode, the cursor
// position asked for where the UI starts) and giving it back, the bytes that restore its modes on
// any way out, size changes, reading input, and the console's output while the UI is up.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/terminal.hpp"
#include "core/host_hooks.hpp"
#include "core/output.hpp"
#include "tui/backend.hpp"
#include "tui/backend_state.hpp"
#include "tui/screens.hpp"
#include "tui/tui.hpp"

namespace kov::tui::detail {

namespace {

void send_resize() {
    for (int32_t i : std::vector<int32_t>(b.window_order)) {
        WindowRecord* rec = window_record(i);
        if (rec) send_widget_event(EV_TYPE_RESIZE, rec->window, 0, float(b.columns), float(b.rows));
    }
    b.redraw = true;
    if (b.alt_screen) render_frame();
}

void read_size() {
    io.size(b.columns, b.rows);
    if (b.columns <= 0 || b.rows <= 0) {
        b.columns = 80;
        b.rows = 24;
    }
    screens::set_size(b.columns, b.rows);
    if (b.active) send_resize();
}

bool fullscreen_window() {
    for (int32_t i : b.window_order)
        if (WindowRecord* r = window_record(i); r && get(r->window) && (get(r->window)->flags & W_FULLSCREEN))
            return true;
    return false;
}

std::string exit_bytes() {
    std::string s;
    if (b.mouse_on) s += mouse_modes(false);
    if (b.alt_screen) s += private_mode(1049, false);
    if (b.cursor_hidden) s += private_mode(25, true);
    return s;
}

}  // namespace

void note_exit_bytes() { terminal::set_exit_bytes(exit_bytes()); }

void activate() {
    if (b.active || !io.terminal() || !io.enter()) return;
    read_size();
    b.active = true;
    b.frame = FrameState{};
    b.input.cursor_reported = false;
    if (!fullscreen_window()) write_bytes("\x1b[6n");
}

void deactivate() {
    if (!b.active) return;
    // A cursor report still on its way would reach the line editor: wait for it a little.
    if (!b.frame.fullscreen && !b.input.cursor_reported) {
        double start = io.now_ms();
        while (!b.input.cursor_reported && io.now_ms() - start < 100) {
            io.wait(10);
            char buf[256];
            long n;
            while ((n = io.read(buf, sizeof buf)) > 0) feed_input(b.input, buf, size_t(n));
            InputHandlers h{};  // only the report matters now
            parse_input(b.input, h);
        }
    }
    terminal::set_exit_bytes({});
    io.leave();
    b.active = false;
}

int read_input() {
    if (!b.active) return 0;
    char buf[4096];
    long total = 0, n;
    while ((n = io.read(buf, sizeof buf)) > 0) {
        feed_input(b.input, buf, size_t(n));
        total += n;
    }
    if (io.resized()) read_size();
    return int(total);
}

namespace {

double real_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

}  // namespace kov::tui::detail

namespace kov::tui {

using namespace detail;

LoopIo terminal_io() {
    LoopIo r;
    r.now_ms = real_now;
    r.terminal = [] { return ::isatty(terminal::input_fd()) == 1; };
    r.enter = [] { return terminal::ui_raw_mode(); };
    r.leave = [] {
        ::tcflush(terminal::input_fd(), TCIFLUSH);
        terminal::restore_mode();
    };
    r.read = [](char* buf, long room) -> long {
        for (;;) {
            ssize_t n = ::read(terminal::input_fd(), buf, size_t(room));
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? 0 : long(n);
        }
    };
    r.wait = [](int ms) {
        // Without a terminal the loop reads neither input nor size changes, and a file, a pipe
        // at its end or /dev/null is always ready: waiting on them would end every wait at once
        // and spin the frames (and the timers) as fast as the processor goes. It sleeps instead.
        if (::isatty(terminal::input_fd()) != 1) {
            ::poll(nullptr, 0, ms);
            return;
        }
        pollfd fds[2] = {{terminal::input_fd(), POLLIN, 0}, {terminal::size_change_fd(), POLLIN, 0}};
        int n = fds[1].fd >= 0 ? 2 : 1;
        ::poll(fds, nfds_t(n), ms);
    };
    r.resized = [] {
        int fd = terminal::size_change_fd();
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || ::poll(&p, 1, 0) <= 0) return false;
        terminal::drain_size_changes();
        return true;
    };
    r.size = [](int& c, int& rws) {
        winsize ws{};
        if (::ioctl(terminal::output_fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            c = ws.ws_col;
            rws = ws.ws_row;
        } else {
            c = 80;
            rws = 24;
        }
    };
    r.write = [](const char* bytes, size_t n) { write_out(terminal::output_fd(), bytes, n); };
    r.flush_console = [] { output::flush(); };
    return r;
}

void set_io(const LoopIo& i) { io = i; }

void start(int32_t mode) {
    ensure_init();
    if (!io.now_ms) io = terminal_io();
    if (mode == 2 || mode == 4) b.color_mode = uint32_t(mode);
}

uint32_t color_mode() { return b.color_mode; }

void terminal_size(int& columns, int& rows) {
    if (!io.now_ms) io = terminal_io();
    columns = rows = 0;
    io.size(columns, rows);
    if (columns <= 0 || rows <= 0) {
        columns = 80;
        rows = 24;
    }
}

// ---- console output while the UI is up ----

bool active() { return b.active; }

void suspend_for_output() {
    if (!b.active) return;
    output::flush();  // text already queued goes out before the UI is taken down
    if (b.frame.drawn && !b.frame.fullscreen) {
        write_bytes(erase_inline(b.frame.lines_below_top));
        b.frame.lines_below_top = 0;
        b.frame.drawn = false;
    }
}

void resume_after_output() {
    if (!b.active) return;
    output::flush();  // the position asked for below is the one after the printed text
    b.redraw = true;
    if (b.alt_screen) return;  // the text was held back: the UI has not moved
    b.input.cursor_reported = false;
    write_bytes("\x1b[6n");
}

void register_output_hooks() {
    output::ui_hooks = {suspend_for_output, resume_after_output};
    host_hooks::ui = {active, poll_events};
}

}  // namespace kov::tui
