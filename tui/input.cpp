// Parsing the terminal's bytes into keys, mouse reports and cursor position reports: the items
// that platform/terminal_keys.cpp decodes (in the text UI's key table, DCS and OSC strings
// skipped) turned into the handlers' calls, unfinished items kept across reads.
#include "tui/input.hpp"

#include <exception>
#include <string_view>

namespace kov::tui {

namespace {

namespace tk = terminal_keys;

constexpr uint8_t ESC = 27;

constexpr tk::Options UI_KEYS{tk::KeyTable::Ui, true, true, true};

void send_code(const InputHandlers& h, int32_t code) {
    if (!code || !h.key) return;
    if (code == tk::KEY_SHIFT_TAB) h.key(h.context, 9, EV_SHIFT);
    else h.key(h.context, code, EV_SPECIAL);
}

void mouse_report(InputState& in, const InputHandlers& h, uint32_t b, int32_t cx, int32_t cy,
                  bool released) {
    if (b & 128) return;  // buttons 8 and above: nothing this UI knows
    uint32_t button = (b & 3) + ((b & 0x40) >> 4);
    uint32_t flags = 0;
    if (b & 4) flags |= EV_SHIFT;
    if (b & 8) flags |= EV_ALT;
    if (b & 16) flags |= EV_CONTROL;
    Pointer p{PointerKind::Over, EV_TYPE_OVER, float(cx - 1), float(cy - in.origin_row - 1), flags,
              0.0f};
    if (button <= 2) {
        if (released != in.released) {
            p.kind = PointerKind::Button;
            p.type = 2 * button + 1 + (released ? 1 : 0);
            in.released = released;
        } else {
            p.flags |= EV_DOWN;
        }
    } else if (button == 4 || button == 5) {
        p.kind = PointerKind::Wheel;
        p.type = EV_TYPE_WHEEL;
        p.delta = button == 4 ? 1.0f : -1.0f;
    } else if (button != 3) {
        return;
    }
    if (h.pointer) h.pointer(h.context, p);
}

// What the item at the start of `bytes` does; answers the bytes it takes.
size_t take_item(InputState& in, const InputHandlers& h, const tk::Decoded& d) {
    switch (d.item) {
    case tk::Item::Char:
        // Alt with a key gives nothing; of the controls, Backspace (8) is 127 and a line feed 13.
        if (!d.alt && h.key) {
            int32_t key = d.code == 8 ? 127 : d.code == 10 ? 13 : d.code;
            if (key) h.key(h.context, key, 0);
        }
        return d.used;
    case tk::Item::Escape: return 2;  // an Esc pair: nothing
    case tk::Item::Sequence: send_code(h, tk::key_code(d, UI_KEYS)); return d.used;
    case tk::Item::Mouse:
        mouse_report(in, h, uint32_t(d.params[0]), d.params[1], d.params[2], d.body.back() == 'm');
        return d.used;
    case tk::Item::Position:
        if (!in.fullscreen) {
            in.origin_row = d.params[0] - 1;
            in.origin_column = d.params[1] - 1;
        }
        in.cursor_reported = true;
        if (h.cursor) h.cursor(h.context);
        return d.used;
    default: return d.used;  // invalid bytes, strings, dropped sequences: nothing
    }
}

// Puts the unfinished tail of a pass back in front of the buffer (before the bytes a nested pass
// may have left there). When a handler throws, the pass's bytes are dropped: walking them again
// would meet the same throw at every frame.
struct PassGuard {
    InputState& in;
    std::string& bytes;
    size_t keep_from;
    bool incomplete = false, string = false;
    int exceptions = std::uncaught_exceptions();
    ~PassGuard() {
        if (std::uncaught_exceptions() > exceptions) return;
        if (keep_from < bytes.size()) in.buffer.insert(0, bytes, keep_from, std::string::npos);
        in.incomplete = in.incomplete || incomplete;
        in.held_string = string;
    }
};

}  // namespace

void feed_input(InputState& in, const char* bytes, size_t count) {
    if (!count) return;
    in.buffer.append(bytes, count);
    in.fresh = true;
}

void reset_input(InputState& in) {
    in.buffer.clear();
    in.incomplete = false;
    in.held_string = false;
    in.fresh = false;
}

void parse_input(InputState& in, const InputHandlers& h) {
    std::string bytes;
    bytes.swap(in.buffer);
    bool fresh = in.fresh;
    in.fresh = false;
    in.incomplete = false;
    // An unfinished DCS or OSC string that no new byte continued, or that grew too long, is
    // dropped: it is no reply the terminal is still sending.
    if (in.held_string && !bytes.empty() && (!fresh || bytes.size() > MAX_STRING_SEQUENCE) &&
        tk::next_item(bytes, UI_KEYS).item == tk::Item::Incomplete)
        bytes.clear();
    in.held_string = false;
    PassGuard guard{in, bytes, bytes.size()};
    size_t pos = 0;
    while (pos < bytes.size()) {
        guard.keep_from = pos;
        uint8_t b = uint8_t(bytes[pos]);
        if (b >= 32 && b < 127) {  // printable ASCII: the most common byte by far
            if (h.key) h.key(h.context, b, 0);
            pos++;
            continue;
        }
        if ((b < 32 && (b != ESC || bytes.size() == 1)) || b == 127) {
            // A control byte (Backspace 8 is 127, a line feed 13); a lone Esc read by itself
            // is the key.
            int32_t key = b == 8 ? 127 : b == 10 ? 13 : b;
            if (key && h.key) h.key(h.context, key, 0);
            pos++;
            continue;
        }
        if (b >= 0x80) {  // a whole valid UTF-8 character at once; anything else is an item
            int len = tk::utf8_length(b);
            const auto* seq = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
            int32_t cp = -1;
            if (len > 1 && pos + size_t(len) <= bytes.size()) {
                int k = 1;
                while (k < len && (seq[k] & 0xC0) == 0x80) k++;
                if (k == len) cp = tk::utf8_decode(seq, len);
            }
            if (cp >= 0) {
                if (h.key) h.key(h.context, cp, 0);
                pos += size_t(len);
                continue;
            }
        }
        tk::Decoded d = tk::next_item(std::string_view(bytes).substr(pos), UI_KEYS);
        if (d.item == tk::Item::Incomplete) {
            guard.incomplete = true;
            guard.string = d.waiting == tk::Waiting::String;
            break;
        }
        pos += take_item(in, h, d);
        guard.keep_from = pos;
    }
    if (!guard.incomplete) guard.keep_from = bytes.size();
}

}  // namespace kov::tui
