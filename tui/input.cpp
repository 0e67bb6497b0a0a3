// Parsing the terminal's bytes into keys, mouse reports and cursor position reports: the key
// table (with the other forms Linux terminals send), CSI and SS3 sequences, DCS and OSC strings
// skipped, UTF-8 joined across reads.
#include "tui/input.hpp"

#include <cstring>
#include <exception>
#include <string_view>

namespace kov::tui {

namespace {

constexpr uint8_t ESC = 27;

// What one item of the walk came to.
struct Item {
    size_t used;      // bytes taken (0 with incomplete)
    bool incomplete;  // the bytes end inside the item
    bool string;      // the item is a DCS or OSC string
};

struct KeySeq {
    const char* bytes;  // after ESC
    int32_t code;
};
// Sequences whose bytes are matched whole.
constexpr KeySeq LETTER_KEYS[] = {
    {"[A", KEY_UP},    {"[B", KEY_DOWN},  {"[C", KEY_RIGHT}, {"[D", KEY_LEFT},
    {"[F", KEY_END},   {"[H", KEY_HOME},  {"[Z", 10},
    {"[[A", -31},      {"[[B", -32},      {"[[C", -33},      {"[[D", -34},     {"[[E", -35},
    {"OP", -31},       {"OQ", -32},       {"OR", -33},       {"OS", -34},
    {"OA", KEY_UP},    {"OB", KEY_DOWN},  {"OC", KEY_RIGHT}, {"OD", KEY_LEFT},
    {"OH", KEY_HOME},  {"OF", KEY_END},
};

// "[" digit(s) ... "~": only the first digit (and for 1 and 2 the second byte) are looked at.
int32_t tilde_key(std::string_view s) {
    if (s.size() < 3 || s[0] != '[') return 0;
    char a = s[1], b = s[2];
    switch (a) {
    case '1':
        switch (b) {
        case '~': return KEY_HOME;
        case '1': return -31;
        case '2': return -32;
        case '3': return -33;
        case '4': return -34;
        case '5': return -35;
        case '7': return -36;
        case '8': return -37;
        case '9': return -38;
        default: return 0;
        }
    case '2':
        switch (b) {
        case '0': return -39;
        case '1': return -40;
        case '3': return -41;
        case '4': return -42;
        default: return 0;  // no sequence gives insert
        }
    case '3': return KEY_DELETE;
    case '4': return KEY_END;
    case '5': return KEY_PAGE_UP;
    case '6': return KEY_PAGE_DOWN;
    case '7': return KEY_HOME;
    case '8': return KEY_END;
    default: return 0;
    }
}

int32_t lookup_key(std::string_view s) {
    if (s.size() == 2 && s[0] == '[') {  // the common case, without the table walk
        switch (s[1]) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'F': return KEY_END;
        case 'H': return KEY_HOME;
        case 'Z': return 10;
        default: return 0;
        }
    }
    if (!s.empty() && s.back() == '~') return tilde_key(s);
    for (const KeySeq& k : LETTER_KEYS)
        if (s == k.bytes) return k.code;
    return 0;
}

void send_code(const InputHandlers& h, int32_t code) {
    if (!code || !h.key) return;
    if (code == 10) h.key(h.context, 9, EV_SHIFT);  // Shift+Tab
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

// A control sequence from the "[" at bytes[at].
Item csi(InputState& in, const InputHandlers& h, std::string_view bytes, size_t at) {
    int32_t params[4] = {0, 0, 0, 0};
    int count = 0;      // parameters ended or begun
    bool digits = false;
    for (size_t i = at + 1; i < bytes.size(); i++) {
        uint8_t c = uint8_t(bytes[i]);
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && params[count - 1] < 100000000)
                params[count - 1] = params[count - 1] * 10 + (c - '0');
            digits = true;
            continue;
        }
        if (c == ';') {
            if (count == 0) count = 1;
            count++;
            digits = false;
            continue;
        }
        if (c == ESC) return {i + 1 - (at - 1), false, false};  // abandoned, the ESC with it
        if (c >= 0x40 && c <= 0x7E && c != '<' && c != '[') {
            size_t used = i + 1 - (at - 1);
            (void)digits;
            if ((c == 'M' || c == 'm') && count == 3) {
                mouse_report(in, h, uint32_t(params[0]), params[1], params[2], c == 'm');
            } else if (c == 'R' && count == 2) {
                if (!in.fullscreen) {
                    in.origin_row = params[0] - 1;
                    in.origin_column = params[1] - 1;
                }
                in.cursor_reported = true;
                if (h.cursor) h.cursor(h.context);
            } else {
                send_code(h, lookup_key(bytes.substr(at, i + 1 - at)));
            }
            return {used, false, false};
        }
        // "<" and other bytes are passed over.
    }
    return {0, true, false};
}

// A DCS or OSC string from the byte after ESC at bytes[at]: up to and including ESC "\".
Item string_sequence(std::string_view bytes, size_t at) {
    for (size_t i = at + 1; i + 1 < bytes.size(); i++)
        if (uint8_t(bytes[i]) == ESC && bytes[i + 1] == '\\') return {i + 2 - (at - 1), false, true};
    return {0, true, true};
}

Item escape(InputState& in, const InputHandlers& h, std::string_view bytes, size_t at) {
    // bytes[at] is ESC; the buffer holds more than one byte.
    if (at + 1 >= bytes.size()) return {0, true, false};
    char next = bytes[at + 1];
    if (next == '[') return csi(in, h, bytes, at + 1);
    if (next == 'P' || next == ']') {
        // Ending the bytes read, this is Alt+P or Alt+]: a dropped pair, not a string that would
        // swallow the keys typed after it.
        if (at + 2 == bytes.size()) return {2, false, false};
        return string_sequence(bytes, at + 1);
    }
    if (next == 'O') {
        if (at + 2 >= bytes.size()) return {0, true, false};
        send_code(h, lookup_key(bytes.substr(at + 1, 2)));
        return {3, false, false};
    }
    return {2, false, false};  // Alt with a key, and every other pair: nothing
}

// UTF-8 lead byte: the sequence length, 0 for a byte that cannot start one.
int lead_length(uint8_t b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

Item character(const InputHandlers& h, std::string_view bytes, size_t at) {
    uint8_t b = uint8_t(bytes[at]);
    int len = lead_length(b);
    if (len == 0) return {1, false, false};
    if (at + size_t(len) > bytes.size()) {
        // Check what is there: a byte that is no continuation ends a broken sequence now.
        for (size_t k = at + 1; k < bytes.size(); k++)
            if ((uint8_t(bytes[k]) & 0xC0) != 0x80) return {1, false, false};
        return {0, true, false};
    }
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; k++) {
        uint8_t c = uint8_t(bytes[at + size_t(k)]);
        if ((c & 0xC0) != 0x80) return {1, false, false};
        cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {size_t(len), false, false};
    if (h.key) h.key(h.context, int32_t(cp), 0);
    return {size_t(len), false, false};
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
    if (in.held_string && (!fresh || bytes.size() > MAX_STRING_SEQUENCE)) {
        Item s = string_sequence(bytes, 1);
        if (s.incomplete) bytes.clear();
    }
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
        Item item;
        if (b == ESC && bytes.size() > 1) item = escape(in, h, bytes, pos);
        else if (b < 32 || b == 127) {
            int32_t key = b == 8 ? 127 : b == 10 ? 13 : b;
            if (key && h.key) h.key(h.context, key, 0);
            item = {1, false, false};
        } else {
            item = character(h, bytes, pos);
        }
        if (item.incomplete) {
            guard.incomplete = true;
            guard.string = item.string;
            break;
        }
        pos += item.used;
        guard.keep_from = pos;
    }
    if (!guard.incomplete) guard.keep_from = bytes.size();
}

}  // namespace kov::tui
