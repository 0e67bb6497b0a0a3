// The text UI's screen: palette mapping, SGR bytes between cells, the frame writer byte for byte,
// write-out over short writes and EINTR, the backend's small sequences, and the flag decoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/cells.hpp"
#include "core/symbol.hpp"
#include "datatypes/block.hpp"
#include "evaluator/lexer.hpp"
#include "tests/evaluator/actions_fixture.hpp"
#include "tui/screen.hpp"

namespace kov {
namespace {

using namespace tui;

// Packs red into the lowest byte and alpha into the highest, so tuple_rgb(255, 0, 0) is
// 0x000000FF. palette_rgb answers the reverse order, with red in bits 16 to 23, so the two forms
// can't be compared directly. A channel above 255 would spill into its neighbour.
uint32_t tuple_rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
    return r | g << 8 | b << 16 | a << 24;
}

// Pure red is exact in the cube: 16 + 36 * 5 = 196. Grey 0x44 is 68, and (68 - 3) / 10 = 6 leads
// to entry 232 + 6 = 238, which is exactly that grey.
TEST(TuiPalette, MapsToNearestCubeOrGrey) {
    struct Case {
        uint32_t color, expected;
    } cases[] = {
        {tuple_rgb(255, 0, 0), COLOR_PALETTE | 196},
        {tuple_rgb(128, 128, 128), COLOR_PALETTE | 244},  // grey 808080, not cube 878787
        {tuple_rgb(0, 0, 0), COLOR_PALETTE | 16},
        {tuple_rgb(255, 255, 255), COLOR_PALETTE | 231},
        {tuple_rgb(0, 0, 95), COLOR_PALETTE | 17},
        {tuple_rgb(255, 0, 0, 255), COLOR_DEFAULT},       // alpha 255: default colour
        {tuple_rgb(0x44, 0x44, 0x44), COLOR_PALETTE | 238},
    };
    for (const Case& c : cases) EXPECT_EQ(rgb_to_256(c.color), c.expected) << std::hex << c.color;
}

TEST(TuiPalette, TieGivesTheGrey) {
    // Search for a colour at equal distance from its cube entry and its grey entry, and check
    // the grey wins; then check every colour of a coarse grid is mapped to its nearer entry.
    bool tie_found = false;
    // The strides cut 16 million colours down to 86 * 52 * 37 = 165464.
    for (uint32_t r = 0; r < 256; r += 3)
        for (uint32_t g = 0; g < 256; g += 5)
            for (uint32_t b = 0; b < 256; b += 7) {
                uint32_t cube = 16 + 36 * cube_level(r) + 6 * cube_level(g) + cube_level(b);
                int32_t avg = int32_t(r + g + b) / 3;
                // Grey entry n has the level 8 + 10 * n. The average is signed so that 0 gives -3
                // / 10 = 0 and entry 232, where an unsigned value would wrap. The cap at 23 is
                // needed because an average of 243 or more would otherwise run past entry 255.
                uint32_t grey = 232 + (avg > 238 ? 23 : (avg - 3) / 10);
                auto dist = [&](uint32_t idx) {
                    uint32_t p = palette_rgb(idx);
                    // The differences are taken as int because they can be negative. Squares are
                    // enough for comparing distances, and at most 3 * 255 * 255 = 195075.
                    int dr = int(r) - int(p >> 16), dg = int(g) - int(p >> 8 & 255),
                        db = int(b) - int(p & 255);
                    return dr * dr + dg * dg + db * db;
                };
                // The mask drops the COLOR_PALETTE tag and leaves the bare index, the form cube
                // and grey are in.
                uint32_t got = rgb_to_256(tuple_rgb(r, g, b)) & 0xFF;
                if (dist(cube) == dist(grey)) {
                    tie_found = true;
                    EXPECT_EQ(got, grey);
                } else {
                    EXPECT_EQ(got, dist(cube) < dist(grey) ? cube : grey);
                }
            }
    // Without this, a grid that held no tie would pass while the rule for ties went unchecked.
    EXPECT_TRUE(tie_found);
}

TEST(TuiPalette, EntriesAndLevels) {
    EXPECT_EQ(palette_rgb(17), 0x00005Fu);
    EXPECT_EQ(palette_rgb(238), 0x444444u);
    EXPECT_EQ(palette_rgb(9), 0xFF0000u);
    EXPECT_EQ(palette_rgb(231), 0xFFFFFFu);
    EXPECT_EQ(palette_rgb(255), 0xEEEEEEu);
    // The cube's levels are 0, 95, 135 and so on up to 255. The switch comes at the midpoints: 47
    // is nearer to 0 and 48 nearer to 95, while 115, halfway between 95 and 135, already takes the
    // upper level.
    EXPECT_EQ(cube_level(47), 0u);
    EXPECT_EQ(cube_level(48), 1u);
    EXPECT_EQ(cube_level(114), 1u);
    EXPECT_EQ(cube_level(115), 2u);
    EXPECT_EQ(cube_level(255), 5u);
}

// Basic colours 0 to 7 become 30 + n or 40 + n, and 10 to 17 become 80 + n or 90 + n: 17 as a
// background gives 107. Value 8 is the full reset, 9 the default colour of its side, and an
// unknown kind in the top byte also gives the full reset.
TEST(TuiSgr, ColourSequences) {
    struct Case {
        uint32_t color;
        bool fg;
        const char* expected;
    } cases[] = {
        {COLOR_DEFAULT, true, "\x1b[39m"},        {COLOR_DEFAULT, false, "\x1b[49m"},
        {COLOR_BASIC | 3, true, "\x1b[33m"},      {COLOR_BASIC | 7, false, "\x1b[47m"},
        {COLOR_BASIC | 8, true, "\x1b[0m"},       {COLOR_BASIC | 9, false, "\x1b[49m"},
        {COLOR_BASIC | 10, true, "\x1b[90m"},     {COLOR_BASIC | 17, false, "\x1b[107m"},
        {COLOR_PALETTE | 196, true, "\x1b[38;5;196m"}, {COLOR_PALETTE | 16, false, "\x1b[48;5;16m"},
        {COLOR_RGB | 0x102030, true, "\x1b[38;2;16;32;48m"},
        {COLOR_RGB | 0xFF0001, false, "\x1b[48;2;255;0;1m"},
        {3u << 24, true, "\x1b[0m"},
    };
    for (const Case& c : cases) {
        // set_color appends, so each case needs its own empty string.
        std::string out;
        set_color(out, c.color, c.fg);
        EXPECT_EQ(out, c.expected) << std::hex << c.color;
    }
    std::string out;
    reset_color(out, true);
    reset_color(out, false);
    EXPECT_EQ(out, "\x1b[39m\x1b[49m");
}

TEST(TuiSgr, AttributeChangesInOrder) {
    struct Case {
        uint32_t from, to;
        const char* expected;
    } cases[] = {
        {ATTR_BOLD, 0, "\x1b[22m"},
        {ATTR_DIM | ATTR_BOLD, ATTR_BOLD, "\x1b[22m"},  // bold is not written again
        {0, ATTR_DIM | ATTR_REVERSE | ATTR_BOLD | ATTR_ITALIC | ATTR_STRIKE | ATTR_UNDERLINE,
         "\x1b[2m\x1b[7m\x1b[1m\x1b[3m\x1b[9m\x1b[4m"},
        {ATTR_DIM | ATTR_REVERSE | ATTR_ITALIC | ATTR_STRIKE | ATTR_UNDERLINE, 0,
         "\x1b[22m\x1b[27m\x1b[23m\x1b[29m\x1b[24m"},
        {ATTR_BLINK | ATTR_HIDDEN, 0, ""},  // never written
        {0, 0x1000 | 0x2000, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        // The two cells hold different characters, yet the output has only sequences: writing the
        // character is left to the caller.
        write_cell_attributes(out, ScreenCell{'a', 0, 0, c.from}, ScreenCell{'b', 0, 0, c.to});
        EXPECT_EQ(out, c.expected) << std::hex << c.from << " -> " << c.to;
    }
    std::string out;
    // A cell lists its background before its foreground, but the bytes come out as attributes,
    // foreground, background.
    write_cell_attributes(out, ScreenCell{0, COLOR_BASIC | 1, 0, 0},
                          ScreenCell{0, COLOR_PALETTE | 5, COLOR_PALETTE | 7, ATTR_BOLD});
    EXPECT_EQ(out, "\x1b[1m\x1b[38;5;7m\x1b[48;5;5m");
}

// Fills the cells row by row, with "." for an empty cell: "ab.cde" at 3 by 2 gives the rows "ab."
// and "cde". The text must not be longer than w * h, as the index isn't checked.
Screen screen_of(int w, int h, const char32_t* text) {
    Screen s;
    s.resize(w, h);
    for (int i = 0; text[i]; i++) s.cells[size_t(i)].ch = text[i] == U'.' ? 0 : text[i];
    return s;
}

TEST(TuiFrame, InlineFramesByteForByte) {
    Screen s = screen_of(3, 2, U"ab.cde");
    s.at(1, 0).attributes = ATTR_BOLD;
    s.at(0, 1).background = COLOR_PALETTE | 21;
    FrameState st;
    std::string out;
    write_frame(out, s, st);
    // Bold surrounds only the b, and the empty cell comes out as a space. The background is reset
    // before the line feed even where none was set, and no line feed follows the last row.
    EXPECT_EQ(out,
              "\r\x1b[0J"
              "a\x1b[1mb\x1b[22m "
              "\x1b[49m\r\n"
              "\x1b[48;5;21mc\x1b[49mde"
              "");
    // This is the cursor's row counted from the top of the frame. The next frame depends on it to
    // find its way back up.
    EXPECT_EQ(st.lines_below_top, 1);
    EXPECT_TRUE(st.drawn);
    // The second frame goes back up over the first.
    write_frame(out, s, st);
    // The second frame is at the start of the string, so write_frame replaces what the string
    // held. The nine bytes are the carriage return and two sequences of four.
    EXPECT_EQ(out.substr(0, 9), "\r\x1b[1A\x1b[0J");
}

TEST(TuiFrame, LastCellResetsAndCaretPlaced) {
    Screen s = screen_of(4, 3, U"............");
    s.at(3, 2) = ScreenCell{'z', COLOR_BASIC | 2, COLOR_PALETTE | 9, ATTR_UNDERLINE};
    FrameState st;
    // Fullscreen frames start by homing the cursor, with no erase and no climb over the last
    // frame.
    st.fullscreen = true;
    st.caret_wanted = true;
    st.caret_column = 2;
    st.caret_row = 0;
    std::string out;
    write_frame(out, s, st);
    // No cell follows the z to undo its style, so the frame itself ends with the resets. The
    // cursor is then on row 2, and the caret at row 0, column 2 takes two up and, from the
    // carriage return, two right.
    EXPECT_EQ(out,
              "\x1b[H    \x1b[49m\r\n    \x1b[49m\r\n   "
              "\x1b[4m\x1b[38;5;9m\x1b[42mz"
              "\x1b[24m\x1b[39m\x1b[49m"
              "\r\x1b[2A\x1b[2C");
    // The caret moved the cursor back to the top row, so nothing lies above it for a next frame to
    // climb.
    EXPECT_EQ(st.lines_below_top, 0);
    // A caret on the last row at column 0: no cursor moves beyond the carriage return.
    st.caret_row = 2;
    st.caret_column = 0;
    write_frame(out, s, st);
    // A cursor move would end in a letter, so a final carriage return shows that none was written.
    EXPECT_EQ(out.substr(out.size() - 1), "\r");
    EXPECT_EQ(st.lines_below_top, 2);
}

TEST(TuiFrame, WideTailsPasswordsAndEmpty) {
    Screen s = screen_of(4, 1, U"\u4e2d.xy");
    // The tail writes nothing, because the wide character before it already covers both columns. A
    // space there would make the row five columns wide.
    s.at(1, 0).attributes = ATTR_WIDE_TAIL;
    s.at(2, 0).attributes = ATTR_PASSWORD;
    s.at(3, 0).attributes = ATTR_PASSWORD;
    FrameState st;
    std::string out;
    write_frame(out, s, st);
    EXPECT_EQ(out, "\r\x1b[0J\xe4\xb8\xad**");
    EXPECT_EQ(st.lines_below_top, 0);
    Screen empty;
    FrameState st2;
    // A screen without cells empties the string and leaves the state undrawn.
    write_frame(out, empty, st2);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(st2.drawn);
}

TEST(TuiSequences, SmallSequences) {
    EXPECT_EQ(private_mode(1049, true), "\x1b[?1049h");
    EXPECT_EQ(private_mode(25, false), "\x1b[?25l");
    // Zero must give no sequence at all, since terminals take a count of 0 as 1.
    EXPECT_EQ(cursor_down(0), "");
    EXPECT_EQ(cursor_down(3), "\x1b[3B");
    // Leaving or erasing writes the cursor-up only when there is something to go up over.
    EXPECT_EQ(erase_inline(0), "\r\x1b[0J");
    EXPECT_EQ(erase_inline(-2), "\r\x1b[0J");
    EXPECT_EQ(erase_inline(4), "\r\x1b[4A\x1b[0J");
    EXPECT_EQ(mouse_modes(true), "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h");
    EXPECT_EQ(mouse_modes(false), "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l");
    std::string u;
    // One code point for each UTF-8 length from one to four bytes, then the first value past the
    // end of Unicode, which becomes U+FFFD.
    for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x110000u}) append_utf8(u, cp);
    EXPECT_EQ(u, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd");
}

// write-out over a socket whose buffer is small: every byte arrives, in order, through the
// short writes, while a signal interrupts the writer now and then.
TEST(TuiWriteOut, ShortWritesAndInterrupts) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Far less than the megabyte sent, so the writer has to wait for the reader many times.
    int small = 4096;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    struct sigaction sa {}, old {};
    // The handler does nothing but must be there: by default SIGUSR1 ends the process.
    sa.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &sa, &old);  // no SA_RESTART: a blocked write gives EINTR
    std::string data(1 << 20, '\0');
    // The pattern repeats every 251 bytes, out of step with the 1000-byte reads, so a piece lost
    // or swapped is likely to show.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 131 % 251);
    // Known before the reader starts: the reader signals it from its first turn on.
    const pthread_t writer_thread = ::pthread_self();
    std::string got;
    // The reader needs its own thread, because write_out blocks once the buffer is full and nobody
    // drains it.
    std::thread reader([&] {
        char buf[1000];
        for (int k = 0; got.size() < data.size(); k++) {
            if (k % 50 == 0) ::pthread_kill(writer_thread, SIGUSR1);
            pollfd p{sv[1], POLLIN, 0};
            ::poll(&p, 1, 1000);
            ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
    });
    write_out(sv[0], data.data(), data.size());
    // Joining comes first for two reasons: got belongs to the reader until it ends, and a signal
    // sent after the old handler is back could end the process.
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ::close(sv[0]);
    ::close(sv[1]);
    // Compared as a plain condition so that a failure doesn't print a megabyte of bytes.
    EXPECT_TRUE(got == data);
}

class TuiFlags : public testing::RuntimeTest {
protected:
    // Scanning gives a block around the source, and the first value in it is what get_flags sees:
    // a word for "all-over", an inner block for "[all-over modal]". The result replaces the
    // argument as an integer.
    testing::Called flags_of(const char* source) {
        collector::Root v;
        lexer::scan(v.get(), source);
        return testing::in_frame("get-flags", {v.cell}, [] {
            Handle node = cells::series_node(*stack::arguments);
            Cell first = memory::buffer_of(node)->head_cell()[cells::series_index(*stack::arguments)];
            *stack::arguments = cells::make_integer(int32_t(get_flags(&first)));
        });
    }
};

// The results are cast back to unsigned because a flag in the top bit makes the stored integer
// negative. Letter case doesn't matter, a value that is no word or block gives 0, and one unknown
// word fails the whole block and is named in the error.
TEST_F(TuiFlags, DecodesWordsAndBlocks) {
    EXPECT_EQ(uint32_t(flags_of("[all-over modal]").value.data2), 0x02000001u);
    EXPECT_EQ(uint32_t(flags_of("all-over").value.data2), 0x1u);
    EXPECT_EQ(uint32_t(flags_of("[no-border Fullscreen password]").value.data2),
              0x80000000u | 0x00200000u | 0x00080000u);
    EXPECT_EQ(uint32_t(flags_of("12").value.data2), 0u);
    EXPECT_EQ(uint32_t(flags_of("[]").value.data2), 0u);
    testing::Called bad = flags_of("[modal resizable]");
    EXPECT_EQ(bad.error, "script/invalid-arg");
    EXPECT_EQ(testing::spelling(bad.arg[0]), "resizable");
}

// Left and top add no bits, so with wrapping on only 0x20 is left. Center with middle gives 6,
// right with bottom 9.
TEST(TuiPara, Flags) {
    EXPECT_EQ(para_flags("", "", false), 0u);
    EXPECT_EQ(para_flags("right", "bottom", false), 9u);
    EXPECT_EQ(para_flags("center", "middle", true), 0x26u);
    EXPECT_EQ(para_flags("left", "top", true), 0x20u);
}

}  // namespace
}  // namespace kov
