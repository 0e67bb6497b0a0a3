// call: the splitting of command lines, and the children: those waited for and those not are
// all reaped, none is left behind, and only the three standard streams reach a child.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/call.hpp"

namespace kov {
namespace {

using Args = std::vector<std::string>;

TEST(CallSplit, Table) {
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"ls", {"ls"}},
        {"  ls   -l  a ", {"ls", "-l", "a"}},
        {"printf \"%s|\" \"two three\"", {"printf", "%s|", "two three"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"x \"\" y", {"x", "", "y"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"tab\tsep\nline", {"tab", "sep", "line"}},
    };
    for (const Case& c : cases) EXPECT_EQ(call::split_command(c.line), c.args) << c.line;
}

// True when this process has no child at all, zombie or running.
bool no_children() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

int32_t run(const std::string& command, bool wait, call::Redirection& out) {
    call::Redirection in, err;
    return call::spawn(command, {}, wait, false, true, in, out, err);
}

TEST(CallChildren, WaitedAndUnwaitedAreReaped) {
    call::Redirection none;
    EXPECT_EQ(run("exit 7", true, none), 7);
    EXPECT_TRUE(no_children());
    int32_t pid = run("sleep 0.1", false, none);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(call::pending_children(), 1);
    for (int i = 0; i < 500 && call::pending_children() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(call::pending_children(), 0);
    EXPECT_TRUE(no_children());
    // Many at once, ending together.
    for (int i = 0; i < 20; i++) EXPECT_GT(run("true", false, none), 0);
    for (int i = 0; i < 500 && call::pending_children() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(call::pending_children(), 0);
    EXPECT_TRUE(no_children());
}

TEST(CallChildren, OnlyStandardStreamsAreInherited) {
    int fd = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(fd, 3);
    call::Redirection out;
    out.kind = call::Redirection::CAPTURE;
    EXPECT_EQ(run("ls /proc/self/fd", true, out), 0);
    // 0, 1, 2 and the directory that ls reads: the descriptor opened here is not there.
    int count = 0;
    for (char c : out.data) count += c == '\n';
    EXPECT_EQ(count, 4) << out.data;
    ::close(fd);
}

TEST(CallChildren, SpawnFailures) {
    call::Redirection in, out, err;
    in.kind = call::Redirection::FILE;
    in.data = "/no/such/file";
    EXPECT_EQ(call::spawn("cat", {}, true, false, false, in, out, err), -1);
    call::Redirection none_in;
    EXPECT_EQ(call::spawn("", {"/etc/passwd"}, true, false, false, none_in, out, err), -1);
    EXPECT_TRUE(no_children());
}

}  // namespace
}  // namespace kov
