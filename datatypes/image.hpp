// image!: a series of 32-bit pixels held in a bitmap outside the value arena (image_codec). The
// cell: data1 the head (a 0-based pixel position, 0 .. width x height), data2 the image record's
// node (0 for an image without pixels), data3 the size, height << 16 | width. The record, a small
// byte series, names the bitmap's slot in the external-resource table, whose finaliser frees the
// bitmap once the collector finds no image using it. The language sees a
// pixel as the tuple R.G.B.T, T = 255 - A the transparency (0 opaque); a 3-byte tuple written to
// a pixel is opaque.
//
// Memory rules (core/collector.hpp): the pixel buffer never moves and lives while a rooted image
// names it, so a Bitmap* stays good across allocations while the image cell is rooted. Routines
// that allocate take their image in a rooted cell or an argument-stack cell.
#pragma once

#include <cstdint>
#include <vector>

#include "core/action_table.hpp"
#include "core/value.hpp"
#include "platform/os/image_codec.hpp"

namespace kov::image {

inline uint32_t width(const Cell* c) { return c->data3 & 0xFFFF; }
inline uint32_t height(const Cell* c) { return c->data3 >> 16; }
// width x height, or 0 when the image has no pixels.
uint32_t pixel_count(const Cell* c);
// The image's bitmap, or null.
image_codec::Bitmap* bitmap(const Cell* c);

// Makes `out` (rooted, not moving) an image at head 0 owning the bitmap, which it takes over (a
// null bitmap raises internal no-memory). A bitmap with a zero side gives an image without
// pixels of its size.
Cell* adopt(image_codec::Bitmap* b, Cell* out);
// A new blank (opaque white) image of that size into `out`; a side above 65,535 raises script
// out-of-range, a refused allocation internal no-memory.
Cell* make_blank(int64_t w, int64_t h, Cell* out);

// The bytes begin with a known image signature (PNG, JPEG, BMP, GIF, TIFF).
bool format_q(const uint8_t* data, size_t n);
// Decodes a binary! (from its head) into `out`: none! without a known signature, access
// bad-media when the data does not decode.
Cell* load_binary(const Cell* bin, Cell* out);
// A binary! goes through load_binary; a file! is read and decoded (access cannot-open with the
// file when it cannot be read, bad-media when it does not decode).
Cell* decode(const Cell* source, Cell* out);
// Encodes the image in a format (image_codec::Format) into `out` as a new binary!. An unknown
// format prints "Cannot find image encoder" and raises access bad-media, as does a failed
// encoding; an image without pixels gives an empty binary!.
Cell* encode(const Cell* image, int format, Cell* out);

// The pixels as a new binary! into `out`: mode 0 the transparency bytes (255 - A), 1 the R G B
// bytes, 2 the 32-bit words as they are, little-endian.
Cell* extract_data(const Cell* image, int mode, Cell* out);
// Writes pixels from a binary!, a tuple! or (mode 0) an integer!; see image.cpp.
void set_data(const Cell* image, const Cell* value, int mode);

// The pixel position of an integer! or pair! index from the head (one-based for at and pick,
// zero-based for skip), clamped to 0 .. width x height; `out_of_range` tells whether the index
// named no pixel.
int64_t pixel_index(const Cell* image, const Cell* index, bool one_based, bool& out_of_range);
// The tuple of a pixel word, and the word of a tuple.
Cell pixel_tuple(uint32_t word);
uint32_t tuple_pixel(const Cell* tuple);

// Kovbin support: the image of that size from raw words (little-endian, 4 a pixel) into `out`.
Cell* from_words(uint32_t w, uint32_t h, const uint8_t* words, Cell* out);

// What `to image!` does with an object, set by the UI backend: when the value is a face (the
// view engine's face? says so), the backend's image of it goes into `out` (an image!, or none!
// when the backend makes none, as the text UI's tui/image-stub) and the answer is true; any
// other object answers false. Null while no backend is there: every object is refused.
extern bool (*face_image)(const Cell* value, Cell* out);

void init();  // after binary!

}  // namespace kov::image
