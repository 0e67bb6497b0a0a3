// The console's terminal layer on Linux: key decoding, raw mode and its restoring on every exit
// path, the window size and title, the cursor-position query that finds where a prompt begins,
// and the read loop that feeds decoded keys to the line editor and writes what it draws.
//
// Input is read one byte at a time, so that an edit never takes bytes beyond the Enter that ends
// it: the rest of a pasted text stays queued in the terminal for the next read. Text that is
// already waiting when a key comes is read on and handed to the editor in one piece, which draws
// it once. Bytes that arrive while the cursor position is asked for are kept and read first
// afterwards. A size change reaches the editor, and the caller's hook, as soon as it is seen.
#include "console/terminal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "core/console_io.hpp"
#include "core/host_hooks.hpp"
#include "core/runtime.hpp"
#include "platform/terminal_keys.hpp"

namespace kov::terminal {

namespace le = line_editor;

// ---------------------------------------------------------------------------------------------
// Key decoding: the bytes of an unfinished item wait in the decoder; each byte that completes
// one hands it to the line editor's reading of it.

namespace {

namespace tk = terminal_keys;

constexpr tk::Options EDITOR_KEYS{};

// The longest unfinished control sequence kept: ESC "[" and 32 parameter bytes (the bytes past
// them are dropped; no key of the table needs them).
constexpr size_t MAX_SEQUENCE = 34;

}  // namespace

void decode_byte(KeyDecoder& d, uint8_t b, std::vector<Key>& keys) {
    d.pending += char(b);
    while (!d.pending.empty()) {
        tk::Decoded item = tk::next_item(d.pending, EDITOR_KEYS);
        switch (item.item) {
        case tk::Item::Incomplete:
            if (item.waiting == tk::Waiting::Sequence && d.pending.size() > MAX_SEQUENCE)
                d.pending.pop_back();
            return;
        case tk::Item::Char: keys.push_back({item.code, item.alt}); break;
        case tk::Item::Invalid: keys.push_back({tk::REPLACEMENT, item.alt}); break;
        // The first Esc stands alone; the second waits.
        case tk::Item::Escape: keys.push_back({le::KEY_ESC, false}); break;
        case tk::Item::Sequence: keys.push_back({tk::key_code(item, EDITOR_KEYS), false}); break;
        default: break;
        }
        d.pending.erase(0, item.used);
    }
}

void decode_timeout(KeyDecoder& d, std::vector<Key>& keys) {
    if (d.pending.empty()) return;
    tk::Waiting what = tk::next_item(d.pending, EDITOR_KEYS).waiting;
    if (what == tk::Waiting::Esc) keys.push_back({le::KEY_ESC, false});
    if (what != tk::Waiting::Utf8) d.pending.clear();
}

bool decoder_waiting(const KeyDecoder& d) {
    if (d.pending.empty()) return false;
    tk::Waiting what = tk::next_item(d.pending, EDITOR_KEYS).waiting;
    return what == tk::Waiting::Esc || what == tk::Waiting::Sequence;
}

int take_position_report(std::string& bytes) {
    for (size_t at = bytes.rfind('\x1b'); at != std::string::npos;
         at = at == 0 ? std::string::npos : bytes.rfind('\x1b', at - 1)) {
        size_t i = at + 1;
        if (i >= bytes.size() || bytes[i] != '[') continue;
        ++i;
        long row = 0, col = 0;
        size_t digits = 0;
        for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && digits < 6; ++i, ++digits)
            row = row * 10 + (bytes[i] - '0');
        if (digits == 0 || i >= bytes.size() || bytes[i] != ';') continue;
        ++i;
        digits = 0;
        for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && digits < 6; ++i, ++digits)
            col = col * 10 + (bytes[i] - '0');
        if (digits == 0 || i >= bytes.size() || bytes[i] != 'R') continue;
        bytes.erase(at, i + 1 - at);
        return col > 0 ? int(col - 1) : 0;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Terminal state, one for the process.

namespace {

struct TerminalState {
    int in_fd = 0;
    int out_fd = 1;
    bool interactive = false;
    bool position_answers = true;  // the terminal answered the cursor-position query so far
    termios saved{};
    std::deque<uint8_t> pending;   // bytes read ahead (typeahead around a position report)
    std::deque<Key> keys;          // decoded keys not handled yet (left over from the last edit)
    std::vector<Key> decoded;      // the keys that one byte completed
    KeyDecoder decoder;
    le::Editor editor;
    int winch_pipe[2] = {-1, -1};
    struct sigaction old_actions[5];
    bool handlers_installed = false;
    bool atexit_registered = false;
};

TerminalState g;

// What the signal handlers read.
volatile sig_atomic_t g_raw = 0;
int g_raw_fd = 0;
termios g_raw_saved{};
int g_winch_write = -1;

// The signals that end the process (the terminal is restored first), then SIGWINCH.
constexpr int SIGNALS[5] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH};
constexpr int EXIT_SIGNALS = 4;

void restore_now() {
    if (g_raw) {
        ::tcsetattr(g_raw_fd, TCSANOW, &g_raw_saved);
        g_raw = 0;
    }
}

// The title the terminal had is saved on its title stack before the first title is set and
// brought back when the process ends.
volatile sig_atomic_t g_title_pushed = 0;
int g_title_fd = 1;

// Bytes that undo the text UI's modes (mouse reporting, the alternate screen, the hidden
// cursor), written first on every way out of the process while set.
char g_exit_bytes[64];
volatile sig_atomic_t g_exit_bytes_length = 0;
int g_exit_fd = 1;

// Every way out of the process: the text UI's modes, the terminal modes, then the title.
void restore_at_exit() {
    if (g_exit_bytes_length > 0) {
        size_t n = size_t(g_exit_bytes_length);
        g_exit_bytes_length = 0;
        [[maybe_unused]] ssize_t r = ::write(g_exit_fd, g_exit_bytes, n);
    }
    restore_now();
    if (g_title_pushed) {
        g_title_pushed = 0;
        [[maybe_unused]] ssize_t r = ::write(g_title_fd, "\x1b[23;0t", 7);
    }
}

void on_exit_signal(int sig) {
    int saved_errno = errno;
    // SIGINT goes first to a handler of the program's own (the console's Ctrl-C, which asks the
    // running evaluation to stop): when that returns, the process goes on in the modes it has.
    // When it ends the process, it restores the terminal itself (runtime::restore_terminal).
    if (sig == SIGINT) {
        const struct sigaction& old = g.old_actions[0];
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            errno = saved_errno;
            old.sa_handler(sig);
            return;
        }
    }
    restore_at_exit();
    for (int i = 0; i < EXIT_SIGNALS; ++i)
        if (SIGNALS[i] == sig) ::sigaction(sig, &g.old_actions[i], nullptr);
    errno = saved_errno;
    ::raise(sig);  // delivered once this handler returns, to the previous disposition
}

void on_winch(int) {
    int saved_errno = errno;
    if (g_winch_write >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t r = ::write(g_winch_write, &b, 1);
    }
    errno = saved_errno;
}

void install_handlers() {
    if (g.handlers_installed) return;
    if (g.winch_pipe[0] < 0 && ::pipe2(g.winch_pipe, O_NONBLOCK | O_CLOEXEC) == 0)
        g_winch_write = g.winch_pipe[1];
    for (int i = 0; i <= EXIT_SIGNALS; ++i) {
        struct sigaction sa {};
        sa.sa_handler = SIGNALS[i] == SIGWINCH ? on_winch : on_exit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SIGNALS[i] == SIGWINCH ? SA_RESTART : 0;
        ::sigaction(SIGNALS[i], &sa, &g.old_actions[i]);
        // A signal the process ignores (nohup) stays ignored: it cannot end the edit.
        if (SIGNALS[i] != SIGWINCH && g.old_actions[i].sa_handler == SIG_IGN &&
            !(g.old_actions[i].sa_flags & SA_SIGINFO))
            ::sigaction(SIGNALS[i], &g.old_actions[i], nullptr);
    }
    g.handlers_installed = true;
}

void remove_handlers() {
    if (!g.handlers_installed) return;
    for (int i = 0; i <= EXIT_SIGNALS; ++i) ::sigaction(SIGNALS[i], &g.old_actions[i], nullptr);
    g.handlers_installed = false;
}

void register_exit_hooks() {
    if (g.atexit_registered) return;
    std::atexit(restore_at_exit);
    runtime::restore_terminal = restore_at_exit;  // quit-return and fatal reports end by _Exit
    g.atexit_registered = true;
}

void drain_winch() {
    char buf[64];
    while (g.winch_pipe[0] >= 0 && ::read(g.winch_pipe[0], buf, sizeof buf) > 0) {
    }
}

long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads one byte from the input (read-ahead bytes first). 1: a byte; 0: the input ended; -1: it
// failed. EINTR is retried.
int read_byte(uint8_t& b) {
    if (!g.pending.empty()) {
        b = g.pending.front();
        g.pending.pop_front();
        return 1;
    }
    for (;;) {
        ssize_t r = ::read(g.in_fd, &b, 1);
        if (r == 1) return 1;
        if (r == 0) return 0;
        if (errno == EINTR) continue;
        return -1;
    }
}

// Waits up to timeout_ms (-1: no limit) for input or a size change. 1: input is ready; 2: the
// size changed; 0: the time ran out; -1: poll failed.
int wait_input(int timeout_ms) {
    if (!g.pending.empty()) return 1;
    pollfd fds[2] = {{g.in_fd, POLLIN, 0}, {g.winch_pipe[0], POLLIN, 0}};
    int n = g.winch_pipe[0] >= 0 ? 2 : 1;
    for (;;) {
        int r = ::poll(fds, nfds_t(n), timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        if (n == 2 && (fds[1].revents & POLLIN)) return 2;
        return 1;
    }
}

void write_out(const std::string& bytes) {
    if (!bytes.empty()) console_io::write_all(g.out_fd, bytes.data(), bytes.size());
}

// The column where the cursor stands, from a cursor-position report; 0 when the terminal does
// not answer within the time (and from then on the question is not asked again).
int cursor_column() {
    if (!g.position_answers) return 0;
    write_out("\x1b[6n");
    std::string got;
    long deadline = now_ms() + 200;
    int col = -1;
    while (col < 0) {
        long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd pfd{g.in_fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[64];
        ssize_t n = ::read(g.in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, size_t(n));
        col = take_position_report(got);
    }
    // Whatever else came (typeahead) is read before newer input.
    for (auto it = got.rbegin(); it != got.rend(); ++it) g.pending.push_front(uint8_t(*it));
    if (col < 0) {
        g.position_answers = false;
        return 0;
    }
    return col;
}

// Decodes a byte (or the Esc timeout, with no byte) into the queue of keys.
void queue_keys(const uint8_t* byte) {
    g.decoded.clear();
    if (byte) decode_byte(g.decoder, *byte, g.decoded);
    else decode_timeout(g.decoder, g.decoded);
    g.keys.insert(g.keys.end(), g.decoded.begin(), g.decoded.end());
}

// True when a size change is waiting in the self-pipe.
bool size_change_waiting() {
    if (g.winch_pipe[0] < 0) return false;
    pollfd pfd{g.winch_pipe[0], POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

// The window's size changed: the editor draws with the new width from now on, and the caller
// hears of it at once.
void take_size_change(const SizeHook& resized) {
    drain_winch();
    int cols = 0, rows = 0;
    if (!window_size(cols, rows)) return;
    le::set_columns(g.editor, cols);
    if (resized) resized(cols, rows);
}

// The number of bytes that can be read without waiting: those read ahead, else what the
// terminal holds.
size_t bytes_waiting() {
    if (!g.pending.empty()) return g.pending.size();
    int n = 0;
    if (::ioctl(g.in_fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return size_t(n);
}

// Reads on, without waiting, while the keys decoded are characters: typed-ahead or pasted text
// is then handed to the editor in one piece. The first key that is not a character (Enter, a
// Tab, a cursor key...) stops the reading, since it may end the edit: what follows it stays
// queued in the terminal for the next read.
void read_waiting_text() {
    for (size_t avail = bytes_waiting(); avail > 0; avail = bytes_waiting()) {
        for (; avail > 0; --avail) {
            if (!g.keys.empty() && (g.keys.back().alt || !le::insertable(g.keys.back().code))) return;
            uint8_t b;
            if (read_byte(b) != 1) return;
            queue_keys(&b);
        }
    }
}

struct RawModeGuard {
    RawModeGuard() { raw_mode(); }
    ~RawModeGuard() { restore_mode(); }
    RawModeGuard(const RawModeGuard&) = delete;
    RawModeGuard& operator=(const RawModeGuard&) = delete;
};

}  // namespace

void init(int in_fd, int out_fd) {
    restore_mode();
    g.in_fd = in_fd;
    g.out_fd = out_fd;
    g.interactive = console_io::is_terminal(in_fd) && console_io::is_terminal(out_fd);
    g.position_answers = true;
    g.pending.clear();
    g.keys.clear();
    g.decoder = KeyDecoder{};
    g.editor.saved_line.clear();
    register_exit_hooks();
}

bool interactive() { return g.interactive; }

bool window_size(int& columns, int& rows) {
    if (console_io::terminal_size(g.out_fd, columns, rows)) return true;
    return console_io::terminal_size(g.in_fd, columns, rows);
}

bool set_title(std::string_view utf8) {
    if (!console_io::is_terminal(g.out_fd)) return false;
    std::string seq = "\x1b]0;";
    for (size_t i = 0; i < utf8.size(); ++i) {
        uint8_t b = uint8_t(utf8[i]);
        if (b < 0x20 || b == 0x7F) continue;
        // C1 controls in UTF-8 (C2 80 .. C2 9F).
        if (b == 0xC2 && i + 1 < utf8.size() && uint8_t(utf8[i + 1]) >= 0x80 &&
            uint8_t(utf8[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        seq += char(b);
    }
    seq += '\x07';
    if (!g_title_pushed) {
        register_exit_hooks();
        seq.insert(0, "\x1b[22;0t");
        g_title_fd = g.out_fd;
        g_title_pushed = 1;
    }
    return console_io::write_all(g.out_fd, seq.data(), seq.size());
}

static bool enter_raw(cc_t vmin, bool ui) {
    // Processes run on the console leave raw mode through these while they run.
    host_hooks::terminal = {in_raw_mode, restore_mode, raw_mode};
    termios t{};
    if (::tcgetattr(g.in_fd, &t) != 0) return false;
    g_raw_saved = t;
    g_raw_fd = g.in_fd;
    g.saved = t;
    t.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    t.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = vmin;
    t.c_cc[VTIME] = 0;
    if (ui) {
        // The text UI reads no key while an actor runs: Ctrl-C stays the terminal's interrupt
        // (SIGINT, with the queues kept), and Ctrl-\ and Ctrl-Z stay keys.
        t.c_lflag |= tcflag_t(ISIG | NOFLSH);
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    install_handlers();
    register_exit_hooks();
    g_raw = 1;
    if (::tcsetattr(g.in_fd, TCSANOW, &t) != 0) {
        g_raw = 0;
        remove_handlers();
        return false;
    }
    return true;
}

void raw_mode() {
    if (!g.interactive || g_raw) return;
    enter_raw(1, false);
}

bool ui_raw_mode() {
    if (g_raw) return true;
    if (!::isatty(g.in_fd)) return false;
    return enter_raw(0, true);
}

void set_exit_bytes(std::string_view bytes) {
    g_exit_bytes_length = 0;  // a signal arriving meanwhile writes nothing
    size_t n = std::min(bytes.size(), sizeof g_exit_bytes);
    if (n) std::memcpy(g_exit_bytes, bytes.data(), n);
    g_exit_fd = g.out_fd;
    g_exit_bytes_length = sig_atomic_t(n);
}

int input_fd() { return g.in_fd; }
int output_fd() { return g.out_fd; }
int size_change_fd() {
    install_handlers();
    return g.winch_pipe[0];
}
void drain_size_changes() { drain_winch(); }

void restore_mode() {
    restore_now();
    remove_handlers();
}

bool in_raw_mode() { return g_raw != 0; }

ReadResult read_plain_line() {
    ReadResult res{le::Outcome::Line, {}};
    bool any = false;
    uint8_t b;
    bool have = false;  // b holds a byte not yet used
    for (;;) {
        if (!have) {
            if (read_byte(b) != 1) break;
        }
        have = false;
        any = true;
        if (b == '\n') break;
        int len = terminal_keys::utf8_length(b);
        if (len <= 1) {
            res.line.push_back(len == 1 ? char32_t(b) : char32_t(0xFFFE));
            continue;
        }
        uint8_t seq[4] = {b};
        int got = 1;
        while (got < len) {
            if (read_byte(b) != 1) break;
            if ((b & 0xC0) != 0x80) {
                have = true;  // not part of the sequence: read anew
                break;
            }
            seq[got++] = b;
        }
        int32_t cp = got == len ? terminal_keys::utf8_decode(seq, len) : -1;
        res.line.push_back(cp >= 0 ? char32_t(cp) : char32_t(0xFFFE));
        if (!have && got < len) break;  // the input ended inside the sequence
    }
    if (!any) res = {le::Outcome::EndOfInput, {}};
    return res;
}

ReadResult read_line(const std::u32string& prompt, std::vector<std::u32string>* history, bool hide,
                     const le::Completer& complete, const SizeHook& resized) {
    if (!g.interactive) return read_plain_line();
    std::fflush(stdout);
    le::Editor& ed = g.editor;
    RawModeGuard raw;
    int start = cursor_column();
    int cols = 80, rows = 0;
    if (!window_size(cols, rows)) cols = 80;
    ed.complete = complete;
    ed.out.clear();
    le::begin(ed, prompt, history, hide, cols, start);
    write_out(ed.out);
    ed.out.clear();
    le::Outcome outcome = le::Outcome::Editing;
    std::u32string text;
    while (outcome == le::Outcome::Editing) {
        if (g.keys.empty()) {
            int w = wait_input(decoder_waiting(g.decoder) ? ESC_TIMEOUT_MS : -1);
            if (w == 2) {
                take_size_change(resized);
                continue;
            }
            if (w == 0) {
                queue_keys(nullptr);
            } else {
                uint8_t b;
                int r = w < 0 ? -1 : read_byte(b);
                if (r != 1) {
                    outcome = le::end_of_input(ed);
                    break;
                }
                queue_keys(&b);
                read_waiting_text();
            }
        }
        // A size change that came with the keys is taken before them (Enter among them may end
        // the edit).
        if (size_change_waiting()) take_size_change(resized);
        while (!g.keys.empty() && outcome == le::Outcome::Editing) {
            // A run of characters goes in at once; any other key on its own. Alt with a key has
            // no meaning in the editor.
            text.clear();
            while (!g.keys.empty() && !g.keys.front().alt && le::insertable(g.keys.front().code)) {
                text.push_back(char32_t(g.keys.front().code));
                g.keys.pop_front();
            }
            if (!text.empty()) {
                le::insert(ed, text);
            } else {
                Key k = g.keys.front();
                g.keys.pop_front();
                outcome = le::feed(ed, k.alt ? le::KEY_NONE : k.code);
            }
            write_out(ed.out);
            ed.out.clear();
        }
    }
    write_out(ed.out);
    ed.out.clear();
    ed.complete = nullptr;
    return {outcome, ed.line};
}

}  // namespace kov::terminal
