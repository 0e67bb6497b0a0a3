// vector! arithmetic on 10,000,000 elements (add and multiply two vectors into a new one, scale
// one in place), for 64-bit floats and 32-bit integers: Kov (bench/vector/vectors.kov run by the
// kov executable given), python3 with numpy (bench/vector/vectors.py; skipped with a message when
// numpy is missing) and a plain C++ loop, side by side. Best of three runs each, milliseconds.
//   bench_vector path/to/kov
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/timing.hpp"

namespace {

constexpr size_t N = 10'000'000;
using Figures = std::map<std::pair<std::string, std::string>, double>;  // (type, work) -> ms

// An array of N elements in fresh pages that ask for huge pages, as numpy's and Kov's large
// arrays do (so that the first touch is not what is measured).
template <class T> struct Array {
    T* p;
    Array() {
        void* m = mmap(nullptr, N * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        madvise(m, N * sizeof(T), MADV_HUGEPAGE);
        p = static_cast<T*>(m);
    }
    ~Array() { munmap(p, N * sizeof(T)); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    T& operator[](size_t i) { return p[i]; }
};

// The C++ loops: a new array for add and multiply, as the others make a new vector (the values
// stay small, so the integer steps never overflow).
template <class T> void cpp_figures(const char* name, T one, T two, Figures& out) {
    Array<T> a, b;
    for (size_t i = 0; i < N; i++) a[i] = one, b[i] = two;
    std::unique_ptr<Array<T>> c;
    out[{name, "add"}] = kov::bench::best_ms([&] {
        c.reset();
        c = std::make_unique<Array<T>>();
        for (size_t i = 0; i < N; i++) (*c)[i] = T(a[i] + b[i]);
    });
    out[{name, "multiply"}] = kov::bench::best_ms([&] {
        c.reset();
        c = std::make_unique<Array<T>>();
        for (size_t i = 0; i < N; i++) (*c)[i] = T(a[i] * b[i]);
    });
    out[{name, "scale"}] = kov::bench::best_ms([&] {
        for (size_t i = 0; i < N; i++) a[i] = T(a[i] * T(3));
    });
    volatile T sink = (*c)[N / 2] + a[N / 3];
    (void)sink;
}

// Runs a command and reads its lines "type work milliseconds"; a line "skip ..." is printed and
// the figures are left out.
bool read_figures(const std::string& command, const char* who, Figures& out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char line[256];
    bool any = false;
    while (std::fgets(line, sizeof line, p)) {
        char type[32], work[32];
        double ms;
        if (std::sscanf(line, "%31s %31s %lf", type, work, &ms) == 3) {
            out[{type, work}] = ms;
            any = true;
        } else {
            std::printf("%s: %s", who, line);
        }
    }
    pclose(p);
    return any;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path here = fs::path(__FILE__).parent_path() / "vector";
    std::string kov = argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / "kov").string();
    Figures k, py, cpp;
    cpp_figures<double>("float64", 1.5, 2.5, cpp);
    cpp_figures<int32_t>("int32", 3, 5, cpp);
    if (!read_figures("'" + kov + "' '" + (here / "vectors.kov").string() + "'", "kov", k)) {
        std::printf("kov gave no figures (%s)\n", kov.c_str());
        return 1;
    }
    bool numpy = read_figures("python3 '" + (here / "vectors.py").string() + "'", "python3", py);
    std::printf("%-18s %10s %10s %10s %12s %12s\n", "10M elements", "kov ms", "numpy ms", "C++ ms",
                "kov/numpy", "kov/C++");
    for (const auto& [key, ms] : cpp) {
        auto ki = k.find(key);
        auto pi = py.find(key);
        double kv = ki == k.end() ? 0 : ki->second;
        std::string label = key.first + " " + key.second;
        if (numpy && pi != py.end())
            std::printf("%-18s %10.1f %10.1f %10.1f %12.2f %12.2f\n", label.c_str(), kv, pi->second,
                        ms, kv / pi->second, kv / ms);
        else
            std::printf("%-18s %10.1f %10s %10.1f %12s %12.2f\n", label.c_str(), kv, "-", ms, "-",
                        kv / ms);
    }
    return 0;
}
