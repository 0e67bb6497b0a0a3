// libFuzzer target: arbitrary bytes through the image signature dispatch and every decoder. The
// first byte picks a decoder to try besides the one the signature names, so that each decoder
// sees every shape of input. What decodes must have a size within the limits, and must come back
// unchanged through the PNG, BMP and TIFF encoders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os/image_codec.hpp"

using namespace kov;

namespace {

void check(image_codec::Bitmap* b) {
    if (!b) return;
    if (b->width == 0 || b->height == 0 || !image_codec::size_ok(b->width, b->height)) __builtin_trap();
    for (int format : {image_codec::PNG, image_codec::BMP, image_codec::TIFF}) {
        std::vector<uint8_t> bytes;
        if (!image_codec::encode(format, *b, bytes)) __builtin_trap();
        image_codec::Bitmap* back = image_codec::decode(format, bytes.data(), bytes.size());
        if (!back || back->width != b->width || back->height != b->height ||
            std::memcmp(back->pixels, b->pixels, size_t(b->width) * b->height * 4) != 0)
            __builtin_trap();
        image_codec::free_bitmap(back);
    }
    image_codec::free_bitmap(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small images keep each input fast; the size checks are the same at any cap.
    image_codec::set_pixel_limit(uint64_t(1) << 22);
    int format = image_codec::format_of(data, size);
    if (format >= 0) check(image_codec::decode(format, data, size));
    if (size > 0) {
        int other = data[0] % image_codec::FORMAT_COUNT;
        if (other != format) check(image_codec::decode(other, data, size));
    }
    return 0;
}
