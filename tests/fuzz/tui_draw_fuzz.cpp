// libFuzzer target: random strings drawn at random origins, clips and flags into small screen
// buffers (ASan sees any write outside); every cell written lies inside the clip rectangle.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tui/text.hpp"

using namespace kov;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    int w = data[0] % 12, h = data[1] % 6;
    int ox = int(int8_t(data[2])) % 20, oy = int(int8_t(data[3])) % 10;
    tui::Clip clip{int(int8_t(data[4])) % 16, int(int8_t(data[5])) % 8, int(int8_t(data[6])) % 16,
                   int(int8_t(data[7])) % 8};
    uint32_t render = (data[8] & 1 ? tui::RENDER_SGR : 0) | (data[8] & 2 ? tui::RENDER_PASSWORD : 0);
    uint32_t para = data[9] & 0x2F;
    std::u32string text;
    for (size_t i = 10; i + 1 < size; i += 2) {
        uint32_t c = data[i] | uint32_t(data[i + 1]) << 8;
        // Bias toward the interesting characters: controls, ESC "[", wide and zero-width ones.
        switch (data[i + 1] >> 5) {
        case 0: c &= 0x7F; break;
        case 1: c = 0x4E00 + (c & 0xFF); break;
        case 2: c = 0x300 + (c & 0x3F); break;
        case 3: c = data[i] & 1 ? 27 : '['; break;
        default: break;
        }
        text += char32_t(c);
    }
    tui::Screen s;
    s.resize(w, h);
    tui::draw_text(s, text, ox, oy, clip, tui::TextStyle{render, para, 0, 0});
    std::vector<tui::ScreenCell> cells(text.size());
    for (size_t i = 0; i < text.size(); i++) cells[i].ch = text[i];
    tui::draw_cells(s, cells, oy, ox, clip, tui::TextStyle{render, para, 0, 0});
    tui::Clip c = tui::clip_to(s, clip);
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            if (!(s.at(x, y) == tui::ScreenCell{}) &&
                (x < c.left || x >= c.right || y < c.top || y >= c.bottom))
                __builtin_trap();
    std::string out;
    tui::FrameState st;
    tui::write_frame(out, s, st);
    return 0;
}
