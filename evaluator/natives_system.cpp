// The natives that reach the operating system and the memory manager: wait, now, get-env,
// set-env, list-env, to-local-file, size?, browse, stats and recycle (POSIX services called
// directly), and the registration of checksum (call, compress and decompress are the platform
// floor's, platform/natives_platform). Each follows the natives' calling convention
// (core/runtime.hpp: NativeFn): arguments in the current frame, the result in its first cell.
#include "evaluator/natives_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/host_hooks.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/unicode.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/date.hpp"
#include "datatypes/file.hpp"
#include "datatypes/map.hpp"
#include "datatypes/string.hpp"
#include "datatypes/time.hpp"
#include "datatypes/word.hpp"
#include "evaluator/checksum.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/natives_rows.hpp"

extern char** environ;

namespace kov::natives::system_natives {

using collector::Root;

Cell* args() { return stack::arguments; }

void result(const Cell& v) {
    stack::arguments[0] = v;
    stack::top = stack::arguments + 1;
}

// A variable's name: the text of an any-string!, or the spelling of an any-word!. Names that
// the system cannot hold (empty, or with "=" or a NUL) answer an empty string.
std::string variable_name(const Cell* var) {
    std::string name = var->type() >= T_WORD && var->type() <= T_ISSUE
                           ? std::string(symbol::spelling(var->data2))
                           : string::to_utf8(var);
    if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) return {};
    return name;
}

void load_text(const char* text, Cell* out) {
    string::load(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), out,
                 string::ENCODING_UTF8);
}

// ---- wait ----

// wait value /all: sleeps for the seconds given (at least 1 ms); the result is none.
Status wait(const int32_t*) {
    Cell* a = args();
    double seconds;
    switch (a[0].type()) {
    case T_INTEGER: seconds = double(cells::integer(a[0])); break;
    case T_FLOAT: case T_TIME: seconds = a[0].get_float(); break;
    default: {
        Root value(a[0]);
        stack::raise_error("script", "invalid-arg", {value.get()});
    }
    }
    result(cells::make_none());
    // NaN and negative waits take the least; a wait longer than a day is cut to a day.
    if (!(seconds >= 0.001)) seconds = 0.001;
    if (seconds > 86400.0) seconds = 86400.0;
    if (host_hooks::ui_active()) {
        // A text UI is up: its events are polled while the time runs, a frame at a time.
        timespec start{}, now_ts{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            host_hooks::ui.poll_events();
            stack::check_interrupt();
            clock_gettime(CLOCK_MONOTONIC, &now_ts);
            double left = seconds - (double(now_ts.tv_sec - start.tv_sec) +
                                     double(now_ts.tv_nsec - start.tv_nsec) / 1e9);
            if (left <= 0) return Status::normal;
            double step = std::min(left, 0.033);
            timespec ts{0, long(step * 1e9)};
            nanosleep(&ts, nullptr);
        }
    }
    // Slept in slices of at most 0.1 s: a request to stop the evaluation (Ctrl-C in the
    // console) ends the wait too, though a signal handler installed with SA_RESTART does not
    // wake the sleep.
    while (seconds > 0) {
        double slice = std::min(seconds, 0.1);
        seconds -= slice;
        timespec ts{time_t(slice), long((slice - std::floor(slice)) * 1e9)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) stack::check_interrupt();
        stack::check_interrupt();
    }
    return Status::normal;
}

// ---- now ----

Status now(const int32_t* refs) {
    using Refinements = natives::Refinements<"now">;
    const Refinements ref{refs};
    if (ref.given<"time">() && ref.given<"precise">()) {
        if (ref.given<"year">() || ref.given<"month">() || ref.given<"day">() || ref.given<"zone">() ||
            ref.given<"date">() || ref.given<"weekday">() || ref.given<"yearday">())
            stack::raise_error("script", "bad-refines");
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm parts{};
    if (ref.given<"utc">()) gmtime_r(&secs, &parts);
    else localtime_r(&secs, &parts);
    long offset = ref.given<"utc">() ? 0 : parts.tm_gmtoff;
    uint32_t word = date::pack(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    Cell d{};
    if (ref.given<"date">()) {
        date::make_at(&d, word, 0.0);
        result(d);
        return Status::normal;
    }
    long magnitude = offset < 0 ? -offset : offset;
    uint32_t zone = date::zone_bits(int32_t(magnitude / 3600), int32_t(magnitude % 3600 / 60), offset < 0);
    double time = parts.tm_hour * 3600.0 + parts.tm_min * 60.0 + parts.tm_sec;
    if (ref.given<"precise">()) time += double(ts.tv_nsec / 1000) / 1e6;
    date::make_at(&d, word | date::TIME_FLAG | zone, date::to_stored(time, zone));
    static constexpr struct {
        uint32_t ref;
        int32_t field;
    } selectors[] = {{Refinements::place<"year">(), date::F_YEAR},   {Refinements::place<"month">(), date::F_MONTH},
                     {Refinements::place<"day">(), date::F_DAY},     {Refinements::place<"zone">(), date::F_ZONE},
                     {Refinements::place<"time">(), date::F_TIME},   {Refinements::place<"weekday">(), date::F_WEEKDAY}};
    for (const auto& s : selectors) {
        if (ref.given_at(s.ref)) {
            result(date::get_field(&d, s.field));
            return Status::normal;
        }
    }
    if (ref.given<"yearday">()) {
        result(cells::make_integer(date::yearday(d.data1)));
        return Status::normal;
    }
    result(d);
    return Status::normal;
}

// ---- the environment ----

// get-env var: the variable's value as a string!, or none when it is not set.
Status get_env(const int32_t*) {
    std::string name = variable_name(&args()[0]);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value) {
        result(cells::make_none());
        return Status::normal;
    }
    Root text;
    load_text(value, text.get());
    result(text.cell);
    return Status::normal;
}

// set-env var value: sets the variable, or removes it for none; the result is the value.
// A name the system cannot take whole (empty, or holding "=" or a NUL) and a value holding a NUL
// raise invalid-arg with the value at fault; a refusal by the system raises invalid-arg too.
Status set_env(const int32_t*) {
    Cell* a = args();
    std::string name = variable_name(&a[0]);
    if (name.empty()) {
        Root v(a[0]);
        stack::raise_error("script", "invalid-arg", {v.get()});
    }
    int failed;
    if (a[1].is(T_NONE)) {
        failed = unsetenv(name.c_str());
    } else {
        std::string value = string::to_utf8(&a[1]);
        if (value.find('\0') != std::string::npos) {
            Root v(args()[1]);
            stack::raise_error("script", "invalid-arg", {v.get()});
        }
        failed = setenv(name.c_str(), value.c_str(), 1);
    }
    if (failed) {
        Root v(args()[0]);
        stack::raise_error("script", "invalid-arg", {v.get()});
    }
    a = args();
    result(a[1]);
    return Status::normal;
}

// list-env: a map! of every variable of the process, names to values.
Status list_env(const int32_t*) {
    uint32_t n = 0;
    for (char** e = environ; e && *e; e++) n++;
    Root map, key, value;
    map::make_at(0, map.get(), n * 2 + 2);
    for (char** e = environ; e && *e; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        entry[eq] = '\0';
        load_text(entry.c_str(), key.get());
        load_text(entry.c_str() + eq + 1, value.get());
        map::put_pair(map.get(), key.get(), value.get(), true);
    }
    result(map.cell);
    return Status::normal;
}

// ---- files ----

// to-local-file path /full: the path in the system's form, as a new string!.
Status to_local_file(const int32_t* refs) {
    const bool full = natives::Refinements<"to-local-file">{refs}.given<"full">();
    Root path(args()[0]), out;
    string::make_at(out.get(), 16);
    if (path->is(T_FILE)) {
        file::to_local(path.get(), out.get(), full);
    } else {
        // A string! is taken as a file name written in the language's notation.
        Cell f = path.cell;
        f.header = (f.header & ~0xFFu) | T_FILE;
        path.cell = f;
        file::to_local(path.get(), out.get(), full);
    }
    result(out.cell);
    return Status::normal;
}

// size? file: the size in bytes of a file's content; none for a directory or a file that
// cannot be read.
Status size_q(const int32_t*) {
    std::string os = file::to_os_path(&args()[0]);
    struct stat st{};
    if (os.empty() || stat(os.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size > INT32_MAX) {
        result(cells::make_none());
        return Status::normal;
    }
    result(cells::make_integer(int32_t(st.st_size)));
    return Status::normal;
}

// browse url: hands the URL, or the file's local path, to the desktop's opener (xdg-open), in
// a process of its own that is not waited for. The result is unset; failures are not reported.
Status browse(const int32_t*) {
    Root target(args()[0]), text;
    std::string what;
    if (target->is(T_FILE)) {
        string::make_at(text.get(), 16);
        file::to_local(target.get(), text.get(), true);
        what = string::to_utf8(text.get());
    } else {
        what = string::to_utf8(target.get());
    }
    result(cells::make_unset());
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The opener runs in a grandchild, so that nothing is left to reap.
        setsid();
        if (fork() == 0) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("xdg-open", "xdg-open", what.c_str(), static_cast<char*>(nullptr));
        }
        _exit(0);
    }
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return Status::normal;
}

// ---- memory ----

Cell memory_in_use() {
    double bytes = memory::series_stats(nullptr, 1);
    return bytes <= 2147483647.0 ? cells::make_integer(int32_t(bytes)) : cells::make_float(bytes);
}

// stats /show /info: the bytes in use, or with /info the detailed block of the memory
// manager's statistics. /show prints that block.
Status stats(const int32_t* refs) {
    const natives::Refinements<"stats"> ref{refs};
    if (!ref.given<"show">() && !ref.given<"info">()) {
        result(memory_in_use());
        return Status::normal;
    }
    Root block(cells::make_series(T_BLOCK, memory::make_cells(8)));
    memory::series_stats(block.get(), 2);
    if (ref.given<"show">()) {
        // /show: the library's report prints the block.
        Status s = interpreter::call_library("show-memory-stats", {block.get()});
        if (s != Status::normal) return s;
        result(cells::make_unset());
        return Status::normal;
    }
    result(block.cell);
    return Status::normal;
}

// recycle /on /off: switches the collector, or collects (moving buffers, not nodes) and answers
// the bytes still in use.
Status recycle(const int32_t* refs) {
    if (const natives::Refinements<"recycle"> ref{refs}; ref.given<"on">() || ref.given<"off">()) {
        collector::state.enabled = ref.given<"on">();
        result(cells::make_unset());
        return Status::normal;
    }
    // Nodes stay where they are: the evaluation that called recycle holds node handles.
    collector::collect_keeping_nodes();
    result(memory_in_use());
    return Status::normal;
}

}  // namespace kov::natives::system_natives
