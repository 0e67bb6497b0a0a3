// The one terminal input decoder under both readers' options: the item each byte string starts
// with and the bytes it takes, what an unfinished item waits for, and the key each table gives a
// sequence (the line editor's reads whole numbers and ignores modifiers; the text UI's reads the
// first digits, has F keys and Shift+Tab, and no Insert).
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal_keys.hpp"

namespace kov {
namespace {

namespace tk = terminal_keys;

// Takes the defaults of Options, so changing a default there changes what each row with ui false
// tests.
constexpr tk::Options EDITOR{};
// The initialisers go by position: the three flags are plain bools, so reordering those members in
// Options would still compile and quietly test another setup.
constexpr tk::Options UI{tk::KeyTable::Ui, true, true, true};

// `code` is compared only for Char and Sequence items; in other rows its 0 is a filler. `used`
// counts from the first byte, so bytes beyond it belong to the next item.
struct ItemCase {
    const char* name;
    std::string bytes;
    bool ui;
    tk::Item item;
    size_t used;
    int32_t code;  // Char: the code point; Sequence: the key
};

// Each row makes one next_item call on the whole string. For "\x1b\x1b[A" that gives Escape with 1
// byte used, leaving the arrow sequence for a later call.
TEST(TerminalKeys, Items) {
    using I = tk::Item;
    // Several byte strings appear under both option sets to pin the difference: "\x1b[35~" is read
    // as 35 by the editor, which has no key for it, and as 3 by the UI, which gives Delete. "\xff"
    // "a" is two literals because a hex escape would take the a as another digit.
    const ItemCase cases[] = {
        {"ascii", "ab", false, I::Char, 1, 'a'},
        {"control", "\x01z", false, I::Char, 1, 1},
        {"utf-8", "\xe4\xb8\xad!", false, I::Char, 3, 0x4E2D},
        {"bad lead", "\xff" "a", false, I::Invalid, 1, 0},
        {"cut utf-8", "\xe4\xb8z", false, I::Invalid, 2, 0},
        {"overlong", "\xe0\x80\x80", false, I::Invalid, 3, 0},
        {"alt key", "\x1bx", false, I::Char, 2, 'x'},
        {"esc esc", "\x1b\x1b[A", false, I::Escape, 1, 0},
        {"arrow", "\x1b[A", false, I::Sequence, 3, tk::KEY_UP},
        {"ss3 arrow", "\x1bOD", true, I::Sequence, 3, tk::KEY_LEFT},
        {"editor modifiers ignored", "\x1b[1;5C", false, I::Sequence, 6, tk::KEY_RIGHT},
        {"ui modifiers give nothing", "\x1b[1;5C", true, I::Sequence, 6, tk::KEY_NONE},
        {"editor insert", "\x1b[2~", false, I::Sequence, 4, tk::KEY_INSERT},
        {"ui has no insert", "\x1b[2~", true, I::Sequence, 4, tk::KEY_NONE},
        {"editor whole number", "\x1b[35~", false, I::Sequence, 5, tk::KEY_NONE},
        {"ui first digit", "\x1b[35~", true, I::Sequence, 5, tk::KEY_DELETE},
        {"ui F12", "\x1b[24~", true, I::Sequence, 5, tk::KEY_F12},
        {"editor has no F keys", "\x1bOP", false, I::Sequence, 3, tk::KEY_NONE},
        {"ui F1", "\x1bOP", true, I::Sequence, 3, tk::KEY_F1},
        {"ui linux F1", "\x1b[[A", true, I::Sequence, 4, tk::KEY_F1},
        {"editor takes [ as final", "\x1b[[A", false, I::Sequence, 3, tk::KEY_NONE},
        {"ui shift-tab", "\x1b[Z", true, I::Sequence, 3, tk::KEY_SHIFT_TAB},
        {"editor cuts at a control", "\x1b[1\x01", false, I::Dropped, 3, 0},
        {"ui passes a control over", "\x1b[3\x01~", true, I::Sequence, 5, tk::KEY_DELETE},
        {"ui esc abandons", "\x1b[1\x1b[A", true, I::Dropped, 4, 0},
        {"editor cut ss3", "\x1bO\x01", false, I::Dropped, 2, 0},
        {"mouse report", "\x1b[<0;5;7M", true, I::Mouse, 9, 0},
        {"mouse report as a key", "\x1b[<0;5;7M", false, I::Sequence, 9, tk::KEY_NONE},
        {"position report", "\x1b[3;9R", true, I::Position, 6, 0},
        {"osc string", "\x1b]0;t\x1b\\x", true, I::String, 7, 0},
        {"alt ] at the end", "\x1b]", true, I::Dropped, 2, 0},
        {"editor alt ]", "\x1b]", false, I::Char, 2, ']'},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tk::Options& o = c.ui ? UI : EDITOR;
        tk::Decoded d = tk::next_item(c.bytes, o);
        EXPECT_EQ(d.item, c.item);
        EXPECT_EQ(d.used, c.used);
        if (c.item == I::Char) {
            EXPECT_EQ(d.code, c.code);
        }
        // KEY_NONE still goes with a full `used`: a sequence without a key is consumed whole, so
        // its bytes can't turn up as typed text.
        if (c.item == I::Sequence) {
            EXPECT_EQ(tk::key_code(d, o), c.code);
        }
    }
}

TEST(TerminalKeys, ReportParametersAndUnfinishedItems) {
    tk::Decoded m = tk::next_item("\x1b[<35;12;4m", UI);
    // Fatal, unlike the checks below, because the parameters mean nothing for another item.
    ASSERT_EQ(m.item, tk::Item::Mouse);
    EXPECT_EQ(m.count, 3);
    EXPECT_EQ(m.params[0], 35);
    EXPECT_EQ(m.params[1], 12);
    EXPECT_EQ(m.params[2], 4);
    EXPECT_EQ(m.body.back(), 'm');

    struct Case {
        std::string bytes;
        tk::Waiting waiting;
    };
    // Each string stops before its item is complete. After "\x1b\xc3" the wait is for the rest of
    // the character, not for what follows Esc.
    const Case unfinished[] = {
        {"\x1b", tk::Waiting::Esc},           {"\x1b[1;", tk::Waiting::Sequence},
        {"\x1bO", tk::Waiting::Sequence},     {"\xe4\xb8", tk::Waiting::Utf8},
        {"\x1b\xc3", tk::Waiting::Utf8},      {"\x1bP1$r", tk::Waiting::String},
    };
    for (const Case& c : unfinished) {
        SCOPED_TRACE(c.bytes);
        tk::Decoded d = tk::next_item(c.bytes, UI);
        EXPECT_EQ(d.item, tk::Item::Incomplete);
        EXPECT_EQ(d.waiting, c.waiting);
    }
}

}  // namespace
}  // namespace kov
