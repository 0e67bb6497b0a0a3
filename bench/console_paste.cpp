// Pasting a long line at the console's prompt: the terminal layer and line editor read it from a
// pseudo-terminal of 80 columns (a child process edits; this one writes the paste as a terminal
// does, in pieces, reads the echo and answers the cursor-position query), against a plain C++
// reader that does the least any editor must: it reads the bytes one at a time (so that what
// follows a line end stays in the terminal) and echoes what it got. Milliseconds from the first
// byte written to the line read, for a line of ASCII and one of wide characters.
//
//   bench_console_paste [kilobytes]     (default 100)
//
// Prints the best of three runs and the ratio runtime / plain (below 1: the runtime is faster).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "console/terminal.hpp"
#include "core/unicode.hpp"

namespace {

using namespace kov;

// The child's side: reads one line from the terminal and ends.
void runtime_reader(int slave) {
    terminal::init(slave, slave);
    std::vector<std::u32string> history;
    terminal::ReadResult r = terminal::read_line(U">> ", &history);
    std::_Exit(r.outcome == line_editor::Outcome::Line ? 0 : 1);
}

void plain_reader(int slave) {
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    t.c_oflag |= OPOST | ONLCR;
    ::tcsetattr(slave, TCSANOW, &t);
    if (::write(slave, ">> ", 3) != 3) std::_Exit(1);
    // A byte waited for, then those that the terminal holds already (asked for again when they
    // are read), then the echo of them all at once.
    std::string echo;
    auto waiting = [&] {
        int n = 0;
        return ::ioctl(slave, FIONREAD, &n) == 0 && n > 0 ? n : 0;
    };
    for (;;) {
        for (int left = 1; left > 0 || (left = waiting()) > 0; --left) {
            char b;
            if (::read(slave, &b, 1) != 1) std::_Exit(1);
            if (b == '\r') std::_Exit(::write(slave, "\r\n", 2) == 2 ? 0 : 1);
            echo += b;
        }
        if (::write(slave, echo.data(), echo.size()) != ssize_t(echo.size())) std::_Exit(1);
        echo.clear();
    }
}

// One paste through a reader in a child process; false when it failed.
bool paste(void (*reader)(int), const std::string& bytes) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        reader(slave);
    }
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    std::string seen;
    int status = -1;
    for (;;) {
        pollfd pfd{master, short(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        ::poll(&pfd, 1, 20);
        char buf[65536];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            // The position query (at the start only) is answered.
            seen.append(buf, size_t(n));
            if (seen.size() < 64 && seen.find("\x1b[6n") != std::string::npos) {
                if (::write(master, "\x1b[1;1R", 6) != 6) break;
                seen = "answered";
            }
        }
        if (sent < bytes.size()) {
            ssize_t w = ::write(master, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 4096));
            if (w > 0) sent += size_t(w);
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    ::close(master);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    unicode::init_case_tables();
    size_t kb = argc > 1 ? size_t(std::atoi(argv[1])) : 100;
    struct Text {
        const char* name;
        std::string bytes;
    } texts[] = {{"ascii", ""}, {"wide", ""}};
    while (texts[0].bytes.size() < kb * 1024) texts[0].bytes += char('a' + texts[0].bytes.size() % 26);
    while (texts[1].bytes.size() < kb * 1024) texts[1].bytes += "\xe4\xb8\xad";
    std::printf("console paste of %zu KB (best of 3, ms)\n", kb);
    for (Text& t : texts) {
        std::string line = t.bytes + "\r";
        bool ok = true;
        double runtime = bench::best_ms([&] { ok = paste(runtime_reader, line) && ok; });
        double plain = bench::best_ms([&] { ok = paste(plain_reader, line) && ok; });
        std::printf("  %-6s runtime %8.1f   plain %8.1f   ratio %.2f%s\n", t.name, runtime, plain,
                    runtime / plain, ok ? "" : "   (a run failed)");
    }
    return 0;
}
