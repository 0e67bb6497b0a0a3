// The benchmarks' clocks: the best of three runs of a piece of work in wall-clock seconds or
// milliseconds, and this thread's processor time (what the collector counts its own time in),
// which holds steady on a busy machine for work that does not wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kov::bench {

template <class F> double best_seconds(F&& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

template <class F> double best_ms(F&& run) { return best_seconds(run) * 1000.0; }

// Processor time of the calling thread, in seconds.
inline double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best of `runs` runs of a piece of work, in this thread's processor time.
template <class F> double best_cpu_seconds(F&& run, int runs = 3) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        double t0 = thread_cpu_seconds();
        run();
        best = std::min(best, thread_cpu_seconds() - t0);
    }
    return best;
}

}  // namespace kov::bench
