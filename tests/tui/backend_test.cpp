// The text-UI backend run headless: fixture faces (face!'s fields in order) shown as widgets, a
// recording awake, a fake clock and fake terminal input per frame. Loop levels, no-wait, timers
// and rate, both guards, resize, the alternate screen and mouse modes, make-view and
// update-view, focus, routing of keys and pointer reports, destroying widgets in a dispatch, and
// the frames written.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <algorithm>
#include <bit>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "boot/base.hpp"
#include "console/interrupt.hpp"
#include "console/terminal.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/output.hpp"
#include "core/stack.hpp"
#include "datatypes/event.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/object.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "tests/support/kov_source.hpp"
#include "tests/tui/fake_terminal.hpp"
#include "tui/backend.hpp"

namespace kov {
namespace {

using collector::Root;
using testing::Called;
using testing::in_frame;

using testing::fake;
using testing::fake_io;

// ---- the recording awake ----

std::vector<std::string> seen;
std::function<bool(const std::string&)> react;  // answers consumed; may act on the backend

std::string name_of_face(const Cell& face) {
    if (!face.is(T_OBJECT)) return "none";
    Root f(face);
    Root w;
    *w = cells::make_word(T_WORD, 0, symbol::make("extra"));
    const Cell* v = object::select_word(f.get(), w.get());
    if (!v->is(T_STRING)) return "?";
    Root s(*v);
    return string::to_utf8(s.get());
}

std::string describe(const Cell* ev) {
    Root e(*ev);
    std::string out = symbol::name(cells::word_symbol(event::type_word(e->data1)));
    Cell* face = event::push_field(e.get(), event::F_FACE);
    out += " " + name_of_face(*face);
    Cell* off = event::push_field(e.get(), event::F_OFFSET);
    out += " " + std::to_string(int32_t(off->data2)) + "x" + std::to_string(int32_t(off->data3));
    bool key_event = e->data1 >= 13 && e->data1 <= 15;
    Cell* key = event::push_field(e.get(), event::F_KEY);
    if (!key_event) {
    } else if (key->is(T_CHAR)) out += " key=" + std::to_string(key->data2);
    else if (key->is(T_WORD)) out += " key=" + symbol::name(cells::word_symbol(*key));
    if (e->data1 == event::WHEEL_TYPE) {
        Cell* p = event::push_field(e.get(), event::F_PICKED);
        double d = std::bit_cast<double>(uint64_t(p->data2) | uint64_t(p->data3) << 32);
        out += " picked=" + std::to_string(int(d));
    }
    if (e->data3 & event::DOWN) out += " down";
    if (e->data3 & event::SHIFT) out += " shift";
    if (e->data3 & event::AWAY) out += " away";
    return out;
}

Cell last_event{};         // the last event dispatched (a backend event holds no node)
std::string last_window;  // its window field, read while it was dispatched

bool recording_awake(const Cell* ev) {
    stack::Snapshot saved;
    std::string d = describe(ev);
    last_event = *ev;
    last_window = name_of_face(*event::push_field(ev, event::F_WINDOW));
    saved.restore();
    seen.push_back(d);
    return react ? react(d) : false;
}

std::string drain(int fd, int ms);

// ---- the fixture ----

class TuiBackend : public testing::KovSourceTest {
protected:
    void SetUp() override {
        KovSourceTest::SetUp();
        event::init();
        fake = testing::FakeTerminal{};
        seen.clear();
        react = nullptr;
        tui::set_io(fake_io());
        tui::awake = recording_awake;
        tui::set_mouse_events(false);
        tui::reset();
        run("fixture: func [fields] [make object! append copy ["
            "type: 'base offset: none size: none text: none image: none color: none menu: none "
            "data: none enabled?: true visible?: true selected: none flags: none options: none "
            "parent: none pane: none state: none rate: none edge: none para: none font: none "
            "actors: none extra: none draw: none] fields]");
    }
    void TearDown() override {
        tui::reset();
        tui::awake = nullptr;
        react = nullptr;
        RuntimeTest::TearDown();
    }
    // The value of a global word (copy it into a Root before anything allocates).
    static Cell global(const char* name) { return run(name).value; }
    // Shows a face (made by `source`, bound to `name`) under a parent widget: its state gets the
    // widget's handle as the view engine would store it.
    uint32_t show(const char* name, uint32_t parent) {
        run(std::string(name) + "/state: reduce [none 0 none false]");
        Root face(global(name));
        uint32_t id = tui::make_view(face.get(), parent);
        Root f(global(name));
        Cell w = cells::make_word(T_WORD, 0, symbol::make("state"));
        Root state(*object::select_word(f.get(), &w));
        SeriesBuffer* buf = memory::buffer_of(cells::series_node(*state));
        buf->head_cell()[cells::series_index(*state)] = handle::make(id, handle::WINDOW);
        return id;
    }
    // A window 20x5 named win with two buttons, b1 at 1x1 (4x1) and b2 at 10x1 (4x2).
    uint32_t win = 0, b1 = 0, b2 = 0;
    void two_buttons(const char* window_extra = "") {
        run(std::string("b1: fixture [type: 'button offset: 1x1 size: 4x1 text: \"One\" "
                        "flags: 'focusable extra: \"b1\"] "
                        "b2: fixture [type: 'button offset: 10x1 size: 4x2 text: \"Two\" "
                        "flags: [focusable] extra: \"b2\"] "
                        "win: fixture [type: 'window offset: 5x5 size: 20x5 extra: \"win\" "
                        "pane: reduce [b1 b2] ") + window_extra + "]");
        win = show("win", 0);
        b1 = show("b1", win);
        b2 = show("b2", win);
        tui::show_window(win);
    }
    static std::vector<std::string> take_seen() {
        std::vector<std::string> s = seen;
        seen.clear();
        return s;
    }
};

using V = std::vector<std::string>;

TEST_F(TuiBackend, MakeViewReadsTheFace) {
    two_buttons();
    EXPECT_NE(win, 0u);
    // A pair offset became a point2D in place; the size stays a pair.
    EXPECT_EQ(run("point2D? b1/offset").value.data1, 1u);
    EXPECT_EQ(run("pair? b1/size").value.data1, 1u);
    EXPECT_TRUE(tui::widget_flags(b1) & tui::W_FOCUSABLE);
    EXPECT_TRUE(tui::widget_flags(b1) & tui::W_SIZE_PAIR);
    Root f(global("b2"));
    EXPECT_EQ(tui::face_handle(f.get()), b2);
    // The window took the focus when made; the first focusable child took it from the window.
    EXPECT_EQ(tui::focused(), b1);
    EXPECT_TRUE(tui::has_focus(b1));
    EXPECT_FALSE(tui::has_focus(win));
    EXPECT_EQ(take_seen(), (V{"focus win 0x0", "unfocus win 0x0", "focus b1 0x0"}));
    // Hidden and disabled faces; flags that are no flag words raise.
    run("h: fixture [offset: 0x0 size: 1x1 visible?: false enabled?: none]");
    uint32_t h = show("h", win);
    EXPECT_TRUE(tui::widget_flags(h) & tui::W_HIDDEN);
    EXPECT_TRUE(tui::widget_flags(h) & tui::W_DISABLED);
}

// A tab-panel's widget selects its first page when it has pages and none is selected.
TEST_F(TuiBackend, TabPanelSelectsItsFirstPage) {
    run("win: fixture [type: 'window size: 20x5 extra: \"win\"]");
    win = show("win", 0);
    struct Case {
        const char* fields;
        const char* selected;
    } cases[] = {
        {"pane: reduce [fixture [type: 'panel] fixture [type: 'panel]]", "1"},
        {"selected: 2 pane: reduce [fixture [type: 'panel] fixture [type: 'panel]]", "2"},
        {"pane: []", "none"},
        {"pane: [a b]", "none"},
        {"type: 'panel pane: reduce [fixture [type: 'panel]]", "none"},
    };
    for (const Case& c : cases) {
        run(std::string("tp: fixture [type: 'tab-panel size: 10x3 ") + c.fields + "]");
        show("tp", win);
        EXPECT_EQ(run(std::string("tp/selected = ") + c.selected).value.data1, 1u) << c.fields;
    }
}

// The inline frame of a window with two buttons, byte for byte, then a second frame after a
// change goes back up over the first.
TEST_F(TuiBackend, RendersAndWritesFrames) {
    run("b1: fixture [type: 'text offset: 1x0 size: 5x1 text: \"Hi\" color: 255.0.0 extra: \"b1\"] "
        "win: fixture [type: 'window size: 8x2 extra: \"win\" pane: reduce [b1]]");
    win = show("win", 0);
    b1 = show("b1", win);
    tui::show_window(win);
    fake.reads = {"\x1b[3;1R"};  // the cursor report answering the loop's query
    fake.on_wait = [] { tui::post_quit(); };
    tui::do_events(false);
    EXPECT_EQ(fake.written,
              "\x1b[6n"                          // where does the UI start?
              "\x1b[?25l"                        // no caret: the cursor is hidden
              "\r\x1b[0J"                        // first inline frame
              " \x1b[48;5;196mHi   \x1b[49m  \x1b[49m\r\n        "
              "\r\n"                              // leaving: below the UI
              "\x1b[?25h");                      // the cursor shown again
    EXPECT_FALSE(fake.in_raw);
    EXPECT_FALSE(tui::active());
    // The end of the loop reset the backend: the face has no widget any more.
    Root f(global("b1"));
    EXPECT_EQ(tui::face_handle(f.get()), 0u);
    EXPECT_EQ(run("none? b1/state").value.data1, 1u);
}

// No input and no-wait: false, no frame. A loop whose input is no terminal never reads it.
TEST_F(TuiBackend, NoWaitAndInactive) {
    two_buttons();
    EXPECT_FALSE(tui::do_events(true));
    EXPECT_EQ(fake.frames, 0);
    EXPECT_EQ(tui::loop_level(), 0);
    fake.terminal = false;
    fake.reads = {"abc"};
    fake.on_wait = [] {
        if (fake.frames == 3) tui::post_quit();
    };
    EXPECT_TRUE(tui::do_events(false));  // a waiting loop's answer
    EXPECT_EQ(fake.frames, 3);
    EXPECT_EQ(fake.reads.size(), 1u);  // never read
    EXPECT_EQ(fake.written, "");
    EXPECT_EQ(tui::poll_events(), false);
}

// A 100 ms timer fires at the fourth frame when frames take 33 ms; rate 0 raises.
TEST_F(TuiBackend, TimerAndRate) {
    two_buttons("rate: 10");
    EXPECT_EQ(tui::timer_count(), 1u);
    take_seen();
    std::vector<int> fired;
    react = [&](const std::string& d) {
        if (d.rfind("time", 0) == 0) fired.push_back(fake.frames);
        return false;
    };
    fake.on_wait = [] {
        if (fake.frames == 9) tui::post_quit();
    };
    tui::do_events(false);
    EXPECT_EQ(fired, (std::vector<int>{4, 8}));
    // Invalid rates.
    two_buttons();
    struct Bad {
        const char* source;
        uint32_t type;  // of the value the error carries
    } bads[] = {{"0", T_INTEGER}, {"-1", T_INTEGER}, {"0:0:0", T_TIME}, {"\"x\"", T_STRING},
                {"1.5", T_FLOAT}};
    for (const Bad& bad : bads) {
        run(std::string("b1/rate: ") + bad.source);
        Called c = in_frame("update", {}, [this] {
            Root r(run("b1/rate").value);
            tui::set_rate(b1, r.get());
        });
        EXPECT_EQ(c.error, "script/invalid-facet-type") << bad.source;
        EXPECT_EQ(c.arg[0].header & 0xFF, bad.type) << bad.source;
    }
    Called ok = in_frame("update", {}, [this] {
        Root r(run("0:0:0.25").value);
        tui::set_rate(b1, r.get());
    });
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(tui::timer_count(), 1u);
    Called none = in_frame("update", {}, [this] {
        Root r(cells::make_none());
        tui::set_rate(b1, r.get());
    });
    EXPECT_EQ(tui::timer_count(), 0u);
}

// The faces held only by the backend's widgets survive collections that move every buffer and
// node while a timer's handling allocates; the frames still read them.
TEST_F(TuiBackend, TimerThatAllocates) {
    run("t: fixture [type: 'text offset: 0x0 size: 6x1 text: \"live\" extra: \"t\"] "
        "win: fixture [type: 'window size: 6x1 rate: 30 extra: \"win\" pane: reduce [t]]");
    win = show("win", 0);
    show("t", win);
    tui::show_window(win);
    run("t: win: none recycle");
    take_seen();
    react = [](const std::string& d) {
        if (d.rfind("time", 0) == 0)
            run("s: copy \"\" loop 300 [append s \"xyz\"] b: copy [] loop 100 [append b copy s] recycle");
        return false;
    };
    fake.on_wait = [] {
        if (fake.frames == 6) tui::post_quit();
    };
    tui::do_events(false);
    V times;
    for (auto& d : take_seen())
        if (d.rfind("time", 0) == 0) times.push_back(d);
    EXPECT_EQ(times, V(6, "time win 0x0"));
    EXPECT_NE(fake.written.find("live"), std::string::npos);
}

// A timer callback that removes timers (its own and another's window) during the pass: they are
// swept after it and never touched again.
TEST_F(TuiBackend, TimersRemovedDuringThePass) {
    run("b1: fixture [type: 'base offset: 0x0 size: 1x1 rate: 30 extra: \"b1\"] "
        "b2: fixture [type: 'base offset: 1x0 size: 1x1 rate: 30 extra: \"b2\"] "
        "w2: fixture [type: 'window size: 3x1 extra: \"w2\" pane: reduce [b2]] "
        "win: fixture [type: 'window size: 3x1 extra: \"win\" pane: reduce [b1]]");
    win = show("win", 0);
    b1 = show("b1", win);
    uint32_t w2 = show("w2", 0);
    b2 = show("b2", w2);
    tui::show_window(win);
    take_seen();
    react = [&](const std::string& d) {
        if (d == "time b1 0x0") {
            tui::remove_timer(b1);
            Root f(global("w2"));
            tui::destroy_view(f.get());  // b2's timer goes with its window
        }
        return false;
    };
    fake.on_wait = [] {
        if (fake.frames == 3) tui::post_quit();
    };
    tui::do_events(true);  // no input: nothing
    fake.reads = {"x"};
    tui::do_events(true);
    EXPECT_EQ(seen, V{});
    std::vector<std::string> times;
    react = [&, first = true](const std::string& d) mutable {
        if (d.rfind("time", 0) == 0) times.push_back(d);
        if (first && d == "time b1 0x0") {
            first = false;
            tui::remove_timer(b1);
            Root f(global("w2"));
            tui::destroy_view(f.get());
        }
        return false;
    };
    tui::do_events(false);
    EXPECT_EQ(times, V{"time b1 0x0"});
    EXPECT_EQ(tui::timer_count(), 0u);
}

// Keys go to the focused widget: key-down, then key when not consumed; Shift+Tab; a CSI split
// across frames; a lone ESC.
TEST_F(TuiBackend, KeysThroughTheLoop) {
    two_buttons();
    take_seen();
    fake.reads = {"\x1b[A", "", "\x1b[", "", "Z", "", "\x1b"};
    fake.on_wait = [] {
        if (fake.frames == 6) tui::post_quit();
    };
    react = [](const std::string& d) { return d.rfind("key-down b1 0x0 key=27", 0) == 0; };
    tui::do_events(false);
    EXPECT_EQ(take_seen(), (V{"key-down b1 0x0 key=up", "key b1 0x0 key=up",
                              "key-down b1 0x0 key=9 shift", "key b1 0x0 key=9 shift",
                              "key-down b1 0x0 key=27"}));
    EXPECT_EQ(last_window, "win");
    // Kept after its dispatch, the event keeps its scalars; its face and window read none.
    Root ev(last_event);
    Called after = in_frame("read", {}, [&] {
        EXPECT_TRUE(event::push_field(ev.get(), event::F_FACE)->is(T_NONE));
        EXPECT_TRUE(event::push_field(ev.get(), event::F_WINDOW)->is(T_NONE));
        EXPECT_EQ(event::push_field(ev.get(), event::F_KEY)->data2, 27u);
    });
    EXPECT_EQ(after.error, "");
    // The text UI has no event queue: send-event-os answers false.
    EXPECT_FALSE(event::backend.send(ev.get(), false));
}

// A key is drawn by the frame that reads it: keys that arrive during a frame's wait (pushed by
// the fake at that wait) are read, dispatched and drawn before the next frame begins.
TEST_F(TuiBackend, KeyDrawnInTheFrameThatReadsIt) {
    two_buttons();
    run("t: fixture [type: 'text offset: 0x3 size: 8x1 text: \"-\" extra: \"t\"] append win/pane t");
    show("t", win);
    take_seen();
    static std::vector<std::string> shown;  // the text row at each frame's wait
    shown.clear();
    fake.reads = {"\x1b[1;1R"};
    react = [](const std::string& d) {
        if (d.rfind("key b1", 0) == 0) {
            run("t/text: append copy t/text \"k\"");
            tui::request_redraw(0);
        }
        return false;
    };
    fake.on_wait = [] {
        const tui::Screen& s = tui::screen();
        std::string r;
        for (int x = 0; x < std::min(s.width, 3) && s.height > 3; x++) r += char(s.at(x, 3).ch);
        shown.push_back(r);
        if (fake.frames == 2 || fake.frames == 4) fake.reads.push_back("x");
        if (fake.frames == 6) tui::post_quit();
    };
    tui::do_events(false);
    // Frame 1 draws the window; the key given at the waits of frames 2 and 4 shows at the next.
    EXPECT_EQ(shown, (V{"", "-  ", "-k ", "-k ", "-kk", "-kk"}));
}

// Mouse: press and release give down, up, click; a second pair within 500 ms click and
// dbl-click; motion with the button held gives over with down; the wheel; the focus follows a
// click on a focusable widget.
TEST_F(TuiBackend, PointerRouting) {
    two_buttons();
    tui::set_mouse_events(true);
    take_seen();
    fake.reads = {"\x1b[1;1R",  // origin row 0
                  "\x1b[<0;12;2M\x1b[<0;12;2m", "", "", "\x1b[<0;12;2M\x1b[<0;12;2m",
                  "\x1b[<0;2;2M\x1b[<32;3;2M\x1b[<0;3;2m", "\x1b[<35;12;2M", "\x1b[<65;11;3M"};
    fake.on_wait = [] {
        if (fake.frames == 9) tui::post_quit();
    };
    tui::do_events(false);
    V pointer, focus;
    for (auto& d : take_seen()) {
        if (d.rfind("focus", 0) == 0 || d.rfind("unfocus", 0) == 0) focus.push_back(d);
        else if (d.rfind("resize", 0) != 0) pointer.push_back(d);
    }
    EXPECT_EQ(pointer, (V{
        // A click on b2, every level on the way up.
        "down b2 1x0", "down win 11x1", "up b2 1x0", "click b2 1x0", "up win 11x1", "click win 11x1",
        // The second pair within 500 ms.
        "down b2 1x0", "down win 11x1", "up b2 1x0", "click b2 1x0", "dbl-click b2 1x0",
        "up win 11x1", "click win 11x1", "dbl-click win 11x1",
        // A drag over b1: the first move goes to every level on the way down.
        "down b1 0x0", "down win 1x1", "over win 2x1 down", "over b1 1x0 down", "up b1 1x0",
        "click b1 1x0", "up win 2x1", "click win 2x1",
        // Moving from b1 to b2.
        "over b1 1x0 away", "over b2 1x0",
        "wheel b2 0x1 picked=-1", "wheel win 10x2 picked=-1"}));
    // The focus followed the clicks on focusable widgets.
    EXPECT_EQ(focus, (V{"unfocus b1 0x0", "focus b2 0x0", "unfocus b2 0x0", "focus b1 0x0"}));
    // Mouse reporting was switched on at the start and off at the end.
    EXPECT_NE(fake.written.find("\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h"), std::string::npos);
    EXPECT_NE(fake.written.find("\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l"), std::string::npos);
}

// Widgets with all-over get every move over them, also moves inside the widget under the pointer
// and moves over their children; others only hear of entering and leaving.
TEST_F(TuiBackend, AllOverGetsEveryMove) {
    two_buttons("flags: 'all-over");
    run("b2/flags: [focusable all-over] b2/state/2: 2048");
    Root f(global("b2"));
    tui::update_view(f.get());
    take_seen();
    fake.reads = {"\x1b[1;1R", "\x1b[<35;12;2M", "\x1b[<35;13;2M", "\x1b[<35;3;2M", "\x1b[<35;4;2M"};
    fake.on_wait = [] {
        if (fake.frames == 6) tui::post_quit();
    };
    tui::do_events(false);
    V moves;
    for (auto& d : take_seen())
        if (d.rfind("over", 0) == 0) moves.push_back(d);
    EXPECT_EQ(moves, (V{"over win 11x1", "over b2 1x0",              // first move: every level
                        "over b2 2x0", "over win 12x1",              // inside b2: both all-over
                        "over b2 2x0 away", "over b1 1x0", "over win 2x1",  // b2 to b1
                        "over win 3x1"}));                           // inside b1: only the window
}

// An actor that closes the view from a key (Enter or Esc): the walk stops there, nothing is
// sent to the dead widget, the level falls and the loop ends.
TEST_F(TuiBackend, DestroyInADispatch) {
    two_buttons();
    take_seen();
    react = [](const std::string& d) {
        if (d.rfind("key-down", 0) == 0) {
            Root f(global("win"));
            tui::destroy_view(f.get());
            return false;
        }
        return false;
    };
    fake.reads = {"\r"};
    fake.on_wait = [] {
        if (fake.frames == 5) tui::post_quit();  // not reached: the destroy ended the loop
    };
    tui::do_events(false);
    EXPECT_EQ(take_seen(), V{"key-down b1 0x0 key=13"});
    EXPECT_EQ(fake.frames, 1);
    EXPECT_EQ(tui::focused(), 0u);
    EXPECT_EQ(tui::hover(), 0u);
    // A face without a widget: update-view and destroy-view do nothing, the level stays.
    run("loose: fixture [state: reduce [none 255 none false]]");
    Root f(global("loose"));
    tui::update_view(f.get());
    tui::destroy_view(f.get());
    EXPECT_EQ(tui::loop_level(), 0);
}

// Destroying one of two windows: its references go, the other window takes the focus.
TEST_F(TuiBackend, DestroyClearsEveryReference) {
    two_buttons();
    run("c: fixture [type: 'button offset: 0x0 size: 2x1 flags: 'focusable extra: \"c\"] "
        "w2: fixture [type: 'window size: 4x2 extra: \"w2\" pane: reduce [c]]");
    uint32_t w2 = show("w2", 0);
    uint32_t c = show("c", w2);
    tui::show_window(w2);
    EXPECT_EQ(tui::focused(), c);
    Root f(global("w2"));
    tui::destroy_view(f.get());
    EXPECT_EQ(tui::widget_flags(c), 0u);
    EXPECT_EQ(tui::focused(), b1);  // the remaining window's focused widget
    EXPECT_EQ(tui::loop_level(), -1);
}

// Destroying a face that is no window frees its widgets and clears the references to them, but
// ends no loop level; neither does destroying a face that has no widget.
TEST_F(TuiBackend, OnlyAWindowLowersTheLevel) {
    two_buttons();
    run("loose: fixture [extra: \"loose\"]");
    struct Case {
        const char* face;
        uint32_t focused_after;
    } cases[] = {{"b2", b1}, {"loose", b1}, {"b1", 0}};
    for (const Case& c : cases) {
        Root f(global(c.face));
        tui::destroy_view(f.get());
        EXPECT_EQ(tui::loop_level(), 0) << c.face;
        EXPECT_EQ(tui::focused(), c.focused_after) << c.face;
        EXPECT_EQ(run(std::string("none? ") + c.face + "/state").value.data1, 1u) << c.face;
    }
    EXPECT_EQ(tui::widget_flags(b1), 0u);
    EXPECT_EQ(tui::widget_flags(b2), 0u);
    EXPECT_NE(tui::widget_flags(win), 0u);
}

// The focus through a window's `selected`: a face moves it to that face's widget, none to the
// window itself, and a face without a widget never takes it.
TEST_F(TuiBackend, FocusBySelected) {
    two_buttons();
    run("loose: fixture [extra: \"loose\"]");
    struct Case {
        const char* selected;
        uint32_t* expected;
    } cases[] = {{"b2", &b2}, {"loose", &b2}, {"none", &win}, {"b1", &b1}};
    Root w(global("win"));
    for (const Case& c : cases) {
        run(std::string("win/selected: ") + c.selected + " win/state/2: 1024");
        tui::update_view(w.get());
        EXPECT_EQ(tui::focused(), *c.expected) << c.selected;
        EXPECT_TRUE(tui::has_focus(*c.expected)) << c.selected;
    }
}

// A second window shown from an actor runs a nested loop: the terminal stays set up (asked for
// its position once), keys go to the new window, and closing it ends only the nested loop; the
// first window takes the focus back and its loop goes on.
TEST_F(TuiBackend, NestedLoop) {
    two_buttons();
    run("c: fixture [type: 'button offset: 0x0 size: 2x1 flags: 'focusable extra: \"c\"] "
        "w2: fixture [type: 'window size: 4x2 extra: \"w2\" pane: reduce [c]]");
    take_seen();
    static bool raw_inside, raw_after;
    static int level_inside, level_after;
    raw_inside = raw_after = false;
    level_inside = level_after = -9;
    react = [this](const std::string& d) {
        if (d == "key-down b1 0x0 key=110") {  // n: a new window, and wait in it
            uint32_t w2 = show("w2", 0);
            show("c", w2);
            tui::show_window(w2);
            tui::do_events(false);
            raw_after = fake.in_raw && tui::active();
            level_after = tui::loop_level();
        } else if (d == "key-down c 0x0 key=120") {  // x: closes it
            raw_inside = fake.in_raw && tui::active();
            level_inside = tui::loop_level();
            Root f(global("w2"));
            tui::destroy_view(f.get());
        } else if (d == "key-down b1 0x0 key=113") {  // q
            tui::post_quit();
        }
        return false;
    };
    fake.reads = {"n", "", "x", "", "q"};
    fake.on_wait = [] {
        if (fake.frames == 8) tui::post_quit();  // not reached
    };
    tui::do_events(false);
    EXPECT_EQ(take_seen(), (V{"key-down b1 0x0 key=110", "unfocus b1 0x0", "focus c 0x0",
                              "key-down c 0x0 key=120", "focus b1 0x0", "key b1 0x0 key=110",
                              "key-down b1 0x0 key=113", "key b1 0x0 key=113"}));
    EXPECT_TRUE(raw_inside);
    EXPECT_EQ(level_inside, 2);
    EXPECT_TRUE(raw_after);
    EXPECT_EQ(level_after, 1);
    EXPECT_EQ(tui::loop_level(), 0);
    EXPECT_FALSE(fake.in_raw);
    const std::string& w = fake.written;
    EXPECT_EQ(w.find("\x1b[6n"), 0u);
    EXPECT_EQ(w.find("\x1b[6n", 1), std::string::npos);
}

// Windows left open by passes without waiting (view/no-wait at the prompt) do not make the next
// waiting loop a nested one: with no loop running, it takes the terminal, draws and reads keys.
TEST_F(TuiBackend, WaitingLoopAfterNoWaitWindows) {
    two_buttons();
    EXPECT_FALSE(tui::do_events(true));
    run("w2: fixture [type: 'window size: 4x2 extra: \"w2\"]");
    uint32_t w2 = show("w2", 0);
    tui::show_window(w2);
    take_seen();
    static bool raw_inside;
    raw_inside = false;
    react = [](const std::string& d) {
        if (d == "key-down w2 0x0 key=113") {
            raw_inside = fake.in_raw && tui::active();
            tui::post_quit();
        }
        return false;
    };
    fake.reads = {"q"};
    fake.on_wait = [] {
        if (fake.frames == 5) tui::post_quit();  // not reached
    };
    tui::do_events(false);
    EXPECT_EQ(take_seen(), (V{"key-down w2 0x0 key=113", "key w2 0x0 key=113"}));
    EXPECT_TRUE(raw_inside);
    EXPECT_EQ(fake.written.find("\x1b[6n"), 0u);
    EXPECT_NE(fake.written.find("\r\x1b[0J"), std::string::npos);  // a frame was drawn
    EXPECT_FALSE(fake.in_raw);
    EXPECT_EQ(tui::loop_level(), 0);
}

// An actor that waits (wait polls the running UI: one pass without waiting) gets the keys read
// since, never its own event again; the outer pass goes on with the rest of its bytes, and its
// unfinished character is completed by a later read.
TEST_F(TuiBackend, WaitInAnActor) {
    two_buttons();
    take_seen();
    static bool polled_nothing;
    polled_nothing = false;
    react = [](const std::string& d) {
        if (d == "key-down b1 0x0 key=97") {
            fake.reads = {"c", "", "", "\xac"};
            tui::poll_events();
            polled_nothing = !tui::poll_events();
        }
        return false;
    };
    fake.reads = {"ab\xe2\x82", ""};
    fake.on_wait = [] {
        if (fake.frames == 3) tui::post_quit();
    };
    tui::do_events(false);
    EXPECT_EQ(take_seen(), (V{"key-down b1 0x0 key=97", "key-down b1 0x0 key=99",
                              "key b1 0x0 key=99", "key b1 0x0 key=97", "key-down b1 0x0 key=98",
                              "key b1 0x0 key=98", "key-down b1 0x0 key=8364",
                              "key b1 0x0 key=8364"}));
    EXPECT_TRUE(polled_nothing);
}

// Rendering faces: a hidden face and its pane are not drawn, an empty text with a hint shows the
// hint dim, and reverse video embedded in a face's text gives reversed cells, byte for byte.
TEST_F(TuiBackend, RendersHiddenHintAndEmbeddedSgr) {
    run("kid: fixture [type: 'text offset: 0x0 size: 3x1 text: \"kid\" extra: \"kid\"] "
        "h: fixture [type: 'text offset: 0x0 size: 6x1 text: \"hidden\" visible?: false "
        "extra: \"h\" pane: reduce [kid]] "
        "hint: fixture [type: 'text offset: 0x1 size: 6x1 text: \"\" options: [hint \"type\"] "
        "extra: \"hint\"] "
        "r: fixture [type: 'text offset: 0x2 size: 6x1 text: \"a^[[7mbc^[[27md\" extra: \"r\"] "
        "win: fixture [type: 'window size: 6x3 extra: \"win\" pane: reduce [h hint r]]");
    win = show("win", 0);
    uint32_t h = show("h", win);
    show("kid", h);
    show("hint", win);
    show("r", win);
    tui::show_window(win);
    fake.reads = {"\x1b[1;1R"};
    fake.on_wait = [] { tui::post_quit(); };
    tui::do_events(false);
    EXPECT_EQ(fake.written,
              "\x1b[6n\x1b[?25l\r\x1b[0J"
              "      \x1b[49m\r\n"                      // the hidden face and its child
              "\x1b[2mtype\x1b[22m  \x1b[49m\r\n"        // the hint, dim
              "a\x1b[7mbc\x1b[27md  "                    // reversed by the text's own SGR
              "\r\n\x1b[?25h");
}

// Both guards: an error out of awake is dropped and the loop goes on; a throw out of a frame's
// other work ends the loop as quitting does.
TEST_F(TuiBackend, Guards) {
    two_buttons();
    take_seen();
    react = [](const std::string& d) -> bool {
        if (d.rfind("key-down", 0) == 0) stack::raise_error("script", "invalid-arg", {});
        return false;
    };
    fake.reads = {"a", "b"};
    fake.on_wait = [] {
        if (fake.frames == 3) tui::post_quit();
    };
    tui::do_events(false);
    // The error made key-down count as not consumed: key follows it.
    EXPECT_EQ(take_seen(), (V{"key-down b1 0x0 key=97", "key b1 0x0 key=97",
                              "key-down b1 0x0 key=98", "key b1 0x0 key=98"}));
    // A throw out of the frame's own work (here: the wait) ends the loop.
    two_buttons();
    take_seen();
    fake.frames = 0;
    fake.on_wait = [] {
        if (fake.frames == 2) throw Unwind{1};
        if (fake.frames == 10) tui::post_quit();
    };
    tui::do_events(false);
    EXPECT_EQ(fake.frames, 2);
    EXPECT_EQ(tui::loop_level(), 0);
    EXPECT_FALSE(tui::active());
}

// The terminal's size: read at activation and on a size change, the windows get resize events;
// a fullscreen window uses the alternate screen, entered and left once.
TEST_F(TuiBackend, ResizeAndAlternateScreen) {
    two_buttons("flags: 'fullscreen");
    take_seen();
    fake.on_wait = [] {
        if (fake.frames == 2) {
            fake.columns = 50;
            fake.resized = true;
        }
        if (fake.frames == 3) tui::post_quit();
    };
    tui::do_events(false);
    EXPECT_EQ(take_seen(), (V{"resize win 50x10"}));
    const std::string& w = fake.written;
    EXPECT_EQ(w.find("\x1b[6n"), std::string::npos);  // no position asked in fullscreen
    EXPECT_EQ(w.substr(0, 12), "\x1b[?1049h\x1b[2J");
    EXPECT_NE(w.find("\x1b[H"), std::string::npos);
    EXPECT_EQ(w.substr(w.size() - 14), "\x1b[?1049l\x1b[?25h");
}

// The first screen face's size follows the terminal: read when the UI starts and at every size
// change, and written without the face's change handler (its change mask stays 0).
TEST_F(TuiBackend, ScreenFaceFollowsTheTerminal) {
    auto screen_size = [] {
        Cell size = run("system/view/screens/1/size").value;
        return size.is(T_PAIR) ? std::to_string(int32_t(size.data2)) + "x" + std::to_string(int32_t(size.data3))
                               : std::string("none");
    };
    run("system/view/screens/1/size: 80x24 system/view/screens/1/state/2: 0");
    two_buttons();
    fake.columns = 40;
    fake.rows = 10;
    static std::vector<std::string> sizes;
    sizes.clear();
    fake.on_wait = [&] {
        sizes.push_back(screen_size());
        if (fake.frames == 2) {
            fake.columns = 60;
            fake.rows = 20;
            fake.resized = true;
        }
        if (fake.frames == 3) tui::post_quit();
    };
    tui::do_events(false);
    EXPECT_EQ(sizes, (V{"40x10", "40x10", "60x20"}));
    EXPECT_EQ(screen_size(), "60x20");
    EXPECT_EQ(run("system/view/screens/1/state/2").value.data2, 0u);
    // Without a terminal the loop does not read its size.
    fake.terminal = false;
    fake.columns = 30;
    two_buttons();
    fake.on_wait = [] { tui::post_quit(); };
    tui::do_events(false);
    EXPECT_EQ(screen_size(), "60x20");
}

// The end of the outermost loop destroys the windows that are still open (left by a halt, by
// stop-events or by view/no-wait): they leave the screen's pane with their widgets, so that
// showing one again does not put it there twice; faces of the pane without a widget stay. A modal
// window among them enables again the faces before it, back to a modal one, as closing it would.
TEST_F(TuiBackend, ResetTakesItsWindowsOffTheScreen) {
    run("bottom: fixture [type: 'window enabled?: false extra: \"bottom\"] "
        "first-modal: fixture [type: 'window enabled?: false flags: [modal] extra: \"first\"] "
        "under: fixture [type: 'window size: 4x1 enabled?: false extra: \"under\"]");
    two_buttons("flags: 'modal");
    show("under", 0);
    run("screen-pane: system/view/screens/1/pane clear screen-pane "
        "append screen-pane reduce [bottom first-modal under win]");
    fake.on_wait = [] { tui::post_quit(); };
    tui::do_events(false);
    EXPECT_EQ(run("none? win/state").value.data1, 1u);
    EXPECT_EQ(run("length? screen-pane").value.data2, 2u);
    EXPECT_EQ(run("same? bottom first screen-pane").value.data1, 1u);
    EXPECT_EQ(run("same? first-modal second screen-pane").value.data1, 1u);
    EXPECT_EQ(run("bottom/enabled?").value.data1, 0u);
    EXPECT_EQ(run("first-modal/enabled?").value.data1, 1u);
    EXPECT_EQ(run("under/enabled?").value.data1, 1u);
    run("clear screen-pane");
}

// A console print while an inline UI is shown: the UI's lines are erased first, the text is
// printed, the cursor position is asked for, and the next frame draws the UI again below.
TEST_F(TuiBackend, ConsolePrintWhileInline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    static int pipe_in;
    pipe_in = fds[1];
    tui::LoopIo io = fake_io();
    io.write = [](const char* bytes, size_t n) { tui::write_out(pipe_in, bytes, n); };
    tui::set_io(io);
    output::init_console(fds[1]);
    run("t: fixture [type: 'text offset: 0x0 size: 3x2 text: \"ab\" extra: \"t\"] "
        "win: fixture [type: 'window size: 3x2 extra: \"win\" pane: reduce [t]]");
    win = show("win", 0);
    show("t", win);
    tui::show_window(win);
    fake.reads = {"\x1b[1;1R"};
    fake.on_wait = [] {
        if (fake.frames == 2) {
            Root text;
            string::make_at(text.get(), 8);
            string::concatenate_cstring(text.get(), "hello");
            output::print_to_console(text.get(), true);
            tui::post_quit();
        }
    };
    tui::do_events(false);
    output::flush();
    output::init_console(1);
    ::close(fds[1]);
    std::string out = drain(fds[0], 100);
    ::close(fds[0]);
    const std::string frame = "ab \x1b[49m\r\n   ";
    EXPECT_EQ(out, "\x1b[6n\x1b[?25l\r\x1b[0J" + frame +  // first frame
                       "\r\x1b[1A\x1b[0J"                 // erased before the print
                       "hello\n"
                       "\x1b[6n"                          // where is the cursor now?
                       "\r\x1b[0J" + frame +              // drawn again below the text
                       "\r\n\x1b[?25h");
}

// A face's draw block is drawn over its background and text, relative to the face, clipped to
// it; a block that fails as it is drawn ends the loop, and its error is raised once the loop is
// over.
TEST_F(TuiBackend, RendersTheDrawFacet) {
    run("d: fixture [offset: 10x3 size: 6x4 text: \"xy\" color: 0.0.255 "
        "draw: [box 0x0 4x2 line 0x0 2x0 box 3x2 9x9]] "
        "win: fixture [type: 'window size: 20x8 pane: reduce [d]]");
    win = show("win", 0);
    show("d", win);
    tui::show_window(win);
    std::vector<std::string> rows;
    fake.reads = {"\x1b[1;1R"};
    fake.on_wait = [&rows] {
        if (fake.frames < 2) return;  // the first frame is rendered after the first wait
        const tui::Screen& s = tui::screen();
        for (int y = 0; y < s.height; y++) {
            std::string r;
            for (int x = 0; x < s.width; x++) {
                uint32_t ch = s.at(x, y).ch;
                if (!ch) r += '.';
                else if (ch < 0x80) r += char(ch);
                else tui::append_utf8(r, ch);
            }
            rows.push_back(r);
        }
        tui::post_quit();
    };
    tui::do_events(false);
    EXPECT_EQ(rows, (V{"███.................", "....................", "....................",
                       "..........┌───┐ ....", "..........│   │ ....", "..........└──┌──....",
                       "..........   │  ....", "...................."}));
    // A block that was valid when shown and fails when drawn (the word it reads changed): the
    // frame's error ends the loop, the terminal is left, then the error goes on to the caller.
    run("c: 255.0.0 d2: fixture [offset: 0x0 size: 4x2 draw: [pen c box 0x0 3x1]] "
        "win2: fixture [type: 'window size: 8x3 pane: reduce [d2]]");
    uint32_t w2 = show("win2", 0);
    show("d2", w2);
    tui::show_window(w2);
    run("c: 5");
    fake = testing::FakeTerminal{};
    fake.reads = {"\x1b[1;1R"};
    fake.on_wait = [] {
        if (fake.frames == 5) tui::post_quit();
    };
    Called c = in_frame("loop", {}, [] { tui::do_events(false); });
    EXPECT_EQ(c.error, "script/draw-invalid");
    EXPECT_EQ(fake.frames, 1);
    EXPECT_EQ(tui::loop_level(), 0);
    EXPECT_FALSE(fake.in_raw);
    EXPECT_FALSE(tui::active());
    EXPECT_EQ(fake.written, "\x1b[6n");  // nothing of the failed frame was written
}

// A faulty draw block fails in the code that shows it: make-view of a window raises for a block
// anywhere in its tree before any widget is made; update-view raises for a changed block, and
// the frames then draw the block quietly up to its fault. In silent mode nothing is raised.
TEST_F(TuiBackend, DrawBlockFaultsReachTheShowingCode) {
    run("inner: fixture [offset: 1x0 size: 4x2 draw: [box 0x0 2x1 foo]] "
        "panel: fixture [type: 'panel size: 6x2 pane: reduce [inner]] "
        "win: fixture [type: 'window size: 8x3 pane: reduce [panel]]");
    Root face(global("win"));
    Called made = in_frame("show", {}, [&] { tui::make_view(face.get(), 0); });
    EXPECT_EQ(made.error, "script/draw-invalid");
    EXPECT_EQ(tui::focused(), 0u);  // no window was made (a new window takes the focus)
    run("inner/draw: [box 0x0 2x1]");
    uint32_t w = 0;
    Called again = in_frame("show", {}, [&] { w = tui::make_view(face.get(), 0); });
    EXPECT_EQ(again.error, "");
    EXPECT_NE(w, 0u);
    EXPECT_EQ(tui::focused(), w);
    tui::reset();

    // update-view of a changed block.
    run("d: fixture [offset: 0x0 size: 6x2 draw: [box 0x0 3x2]] "
        "w3: fixture [type: 'window size: 8x2 pane: reduce [d]]");
    uint32_t w3 = show("w3", 0);
    show("d", w3);
    tui::show_window(w3);
    run("d/draw: [line 0x0 5x0 box 0x0] d/state/2: 4194304");
    Root d(global("d"));
    Called updated = in_frame("show", {}, [&] { tui::update_view(d.get()); });
    EXPECT_EQ(updated.error, "script/draw-invalid");
    EXPECT_EQ(run("d/state/2").value.data2, 0u);
    std::string drawn;
    fake.reads = {"\x1b[1;1R"};
    fake.on_wait = [&drawn] {
        if (fake.frames < 2) return;
        const tui::Screen& s = tui::screen();
        for (int x = 0; x < s.width; x++) tui::append_utf8(drawn, s.at(x, 0).ch ? s.at(x, 0).ch : '.');
        tui::post_quit();
    };
    Called loop = in_frame("loop", {}, [] { tui::do_events(false); });
    EXPECT_EQ(loop.error, "");  // raised once already: drawn quietly up to the fault
    EXPECT_EQ(drawn, "██████..");

    // In silent mode a faulty block raises nowhere.
    run("system/view/silent?: true "
        "s: fixture [offset: 0x0 size: 4x1 draw: [foo]] "
        "w4: fixture [type: 'window size: 4x1 pane: reduce [s]]");
    Called silent = in_frame("show", {}, [&] {
        uint32_t w4 = show("w4", 0);
        show("s", w4);
        run("s/draw: [bar] s/state/2: 4194304");
        Root sf(global("s"));
        tui::update_view(sf.get());
    });
    run("system/view/silent?: false");
    EXPECT_EQ(silent.error, "");
}

// Ctrl-C (the interrupt request that SIGINT sets) is read at every frame, also right after a
// dispatch whose actor it stopped: the loop ends, the terminal is left, and the stop is raised
// to the loop's caller as internal limit-hit.
TEST_F(TuiBackend, InterruptEndsTheLoop) {
    struct Case {
        const char* name;
        bool in_actor;  // requested while the time event's actor runs, else while waiting
    } cases[] = {{"waiting", false}, {"in an actor", true}};
    for (const Case& k : cases) {
        two_buttons("rate: 20");
        take_seen();
        fake = testing::FakeTerminal{};
        fake.reads = {"\x1b[1;1R"};
        static bool in_actor;
        in_actor = k.in_actor;
        react = [](const std::string& d) {
            if (in_actor && d.rfind("time", 0) == 0) {
                stack::interrupt_requested = 1;
                stack::check_interrupt();  // the actor's loop stops here; the dispatch drops it
            }
            return false;
        };
        fake.on_wait = [] {
            if (!in_actor && fake.frames == 3) stack::interrupt_requested = 1;
            if (fake.frames == 20) tui::post_quit();
        };
        Called c = in_frame("loop", {}, [] { tui::do_events(false); });
        stack::interrupt_requested = 0;
        EXPECT_EQ(c.error, "internal/limit-hit") << k.name;
        EXPECT_LT(fake.frames, 10) << k.name;
        EXPECT_EQ(tui::loop_level(), 0) << k.name;
        EXPECT_FALSE(fake.in_raw) << k.name;
        EXPECT_FALSE(tui::active()) << k.name;
        Root f(global("b1"));
        EXPECT_EQ(tui::face_handle(f.get()), 0u) << k.name;
    }
}

// Where a pointer report lands: its row counts from the origin of an inline UI (the row of the
// cursor position report), and from the top of the screen in fullscreen, whatever an inline
// view before learnt and whatever a report says meanwhile.
TEST_F(TuiBackend, PointerRowsFromTheOrigin) {
    struct Case {
        const char* name;
        bool fullscreen;
        const char* report;  // the position report read first
        const char* press;   // an SGR press and release
        const char* seen;    // the button's down event
    } cases[] = {
        {"inline at row 12", false, "\x1b[12;1R", "\x1b[<0;3;13M\x1b[<0;3;13m", "down b1 1x0"},
        {"inline at the top", false, "\x1b[1;1R", "\x1b[<0;3;2M\x1b[<0;3;2m", "down b1 1x0"},
        {"fullscreen after an inline view", true, "", "\x1b[<0;3;2M\x1b[<0;3;2m", "down b1 1x0"},
        {"fullscreen, a report meanwhile", true, "\x1b[12;1R", "\x1b[<0;3;2M\x1b[<0;3;2m",
         "down b1 1x0"},
    };
    for (const Case& k : cases) {
        // An inline view first, whose UI started at row 12.
        two_buttons();
        fake = testing::FakeTerminal{};
        fake.columns = 40;
        fake.rows = 24;
        fake.reads = {"\x1b[12;1R"};
        fake.on_wait = [] { tui::post_quit(); };
        tui::do_events(false);
        EXPECT_EQ(tui::input().origin_row, 11) << k.name;
        two_buttons(k.fullscreen ? "flags: 'fullscreen" : "");
        take_seen();
        fake.reads = {k.report, k.press};
        fake.on_wait = [] {
            if (fake.frames == 4) tui::post_quit();
        };
        tui::do_events(false);
        V events = take_seen();
        EXPECT_NE(std::find(events.begin(), events.end(), k.seen), events.end())
            << k.name << ": " << ::testing::PrintToString(events);
    }
}

// While a fullscreen UI is up, what the console prints is held back (it would go with the
// alternate screen) and written on the main screen, in order, once the alternate screen is left.
TEST_F(TuiBackend, PrintsDuringFullscreenFollowIt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    static int pipe_in;
    pipe_in = fds[1];
    tui::LoopIo io = fake_io();
    io.write = [](const char* bytes, size_t n) { tui::write_out(pipe_in, bytes, n); };
    tui::set_io(io);
    output::init_console(fds[1]);
    two_buttons("flags: 'fullscreen");
    auto say = [](const char* s) {
        Root text;
        string::make_at(text.get(), 16);
        string::concatenate_cstring(text.get(), s);
        output::print_to_console(text.get(), true);
    };
    static std::function<void(const char*)> print;
    print = say;
    fake.on_wait = [] {
        if (fake.frames == 2) print("first");
        if (fake.frames == 3) {
            print("second");
            tui::post_quit();
        }
    };
    tui::do_events(false);
    EXPECT_FALSE(output::holding());
    output::flush();
    output::init_console(1);
    ::close(fds[1]);
    std::string out = drain(fds[0], 100);
    ::close(fds[0]);
    size_t left = out.find("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_EQ(out.find("first"), out.find("first\nsecond\n"));
    EXPECT_GT(out.find("first"), left);
    EXPECT_EQ(out.find("\x1b[6n"), std::string::npos);  // no position asked in fullscreen
}

// The answer of the loop: a waiting loop answers true however its level fell back (in the frame
// whose read found the key that closed it, or by a timer's actor with nothing read); one pass in
// a running UI (what wait does in an actor) answers whether its read found input.
TEST_F(TuiBackend, LoopAnswers) {
    struct Case {
        const char* name;
        bool terminal;
        const char* input;     // read in the second frame
        const char* quits_on;  // the event whose dispatch lowers the level ("": the 3rd frame)
    } cases[] = {
        {"a key closes it", true, "x", "key-down"},
        {"a timer closes it", true, "", "time"},
        {"nothing read, closed", true, "", ""},
        {"no terminal, a timer closes it", false, "", "time"},
    };
    for (const Case& k : cases) {
        two_buttons("rate: 10");
        take_seen();
        fake = testing::FakeTerminal{};
        fake.terminal = k.terminal;
        fake.reads = {"\x1b[1;1R", k.input};
        static std::string quits_on;
        quits_on = k.quits_on;
        react = [](const std::string& d) {
            if (!quits_on.empty() && d.rfind(quits_on, 0) == 0) tui::post_quit();
            return false;
        };
        fake.on_wait = [] {
            if (quits_on.empty() && fake.frames == 3) tui::post_quit();
            if (fake.frames == 40) tui::post_quit();
        };
        EXPECT_TRUE(tui::do_events(false)) << k.name;
        EXPECT_LT(fake.frames, 40) << k.name;
    }
    two_buttons();
    fake = testing::FakeTerminal{};
    fake.reads = {"\x1b[1;1R"};
    react = nullptr;
    static std::vector<int> passes;
    passes.clear();
    fake.on_wait = [] {
        if (fake.frames != 2) return;
        passes.push_back(tui::do_events(true));
        fake.reads.push_back("x");
        passes.push_back(tui::do_events(true));
        tui::post_quit();
    };
    EXPECT_TRUE(tui::do_events(false));
    EXPECT_EQ(passes, (std::vector<int>{0, 1}));
}

TEST_F(TuiBackend, UpdateView) {
    two_buttons();
    run("b1/offset: 2x0 b1/size: 6x1 b1/visible?: false b1/enabled?: false b1/flags: [all-over password] "
        "b1/state/2: 2 + 4 + 256 + 512 + 2048");
    Root f(global("b1"));
    tui::update_view(f.get());
    uint32_t flags = tui::widget_flags(b1);
    EXPECT_TRUE(flags & tui::W_HIDDEN);
    EXPECT_TRUE(flags & tui::W_DISABLED);
    EXPECT_TRUE(flags & tui::W_ALL_OVER);
    EXPECT_TRUE(flags & tui::W_PASSWORD);
    EXPECT_EQ(run("b1/state/2").value.data2, 0u);
    // Selected of a window moves the focus.
    run("win/selected: b2 win/state/2: 1024");
    Root w(global("win"));
    tui::update_view(w.get());
    EXPECT_EQ(tui::focused(), b2);
}

// ---- on a pseudo-terminal ----

std::string drain(int fd, int ms) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// The loop in-process on an openpty pair: raw mode while it runs (no ICANON, ECHO, IEXTEN, IXON,
// ICRNL; ISIG kept; VMIN 0; OPOST on), a key typed at the terminal, the modes restored at the
// end.
TEST_F(TuiBackend, LoopOnAPseudoTerminal) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 30;
    ws.ws_row = 12;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    terminal::init(slave, slave);
    tui::set_io(tui::terminal_io());
    two_buttons("rate: 30");
    take_seen();
    static termios during;
    static int slave_fd, master_fd;
    slave_fd = slave;
    master_fd = master;
    react = [](const std::string& d) {
        if (d.rfind("time", 0) == 0 && seen.size() == 1) {
            // Typed while the UI runs: the answer to its position query, then a key.
            [[maybe_unused]] ssize_t r = ::write(master_fd, "\x1b[4;1Rq", 7);
        }
        if (d.rfind("key-down", 0) == 0) {
            ::tcgetattr(slave_fd, &during);
            tui::post_quit();
        }
        return false;
    };
    tui::do_events(false);
    std::string out = drain(master, 200);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "key-down b1 0x0 key=113"), seen.end());
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
    // Ctrl-C stays the interrupt, without dropping what is queued; Ctrl-\ and Ctrl-Z are keys.
    EXPECT_EQ(during.c_lflag & (ISIG | NOFLSH), ISIG | NOFLSH);
    EXPECT_EQ(during.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_NE(during.c_oflag & OPOST, 0u);
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(out.substr(0, 4), "\x1b[6n");
    EXPECT_NE(out.find(" \x1b[7mOne"), std::string::npos);  // the focused button, reversed
    EXPECT_NE(out.find("Two"), std::string::npos);
    terminal::init(0, 1);
    ::close(master);
    ::close(slave);
}

// Ctrl-C in a child process on a pseudo-terminal while an actor runs away (a loop that only
// the interrupt request stops): the 0x03 byte typed at the terminal raises SIGINT (the UI keeps
// ISIG), as kill -INT does; the console's handler asks the evaluation to stop, the loop ends with
// the terminal restored and raises the stop to its caller, and the console's halt is pending.
class TuiInterrupt : public TuiBackend, public ::testing::WithParamInterface<const char*> {};

TEST_P(TuiInterrupt, StopsARunawayActor) {
    const bool by_byte = std::string(GetParam()) == "ctrl-c";
    winsize ws{};
    ws.ws_col = 30;
    ws.ws_row = 12;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        terminal::init(0, 1);
        console::interrupt::install();
        console::interrupt::set_evaluating(true);
        tui::set_io(tui::terminal_io());
        two_buttons("rate: 20");
        react = [](const std::string& d) {
            if (d.rfind("time", 0) != 0) return false;
            static const char looping[] = "<looping>";
            [[maybe_unused]] ssize_t r = ::write(1, looping, sizeof looping - 1);
            for (;;) stack::check_interrupt();
        };
        Called c = in_frame("loop", {}, [] { tui::do_events(false); });
        bool halted = console::interrupt::take_halt();
        termios now{};
        ::tcgetattr(0, &now);
        std::string done = "<stopped " + c.error + (halted ? " halted" : "") +
                           ((now.c_lflag & ICANON) ? " cooked" : "") + ">";
        [[maybe_unused]] ssize_t r = ::write(1, done.data(), done.size());
        ::pause();
        ::_exit(0);
    }
    std::string out;
    long waited = 0;
    while (waited < 5000 && out.find("<looping>") == std::string::npos) {
        out += drain(master, 50);
        waited += 50;
    }
    ASSERT_NE(out.find("<looping>"), std::string::npos);
    if (by_byte) {
        [[maybe_unused]] ssize_t r = ::write(master, "\x03", 1);
    } else {
        ::kill(pid, SIGINT);
    }
    while (waited < 10000 && out.find("<stopped") == std::string::npos) {
        out += drain(master, 50);
        waited += 50;
    }
    out += drain(master, 50);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_NE(out.find("<stopped internal/limit-hit halted cooked>"), std::string::npos)
        << ::testing::PrintToString(out);
    std::string ui = out.substr(0, out.find("<stopped"));
    EXPECT_EQ(ui.substr(ui.size() - 6), "\x1b[?25h");
}

INSTANTIATE_TEST_SUITE_P(Ways, TuiInterrupt, ::testing::Values("ctrl-c", "sigint"),
                         [](const auto& info) { return std::string(info.param) == "ctrl-c" ? "CtrlC" : "Sigint"; });

// Every way out of a UI in a child process on a pseudo-terminal leaves the terminal as it was:
// the normal end of the loop, an exception out of it, and SIGTERM. The modes are read through the
// master; the bytes must end with the UI's modes undone.
struct ExitCase {
    const char* name;
    int how;  // 0 normal end, 1 exception, 2 SIGTERM
};

class TuiRestore : public TuiBackend, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TuiRestore, TerminalRestored) {
    const ExitCase c = GetParam();
    winsize ws{};
    ws.ws_col = 30;
    ws.ws_row = 12;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        terminal::init(0, 1);
        tui::set_io(tui::terminal_io());
        tui::set_mouse_events(true);
        two_buttons("rate: 20");
        static int how;
        how = c.how;
        react = [](const std::string& d) {
            if (d.rfind("time", 0) != 0) return false;
            if (how == 1) throw std::runtime_error("out");
            if (how == 2) ::raise(SIGTERM);
            tui::post_quit();
            return false;
        };
        try {
            tui::do_events(false);
        } catch (const std::runtime_error&) {
        }
        static const char done[] = "<done>";
        [[maybe_unused]] ssize_t r = ::write(1, done, sizeof done - 1);
        ::pause();  // until the parent has looked at the modes
        ::_exit(0);
    }
    termios original{};
    ::tcgetattr(master, &original);
    std::string out;
    long waited = 0;
    int status = 0;
    bool ended = false;
    while (waited < 5000) {
        out += drain(master, 50);
        ::usleep(10000);  // the master may answer at once (EIO) while the child is still ending
        waited += 10;
        if (out.find("<done>") != std::string::npos) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            out += drain(master, 50);
            break;
        }
    }
    termios after{};
    ::tcgetattr(master, &after);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    if (c.how == 2) {
        EXPECT_TRUE(ended) << ::testing::PrintToString(out);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    } else {
        EXPECT_NE(out.find("<done>"), std::string::npos) << c.name;
    }
    EXPECT_NE(out.find("\x1b[?1000h"), std::string::npos) << c.name;
    std::string tail = out.substr(0, out.find("<done>"));
    EXPECT_NE(tail.find("\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l"), std::string::npos) << c.name;
    EXPECT_EQ(tail.substr(tail.size() - 6), "\x1b[?25h") << c.name;
    EXPECT_NE(after.c_lflag & ICANON, 0u) << c.name;
    EXPECT_NE(after.c_lflag & ECHO, 0u) << c.name;
    EXPECT_NE(after.c_lflag & ISIG, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Exits, TuiRestore,
                         ::testing::Values(ExitCase{"normal", 0}, ExitCase{"exception", 1},
                                           ExitCase{"sigterm", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kov
