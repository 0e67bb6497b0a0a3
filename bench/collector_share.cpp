// The collector's share of work whose data stays live, as the live heap grows: a JSON text
// loaded with load-json (objects, strings, numbers, arrays), and a loop appending small blocks
// and strings to one block, each until about 10, 20, 50, 100 and 200 MB of values are live.
// Times are this thread's processor time, as the collector counts its own, so that both hold
// steady on a busy machine. For each size: the processor time of the work, the part of it spent collecting, the collector's
// share, the number of collections, and the live bytes the work added. Each size runs
// with the data of the one before dropped and collected.
//
//   bench_collector_share [largest size in MB, 200 by default]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "bench/timing.hpp"
#include "boot/base.hpp"
#include "core/boot.hpp"
#include "core/collector.hpp"
#include "core/cycles.hpp"
#include "core/memory.hpp"

namespace {

using namespace kov;
void run(const std::string& code) {
    if (base::do_text(code, "bench") != Status::normal) {
        std::fprintf(stderr, "failed: %s\n", code.c_str());
        std::exit(1);
    }
}

double live_mb() { return memory::series_stats(nullptr, 1) / 1048576.0; }

struct Measure {
    double seconds, gc_seconds, live;
    uint32_t collections;
};

// Runs `code` and measures it; what it made stays live until `drop` runs (live: the bytes it
// added, counted after a collection).
Measure measure(const std::string& code) {
    run("recycle");
    double before = live_mb();
    uint64_t ns = collector::state.total_ns;
    uint32_t cycles = collector::state.cycles;
    double t0 = bench::thread_cpu_seconds();
    run(code);
    double seconds = bench::thread_cpu_seconds() - t0;
    Measure m{seconds, double(collector::state.total_ns - ns) / 1e9, 0, collector::state.cycles - cycles};
    run("recycle");
    m.live = live_mb() - before;
    return m;
}

void drop() {
    run("data: text: none recycle");
}

// A JSON text of `records` records of the same shape.
std::string json_text(uint32_t records) {
    std::string s = "[";
    char line[256];
    for (uint32_t i = 0; i < records; i++) {
        int n = std::snprintf(line, sizeof line,
                              "%s{\"id\": %u, \"name\": \"record number %u\", \"score\": %u.%u, "
                              "\"tags\": [\"alpha\", \"beta\", %u], \"ok\": %s}",
                              i ? ",\n" : "", i, i, i % 1000, i % 7, i % 13, i % 2 ? "true" : "false");
        s.append(line, size_t(n));
    }
    s += "]\n";
    return s;
}

void row(const char* what, double target, const Measure& m) {
    std::printf("  %-6s %4.0f MB   live %6.1f MB   %7.3f s   collecting %7.3f s   share %5.1f%%   %4u collections\n",
                what, target, m.live, m.seconds, m.gc_seconds, 100.0 * m.gc_seconds / m.seconds, m.collections);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double largest = argc > 1 ? std::atof(argv[1]) : 200;
    cycles::init();
    collector::init();
    boot::init_runtime();
    boot::booting = false;
    collector::state.enabled = true;
    base::run();
    char dir[] = "/tmp/kov-collector-share-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string file = std::string(dir) + "/data.json";

    // Live bytes per record of each workload, from a small run.
    constexpr uint32_t SAMPLE = 20000;
    {
        FILE* f = std::fopen(file.c_str(), "w");
        std::string t = json_text(SAMPLE);
        std::fwrite(t.data(), 1, t.size(), f);
        std::fclose(f);
    }
    run("text: read %" + file);
    double json_per = measure("data: load-json text").live / SAMPLE;
    drop();
    const std::string loop = "data: make block! 0 repeat i N [append/only data reduce [i rejoin [\"item \" i] 1.5 [a b]]]";
    auto loop_code = [&](uint32_t n) {
        std::string c = loop;
        c.replace(c.find('N'), 1, std::to_string(n));
        return c;
    };
    double block_per = measure(loop_code(SAMPLE)).live / SAMPLE;
    drop();

    std::printf("collector's share while the live data grows to each size (live: what the work added)\n");
    for (double target : {10.0, 20.0, 50.0, 100.0, 200.0}) {
        if (target > largest) break;
        uint32_t records = uint32_t(target / json_per);
        {
            FILE* f = std::fopen(file.c_str(), "w");
            std::string t = json_text(records);
            std::fwrite(t.data(), 1, t.size(), f);
            std::fclose(f);
        }
        run("text: read %" + file + " recycle");
        Measure m = measure("data: load-json text");
        row("json", target, m);
        drop();
        m = measure(loop_code(uint32_t(target / block_per)));
        row("blocks", target, m);
        drop();
    }
    std::remove(file.c_str());
    rmdir(dir);
    return 0;
}
