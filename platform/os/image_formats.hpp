// The format codecs behind image-codec: each decodes a whole file held in memory into a new
// bitmap (null on bad data, a claimed size being checked before anything is allocated) and
// encodes a bitmap of at least one pixel into `out` (false on failure). They raise nothing and
// let no library error travel past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os/image_codec.hpp"

namespace kov::bmp_codec {
// 1, 4, 8, 16, 24 and 32 bits a pixel, uncompressed, RLE8/RLE4 or with bit-field masks; 32-bit
// pixels without an alpha mask whose alpha bytes are all 0 are opaque. Writes 32-bit BI_BITFIELDS
// with an alpha mask under a V5 header, rows bottom-up.
image_codec::Bitmap* decode(const uint8_t* data, size_t n);
bool encode(const image_codec::Bitmap& b, std::vector<uint8_t>& out);
}  // namespace kov::bmp_codec

namespace kov::png_codec {
image_codec::Bitmap* decode(const uint8_t* data, size_t n);
bool encode(const image_codec::Bitmap& b, std::vector<uint8_t>& out);
}  // namespace kov::png_codec

namespace kov::jpeg_codec {
// Writes quality 90, opaque (alpha is dropped); reads greyscale, RGB and CMYK as opaque pixels.
image_codec::Bitmap* decode(const uint8_t* data, size_t n);
bool encode(const image_codec::Bitmap& b, std::vector<uint8_t>& out);
}  // namespace kov::jpeg_codec

namespace kov::gif_codec {
// Reads the first frame over the logical screen (transparent index honoured). Writes one frame:
// an exact palette when the image has 256 colours or fewer (pixels with transparency above 127
// go to a transparent index), else a fixed quantised palette.
image_codec::Bitmap* decode(const uint8_t* data, size_t n);
bool encode(const image_codec::Bitmap& b, std::vector<uint8_t>& out);
}  // namespace kov::gif_codec

namespace kov::tiff_codec {
// Writes 8-bit RGBA with unassociated alpha, LZW; reads any TIFF libtiff reads (the first
// directory).
image_codec::Bitmap* decode(const uint8_t* data, size_t n);
bool encode(const image_codec::Bitmap& b, std::vector<uint8_t>& out);
}  // namespace kov::tiff_codec
