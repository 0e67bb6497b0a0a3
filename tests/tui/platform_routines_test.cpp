// The platform object's routines driving the backend headless (a fake terminal): events reach
// system/view/awake written in Kov through the hook the platform's init installs, `done`
// consumes them, exit-event-loop ends the loop from an actor, an error in awake is dropped, and
// the mouse-event? field decides mouse reporting when a loop starts.
#include <gtest/gtest.h>

#include <string>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "datatypes/event.hpp"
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

class TuiPlatform : public testing::KovSourceTest {
protected:
    void SetUp() override {
        KovSourceTest::SetUp();  // the boot library: the platform's init installs the awake hook
        event::init();
        fake = testing::FakeTerminal{};
        tui::set_io(fake_io());
        tui::reset();
        // Every loop ends by itself, however a case goes.
        fake.on_wait = [] {
            if (fake.frames >= 30) tui::post_quit();
        };
        run("p: system/view/platform log: copy [] "
            "win: make face! [type: 'window size: 10x3] "
            "h: p/make-view win p/make-null-handle "
            "win/state: reduce [h 0 none false] "
            "p/show-window h");
    }
    void TearDown() override {
        tui::reset();
        RuntimeTest::TearDown();
    }
    static Called run(const std::string& source) { return testing::run_clean(source); }
    static std::string mold(const std::string& expr) { return testing::mold_of(expr); }
};

// Events reach the Kov awake; `done` consumes the key-down, so no key event follows; the awake
// ends the loop through the platform.
TEST_F(TuiPlatform, AwakeInKovReceivesAndConsumes) {
    run("system/view/awake: func [e][append log e/type "
        "if e/type = 'key-down [p/exit-event-loop] 'done]");
    fake.reads = {"\x1b[3;1R", "a"};
    EXPECT_EQ(mold("p/do-event-loop false"), "true");
    EXPECT_LT(fake.frames, 30);
    EXPECT_EQ(mold("log"), "[key-down]");
}

// An answer other than `done` lets the key event follow; an error in awake is dropped and the
// loop goes on to the next event.
TEST_F(TuiPlatform, AwakeNotDoneAndFailing) {
    run("system/view/awake: func [e][append log e/type "
        "if all [e/type = 'key-down e/key = #\"x\"] [1 / 0] "
        "if all [e/type = 'key e/key = #\"a\"] [p/exit-event-loop] 'continue]");
    fake.reads = {"\x1b[3;1R", "x", "", "a"};
    run("p/do-event-loop false");
    EXPECT_LT(fake.frames, 30);
    EXPECT_EQ(mold("log"), "[key-down key key-down key]");
}

// Without a view engine's awake nothing is consumed and nothing fails.
TEST_F(TuiPlatform, NoAwake) {
    run("system/view/awake: none");
    fake.reads = {"\x1b[3;1R", "a"};
    fake.on_wait = [] {
        if (fake.frames >= 3) tui::post_quit();
    };
    run("p/do-event-loop false");
    EXPECT_EQ(fake.frames, 3);
}

// mouse-event? is read when a loop starts.
TEST_F(TuiPlatform, MouseEventFieldSwitchesReporting) {
    const std::string on = "\x1b[?1000h";
    fake.reads = {"\x1b[3;1R"};
    fake.on_wait = [] { tui::post_quit(); };
    run("p/do-event-loop false");
    EXPECT_EQ(fake.written.find(on), std::string::npos);
    run("win: make face! [type: 'window size: 10x3] h: p/make-view win p/make-null-handle "
        "win/state: reduce [h 0 none false] p/show-window h p/mouse-event?: true");
    fake.written.clear();
    fake.reads = {"\x1b[3;1R"};
    run("p/do-event-loop false");
    EXPECT_NE(fake.written.find(on), std::string::npos);
    run("p/mouse-event?: false");
}

}  // namespace
}  // namespace kov
