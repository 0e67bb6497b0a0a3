// Ctrl-C for the console (see interrupt.hpp). The handler does only what is safe in a signal
// handler: it sets flags, or writes the kept settings text with open/write/rename, restores the
// terminal and re-raises the signal.
#include "console/interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/runtime.hpp"
#include "core/stack.hpp"

namespace kov::console::interrupt {

namespace {

volatile std::sig_atomic_t g_evaluating = 0;
volatile std::sig_atomic_t g_halt = 0;
bool g_installed = false;

// Two copies of the settings to write: the handler reads the active one while the other is
// being replaced.
struct Kept {
    std::string path, temp, text;
};
Kept g_kept[2];
volatile std::sig_atomic_t g_active = -1;

void write_kept() {
    int i = g_active;
    if (i < 0) return;
    const Kept& k = g_kept[i];
    int fd = ::open(k.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = k.text.data();
    size_t left = k.text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(k.temp.c_str(), k.path.c_str()) != 0) ::unlink(k.temp.c_str());
}

void on_sigint(int sig) {
    int saved_errno = errno;
    if (g_evaluating && !stack::interrupt_requested) {
        stack::interrupt_requested = 1;
        g_halt = 1;
        errno = saved_errno;
        return;
    }
    write_kept();
    if (runtime::restore_terminal) runtime::restore_terminal();
    static const char msg[] = "\n(interrupted)\n";
    [[maybe_unused]] ssize_t r = ::write(2, msg, sizeof msg - 1);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = saved_errno;
    ::raise(sig);
}

}  // namespace

void install() {
    if (g_installed) return;
    g_installed = true;
    struct sigaction old {};
    ::sigaction(SIGINT, nullptr, &old);
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) return;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

bool set_evaluating(bool on) {
    bool was = g_evaluating != 0;
    g_evaluating = on ? 1 : 0;
    return was;
}

bool take_halt() {
    if (!g_halt) return false;
    g_halt = 0;
    stack::interrupt_requested = 0;
    return true;
}

void keep_settings(const std::string& path, const std::string& text) {
    int next = g_active == 0 ? 1 : 0;
    g_kept[next].path = path;
    g_kept[next].temp = path + ".tmp-int";
    g_kept[next].text = text;
    g_active = next;
}

}  // namespace kov::console::interrupt
