// The text UI's screen and input against plain C++ doing the same work:
// - a 200x60 frame of 300 styled boxes (background, foreground, bold or reverse, a line of text
//   each) drawn into the screen buffer and written as bytes, against a loop over a plain cell
//   array with an SGR writer of its own; microseconds per frame;
// - parsing 1 MiB of terminal input (text, arrow keys, SGR mouse reports) in 4 KiB reads,
//   against a small hand-written decoder that recognises the same items; MB/s.
//
//   bench_tui [frames]     (default 200)
//
// Prints the best of three runs and the ratio runtime / plain (below 1: the runtime is faster).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "tui/input.hpp"
#include "tui/screen.hpp"
#include "tui/text.hpp"

namespace {

using namespace kov;

constexpr int W = 200, H = 60, BOXES = 300;

struct Box {
    int x, y, w, h;
    uint32_t bg, fg, attr;
    std::u32string text;
};

std::vector<Box> boxes() {
    std::vector<Box> out;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < BOXES; i++) {
        Box b;
        b.x = int(next() % (W - 10));
        b.y = int(next() % (H - 3));
        b.w = 4 + int(next() % 20);
        b.h = 1 + int(next() % 3);
        b.bg = tui::COLOR_PALETTE | (16 + next() % 216);
        b.fg = tui::COLOR_PALETTE | (232 + next() % 24);
        b.attr = i % 3 == 0 ? tui::ATTR_BOLD : i % 3 == 1 ? tui::ATTR_REVERSE : 0;
        b.text = U"Button " + std::u32string(1, char32_t('A' + i % 26));
        out.push_back(b);
    }
    return out;
}

// The runtime's path.
size_t frame_runtime(const std::vector<Box>& bs, tui::Screen& s, std::string& out) {
    s.resize(W, H);
    for (const Box& b : bs) {
        tui::Clip clip{b.x, b.y, b.x + b.w, b.y + b.h};
        tui::fill_rect(s, clip, b.bg);
        tui::draw_text(s, b.text, b.x, b.y, clip, tui::TextStyle{b.attr | tui::RENDER_SGR, 0, b.fg, b.bg});
    }
    tui::FrameState st;
    tui::write_frame(out, s, st);
    return out.size();
}

// Plain C++: the same cells and bytes with nothing shared.
struct PlainCell {
    uint32_t ch, bg, fg, attr;
};
void sgr(std::string& o, const char* s) { o += s; }
void color(std::string& o, uint32_t c, bool fg) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "\x1b[%s;5;%um", fg ? "38" : "48", c & 0xFF);
    o.append(buf, size_t(n));
}
size_t frame_plain(const std::vector<Box>& bs, std::vector<PlainCell>& cells, std::string& out) {
    cells.assign(size_t(W) * H, PlainCell{0, 0, 0, 0});
    for (const Box& b : bs) {
        for (int y = b.y; y < std::min(H, b.y + b.h); y++)
            for (int x = b.x; x < std::min(W, b.x + b.w); x++) cells[size_t(y) * W + size_t(x)] = {' ', b.bg, 0, 0};
        for (size_t i = 0; i < b.text.size() && b.x + int(i) < std::min(W, b.x + b.w); i++) {
            PlainCell& c = cells[size_t(b.y) * W + size_t(b.x) + i];
            c.ch = b.text[i];
            c.fg = b.fg;
            c.attr = b.attr;
        }
    }
    out.clear();
    out += "\r\x1b[0J";
    PlainCell prev{0, 0, 0, 0};
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const PlainCell& c = cells[size_t(y) * W + size_t(x)];
            if ((prev.attr ^ c.attr) & tui::ATTR_REVERSE) sgr(out, c.attr & tui::ATTR_REVERSE ? "\x1b[7m" : "\x1b[27m");
            if ((prev.attr ^ c.attr) & tui::ATTR_BOLD) sgr(out, c.attr & tui::ATTR_BOLD ? "\x1b[1m" : "\x1b[22m");
            if (prev.fg != c.fg) color(out, c.fg, true);
            if (prev.bg != c.bg) color(out, c.bg, false);
            prev = c;
            out += char(c.ch ? c.ch : ' ');
        }
        if (y + 1 < H) {
            prev.bg = 0;
            out += "\x1b[49m\r\n";
        }
    }
    return out.size();
}

std::string input_mib() {
    std::string s;
    int i = 0;
    while (s.size() < (1u << 20)) {
        switch (i++ % 4) {
        case 0: s += "hello world "; break;
        case 1: s += "\x1b[A\x1b[B"; break;
        case 2: s += "\x1b[<0;" + std::to_string(i % 200) + ";" + std::to_string(i % 60) + "M"; break;
        default: s += "\xc3\xa9t\xc3\xa9"; break;
        }
    }
    return s;
}

size_t keys = 0, pointers = 0;
void on_key(void*, int32_t, uint32_t) { keys++; }
void on_pointer(void*, const tui::Pointer&) { pointers++; }

size_t parse_runtime(const std::string& bytes) {
    keys = pointers = 0;
    tui::InputState in;
    tui::InputHandlers h{nullptr, on_key, on_pointer, nullptr};
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        tui::feed_input(in, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
        tui::parse_input(in, h);
    }
    return keys + pointers;
}

// A decoder of just these items: text (UTF-8), ESC [ letter, ESC [ < n ; n ; n M/m, handing
// them to the same consumers.
void (*volatile plain_key)(void*, int32_t, uint32_t) = on_key;
void (*volatile plain_pointer)(void*, const tui::Pointer&) = on_pointer;
size_t parse_plain(const std::string& bytes) {
    keys = pointers = 0;
    size_t i = 0, n = bytes.size();
    while (i < n) {
        unsigned char c = uint8_t(bytes[i]);
        if (c == 27 && i + 2 < n && bytes[i + 1] == '[') {
            size_t j = i + 2;
            int params[3] = {0, 0, 0}, np = 0;
            while (j < n && (bytes[j] == '<' || bytes[j] == ';' || (bytes[j] >= '0' && bytes[j] <= '9'))) {
                if (bytes[j] == ';') np++;
                else if (bytes[j] != '<' && np < 3) params[np] = params[np] * 10 + (bytes[j] - '0');
                j++;
            }
            if (j < n) {
                if (bytes[j] == 'M' || bytes[j] == 'm') {
                    tui::Pointer p{tui::PointerKind::Button, 1, float(params[1] - 1),
                                   float(params[2] - 1), 0, 0};
                    plain_pointer(nullptr, p);
                } else {
                    plain_key(nullptr, -20, tui::EV_SPECIAL);
                }
            }
            i = j + 1;
        } else {
            int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            int32_t cp = c;
            if (len == 2 && i + 1 < n) cp = (c & 0x1F) << 6 | (uint8_t(bytes[i + 1]) & 0x3F);
            plain_key(nullptr, cp, 0);
            i += size_t(len);
        }
    }
    return keys + pointers;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<Box> bs = boxes();
    tui::Screen screen;
    std::vector<PlainCell> plain_cells;
    std::string out_rt, out_plain;
    size_t bytes_rt = 0, bytes_plain = 0;
    double rt = bench::best_ms([&] {
        for (int i = 0; i < frames; i++) bytes_rt = frame_runtime(bs, screen, out_rt);
    });
    double pl = bench::best_ms([&] {
        for (int i = 0; i < frames; i++) bytes_plain = frame_plain(bs, plain_cells, out_plain);
    });
    std::printf("frame 200x60, 300 boxes: runtime %.1f us (%zu bytes), plain %.1f us (%zu bytes), ratio %.2f\n",
                rt * 1000.0 / frames, bytes_rt, pl * 1000.0 / frames, bytes_plain, rt / pl);
    std::string in = input_mib();
    size_t items_rt = 0, items_plain = 0;
    double prt = bench::best_ms([&] { items_rt = parse_runtime(in); });
    double ppl = bench::best_ms([&] { items_plain = parse_plain(in); });
    double mb = double(in.size()) / 1e6;
    std::printf("parse 1 MiB: runtime %.0f MB/s (%zu items), plain %.0f MB/s (%zu items), ratio %.2f\n",
                mb / (prt / 1000.0), items_rt, mb / (ppl / 1000.0), items_plain, prt / ppl);
    return 0;
}
