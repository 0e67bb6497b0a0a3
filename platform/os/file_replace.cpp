// file_replace: whole-file writes through a temporary file renamed over the target (see
// file_replace.hpp).
#include "platform/os/file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

namespace kov::file_replace {

namespace {

// A descriptor closed when the scope ends, unless taken.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes now; false (errno set) when the close reports a failure of a delayed write.
    bool close() {
        int f = fd;
        fd = -1;
        return ::close(f) == 0 || errno == EINTR;
    }
};

// The path with its symbolic links followed to the name that does not lead further (which may
// not exist yet); false (errno ELOOP) past 40 links.
bool follow_links(std::string& path) {
    for (int hops = 0; hops < 40; hops++) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) return false;
        std::string target(buf, size_t(n));
        if (target.empty() || target[0] != '/') {
            size_t slash = path.rfind('/');
            if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    errno = ELOOP;
    return false;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// An ordinary truncating write in place.
Result write_in_place(const std::string& path, std::string_view bytes, unsigned new_mode) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_mode));
    if (f.fd < 0) return {errno, true};
    if (!write_all(f.fd, bytes)) return {errno, false};
    if (!f.close()) return {errno, false};
    return {};
}

// The name of the target's temporaries: "." NAME "." PID "." 12 hex digits ".tmp", PID being the
// writer's process id, so that a later write can tell those whose writer is gone.
std::string temporary_name(const std::string& dir, const std::string& base, pid_t pid,
                           unsigned long long r) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%012llx.tmp", long(pid), r & 0xFFFFFFFFFFFFull);
    return (dir == "/" ? std::string("/") : dir + "/") + "." + base + suffix;
}

// The writer's process id when `name` is a temporary of the target `base` (see temporary_name);
// 0 otherwise.
pid_t writer_of(std::string_view name, const std::string& base) {
    std::string_view tail = ".tmp";
    if (name.size() < base.size() + 2 + tail.size() || name[0] != '.' ||
        name.substr(1, base.size()) != base || name[base.size() + 1] != '.' ||
        name.substr(name.size() - tail.size()) != tail)
        return 0;
    std::string_view mid = name.substr(base.size() + 2, name.size() - base.size() - 2 - tail.size());
    size_t dot = mid.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 9 || mid.size() - dot - 1 != 12) return 0;
    long pid = 0;
    for (char c : mid.substr(0, dot)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : mid.substr(dot + 1))
        if (!std::isxdigit(uint8_t(c))) return 0;
    return pid_t(pid);
}

// Removes the temporaries of the target left by writers that no longer run (killed in the
// middle of a write): only names of the target's pattern whose process is gone. The temporaries
// of a live writer, of this process and of other targets stay.
void remove_abandoned(const std::string& dir, const std::string& base) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    pid_t me = ::getpid();
    while (dirent* e = ::readdir(d)) {
        pid_t pid = writer_of(e->d_name, base);
        if (pid <= 0 || pid == me) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Creates a new temporary file beside `path`: its name in `temp`, the descriptor answered (-1
// with errno set when the directory refuses it). The temporaries of the target whose writers
// are gone are removed first.
int make_temporary(const std::string& path, unsigned mode, std::string& temp) {
    std::string dir = directory_of(path);
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    remove_abandoned(dir, base);
    pid_t pid = ::getpid();
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned long long r = 0;
        if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != sizeof r)
            r = (unsigned long long)attempt * 0x9E3779B97F4A7C15ull;
        temp = temporary_name(dir, base, pid, r);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

Result replace(const std::string& given, std::string_view bytes, unsigned new_mode) {
    std::string path = given;
    if (path.empty()) return {ENOENT, true};
    if (!follow_links(path)) return {errno, true};
    struct stat st{};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return {EISDIR, true};
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1))
        return write_in_place(path, bytes, new_mode);
    if (exists && ::access(path.c_str(), W_OK) != 0) return {errno, true};
    std::string temp;
    Fd f(make_temporary(path, exists ? 0600 : new_mode, temp));
    if (f.fd < 0) {
        int e = errno;
        if (exists && (e == EACCES || e == EPERM || e == EROFS))
            return write_in_place(path, bytes, new_mode);
        return {e, true};
    }
    auto fail = [&](int e) {
        ::unlink(temp.c_str());
        return Result{e, false};
    };
    if (exists) {
        // The old file's owner and permission bits: the owner only where the process may set it.
        if (::fchown(f.fd, st.st_uid, st.st_gid) != 0) (void)::fchown(f.fd, uid_t(-1), st.st_gid);
        if (::fchmod(f.fd, st.st_mode & 07777) != 0) return fail(errno);
    }
    if (!write_all(f.fd, bytes)) return fail(errno);
    if (::fsync(f.fd) != 0) return fail(errno);
    if (!f.close()) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself reaches the disk with the directory.
    Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return {};
}

}  // namespace kov::file_replace
