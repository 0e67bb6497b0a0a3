// libFuzzer target: random bytes fed to the text UI's input parser in random frames. The first
// byte of each chunk tells how many bytes the next read brings (0: a frame without input); the
// buffer kept between frames stays bounded, and every decoded key is a code point or a known
// special code.
#include <cstddef>
#include <cstdint>

#include "tui/input.hpp"

using namespace kov;

namespace {

void on_key(void*, int32_t key, uint32_t flags) {
    bool special = flags & tui::EV_SPECIAL;
    if (special ? (key > -20 || key < -42) : (key < 1 || key > 0x10FFFF)) __builtin_trap();
}
void on_pointer(void*, const tui::Pointer& p) {
    if (p.kind == tui::PointerKind::Wheel && p.delta != 1.0f && p.delta != -1.0f) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tui::InputState in;
    tui::InputHandlers h{nullptr, on_key, on_pointer, nullptr};
    size_t at = 0;
    while (at < size) {
        size_t n = data[at++] % 64;
        if (n > size - at) n = size - at;
        tui::feed_input(in, reinterpret_cast<const char*>(data + at), n);
        at += n;
        size_t before = in.buffer.size();
        tui::parse_input(in, h);
        // What stays is one unfinished item; a string past the bound is dropped next frame.
        if (in.buffer.size() > before) __builtin_trap();
        if (in.buffer.size() > 2 * tui::MAX_STRING_SEQUENCE + 64 * 2) __builtin_trap();
    }
    tui::parse_input(in, h);
    tui::parse_input(in, h);
    if (!in.buffer.empty() && !in.incomplete) __builtin_trap();
    return 0;
}
