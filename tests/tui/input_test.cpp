// Parsing the terminal's bytes: the key table and its other Linux forms, control bytes, UTF-8 and
// control sequences joined across frames, mouse reports, cursor position reports, DCS and OSC
// strings (an Alt+P or Alt+] at the end of a read is no string), and nested passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/input.hpp"

namespace kov {
namespace {

using namespace tui;

// What the handlers saw, as text: "k:<key>/<flags hex>", "p:<kind><type>@x,y/<flags>/<delta>",
// "r:<row>,<column>".
struct Recorder {
    std::vector<std::string> seen;
    InputState* in = nullptr;
    // Runs once, at the first key, inside the pass (an actor calling wait).
    std::function<void()> on_first_key;
};

void on_key(void* c, int32_t key, uint32_t flags) {
    auto* r = static_cast<Recorder*>(c);
    char buf[64];
    snprintf(buf, sizeof buf, "k:%d/%x", key, flags);
    r->seen.push_back(buf);
    if (r->on_first_key) {
        auto f = std::move(r->on_first_key);
        r->on_first_key = nullptr;
        f();
    }
}
void on_pointer(void* c, const Pointer& p) {
    auto* r = static_cast<Recorder*>(c);
    const char* kind = p.kind == PointerKind::Button ? "b" : p.kind == PointerKind::Over ? "o" : "w";
    char buf[96];
    snprintf(buf, sizeof buf, "p:%s%u@%g,%g/%x/%g", kind, p.type, double(p.x), double(p.y),
             p.flags, double(p.delta));
    r->seen.push_back(buf);
}
void on_cursor(void* c) {
    auto* r = static_cast<Recorder*>(c);
    r->seen.push_back("r:" + std::to_string(r->in->origin_row) + "," +
                      std::to_string(r->in->origin_column));
}

struct Parser {
    InputState in;
    Recorder rec;
    InputHandlers handlers{&rec, on_key, on_pointer, on_cursor};
    Parser() { rec.in = &in; }
    // One frame: the bytes read (maybe none), then the pass; answers what it gave.
    std::vector<std::string> frame(const std::string& bytes) {
        rec.seen.clear();
        feed_input(in, bytes.data(), bytes.size());
        parse_input(in, handlers);
        return rec.seen;
    }
};

using V = std::vector<std::string>;

TEST(TuiInput, KeyTable) {
    struct Case {
        std::string bytes;
        V expected;
    } cases[] = {
        {"\x1b[A", {"k:-20/1"}},    {"\x1b[B", {"k:-21/1"}},   {"\x1b[C", {"k:-22/1"}},
        {"\x1b[D", {"k:-23/1"}},    {"\x1b[F", {"k:-24/1"}},   {"\x1b[H", {"k:-25/1"}},
        {"\x1b[Z", {"k:9/20000000"}},
        {"\x1b[3~", {"k:-27/1"}},   {"\x1b[5~", {"k:-28/1"}},  {"\x1b[6~", {"k:-29/1"}},
        {"\x1b[15~", {"k:-35/1"}},  {"\x1b[17~", {"k:-36/1"}}, {"\x1b[18~", {"k:-37/1"}},
        {"\x1b[19~", {"k:-38/1"}},  {"\x1b[20~", {"k:-39/1"}}, {"\x1b[21~", {"k:-40/1"}},
        {"\x1b[23~", {"k:-41/1"}},  {"\x1b[24~", {"k:-42/1"}},
        {"\x1bOP", {"k:-31/1"}},    {"\x1bOQ", {"k:-32/1"}},   {"\x1bOR", {"k:-33/1"}},
        {"\x1bOS", {"k:-34/1"}},
        // The other forms Linux terminals send.
        {"\x1b[1~", {"k:-25/1"}},   {"\x1b[7~", {"k:-25/1"}},  {"\x1bOH", {"k:-25/1"}},
        {"\x1b[4~", {"k:-24/1"}},   {"\x1b[8~", {"k:-24/1"}},  {"\x1bOF", {"k:-24/1"}},
        {"\x1bOA", {"k:-20/1"}},    {"\x1bOB", {"k:-21/1"}},   {"\x1bOC", {"k:-22/1"}},
        {"\x1bOD", {"k:-23/1"}},
        {"\x1b[11~", {"k:-31/1"}},  {"\x1b[12~", {"k:-32/1"}}, {"\x1b[13~", {"k:-33/1"}},
        {"\x1b[14~", {"k:-34/1"}},
        {"\x1b[[A", {"k:-31/1"}},   {"\x1b[[B", {"k:-32/1"}},  {"\x1b[[C", {"k:-33/1"}},
        {"\x1b[[D", {"k:-34/1"}},   {"\x1b[[E", {"k:-35/1"}},
        // No other keys.
        {"\x1b[2~", {}},            {"\x1b[1;5A", {}},         {"\x1b[Q", {}},
        {"\x1bOx", {}},             {"\x1b[99~", {}},          {"\x1b[16~", {}},
        {"\x1bx", {}},              {"\x1b\x1b", {}},
    };
    for (const Case& c : cases) {
        Parser p;
        EXPECT_EQ(p.frame(c.bytes), c.expected) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(p.in.buffer.empty());
    }
}

TEST(TuiInput, ControlBytesAndCharacters) {
    Parser p;
    EXPECT_EQ(p.frame("a\x08\n\t\x03\x7f\x1b"), (V{"k:97/0", "k:127/0", "k:13/0", "k:9/0", "k:3/0",
                                                  "k:127/0"}));
    // The ESC ended a buffer of more than one byte: it waits a frame for the rest.
    EXPECT_EQ(p.frame(""), (V{"k:27/0"}));
    EXPECT_EQ(p.frame("\x1b"), (V{"k:27/0"}));
    EXPECT_EQ(p.frame("\x1bx"), V{});
    EXPECT_EQ(p.frame(std::string("\0z", 2)), V{"k:122/0"});  // a key of 0 is dropped
    EXPECT_EQ(p.frame("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
              (V{"k:233/0", "k:8364/0", "k:128512/0"}));
    // Broken UTF-8: the bad bytes give nothing, the rest goes on.
    EXPECT_EQ(p.frame("\xff" "a\x80" "b\xc3(\xc0\xaf" "c\xed\xa0\x80"), (V{"k:97/0", "k:98/0", "k:40/0", "k:99/0"}));
}

TEST(TuiInput, JoinsAcrossFrames) {
    Parser p;
    EXPECT_EQ(p.frame("x\xe2\x82"), V{"k:120/0"});
    EXPECT_EQ(p.in.buffer, "\xe2\x82");
    EXPECT_EQ(p.frame("\xac"), V{"k:8364/0"});
    EXPECT_EQ(p.frame("\x1b[1"), V{});
    EXPECT_EQ(p.frame("5~"), V{"k:-35/1"});
    EXPECT_EQ(p.frame("\x1b"), V{"k:27/0"});  // alone in the buffer
    EXPECT_EQ(p.frame("a\x1b"), V{"k:97/0"});
    EXPECT_EQ(p.frame("[B"), V{"k:-21/1"});
    EXPECT_EQ(p.frame("\x1bO"), V{});
    EXPECT_EQ(p.frame("Q"), V{"k:-32/1"});
    EXPECT_TRUE(p.in.buffer.empty());
    // An ESC inside a control sequence abandons it, the ESC with it.
    EXPECT_EQ(p.frame("\x1b[1\x1b[Ab"), (V{"k:91/0", "k:65/0", "k:98/0"}));
}

TEST(TuiInput, MouseReports) {
    Parser p;
    // Press and release of the main button at column 5, row 3.
    EXPECT_EQ(p.frame("\x1b[<0;5;3M\x1b[<0;5;3m"),
              (V{"p:b1@4,2/0/0", "p:b2@4,2/0/0"}));
    // Motion with the main button held after a press: over with down.
    EXPECT_EQ(p.frame("\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<0;3;1m"),
              (V{"p:b1@0,0/0/0", "p:o12@1,0/2000000/0", "p:b2@2,0/0/0"}));
    // Motion without a button; wheel up and down; middle and alternate buttons with modifiers.
    EXPECT_EQ(p.frame("\x1b[<35;9;9M\x1b[<64;1;1M\x1b[<65;1;1M"),
              (V{"p:o12@8,8/0/0", "p:w11@0,0/0/1", "p:w11@0,0/0/-1"}));
    EXPECT_EQ(p.frame("\x1b[<5;2;2M\x1b[<30;2;2m"),
              (V{"p:b3@1,1/20000000/0", "p:b6@1,1/70000000/0"}));
    // Buttons 6 and 7, and any report with bit 128, give nothing.
    EXPECT_EQ(p.frame("\x1b[<66;1;1M\x1b[<67;1;1M\x1b[<128;1;1M\x1b[<129;1;1m\x1b[<192;1;1M"), V{});
    EXPECT_TRUE(p.in.released);
    // Not three parameters: a key lookup that finds nothing.
    EXPECT_EQ(p.frame("\x1b[<0;1M\x1b[<0;1;1;1M"), V{});
    // A report split across frames.
    EXPECT_EQ(p.frame("\x1b[<0;1"), V{});
    EXPECT_EQ(p.frame("0;2M"), V{"p:b1@9,1/0/0"});
}

TEST(TuiInput, CursorReportSetsOrigin) {
    Parser p;
    EXPECT_EQ(p.frame("\x1b[12;5R"), V{"r:11,4"});
    EXPECT_EQ(p.in.origin_row, 11);
    EXPECT_EQ(p.in.origin_column, 4);
    EXPECT_TRUE(p.in.cursor_reported);
    // Mouse rows are counted from the origin.
    EXPECT_EQ(p.frame("\x1b[<0;1;13M"), V{"p:b1@0,1/0/0"});
    EXPECT_EQ(p.frame("\x1b[5R\x1b[1;2;3R"), V{});
    EXPECT_EQ(p.in.origin_row, 11);
}

TEST(TuiInput, StringSequences) {
    Parser p;
    // A DCS or OSC string is skipped up to ESC "\"; a BEL does not end it.
    EXPECT_EQ(p.frame("\x1bP1$r0m\x1b\\a\x1b]11;rgb:0/0/0\x07x\x1b\\b"), (V{"k:97/0", "k:98/0"}));
    // Alt+P and Alt+] ending a read: a dropped pair, later keys are not lost.
    EXPECT_EQ(p.frame("\x1bP"), V{});
    EXPECT_TRUE(p.in.buffer.empty());
    EXPECT_EQ(p.frame("abc"), (V{"k:97/0", "k:98/0", "k:99/0"}));
    EXPECT_EQ(p.frame("z\x1b]"), V{"k:122/0"});
    EXPECT_EQ(p.frame("q"), V{"k:113/0"});
    // A string split across reads is joined.
    EXPECT_EQ(p.frame("\x1bP12"), V{});
    EXPECT_EQ(p.frame("34\x1b"), V{});
    EXPECT_EQ(p.frame("\\k"), V{"k:107/0"});
    // Still open after a frame with no new bytes: dropped.
    EXPECT_EQ(p.frame("\x1b]2;title"), V{});
    EXPECT_EQ(p.frame(""), V{});
    EXPECT_TRUE(p.in.buffer.empty());
    EXPECT_EQ(p.frame("m"), V{"k:109/0"});
    // Past the size bound: dropped.
    EXPECT_EQ(p.frame("\x1bP" + std::string(MAX_STRING_SEQUENCE, 'x')), V{});
    EXPECT_EQ(p.frame("yy"), V{});
    EXPECT_TRUE(p.in.buffer.empty());
    EXPECT_EQ(p.frame("n"), V{"k:110/0"});
}

// A handler that runs a nested pass (an actor calling wait) sees only the bytes read since; the
// outer pass goes on with its own bytes, its unfinished tail kept in front of the new ones.
TEST(TuiInput, NestedPassesOwnTheirBytes) {
    Parser p;
    std::vector<std::string> nested;
    p.rec.on_first_key = [&] {
        Recorder inner;
        inner.in = &p.in;
        InputHandlers h{&inner, on_key, on_pointer, on_cursor};
        feed_input(p.in, "n", 1);
        parse_input(p.in, h);
        parse_input(p.in, h);  // nothing left for a second nested pass
        nested = inner.seen;
    };
    EXPECT_EQ(p.frame("ab\xe2\x82"), (V{"k:97/0", "k:98/0"}));
    EXPECT_EQ(nested, V{"k:110/0"});
    EXPECT_EQ(p.in.buffer, "\xe2\x82");
    EXPECT_EQ(p.frame("\xac"), V{"k:8364/0"});
}

// A throw out of a handler drops the pass's bytes rather than walking them again.
TEST(TuiInput, ThrowingHandlerDropsThePass) {
    Parser p;
    p.rec.on_first_key = [] { throw 1; };
    EXPECT_THROW(p.frame("abc\x1b["), int);
    EXPECT_TRUE(p.in.buffer.empty());
    EXPECT_EQ(p.frame("d"), V{"k:100/0"});
}

}  // namespace
}  // namespace kov
