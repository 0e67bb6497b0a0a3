// The file and directory routines (see file_routines.hpp), over POSIX and platform/os/home_dirs.
#include "boot/file_routines.hpp"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cell.hpp"
#include "core/collector.hpp"
#include "datatypes/file.hpp"
#include "datatypes/string.hpp"
#include "platform/os/home_dirs.hpp"

namespace kov::file_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::int_arg;
using routine_frame::result;

void get_current_dir() { file::get_current_dir(stack::arguments); }

void set_current_dir() {
    std::string path = file::to_os_path(arg(1));
    if (path.empty() || ::chdir(path.c_str()) != 0) {
        Root p(*arg(1));
        stack::raise_error("access", "cannot-open", {p.get()});
    }
    result(*arg(1));
}

void create_dir() {
    std::string path = file::to_os_path(arg(1));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || ::mkdir(path.c_str(), 0777) != 0) {
        Root p(*arg(1));
        stack::raise_error("access", "no-create", {p.get()});
    }
    result(*arg(1));
}

void exists_q() {
    std::string path = file::to_os_path(arg(1));
    struct stat st;
    result(cells::make_logic(!path.empty() && ::stat(path.c_str(), &st) == 0));
}

// home-dir: the user's home directory as a string! (HOME, or the password database's when HOME is
// unset or empty); none when there is none.
void home_dir() {
    std::string h = home_dirs::home();
    if (h.empty()) {
        result(cells::make_none());
        return;
    }
    Root s;
    string::load(reinterpret_cast<const uint8_t*>(h.data()), uint32_t(h.size()), s.get(),
                 string::ENCODING_UTF8);
    result(*s);
}

// _private-dir dir root: makes dir (and what is missing from root down to it) with mode 0700, and
// answers dir when every directory from root down to it is owned by the user and writable by
// nobody else. Otherwise access error no-create (cannot be made) or unsafe-dir (naming the
// directory at fault): such a directory is never used.
void private_dir() {
    std::string dir = file::to_os_path(arg(1)), root = file::to_os_path(arg(2)), culprit;
    home_dirs::Private r = home_dirs::make_private(root, dir, culprit);
    if (r != home_dirs::Private::ok) {
        if (!culprit.empty() && culprit.back() != '/') culprit += '/';
        Root p;
        string::load(reinterpret_cast<const uint8_t*>(culprit.data()), uint32_t(culprit.size()),
                     p.get(), string::ENCODING_UTF8);
        cell::set_type(p.get(), T_FILE);
        stack::raise_error("access", r == home_dirs::Private::unsafe ? "unsafe-dir" : "no-create",
                           {p.get()});
    }
    result(*arg(1));
}

const routine_frame::Entry ENTRIES[] = {
    {"get-current-dir", get_current_dir},
    {"set-current-dir", set_current_dir},
    {"create-dir", create_dir},
    {"exists?", exists_q},
    {"home-dir", home_dir},
    {"private-dir", private_dir},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::file_routines
