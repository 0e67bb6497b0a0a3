// Whole-file writes: the time to replace a file of a given size through a flushed temporary
// renamed over it (file_replace::replace, what write and save do) beside a plain truncating
// write in place (what they did before), with and without a flush to the disk, best of three
// each, in the directory given (the disk under test). The ratio replace / plain is the cost of
// a write that a crash cannot cut.
//
//   bench_file_replace [megabytes] [directory]        (defaults: 100, the current directory)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/timing.hpp"
#include "platform/os/file_replace.hpp"

using namespace kov;

namespace {

void plain(const std::string& path, const std::string& bytes, bool flush) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !file_replace::write_all(fd, bytes) || (flush && ::fsync(fd) != 0)) {
        std::perror("plain write");
        std::exit(1);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 100;
    std::string dir = argc > 2 ? argv[2] : ".";
    std::string path = dir + "/bench-file-replace.bin";
    std::string bytes(mb << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 2654435761u >> 13);
    plain(path, bytes, false);  // the target exists, as for a save over a file
    double p = bench::best_seconds([&] { plain(path, bytes, false); });
    double pf = bench::best_seconds([&] { plain(path, bytes, true); });
    double r = bench::best_seconds([&] {
        if (file_replace::replace(path, bytes).error) {
            std::perror("replace");
            std::exit(1);
        }
    });
    ::unlink(path.c_str());
    std::printf("%zu MB: plain write %.3f s, plain write + fsync %.3f s, replace %.3f s\n", mb, p, pf, r);
    std::printf("replace / plain write %.2f, replace / plain write + fsync %.2f\n", r / p, r / pf);
    return 0;
}
