// image-codec: the pixel side of image! values. A bitmap is a C++ record owning one buffer of
// 32-bit pixels (A << 24 | R << 16 | G << 8 | B, A the opacity, rows from the top left) outside
// the value arena (an image! cell reaches it through an image record: datatypes/image.hpp). This
// module also holds the geometry routines over raw pixel buffers (rectangle copy, mirroring,
// rendering into a quadrilateral, nearest-neighbour resize) and the dispatch to the format codecs
// by signature and by format code.
//
// Plain computations over bitmaps and bytes: nothing here touches a value or raises; the image!
// datatype raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kov::image_codec {

constexpr uint32_t MAX_SIDE = 65535;

// A bitmap: width x height pixels, owned (freed with free_bitmap).
struct Bitmap {
    uint32_t width = 0, height = 0;
    uint32_t* pixels = nullptr;
    uint32_t locks = 0;  // pixel locks held (paired bookkeeping)
};

// ---- pixel buffers ----

// A buffer of `count` pixels from the C heap, or null when the request passes the pixel cap or
// the heap refuses it. Freed with free_pixels.
uint32_t* alloc_pixels(uint64_t count);
void free_pixels(uint32_t* p);
// The largest buffer alloc_pixels gives, in bytes (tests and the fuzz target lower it).
uint64_t pixel_limit();
void set_pixel_limit(uint64_t bytes);
// True when a width x height bitmap fits the side limit and the pixel cap.
bool size_ok(uint64_t width, uint64_t height);
// True when a file of n bytes can plausibly hold width x height pixels: at most 16,384 pixels a
// byte, beyond what run-length and LZ/DEFLATE coding reach in real files. The decoders refuse a
// claimed size above it before allocating, so that a few bytes cannot make them fill gigabytes.
bool plausible(uint64_t width, uint64_t height, size_t n);

// ---- bitmaps ----

// A new bitmap of that size (pixels uninitialised), or null when refused.
Bitmap* new_bitmap(uint32_t width, uint32_t height);
void free_bitmap(Bitmap* b);
// Number of bitmaps alive (made and not yet finalised), for tests.
uint64_t live_bitmaps();

// RAII pixel lock: bookkeeping released on every exit path.
struct Lock {
    Bitmap* bitmap;
    explicit Lock(Bitmap* b) : bitmap(b) { if (b) b->locks++; }
    ~Lock() { if (bitmap) bitmap->locks--; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    uint32_t* pixels() const { return bitmap ? bitmap->pixels : nullptr; }
};

// Fills a bitmap as the image maker does: with a colour (bytes r g b [t], t the transparency,
// `colour_count` 3 or more) every pixel is (255 - t) << 24 | r << 16 | g << 8 | b (t = 0 for
// three bytes); otherwise the rgb bytes three at a time (whole triples only; white when used up)
// and the alpha bytes one at a time (transparency: A = 255 - byte; opaque when used up).
void fill_from(Bitmap* b, const uint8_t* rgb, size_t rgb_len, const uint8_t* alpha,
               size_t alpha_len, const uint8_t* colour, uint32_t colour_count);

// ---- geometry over raw pixel buffers (rows packed, row length = width x 4 bytes) ----

struct Point {
    float x, y;
};
// Corners in the order top-left, top-right, bottom-right, bottom-left; y grows downwards.
struct Quad {
    Point c[4];
};
struct Vector {
    double x, y;
};

double vector_length(Vector v);
void normalize(Vector& v);
Vector vector_difference(Vector a, Vector b);  // b - a
double cross(Vector a, Vector b);
bool outside_edge_q(Vector p, Vector a, Vector b);
bool inside_quad_q(const Quad& q, Vector p);
void mirror_x(Quad& q, float c);
void mirror_y(Quad& q, float c);
// Copies the rectangle (x, y, width, height) of the source into dst, rows packed at the cut row
// length. False when the rectangle starts outside the source; a width or height of 0 or less
// copies nothing (true).
bool copy_rect(const uint32_t* src, int32_t src_w, int32_t src_h, int32_t x, int32_t y,
               int32_t width, int32_t height, uint32_t* dst);
// Renders the source into the quadrilateral with bilinear sampling: a new buffer over its
// bounding box (freed with free_pixels), its box in out_*. Null for an empty source, corners
// that are not finite, a box side above MAX_SIDE or a buffer past the pixel cap.
uint32_t* transform(const uint32_t* src, int32_t src_w, int32_t src_h, const Quad& q, int32_t& out_x,
                    int32_t& out_y, int32_t& out_w, int32_t& out_h);
// Nearest-neighbour resize: source = floor(target x source size / target size) per axis. Null
// when the new size is refused.
Bitmap* resize(const Bitmap& src, uint32_t width, uint32_t height);

// ---- formats ----

enum Format : int { BMP = 0, PNG = 1, GIF = 2, JPEG = 3, TIFF = 4, FORMAT_COUNT = 5 };

// The format whose signature the bytes begin with, or -1.
int format_of(const uint8_t* data, size_t n);
// Decodes the bytes in the given format (eager: the whole image): a new bitmap, or null when the
// data is bad (truncated, corrupt, claimed size refused).
Bitmap* decode(int format, const uint8_t* data, size_t n);
// Encodes the pixels; false on failure. An image with a zero side encodes to no bytes.
bool encode(int format, const Bitmap& b, std::vector<uint8_t>& out);

}  // namespace kov::image_codec
