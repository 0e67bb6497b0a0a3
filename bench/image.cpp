// Image codecs and geometry beside python3 with PIL: decode and encode a 4000x3000
// photograph-like image as PNG, JPEG and BMP (our codecs on the files that PIL then reads and
// writes too), and render a 2000x2000 image into a rotated quadrilateral beside PIL's QUAD
// transform. Each time is the best of three; the ratio is ours over PIL's (below 1: faster).
// The PIL side is bench/images/pil.py, run on the same files by python3 (KOV_BENCH_PYTHON names
// another interpreter); without python3 and PIL only our times are shown. The pixel pick and poke loop is bench/images/run.
//
//   bench_image [directory for the files]     (default /tmp)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "platform/os/image_codec.hpp"

using namespace kov;
using kov::bench::best_seconds;

namespace {

// Smooth gradients with some texture and noise, as a photograph has.
image_codec::Bitmap* photo(uint32_t w, uint32_t h) {
    image_codec::Bitmap* b = image_codec::new_bitmap(w, h);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            int noise = int((seed >> 16) & 7) - 3;
            double fx = double(x) / w, fy = double(y) / h;
            int r = int(128 + 100 * std::sin(fx * 6.0 + fy * 2.0)) + noise;
            int g = int(128 + 90 * std::cos(fy * 5.0 - fx)) + noise;
            int bl = int(100 + 80 * std::sin((fx + fy) * 9.0)) + noise;
            auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            b->pixels[uint64_t(y) * w + x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(bl);
        }
    return b;
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::map<std::string, double> run_pil(const std::string& dir) {
    std::map<std::string, double> times;
    const char* python = std::getenv("KOV_BENCH_PYTHON");
    std::string cmd = std::string(python ? python : "python3") + " " KOV_SOURCE_DIR "/bench/images/pil.py " + dir +
                      " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return times;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string key;
        double s;
        if (in >> key >> s) times[key] = s;
    }
    pclose(p);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    image_codec::Bitmap* img = photo(4000, 3000);
    std::map<std::string, double> ours;
    const struct {
        const char* name;
        int format;
    } formats[] = {{"png", image_codec::PNG}, {"jpeg", image_codec::JPEG}, {"bmp", image_codec::BMP}};
    for (auto f : formats) {
        std::vector<uint8_t> bytes;
        ours[std::string("encode-") + f.name] = best_seconds([&] { image_codec::encode(f.format, *img, bytes); });
        save(dir + "/kov-bench." + f.name, bytes);
        ours[std::string("decode-") + f.name] = best_seconds([&] {
            image_codec::free_bitmap(image_codec::decode(f.format, bytes.data(), bytes.size()));
        });
    }
    image_codec::Bitmap* square = photo(2000, 2000);
    image_codec::Quad q{{{1000, 0}, {2414, 1000}, {1414, 2414}, {0, 1414}}};  // turned by 45 degrees
    ours["transform"] = best_seconds([&] {
        int32_t x, y, w, h;
        image_codec::free_pixels(image_codec::transform(square->pixels, 2000, 2000, q, x, y, w, h));
    });
    std::map<std::string, double> pil = run_pil(dir);
    std::printf("%-14s %10s %10s %8s\n", "work", "kov ms", "PIL ms", "ratio");
    for (auto& [key, s] : ours) {
        auto it = pil.find(key);
        if (it == pil.end()) std::printf("%-14s %10.1f %10s %8s\n", key.c_str(), s * 1000, "-", "-");
        else std::printf("%-14s %10.1f %10.1f %8.2f\n", key.c_str(), s * 1000, it->second * 1000, s / it->second);
    }
    image_codec::free_bitmap(img);
    image_codec::free_bitmap(square);
    return 0;
}
