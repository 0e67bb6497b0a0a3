// Fatal runtime errors and the report of an error that nothing received: the text, the exit
// status, the stream (standard error) and what was printed before.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/boot.hpp"
#include "core/cycles.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "runtime_fixture.hpp"

namespace kov {
namespace {

TEST(FatalErrors, ReportAndStatus) {
    EXPECT_EXIT(runtime::runtime_error(FATAL_OUT_OF_MEMORY, 0x1234), ::testing::ExitedWithCode(94),
                "^\\*\\*\\* Runtime Error 94: out of memory\n\\*\\*\\* at: 00001234h\n$");
    EXPECT_EXIT(runtime::runtime_error(0, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_STREQ(runtime::error_message(95), "no CATCH for THROW");
    EXPECT_STREQ(runtime::error_message(101), "no value matched in SWITCH");
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(FatalErrors, ProcessorFaultIsReported) {
    EXPECT_EXIT(
        {
            runtime::install_fault_handlers();
            volatile int* p = nullptr;
            *p = 1;
        },
        ::testing::ExitedWithCode(1), "^\\*\\*\\* Runtime Error 1: ");
}
#endif

// The descriptors whose output run_captured takes.
enum Streams { STDOUT = 1, STDERR = 2, BOTH = 3 };

// Runs `body` in a child process with the streams on one pipe (the other to /dev/null); answers
// {status, output}.
template <class F> std::pair<int, std::string> run_captured(Streams streams, F body) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(streams & STDOUT ? fds[1] : null, 1);
        dup2(streams & STDERR ? fds[1] : null, 2);
        close(fds[0]);
        body();
        _exit(123);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The report goes to standard error, after what was printed before it.
TEST(FatalErrors, ReportText) {
    auto fatal = [] {
        output::write_c_string("before\n");
        std::fputs("partial", stdout);  // held in stdio's buffer
        runtime::runtime_error(FATAL_NO_CATCH, 0xBEEF);
    };
    const std::string report = "*** Runtime Error 95: no CATCH for THROW\n*** at: 0000BEEFh\n";
    EXPECT_EQ(run_captured(STDERR, fatal), std::make_pair(95, report));
    EXPECT_EQ(run_captured(STDOUT, fatal), std::make_pair(95, std::string("before\npartial")));
    EXPECT_EQ(run_captured(BOTH, fatal), std::make_pair(95, "before\npartial" + report));
}

TEST(FatalErrors, UncaughtErrorReportFollowsEarlierOutput) {
    auto uncaught = [] {
        cycles::init();
        boot::restart_for_tests();
        output::write_c_string("before\n");
        std::fputs("partial", stdout);  // held in stdio's buffer
        stack::raise_error("math", "zero-divide");
    };
    const std::string report =
        "*** Math Error: attempt to divide by zero\n*** Where: <not-found>\n*** Near : none\n";
    EXPECT_EQ(run_captured(STDERR, uncaught), std::make_pair(254, report));
    EXPECT_EQ(run_captured(STDOUT, uncaught), std::make_pair(254, std::string("before\npartial")));
    EXPECT_EQ(run_captured(BOTH, uncaught), std::make_pair(254, "before\npartial" + report));
}

}  // namespace
}  // namespace kov
