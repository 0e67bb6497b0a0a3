// The text UI's widgets through the whole view engine, on a terminal of its own (the bytes of
// each frame go to a string, the clock moves only when the loop waits):
// - request-file's window (texts, round-cornered group boxes, two text lists, a field and two
//   buttons laid out by the layout dialect) redrawn at every frame; microseconds per frame;
// - keys typed into a field, one a frame (a character, then Backspace): each goes through the
//   view engine's dispatch in Kov, the field's editing (the text changed through its own actions,
//   so the face hears of it) and the frame that shows it; microseconds per key;
// - Down and Up by turns in a text list of 1,000 and of 100,000 items (its first lines showing):
//   each moves the selection, rebuilds the list's text and draws the frame; microseconds per key.
//
//   bench_widgets [frames]     (default 1,000; a tenth of them for the 100,000 items)
//
// Prints the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "boot/base.hpp"
#include "core/boot.hpp"
#include "core/collector.hpp"
#include "core/cycles.hpp"
#include "tui/backend.hpp"

namespace {

using namespace kov;
using Clock = std::chrono::steady_clock;

struct Run {
    double now = 0;
    int frame = 0;
    int frames = 0;        // frames to time
    const char* keys[2] = {nullptr, nullptr};  // a key each frame, these two by turns
    std::string pending;   // the bytes the next read finds
    std::string sink;
    Clock::time_point start, end;
} run;

tui::LoopIo io() {
    tui::LoopIo io;
    io.now_ms = [] { return run.now; };
    io.terminal = [] { return true; };
    io.enter = [] { return true; };
    io.leave = [] {};
    io.read = [](char* buf, long room) -> long {
        long n = std::min<long>(room, long(run.pending.size()));
        run.pending.copy(buf, size_t(n));
        run.pending.erase(0, size_t(n));
        return n;
    };
    io.wait = [](int ms) {
        run.now += ms;
        if (ms != 33) return;
        run.frame++;
        if (run.frame == 10) run.start = Clock::now();  // past the window's first frames
        if (run.frame == 10 + run.frames) {
            run.end = Clock::now();
            run.pending = "\x1b";  // Esc closes every window
            return;
        }
        if (run.keys[0]) run.pending = run.keys[run.frame % 2];
        else tui::request_redraw(0);
    };
    io.resized = [] { return false; };
    io.size = [](int& c, int& r) {
        c = 80;
        r = 40;
    };
    io.write = [](const char* b, size_t n) {
        run.sink.assign(b, n);
    };
    io.flush_console = [] {};
    return io;
}

double per_frame_us(const char* code, std::initializer_list<const char*> keys, int frames) {
    double best = 1e300;
    for (int i = 0; i < 3; i++) {
        run = Run{};
        run.frames = frames;
        std::copy(keys.begin(), keys.end(), run.keys);
        tui::set_io(io());
        if (base::do_text(code, "bench") != Status::normal) std::exit(1);
        best = std::min(best, std::chrono::duration<double>(run.end - run.start).count());
    }
    return best / frames * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    cycles::init();
    collector::init();
    boot::init_runtime();
    boot::booting = false;
    collector::state.enabled = true;
    base::run();
    std::printf("request-file window, redrawn: %.1f us a frame\n",
                per_frame_us("request-file", {}, frames));
    std::printf("a key typed into a field and drawn: %.1f us a key\n",
                per_frame_us("view [field 60 \"\" button \"OK\"]", {"a", "\x7f"}, frames));
    for (int items : {1000, 100000}) {
        std::string code = "items: make block! " + std::to_string(items) + " repeat i " +
                           std::to_string(items) +
                           " [append items rejoin [\"item \" i]] view [text-list 30x10 data items]";
        int n = items > 10000 ? std::max(1, frames / 10) : frames;
        std::printf("Down/Up in a text list of %d items, drawn: %.1f us a key\n", items,
                    per_frame_us(code.c_str(), {"\x1b[B", "\x1b[A"}, n));
    }
    return 0;
}
