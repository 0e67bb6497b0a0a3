// The system information routines (see system_info_routines.hpp). The build stamp is the header
// named by KOV_BUILD_STAMP (set for this file by CMakeLists.txt); without one, defaults stand in.
#include "boot/system_info_routines.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/utsname.h>

#include "core/collector.hpp"
#include "core/context.hpp"
#include "datatypes/block.hpp"
#include "datatypes/error_catalogue.hpp"
#include "datatypes/object.hpp"
#include "evaluator/lexer.hpp"

namespace kov::system_info_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::int_arg;
using routine_frame::result;

#ifdef KOV_BUILD_STAMP
#include KOV_BUILD_STAMP
#endif
#ifndef KOV_GIT_BRANCH
#define KOV_GIT_BRANCH ""
#endif
#ifndef KOV_GIT_COMMIT
#define KOV_GIT_COMMIT "0"
#endif
#ifndef KOV_GIT_DATE
#define KOV_GIT_DATE "1-Jan-2026/0:00:00"
#endif
#ifndef KOV_BUILD_DATE
#define KOV_BUILD_DATE "1-Jan-2026/0:00:00"
#endif
#ifndef KOV_GIT_MESSAGE
#define KOV_GIT_MESSAGE ""
#endif
#ifndef KOV_BUILD_PATH
#define KOV_BUILD_PATH "kov"
#endif
#ifndef KOV_DOWNLOAD_PAGE
#define KOV_DOWNLOAD_PAGE "https://kov-lang.org/download/"
#endif

// Molds text as a string literal in braces-free form: quotes and carets escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '^') out += '^';
        if (c == '\n') { out += "^/"; continue; }
        out += c;
    }
    return out + "\"";
}

// The process's command line as one string: the arguments joined by spaces, an argument that
// is empty or holds a blank or a tab put between double quotes (so that extract-boot-args splits
// the text back into the same arguments).
std::string command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!raw.empty() && raw.back() == '\0') raw.pop_back();
    std::string line;
    size_t start = 0;
    while (start <= raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        std::string_view arg(raw.data() + start, end - start);
        if (!line.empty()) line += ' ';
        bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
        if (quote) line += '"';
        line += arg;
        if (quote) line += '"';
        start = end + 1;
    }
    return line;
}

// A block of name/value pairs from its source text.
void info_block(const std::string& text) {
    Root block;
    lexer::scan(block.get(), text);
    Root first(*block::ks_head(block.get()));
    result(first->is(T_BLOCK) ? *first : *block);
}

// boot-info: a block of name/value pairs describing this build.
void boot_info() {
    info_block(std::string("[date ") + KOV_BUILD_DATE + " branch " + quoted(KOV_GIT_BRANCH) + " commit #" +
               KOV_GIT_COMMIT + " git-date " + KOV_GIT_DATE + " message " + quoted(KOV_GIT_MESSAGE) +
               " basename %" + KOV_BUILD_PATH + " download " + quoted(KOV_DOWNLOAD_PAGE) + "]");
}

// process-info: a block of name/value pairs describing this process (its command line).
void process_info() { info_block("[args " + quoted(command_line()) + "]"); }

// The processor architecture's word from uname's machine name.
const char* arch_word(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x86-64";
    if (machine == "aarch64" || machine == "arm64") return "ARM64";
    if (machine == "ia64") return "IA-64";
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "x86-32";
    if (machine.substr(0, 3) == "arm") return "ARM";
    return "Unknown";
}

// The value of a KEY=value line of os-release, its quotes and backslash escapes undone.
std::string os_release_field(const std::string& text, std::string_view key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
            continue;
        std::string_view v = line.substr(key.size() + 1);
        std::string out;
        char quote = 0;
        if (!v.empty() && (v[0] == '"' || v[0] == '\'')) quote = v[0], v.remove_prefix(1);
        for (size_t i = 0; i < v.size(); i++) {
            if (quote && v[i] == quote) break;
            if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) i++;
            out += v[i];
        }
        return out;
    }
    return {};
}

// The leading decimal numbers of a release text such as "6.1.0-18-amd64": up to `max` numbers
// separated by dots; `rest` gets the number that follows the first dash (0 when none).
void release_numbers(std::string_view text, int32_t* numbers, int max, int32_t& rest) {
    size_t i = 0;
    for (int n = 0; n < max && i < text.size() && text[i] >= '0' && text[i] <= '9'; n++) {
        int64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = std::min<int64_t>(v * 10 + (text[i++] - '0'), 255);
        numbers[n] = int32_t(v);
        if (i < text.size() && text[i] == '.') i++;
        else break;
    }
    rest = 0;
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) return;
    int64_t v = 0;
    for (i = dash + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        v = std::min<int64_t>(v * 10 + (text[i] - '0'), 0x7FFFFFFF);
    rest = int32_t(v);
}

// os-info: an object of name (the distribution's PRETTY_NAME from os-release, else its NAME,
// else the kernel's name), arch (word), version (the kernel release's three numbers) and build
// (the kernel release's number after its first dash, the distribution's patch level on Debian).
void os_info() {
    struct utsname u {};
    if (::uname(&u) != 0) {
        std::strcpy(u.sysname, "Linux");
        u.release[0] = u.machine[0] = '\0';
    }
    std::string release;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        release.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        break;
    }
    std::string name = os_release_field(release, "PRETTY_NAME");
    if (name.empty()) name = os_release_field(release, "NAME");
    if (name.empty()) name = u.sysname;
    int32_t version[3] = {0, 0, 0}, build = 0;
    release_numbers(u.release, version, 3, build);
    std::string spec = "[name: " + quoted(name) + " arch: " + arch_word(u.machine) + " version: " +
                       std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                       std::to_string(version[2]) + " build: " + std::to_string(build) + "]";
    Root block;
    lexer::scan(block.get(), spec);
    Root first(*block::ks_head(block.get()));
    Root made(*object::construct(first.get(), nullptr, false));
    result(*made);
}

// The global context as an object (class id -1): its fields are the global words.
void system_words_object() { result(Cell{T_OBJECT, context::global, 0xFFFFFFFFu, 0}); }

// The error catalogue's object, the one the runtime raises its errors from.
void system_errors_object() {
    Handle ctx = error_catalogue::errors();
    result(ctx ? *context::owner(ctx) : cells::make_none());
}

const routine_frame::Entry ENTRIES[] = {
    {"os-info", os_info},
    {"boot-info", boot_info},
    {"process-info", process_info},
    {"system-words-object", system_words_object},
    {"system-errors-object", system_errors_object},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::system_info_routines
