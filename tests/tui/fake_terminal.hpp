// The fake terminal the text-UI tests run the backend's loop on: a clock that moves only when
// the loop waits, the bytes each read finds (one entry per read, "" for none), what the loop
// wrote, a frame count with a hook run at each frame's wait, and the terminal's size.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "tui/backend.hpp"

namespace kov::testing {

struct FakeTerminal {
    double now = 0;
    bool terminal = true;
    std::deque<std::string> reads;
    std::string written;
    int frames = 0;  // waits so far (one per frame)
    int columns = 40, rows = 10;
    bool resized = false;
    bool in_raw = false;
    std::function<void()> on_wait;  // at each frame's wait, before the frame's work
};
inline FakeTerminal fake;

inline tui::LoopIo fake_io() {
    tui::LoopIo io;
    io.now_ms = [] { return fake.now; };
    io.terminal = [] { return fake.terminal; };
    io.enter = [] { return fake.in_raw = true; };
    io.leave = [] { fake.in_raw = false; };
    io.read = [](char* buf, long room) -> long {
        if (fake.reads.empty()) return 0;
        std::string s = fake.reads.front();
        fake.reads.pop_front();
        if (s.empty()) return 0;
        long n = std::min<long>(room, long(s.size()));
        std::memcpy(buf, s.data(), size_t(n));
        return n;
    };
    io.wait = [](int ms) {
        fake.now += ms;
        if (ms != 33) return;  // not a frame's wait: the short waits for a cursor report
        fake.frames++;
        if (fake.on_wait) fake.on_wait();
    };
    io.resized = [] {
        bool r = fake.resized;
        fake.resized = false;
        return r;
    };
    io.size = [](int& c, int& r) {
        c = fake.columns;
        r = fake.rows;
    };
    io.write = [](const char* b, size_t n) { fake.written.append(b, n); };
    io.flush_console = [] {};
    return io;
}

}  // namespace kov::testing
