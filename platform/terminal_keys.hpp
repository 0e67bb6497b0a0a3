// Decoding the bytes a VT terminal sends: UTF-8 characters, Alt with a key, CSI and SS3 control
// sequences and the keys they stand for, SGR mouse reports, cursor position reports and DCS/OSC
// strings. Both readers of a terminal decode with it: the console's line editing
// (console/terminal.cpp, fed one byte at a time) and the text UI's input (tui/input.cpp, a
// frame's bytes at once). It works on bytes alone and touches no values.
//
// `next_item` takes the item at the start of the bytes and says how many bytes it used; the
// caller drops them and asks again. What the two readers need differently (which key table,
// how a foreign byte inside a sequence is taken, whether reports and strings are told apart)
// is in the options; what an item means to them (an Alt key, a control character, a bad byte)
// stays with each caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kov::terminal_keys {

// Key codes: a key's character (a code point), or a negative code for a key without one.
constexpr int32_t KEY_NONE = 0;
constexpr int32_t KEY_UP = -20, KEY_DOWN = -21, KEY_RIGHT = -22, KEY_LEFT = -23, KEY_END = -24,
                  KEY_HOME = -25, KEY_INSERT = -26, KEY_DELETE = -27, KEY_PAGE_UP = -28,
                  KEY_PAGE_DOWN = -29, KEY_F1 = -31, KEY_F12 = -42;
// The text UI's table gives Shift+Tab as code 10 (which no key of the table sends as itself).
constexpr int32_t KEY_SHIFT_TAB = 10;
constexpr int32_t KEY_ENTER = 13;
constexpr int32_t KEY_TAB = 9;
constexpr int32_t KEY_ESC = 27;
constexpr int32_t REPLACEMENT = 0xFFFD;

// The sequence length a UTF-8 lead byte announces; 0 for a byte that cannot begin one.
inline int utf8_length(uint8_t b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}
// The code point of a complete UTF-8 sequence of `len` bytes (lead and continuation bytes
// already checked); -1 for an overlong form, a surrogate or a value above U+10FFFF.
inline int32_t utf8_decode(const uint8_t* b, int len) {
    constexpr uint32_t lead_mask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t cp = b[0] & lead_mask[len];
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (b[i] & 0x3F);
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return int32_t(cp);
}

enum class KeyTable : uint8_t {
    // The line editor's: arrows, Home, End, Insert, Delete, Page Up and Down in their letter
    // (CSI or SS3) and number forms; a number is read whole and modifier parameters are ignored.
    Editor,
    // The text UI's: those keys without Insert, with F1 to F12 (the Linux console's ESC [ [ A to
    // E too) and Shift+Tab; of a number form only the first digit (and for 1 and 2 the second)
    // is read, and a letter form with parameters gives no key.
    Ui,
};

struct Options {
    KeyTable table = KeyTable::Editor;
    // A byte that can neither continue nor end a control sequence is passed over (an Esc
    // abandons the sequence, taking the Esc with it; "[" is passed over too, which gives the
    // Linux console's F keys), and ESC O takes whatever byte follows. Without it such a byte
    // cuts the sequence and is decoded anew.
    bool lenient = false;
    // SGR mouse reports ("M"/"m" with three parameters) and cursor position reports ("R" with
    // two) are items of their own rather than key sequences.
    bool reports = false;
    // ESC P and ESC ] begin DCS and OSC strings, skipped whole up to ESC \ (ending the bytes,
    // the pair is dropped as it stands).
    bool strings = false;
};

enum class Item : uint8_t {
    Incomplete,  // the bytes end inside an item: wait for more (see `waiting`)
    Char,        // a character or control byte (`code`), after an Esc when `alt`
    Invalid,     // a byte or cut UTF-8 sequence that is no character (after an Esc when `alt`)
    Escape,      // an Esc followed by another Esc: the first stands alone (one byte used)
    Sequence,    // a CSI or SS3 sequence: `key_code` answers its key
    Mouse,       // an SGR mouse report: params[0..2] are b, column, row
    Position,    // a cursor position report: params[0..1] are row, column
    String,      // a whole DCS or OSC string
    Dropped,     // a cut or abandoned sequence, or a dropped pair: nothing
};

enum class Waiting : uint8_t { Nothing, Esc, Sequence, String, Utf8 };

struct Decoded {
    Item item = Item::Incomplete;
    size_t used = 0;
    int32_t code = 0;      // Char: the code point
    bool alt = false;      // Char, Invalid: an Esc came before
    Waiting waiting = Waiting::Nothing;  // Incomplete: what is unfinished
    std::string_view body;  // Sequence: from "[" or "O" to the final byte
    int32_t params[4] = {0, 0, 0, 0};  // Sequence, Mouse, Position: the numeric parameters
    int count = 0;                     // parameters begun (a ";" begins the next)
};

// The item at the start of `bytes` (not empty).
Decoded next_item(std::string_view bytes, const Options& options);
// The key of a Sequence item in the options' table; KEY_NONE for a sequence it does not hold.
int32_t key_code(const Decoded& sequence, const Options& options);

}  // namespace kov::terminal_keys
