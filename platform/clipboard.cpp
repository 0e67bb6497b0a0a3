// clipboard: the desktop bridge through wl-copy/wl-paste or xclip, the process runner it uses,
// and the text/uri-list form of file lists.
#include "platform/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "platform/capture_limit.hpp"

// Bridges to the desktop clipboard by starting command-line tools and talking to them over pipes.
// `write` and `read` ask `desktop` which tool pair is usable, then hand the command lines to
// `run`, which feeds input, gathers output and enforces a deadline in one poll loop. `read` first
// lists the offered types, then fetches the best one. Nothing is cached between calls: the
// environment is looked at afresh on each `write` or `read`. The two URI list functions only
// convert text and start no process.
extern char** environ;

namespace kov::clipboard {

namespace {

bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    // An empty entry in PATH means the current directory. The `<=` lets a trailing colon count as
    // one: for "/bin:" (size 5) the second round starts at 5, finds an empty entry and tries
    // "./name".
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool set(const char* var) {
    const char* v = std::getenv(var);
    return v && *v;
}

// Seconds on the monotonic clock, so a change of the system time cannot stretch or cut a deadline
// in `run`.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Ignores SIGPIPE while a child's input is written; the previous action comes back.
struct NoSigpipe {
    struct sigaction old;
    NoSigpipe() {
        struct sigaction ign{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &old);
    }
    ~NoSigpipe() { sigaction(SIGPIPE, &old, nullptr); }
};

// Owns one descriptor and closes it at scope end, so the early returns of `run` leak nothing. The
// value -1 also tells the poll loop that a stream is finished. Do not copy it: two owners would
// close the same number.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

}  // namespace

Desktop desktop() {
    // Both tools are required, since `write` uses wl-copy and `read` uses wl-paste. Wayland is
    // tried first, so it wins when both display variables are set.
    if (set("WAYLAND_DISPLAY") && on_path("wl-copy") && on_path("wl-paste")) return Desktop::wayland;
    if (set("DISPLAY") && on_path("xclip")) return Desktop::x11;
    return Desktop::none;
}

bool run(const std::vector<std::string>& argv, const std::vector<uint8_t>& input,
         std::vector<uint8_t>* output, double seconds, bool* too_big) {
    if (argv.empty()) return false;
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; only the copies made by dup2
    // survive. Otherwise the child would hold the write end of its own input and never see its
    // end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    Fd in_r{in_pipe[0]}, in_w{in_pipe[1]};
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // The parent gives up the child's ends: the read of the output can then reach end of file, and
    // a write after the child has closed its input fails instead of filling the pipe.
    in_r.reset();
    out_w.reset();
    if (!output) out_r.reset();
    // Set up only after the spawn, because an ignored signal stays ignored across exec and the
    // tool would inherit it.
    NoSigpipe no_sigpipe;
    // A write then takes what fits in the pipe and returns, so large input cannot block past the
    // deadline or hold up the reading of output.
    fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) in_w.reset();
    double deadline = now() + seconds;
    bool timed_out = false, over = false;
    while (!over && (in_w.fd >= 0 || out_r.fd >= 0)) {
        double left = deadline - now();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[2];
        int n = 0;
        if (in_w.fd >= 0) fds[n++] = pollfd{in_w.fd, POLLOUT, 0};
        if (out_r.fd >= 0) fds[n++] = pollfd{out_r.fd, POLLIN, 0};
        // Rounds up to at least 1 ms: with 0.0004 s left the product truncates to 0, which without
        // the + 1 would make poll return at once and the loop spin.
        int r = poll(fds, nfds_t(n), int(left * 1000) + 1);
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_w.fd) {
                ssize_t w = ::write(in_w.fd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // A hard error such as EPIPE means the child stopped reading. That alone is no
                // failure; the exit status decides.
                if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();
                else if (written == input.size()) in_w.reset();
            } else {
                uint8_t buf[65536];
                ssize_t got = ::read(out_r.fd, buf, sizeof buf);
                if (got > 0 && !capture_limit::fits(output->size() + size_t(got))) {
                    // Swapping with an empty vector releases the memory, which clear() would keep.
                    std::vector<uint8_t>().swap(*output);
                    over = true;
                } else if (got > 0) {
                    output->insert(output->end(), buf, buf + got);
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) out_r.reset();
            }
        }
    }
    int status = 0;
    if (over && too_big) *too_big = true;
    if (timed_out || over) {
        kill(pid, SIGKILL);
        // Waiting after the kill reaps the child, so no zombie is left.
        waitpid(pid, &status, 0);
        return false;
    }
    // The tool may still be running (wl-copy and xclip serve the selection from a child of their
    // own): wait for the process spawned here only, within what is left of the time.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(2000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write(const std::string& type, const std::vector<uint8_t>& bytes) {
    Desktop d = desktop();
    bool ok;
    switch (d) {
    case Desktop::wayland:
        ok = type.empty() ? run({"wl-copy", "--clear"}, {}, nullptr, 5)
                          : run({"wl-copy", "--type", type}, bytes, nullptr, 5);
        break;
    case Desktop::x11:
        ok = run({"xclip", "-selection", "clipboard", "-t", type.empty() ? TEXT : type, "-i"}, bytes,
                 nullptr, 5);
        break;
    default: return false;
    }
    // After a Wayland clear there is no content to compare, so the read-back below is skipped.
    if (!ok || (type.empty() && d == Desktop::wayland)) return ok;
    std::string written = type.empty() ? TEXT : type;
    // The tools serve the clipboard from a process of their own, which may take it over a moment
    // after they return: wait (2 s at most) until the clipboard gives back what was written, so
    // that a read that follows sees it.
    for (int tries = 0; tries < 100; tries++) {
        // A new vector for each try, because `run` appends to its output.
        std::vector<uint8_t> now_there;
        bool got = d == Desktop::wayland
                       ? run({"wl-paste", "--no-newline", "--type", written}, {}, &now_there, 2)
                       : run({"xclip", "-selection", "clipboard", "-o", "-t", written}, {}, &now_there, 2);
        if (got && now_there == bytes) break;
        usleep(20000);
    }
    // True even if the read-back never matched, since the tool itself had succeeded.
    return true;
}

ReadResult read(std::string& type, std::vector<uint8_t>& bytes) {
    Desktop d = desktop();
    if (d == Desktop::none) return ReadResult::failed;
    std::vector<uint8_t> listing;
    bool listed = d == Desktop::wayland ? run({"wl-paste", "--list-types"}, {}, &listing, 5)
                                        : run({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, {},
                                              &listing, 5);
    if (!listed) return ReadResult::empty;  // nobody holds the clipboard
    std::string offered(listing.begin(), listing.end());
    // Matches whole lines only. In "text/plain;charset=utf-8" the search for "text/plain" ends
    // before a ';' and is refused, and "STRING" inside "UTF8_STRING" fails because '_' precedes
    // it.
    auto has = [&](const char* t) {
        size_t at = 0;
        std::string want = t;
        while ((at = offered.find(want, at)) != std::string::npos) {
            bool starts = at == 0 || offered[at - 1] == '\n';
            size_t end = at + want.size();
            bool ends = end == offered.size() || offered[end] == '\n' || offered[end] == '\r';
            if (starts && ends) return true;
            at = end;
        }
        return false;
    };
    // In order of preference: the first one offered is requested under its own name.
    const char* text_types[] = {TEXT, "UTF8_STRING", "text/plain", "STRING"};
    type.clear();
    for (const char* t : text_types)
        if (has(t)) {
            type = t;
            break;
        }
    if (type.empty() && has(URI_LIST)) type = URI_LIST;
    if (type.empty() && has(PNG)) type = PNG;
    if (type.empty()) return ReadResult::empty;
    bytes.clear();
    bool over = false;
    bool ok = d == Desktop::wayland
                  ? run({"wl-paste", "--no-newline", "--type", type}, {}, &bytes, 5, &over)
                  : run({"xclip", "-selection", "clipboard", "-o", "-t", type}, {}, &bytes, 5, &over);
    // Tested before `ok`, because `run` answers false for oversized content too.
    if (over) return ReadResult::too_big;
    if (!ok) return ReadResult::failed;
    // Whichever text type was fetched, the caller sees the one name TEXT; the bytes are not
    // converted.
    if (type != URI_LIST && type != PNG) type = TEXT;
    return ReadResult::ok;
}

std::string to_uri_list(const std::vector<std::string>& paths) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const std::string& p : paths) {
        out += "file://";
        for (unsigned char c : p) {
            if (std::isalnum(c) || std::strchr("/-._~", c)) out += char(c);
            else out += '%', out += hex[c >> 4], out += hex[c & 15];
        }
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> from_uri_list(const std::string& text) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Accepts lines ended by CR LF as well as by LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("file://", 0) != 0) continue;
        std::string rest = line.substr(7);
        size_t slash = rest.find('/');  // skip a host name
        if (slash == std::string::npos) continue;
        rest = rest.substr(slash);
        std::string path;
        for (size_t i = 0; i < rest.size(); i++) {
            // Decodes only a '%' followed by two hex digits, so stoi cannot throw; any other '%'
            // is kept as it stands.
            if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit((unsigned char)rest[i + 1]) &&
                std::isxdigit((unsigned char)rest[i + 2])) {
                path += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += rest[i];
            }
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace kov::clipboard
