// home_dirs: the home directory and private directories (see home_dirs.hpp).
#include "platform/os/home_dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kov::home_dirs {

namespace {

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string home() {
    const char* env = std::getenv("HOME");
    if (env && *env) return without_trailing_slashes(env);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return without_trailing_slashes(found->pw_dir);
    return {};
}

Private make_private(const std::string& root_given, const std::string& dir_given,
                     std::string& culprit) {
    std::string root = without_trailing_slashes(root_given);
    std::string dir = without_trailing_slashes(dir_given);
    if (root.empty() || dir.compare(0, root.size(), root) != 0 ||
        (dir.size() > root.size() && dir[root.size()] != '/' && root != "/")) {
        culprit = dir;
        return Private::cannot_create;
    }
    // The directories from root down to dir, each made when missing and checked.
    std::vector<std::string> chain{root};
    for (size_t i = root.size() + 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') chain.push_back(dir.substr(0, i));
    // Nothing above root is ever made: root goes only into a directory that exists already (a
    // home directory that does not exist is not made), and never into "/" itself.
    size_t slash = root.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
    struct stat up{};
    if (root == "/" || parent == "/" || ::stat(parent.c_str(), &up) != 0 || !S_ISDIR(up.st_mode)) {
        culprit = root;
        return Private::cannot_create;
    }
    uid_t me = ::geteuid();
    for (const std::string& d : chain) {
        if (d.empty()) continue;
        struct stat st{};
        if (::stat(d.c_str(), &st) != 0) {
            if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
                culprit = d;
                return Private::cannot_create;
            }
            if (::stat(d.c_str(), &st) != 0) {
                culprit = d;
                return Private::cannot_create;
            }
        }
        if (!S_ISDIR(st.st_mode)) {
            culprit = d;
            return Private::cannot_create;
        }
        if (st.st_uid != me || (st.st_mode & 022) != 0) {
            culprit = d;
            return Private::unsafe;
        }
    }
    return Private::ok;
}

}  // namespace kov::home_dirs
