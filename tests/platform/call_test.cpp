// call: the splitting of command lines, and the children: those waited for and those not are
// all reaped, none is left behind, and only the three standard streams reach a child; no shell
// runs without the shell flag; captures past the capture limit are refused.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/collector.hpp"
#include "datatypes/binary.hpp"
#include "platform/call.hpp"
#include "platform/capture_limit.hpp"
#include "tests/datatypes/literal_fixture.hpp"

namespace kov {
namespace {

using Args = std::vector<std::string>;

// Words as a POSIX shell splits them (checked against sh), with nothing expanded: $, `, globs,
// ~, # and the operators ; | & < > are ordinary characters.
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
        {"sh -c 'exit 7'", {"sh", "-c", "exit 7"}},
        {"a 'b c' 'd''e' ''", {"a", "b c", "de", ""}},
        {"a\\ b c\\\\d \\'e", {"a b", "c\\d", "'e"}},
        {"\"a\\$b\\\\c\\`d\\e\\\"f\"", {"a$b\\c`d\\e\"f"}},
        {"'a\\b\"c'", {"a\\b\"c"}},
        {"a\\\nb c\\\n d", {"ab", "c", "d"}},
        {"\"a\\\nb\"", {"ab"}},
        {"end\\", {"end\\"}},
        {"no-such-prog; touch pwned", {"no-such-prog;", "touch", "pwned"}},
        {"nosuch $(touch pwned)", {"nosuch", "$(touch", "pwned)"}},
        {"A=1 touch pwned", {"A=1", "touch", "pwned"}},
        {"a|b&c>d<e *.txt #x ~ `id`", {"a|b&c>d<e", "*.txt", "#x", "~", "`id`"}},
    };
    for (const Case& c : cases) {
        std::optional<Args> got = call::split_command(c.line);
        ASSERT_TRUE(got.has_value()) << c.line;
        EXPECT_EQ(*got, c.args) << c.line;
    }
    // An unclosed quote splits into nothing.
    for (const char* line : {"a 'b", "a \"b", "\"a\\\"", "'", "x\"y\\\""})
        EXPECT_FALSE(call::split_command(line).has_value()) << line;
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

// Without the shell flag no shell ever runs: a program that is not found cannot start, and what
// follows its name is never a command.
TEST(CallChildren, NoShellRunsWithoutTheShellFlag) {
    char name[] = "/tmp/kov-call-XXXXXX";
    std::string dir = ::mkdtemp(name);
    std::string pwned = dir + "/pwned";
    call::Redirection in, out, err;
    for (std::string line : {"no-such-prog; touch " + pwned, "nosuch $(touch " + pwned + ")",
                             "A=1 touch " + pwned, "nosuch `touch " + pwned + "`", std::string("exit 4")})
        EXPECT_EQ(call::spawn(line, {}, true, false, false, in, out, err), -1) << line;
    EXPECT_NE(::access(pwned.c_str(), F_OK), 0);
    EXPECT_EQ(call::spawn("sh -c 'exit 7'", {}, true, false, false, in, out, err), 7);
    EXPECT_EQ(call::spawn("sh -c 'exit 7", {}, true, false, false, in, out, err), -1);
    EXPECT_TRUE(no_children());
    ::rmdir(dir.c_str());
}

// The capture limit lowered for a scope.
struct LoweredLimit {
    explicit LoweredLimit(uint64_t n) { capture_limit::set_bytes(n); }
    ~LoweredLimit() { capture_limit::set_bytes(capture_limit::SERIES_BYTES); }
};

// A capture that passes the limit is dropped and marked, and its pipe is closed: a child that
// would write for ever ends on the closed pipe (SIGPIPE) instead.
TEST(CallChildren, CapturesPastTheLimitAreDropped) {
    LoweredLimit limit(100000);
    call::Redirection in, out, err;
    out.kind = err.kind = call::Redirection::CAPTURE;
    EXPECT_EQ(call::spawn("head -c 100000 /dev/zero", {}, true, false, true, in, out, err), 0);
    EXPECT_EQ(out.data.size(), 100000u);
    EXPECT_FALSE(out.overflow);
    EXPECT_EQ(call::spawn("yes", {}, true, false, false, in, out, err), 128 + SIGPIPE);
    EXPECT_TRUE(out.overflow);
    EXPECT_TRUE(out.data.empty());
    EXPECT_FALSE(err.overflow);
    EXPECT_EQ(call::spawn("head -c 100001 /dev/zero >&2", {}, true, false, true, in, out, err), 0);
    EXPECT_FALSE(out.overflow);
    EXPECT_TRUE(err.overflow);
    EXPECT_TRUE(no_children());
}

class CallRun : public testing::RuntimeTest {};

// The call itself then raises no-memory: never a part of the output as the whole.
TEST_F(CallRun, ACapturePastTheLimitRaisesNoMemory) {
    LoweredLimit limit(1000);
    for (const char* line : {"head -c 1001 /dev/zero", "head -c 5000 /dev/zero >&2"}) {
        collector::Root command(*testing::text_of(T_STRING, line)), out, err;
        binary::make_at(out.get(), 16);
        string::make_at(err.get(), 16);
        EXPECT_EQ(testing::error_name(testing::raised([&] {
                      call::run(command.get(), true, false, false, true, nullptr, out.get(), err.get());
                  })),
                  "internal/no-memory")
            << line;
    }
    collector::Root command(*testing::text_of(T_STRING, "head -c 1000 /dev/zero")), out;
    binary::make_at(out.get(), 16);
    EXPECT_EQ(call::run(command.get(), true, false, false, true, nullptr, out.get(), nullptr), 0);
    EXPECT_EQ(binary::ks_length(out.get()), 1000);
}

}  // namespace
}  // namespace kov
