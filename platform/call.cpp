// call: running other programs with posix_spawnp, feeding and draining their standard streams in
// one poll loop, and reaping the children nobody waits for (see call.hpp).
#include "platform/call.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/host_hooks.hpp"
#include "core/stack.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/file.hpp"
#include "datatypes/string.hpp"
#include "platform/capture_limit.hpp"

extern char** environ;

namespace kov::call {

namespace {

using collector::Root;

// A descriptor closed when the scope ends, whichever way it ends.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int f = -1) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

// A pipe whose two ends are closed on every way out.
struct Pipe {
    Fd read, write;
    bool open() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        read.reset(p[0]);
        write.reset(p[1]);
        return true;
    }
};

// ---- reaping ----

// The children started without waiting, until they are reaped (0: a free slot). The SIGCHLD
// handler waits for these and no others, so the other waits of the process are left alone.
constexpr int MAX_CHILDREN = 1024;
std::atomic<pid_t> children[MAX_CHILDREN];
bool reaper_installed = false;

void reap_children() {
    for (auto& c : children) {
        pid_t pid = c.load(std::memory_order_relaxed);
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) c.store(0, std::memory_order_relaxed);
    }
}

void on_child(int) {
    int saved = errno;
    reap_children();
    errno = saved;
}

void install_reaper() {
    if (reaper_installed) return;
    struct sigaction sa {};
    sa.sa_handler = on_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
    reaper_installed = true;
}

// Called with SIGCHLD blocked, so that a child that ends at once is still found by the handler.
void remember_child(pid_t pid) {
    for (auto& c : children) {
        pid_t expected = 0;
        if (c.compare_exchange_strong(expected, pid)) return;
    }
}

// SIGCHLD held back for a scope.
struct BlockChild {
    sigset_t old;
    BlockChild() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~BlockChild() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// A closed pipe is a write error while feeding a child, not the end of the process.
struct IgnorePipeSignal {
    struct sigaction old {};
    IgnorePipeSignal() {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, &old);
    }
    ~IgnorePipeSignal() { ::sigaction(SIGPIPE, &old, nullptr); }
};

// A child on the console gets the terminal as the user had it: the line editor's raw mode is
// left before the spawn and taken again after, and whatever the child changed in the terminal's
// modes is undone when it ends.
struct ConsoleTerminal {
    bool was_raw = false, saved = false;
    termios modes{};
    explicit ConsoleTerminal(bool console) {
        if (!console) return;
        if (host_hooks::terminal.in_raw_mode && host_hooks::terminal.in_raw_mode()) {
            was_raw = true;
            host_hooks::terminal.restore_mode();
        }
        saved = ::isatty(0) && ::tcgetattr(0, &modes) == 0;
    }
    ~ConsoleTerminal() {
        if (saved) ::tcsetattr(0, TCSANOW, &modes);
        if (was_raw) host_hooks::terminal.raw_mode();
    }
};

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        // The child starts with the default dispositions of the signals this process changes
        // and with no signal blocked.
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH})
            sigaddset(&defaults, sig);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Feeds `input` to `in_fd` and drains `out_fd` and `err_fd` into their captures until all three
// are done (a descriptor of -1 takes no part). A child that closes its input early ends the
// feeding without error. A capture that would pass the capture limit is dropped and marked, and
// its pipe closed: the child meets a closed pipe on its next write.
void pump(int in_fd, const std::string* input, int out_fd, Redirection* out, int err_fd,
          Redirection* err) {
    constexpr size_t CHUNK = 1 << 18;
    size_t sent = 0;
    if (in_fd >= 0) {
        if (input->empty()) {
            ::close(in_fd);
            in_fd = -1;
        } else {
            set_nonblocking(in_fd);
        }
    }
    auto drain = [&](int& fd, Redirection* capture) {
        std::string* sink = &capture->data;
        size_t old = sink->size();
        sink->resize(old + CHUNK);
        ssize_t n = ::read(fd, sink->data() + old, CHUNK);
        sink->resize(old + (n > 0 ? size_t(n) : 0));
        if (n > 0 && !capture_limit::fits(sink->size())) {
            capture->overflow = true;
            sink->clear();
            sink->shrink_to_fit();
            n = 0;
        }
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            ::close(fd);
            fd = -1;
        }
    };
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0, in_at = -1, out_at = -1, err_at = -1;
        if (in_fd >= 0) fds[in_at = n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[out_at = n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[err_at = n++] = {err_fd, POLLIN, 0};
        if (::poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_at >= 0 && fds[in_at].revents) {
            size_t left = input->size() - sent;
            ssize_t w = ::write(in_fd, input->data() + sent, left < CHUNK ? left : CHUNK);
            if (w > 0) sent += size_t(w);
            if ((w < 0 && errno != EINTR && errno != EAGAIN) || sent == input->size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
        if (out_at >= 0 && fds[out_at].revents) drain(out_fd, out);
        if (err_at >= 0 && fds[err_at].revents) drain(err_fd, err);
    }
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) ::close(fd);
}

int32_t exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Single quotes around a text for /bin/sh.
std::string shell_quote(std::string_view s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// The standard output or error of the child: a file appended to, a capture pipe, the
// console's own, or /dev/null.
bool set_output(posix_spawn_file_actions_t* fa, int target, Redirection& r, bool console,
                Fd& file, Pipe& pipe) {
    switch (r.kind) {
    case Redirection::FILE:
        file.reset(::open(r.data.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (file.fd >= 0) return posix_spawn_file_actions_adddup2(fa, file.fd, target) == 0;
        // A file that cannot be opened is no failure: the child's output goes nowhere.
        return posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0) == 0;
    case Redirection::CAPTURE:
        r.data.clear();
        r.overflow = false;
        return pipe.open() && posix_spawn_file_actions_adddup2(fa, pipe.write.fd, target) == 0;
    default:
        if (console) return true;
        return posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0) == 0;
    }
}

}  // namespace

// What a backslash escapes inside double quotes.
constexpr std::string_view ESCAPED_IN_QUOTES = "$`\"\\\n";

std::optional<std::vector<std::string>> split_command(std::string_view command) {
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false;
    size_t n = command.size();
    for (size_t i = 0; i < n; i++) {
        char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_arg) args.push_back(std::move(current));
            current.clear();
            in_arg = false;
            continue;
        }
        if (c == '\\' && i + 1 < n && command[i + 1] == '\n') {
            i++;  // a backslash before a line end joins the lines
            continue;
        }
        in_arg = true;
        if (c == '\\') {
            // The next character as it is; a backslash at the very end stays.
            current += i + 1 < n ? command[++i] : c;
        } else if (c == '\'') {
            size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            current.append(command.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            // Inside double quotes a backslash escapes only $ ` " \ and the line end.
            for (i++;; i++) {
                if (i == n) return std::nullopt;
                char d = command[i];
                if (d == '"') break;
                if (d == '\\' && i + 1 < n &&
                    ESCAPED_IN_QUOTES.find(command[i + 1]) != std::string_view::npos) {
                    if (command[++i] != '\n') current += command[i];
                } else {
                    current += d;
                }
            }
        } else {
            current += c;
        }
    }
    if (in_arg) args.push_back(std::move(current));
    return args;
}

int32_t spawn(std::string_view command, const std::vector<std::string>& argv_given, bool wait,
              bool console, bool shell, Redirection& in, Redirection& out, Redirection& err) {
    IgnorePipeSignal ignore_pipe;
    reap_children();
    FileActions actions;
    posix_spawn_file_actions_t* fa = &actions.fa;

    Fd in_file, out_file, err_file;
    Pipe in_pipe, out_pipe, err_pipe;
    if (in.kind == Redirection::FILE) {
        in_file.reset(::open(in.data.c_str(), O_RDONLY | O_CLOEXEC));
        if (in_file.fd < 0) return -1;
        if (posix_spawn_file_actions_adddup2(fa, in_file.fd, 0) != 0) return -1;
    } else if (in.kind == Redirection::BYTES) {
        if (!in_pipe.open() || posix_spawn_file_actions_adddup2(fa, in_pipe.read.fd, 0) != 0)
            return -1;
    }
    if (!set_output(fa, 1, out, console, out_file, out_pipe)) return -1;
    if (!set_output(fa, 2, err, console, err_file, err_pipe)) return -1;
    // Only the three standard streams reach the child.
    posix_spawn_file_actions_addclosefrom_np(fa, 3);
    bool redirected = in.kind != Redirection::INHERIT || out.kind != Redirection::INHERIT ||
                      err.kind != Redirection::INHERIT;
    bool waiting = wait || console || redirected;

    std::vector<std::string> args;
    std::string command_text(command);
    auto through_shell = [&] {
        std::string line = command_text;
        if (!argv_given.empty()) {
            line.clear();
            for (const std::string& a : argv_given) line += (line.empty() ? "" : " ") + shell_quote(a);
        }
        args = {"/bin/sh", "-c", line};
    };
    if (shell) {
        through_shell();
    } else if (!argv_given.empty()) {
        args = argv_given;
    } else {
        std::optional<std::vector<std::string>> split = split_command(command);
        if (!split) return -1;  // an unclosed quote: nothing can be started
        args = std::move(*split);
    }
    if (args.empty()) return 0;

    SpawnAttributes attributes;
    ConsoleTerminal terminal_modes(console);
    BlockChild block;
    pid_t pid = -1;
    auto start = [&] {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return posix_spawnp(&pid, argv[0], fa, &attributes.attr, argv.data(), environ);
    };
    // Without the shell flag no shell ever runs: a program that is not found is a failure to
    // start like any other.
    if (start() != 0) return -1;

    // The parent keeps only its own ends.
    in_pipe.read.reset();
    out_pipe.write.reset();
    err_pipe.write.reset();
    in_file.reset();
    out_file.reset();
    err_file.reset();

    if (!waiting) {
        install_reaper();
        remember_child(pid);
        return pid;
    }
    int in_fd = in_pipe.write.fd, out_fd = out_pipe.read.fd, err_fd = err_pipe.read.fd;
    in_pipe.write.fd = out_pipe.read.fd = err_pipe.read.fd = -1;  // the pump closes them
    pump(in_fd, &in.data, out_fd, &out, err_fd, &err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code(status);
}

void decode_output(Cell* target, const Redirection& captured) {
    if (captured.kind != Redirection::CAPTURE || captured.data.empty()) return;
    if (!capture_limit::fits(captured.data.size())) capture_limit::raise();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(captured.data.data());
    uint32_t n = uint32_t(captured.data.size());
    if (target->is(T_BINARY)) {
        if (binary::ks_tail_q(target)) {
            // At the tail: the bytes go straight into the room made for them.
            std::memcpy(buffer::reserve_tail(target->data2, n), bytes, n);
            return;
        }
        binary::insert_bytes(target, 0, bytes, n);
        return;
    }
    Root text;
    string::load(bytes, n, text.get(), string::ENCODING_UTF8);
    string::concatenate(target, text.get(), -1, 0, true, string::CONCAT_INSERT);
}

int32_t run(const Cell* cmd, bool wait, bool, bool console, bool shell, const Cell* in_value,
            const Cell* out_value, const Cell* err_value) {
    std::string command;
    std::vector<std::string> argv;
    if (cmd->is(T_FILE)) {
        Root local;
        string::make_at(local.get(), 16);
        file::to_local(cmd, local.get(), true);
        argv.push_back(string::to_utf8(local.get()));
        command = argv[0];
    } else {
        command = string::to_utf8(cmd);
        if (command.empty()) return 0;
    }
    // The system would take the command only up to a NUL: such a command runs nothing.
    if (command.find('\0') != std::string::npos) {
        Root v(*cmd);
        stack::raise_error("script", "invalid-arg", {v.get()});
    }
    Redirection in, out, err;
    if (in_value) {
        if (in_value->is(T_FILE)) {
            in.kind = Redirection::FILE;
            in.data = file::to_os_path(in_value);
        } else if (in_value->is(T_BINARY)) {
            in.kind = Redirection::BYTES;
            int32_t n = binary::ks_length(in_value);
            if (n > 0) in.data.assign(reinterpret_cast<const char*>(binary::ks_head(in_value)), size_t(n));
        } else {
            in.kind = Redirection::BYTES;
            in.data = string::to_utf8(in_value);
        }
    }
    auto output = [](const Cell* value, Redirection& r) {
        if (!value) return;
        if (value->is(T_FILE)) {
            r.kind = Redirection::FILE;
            r.data = file::to_os_path(value);
        } else {
            r.kind = Redirection::CAPTURE;
        }
    };
    output(out_value, out);
    output(err_value, err);
    int32_t code = spawn(command, argv, wait, console, shell, in, out, err);
    // More output than a value can hold: an error rather than a part of it.
    if (out.overflow || err.overflow) capture_limit::raise();
    if (out_value && !out_value->is(T_FILE)) {
        Root target(*out_value);
        decode_output(target.get(), out);
    }
    if (err_value && !err_value->is(T_FILE)) {
        Root target(*err_value);
        decode_output(target.get(), err);
    }
    return code;
}

int pending_children() {
    int n = 0;
    for (auto& c : children)
        if (c.load(std::memory_order_relaxed) > 0) n++;
    return n;
}

}  // namespace kov::call
