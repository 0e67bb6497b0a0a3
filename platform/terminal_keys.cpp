// Terminal input decoding: the item walk over the bytes (characters, Esc pairs, control
// sequences, reports, strings) and the two key tables.
#include "platform/terminal_keys.hpp"

namespace kov::terminal_keys {

namespace {

constexpr uint8_t ESC = 27;

Decoded incomplete(Waiting what) {
    Decoded d;
    d.item = Item::Incomplete;
    d.waiting = what;
    return d;
}

Decoded simple(Item item, size_t used) {
    Decoded d;
    d.item = item;
    d.used = used;
    return d;
}

// The character at bytes[at] (after an Esc when alt); what it uses counts from the start.
Decoded character(std::string_view bytes, size_t at, bool alt) {
    auto lead = uint8_t(bytes[at]);
    int len = utf8_length(lead);
    Decoded d = simple(Item::Invalid, at + 1);
    d.alt = alt;
    if (len == 0) return d;
    const auto* seq = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    for (int k = 1; k < len; ++k) {
        if (at + size_t(k) >= bytes.size()) return incomplete(Waiting::Utf8);
        if ((seq[k] & 0xC0) != 0x80) {
            d.used = at + size_t(k);  // the sequence was cut: the byte starts anew
            return d;
        }
    }
    d.used = at + size_t(len);
    int32_t cp = len == 1 ? lead : utf8_decode(seq, len);
    if (cp < 0) return d;
    d.item = Item::Char;
    d.code = cp;
    return d;
}

// A control sequence: bytes[0..1] are ESC "[".
Decoded control_sequence(std::string_view bytes, const Options& o) {
    Decoded d;
    for (size_t i = 2; i < bytes.size(); ++i) {
        auto c = uint8_t(bytes[i]);
        if (c >= '0' && c <= '9') {
            if (d.count == 0) d.count = 1;
            int32_t& p = d.params[d.count <= 4 ? d.count - 1 : 3];
            if (d.count <= 4 && p < 100000000) p = p * 10 + (c - '0');
            continue;
        }
        if (c == ';') {
            if (d.count == 0) d.count = 1;
            d.count++;
            continue;
        }
        if (c >= 0x20 && c <= 0x3F) continue;  // other parameter and intermediate bytes
        if (c >= 0x40 && c <= 0x7E && !(o.lenient && c == '[')) {
            d.used = i + 1;
            d.body = std::string_view(bytes.data() + 1, i);
            d.item = Item::Sequence;
            if (o.reports && (c == 'M' || c == 'm') && d.count == 3) d.item = Item::Mouse;
            else if (o.reports && c == 'R' && d.count == 2) d.item = Item::Position;
            return d;
        }
        if (!o.lenient) return simple(Item::Dropped, i);  // cut: the byte is decoded anew
        if (c == ESC) return simple(Item::Dropped, i + 1);  // abandoned, the Esc with it
    }
    return incomplete(Waiting::Sequence);
}

// The letter keys of both tables (the final byte of ESC [ or ESC O).
int32_t letter_key(uint8_t b) {
    switch (b) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    default: return KEY_NONE;
    }
}

// The line editor's table: the letter forms, with or without (modifier) parameters, and
// "n~" or "n;m~".
int32_t editor_key(std::string_view body) {
    auto final = uint8_t(body.back());
    if (body[0] == 'O' || final != '~') return letter_key(final);
    std::string_view params = body.substr(1, body.size() - 2);
    int n = 0;
    size_t i = 0;
    for (; i < params.size() && params[i] >= '0' && params[i] <= '9' && n < 1000; ++i)
        n = n * 10 + (params[i] - '0');
    if (i == 0 || (i < params.size() && params[i] != ';')) return KEY_NONE;
    switch (n) {
    case 1: case 7: return KEY_HOME;
    case 4: case 8: return KEY_END;
    case 2: return KEY_INSERT;
    case 3: return KEY_DELETE;
    case 5: return KEY_PAGE_UP;
    case 6: return KEY_PAGE_DOWN;
    default: return KEY_NONE;
    }
}

struct KeySeq {
    const char* bytes;  // after ESC
    int32_t code;
};
// The text UI's sequences matched whole.
constexpr KeySeq UI_LETTER_KEYS[] = {
    {"[A", KEY_UP},    {"[B", KEY_DOWN},  {"[C", KEY_RIGHT}, {"[D", KEY_LEFT},
    {"[F", KEY_END},   {"[H", KEY_HOME},  {"[Z", KEY_SHIFT_TAB},
    {"[[A", -31},      {"[[B", -32},      {"[[C", -33},      {"[[D", -34},     {"[[E", -35},
    {"OP", -31},       {"OQ", -32},       {"OR", -33},       {"OS", -34},
    {"OA", KEY_UP},    {"OB", KEY_DOWN},  {"OC", KEY_RIGHT}, {"OD", KEY_LEFT},
    {"OH", KEY_HOME},  {"OF", KEY_END},
};

// The text UI's "[" digit(s) ... "~": only the first digit (and for 1 and 2 the second byte)
// are looked at.
int32_t ui_tilde_key(std::string_view s) {
    if (s.size() < 3 || s[0] != '[') return KEY_NONE;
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
        default: return KEY_NONE;
        }
    case '2':
        switch (b) {
        case '0': return -39;
        case '1': return -40;
        case '3': return -41;
        case '4': return -42;
        default: return KEY_NONE;  // no sequence gives insert
        }
    case '3': return KEY_DELETE;
    case '4': return KEY_END;
    case '5': return KEY_PAGE_UP;
    case '6': return KEY_PAGE_DOWN;
    case '7': return KEY_HOME;
    case '8': return KEY_END;
    default: return KEY_NONE;
    }
}

int32_t ui_key(std::string_view s) {
    if (s.size() == 2 && s[0] == '[') {  // the common case, without the table walk
        uint8_t b = uint8_t(s[1]);
        return b == 'Z' ? KEY_SHIFT_TAB : letter_key(b);
    }
    if (s.back() == '~') return ui_tilde_key(s);
    for (const KeySeq& k : UI_LETTER_KEYS)
        if (s == k.bytes) return k.code;
    return KEY_NONE;
}

}  // namespace

Decoded next_item(std::string_view bytes, const Options& o) {
    if (uint8_t(bytes[0]) != ESC) return character(bytes, 0, false);
    if (bytes.size() == 1) return incomplete(Waiting::Esc);
    auto next = uint8_t(bytes[1]);
    if (next == '[') return control_sequence(bytes, o);
    if (next == 'O') {
        if (bytes.size() < 3) return incomplete(Waiting::Sequence);
        auto c = uint8_t(bytes[2]);
        if (!o.lenient && !(c >= 0x40 && c <= 0x7E)) return simple(Item::Dropped, 2);
        Decoded d = simple(Item::Sequence, 3);
        d.body = bytes.substr(1, 2);
        return d;
    }
    if (next == ESC) return simple(Item::Escape, 1);
    if (o.strings && (next == 'P' || next == ']')) {
        // Ending the bytes, this is Alt+P or Alt+]: a dropped pair, not a string that would
        // swallow the keys typed after it.
        if (bytes.size() == 2) return simple(Item::Dropped, 2);
        for (size_t i = 2; i + 1 < bytes.size(); ++i)
            if (uint8_t(bytes[i]) == ESC && bytes[i + 1] == '\\') return simple(Item::String, i + 2);
        return incomplete(Waiting::String);
    }
    return character(bytes, 1, true);
}

int32_t key_code(const Decoded& d, const Options& o) {
    if (d.item != Item::Sequence || d.body.empty()) return KEY_NONE;
    return o.table == KeyTable::Ui ? ui_key(d.body) : editor_key(d.body);
}

}  // namespace kov::terminal_keys
