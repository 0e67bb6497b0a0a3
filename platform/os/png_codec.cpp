// png-codec: PNG through libpng's simplified interface, which keeps libpng's error jumps inside
// the library (an error ends the call with a false result); pixels travel as BGRA bytes, the
// little-endian form of the bitmap's words. Untagged samples count as sRGB at every bit depth.
#include <png.h>

#include <cstring>

#include "platform/os/image_formats.hpp"

namespace kov::png_codec {

using image_codec::Bitmap;

Bitmap* decode(const uint8_t* data, size_t n) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, n)) return nullptr;
    if (!image_codec::size_ok(image.width, image.height) || image.width == 0 || image.height == 0 ||
        !image_codec::plausible(image.width, image.height, n)) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_BGRA;
    // 16-bit samples without a gAMA or sRGB chunk are sRGB-encoded, as 8-bit ones are (libpng
    // would otherwise take them for linear light and brighten every mid tone).
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    Bitmap* b = image_codec::new_bitmap(image.width, image.height);
    if (!b) {
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, b->pixels, png_int_32(image.width * 4), nullptr)) {
        png_image_free(&image);
        image_codec::free_bitmap(b);
        return nullptr;
    }
    return b;
}

bool encode(const Bitmap& b, std::vector<uint8_t>& out) {
    uint64_t n = uint64_t(b.width) * b.height;
    bool opaque = true;
    for (uint64_t i = 0; i < n && opaque; i++) opaque = (b.pixels[i] >> 24) == 0xFF;
    std::vector<uint8_t> rgb;
    const void* src = b.pixels;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = b.width;
    image.height = b.height;
    image.format = PNG_FORMAT_BGRA;
    if (opaque) {
        rgb.resize(size_t(n) * 3);
        for (uint64_t i = 0; i < n; i++) {
            uint32_t p = b.pixels[i];
            rgb[3 * i] = uint8_t(p), rgb[3 * i + 1] = uint8_t(p >> 8), rgb[3 * i + 2] = uint8_t(p >> 16);
        }
        src = rgb.data();
        image.format = PNG_FORMAT_BGR;
    }
    // One pass into a buffer of the largest size the data can take; speed before the last
    // percent of compression.
    image.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, src, 0, nullptr)) return false;
    out.resize(size);
    return true;
}

}  // namespace kov::png_codec
