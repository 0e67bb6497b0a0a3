// image-codec: bitmaps, the maker's fill, the geometry routines over raw pixel buffers, and the
// dispatch to the format codecs.
#include "platform/os/image_codec.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/os/image_formats.hpp"

namespace kov::image_codec {

namespace {

// The largest size in bytes of one pixel buffer, not of all of them together; at four bytes a
// pixel, a quarter of it is the pixel limit.
uint64_t limit_bytes = 0x7FFF0000ull;
uint64_t live = 0;

}  // namespace

// ---- pixel buffers ----

uint32_t* alloc_pixels(uint64_t count) {
    // Dividing the limit, not multiplying the count, keeps a huge count from wrapping. A count of
    // 0 still gets room for one pixel, so null means failure only.
    if (count > limit_bytes / 4) return nullptr;
    return static_cast<uint32_t*>(std::malloc(size_t(count ? count : 1) * 4));
}

void free_pixels(uint32_t* p) { std::free(p); }

uint64_t pixel_limit() { return limit_bytes; }
// Takes effect on later checks and allocations; buffers already handed out stay as they are.
void set_pixel_limit(uint64_t bytes) { limit_bytes = bytes; }

// The sides are tested first, so the product is taken only of sides within MAX_SIDE.
bool size_ok(uint64_t width, uint64_t height) {
    return width <= MAX_SIDE && height <= MAX_SIDE && width * height <= limit_bytes / 4;
}

// Allows 16384 pixels for each encoded byte, and at least 65536 in all: 10 bytes may claim 163840
// pixels, 3 bytes 65536. A tiny file with an enormous size in its header is thus refused before
// its canvas is allocated.
bool plausible(uint64_t width, uint64_t height, size_t n) {
    return width * height <= std::max<uint64_t>(uint64_t(n) << 14, 1u << 16);
}

// ---- bitmaps ----

Bitmap* new_bitmap(uint32_t width, uint32_t height) {
    // The pixels are left unset; the caller has to fill them all.
    if (!size_ok(width, height)) return nullptr;
    uint32_t* p = alloc_pixels(uint64_t(width) * height);
    if (!p) return nullptr;
    auto* b = new (std::nothrow) Bitmap{width, height, p, 0};
    if (!b) {
        free_pixels(p);
        return nullptr;
    }
    live++;
    return b;
}

// Releases the pixels and the bitmap together and lowers the count that new_bitmap raised; null is
// ignored.
void free_bitmap(Bitmap* b) {
    if (!b) return;
    free_pixels(b->pixels);
    delete b;
    live--;
}

uint64_t live_bitmaps() { return live; }

void fill_from(Bitmap* b, const uint8_t* rgb, size_t rgb_len, const uint8_t* alpha,
               size_t alpha_len, const uint8_t* colour, uint32_t colour_count) {
    uint64_t n = uint64_t(b->width) * b->height;
    uint32_t* p = b->pixels;
    // A single colour wins over the rgb and alpha data, which are then not looked at.
    if (colour && colour_count >= 3) {
        // Callers give transparency, the bitmap stores opacity, hence the inversion: 0 becomes
        // 255, fully opaque.
        uint32_t a = colour_count >= 4 ? 255u - colour[3] : 255u;
        uint32_t word = a << 24 | uint32_t(colour[0]) << 16 | uint32_t(colour[1]) << 8 | colour[2];
        for (uint64_t i = 0; i < n; i++) p[i] = word;
        return;
    }
    // An incomplete last triple is dropped: 7 bytes make 2 pixels. Pixels beyond the data given
    // are white and opaque.
    uint64_t triples = rgb ? rgb_len / 3 : 0;
    uint64_t alphas = alpha ? alpha_len : 0;
    for (uint64_t i = 0; i < n; i++) {
        uint32_t r = 255, g = 255, bl = 255, a = 255;
        if (i < triples) r = rgb[3 * i], g = rgb[3 * i + 1], bl = rgb[3 * i + 2];
        if (i < alphas) a = 255u - alpha[i];
        p[i] = a << 24 | r << 16 | g << 8 | bl;
    }
}

// ---- geometry ----

double vector_length(Vector v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// A vector of zero length becomes NaN in both parts; transform relies on its range test to skip
// the pixels this touches.
void normalize(Vector& v) {
    double l = vector_length(v);
    v.x /= l;
    v.y /= l;
}

// Runs from `a` to `b`, that is b - a, not a - b.
Vector vector_difference(Vector a, Vector b) { return Vector{b.x - a.x, b.y - a.y}; }

double cross(Vector a, Vector b) { return a.x * b.y - a.y * b.x; }

// With y growing downwards, the inside lies to the right of the walk from `a` to `b`. For the edge
// (0,0) to (10,0), the point (5,5) gives -50, inside, and (5,-1) gives 10, outside. A point on the
// edge gives 0 and counts as inside.
bool outside_edge_q(Vector p, Vector a, Vector b) {
    return cross(vector_difference(a, p), vector_difference(a, b)) > 0.0;
}

static Vector corner(const Quad& q, int i) { return Vector{double(q.c[i].x), double(q.c[i].y)}; }

// Holds for a convex quad whose corners run clockwise on the screen; in the other direction the
// interior points count as outside.
bool inside_quad_q(const Quad& q, Vector p) {
    for (int i = 0; i < 4; i++)
        if (outside_edge_q(p, corner(q, i), corner(q, (i + 1) % 4))) return false;
    return true;
}

// Reflects about the vertical line x = c: with c = 10, 3 becomes 17. The order of the corners
// round the quad is reversed by it.
void mirror_x(Quad& q, float c) {
    float twice = float(2.0 * double(c));
    for (Point& p : q.c) p.x = twice - p.x;
}

void mirror_y(Quad& q, float c) {
    float twice = float(2.0 * double(c));
    for (Point& p : q.c) p.y = twice - p.y;
}

// Clips the rectangle to the source and packs the rows by the clipped width: x 7 and width 5 in a
// source 10 wide store rows of 3 pixels, 3 apart. False means the origin is outside the source; an
// empty rectangle is true with nothing written.
bool copy_rect(const uint32_t* src, int32_t src_w, int32_t src_h, int32_t x, int32_t y,
               int32_t width, int32_t height, uint32_t* dst) {
    if (x < 0 || y < 0 || x >= src_w || y >= src_h) return false;
    if (width <= 0 || height <= 0) return true;
    int64_t row = int64_t(x) + width > src_w ? int64_t(src_w) - x : width;
    int64_t rows = int64_t(y) + height > src_h ? int64_t(src_h) - y : height;
    for (int64_t r = 0; r < rows; r++)
        std::memcpy(dst + r * row, src + (int64_t(y) + r) * src_w + x, size_t(row) * 4);
    return true;
}

// Draws the source stretched over the quad, corner 0 taking its top left and corner 1 its top
// right. Works backwards, finding for each pixel of the bounding box the source place it shows.
// The caller owns the result and releases it with free_pixels; the out parameters are set only on
// success.
uint32_t* transform(const uint32_t* src, int32_t src_w, int32_t src_h, const Quad& q, int32_t& out_x,
                    int32_t& out_y, int32_t& out_w, int32_t& out_h) {
    if (src_w < 1 || src_h < 1) return nullptr;
    float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
    for (const Point& p : q.c) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return nullptr;
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    // The box in 64 bits: its origin must be an int32 and each side within the side limit.
    double w = std::trunc(double(max_x) - double(min_x)), h = std::trunc(double(max_y) - double(min_y));
    double bx = std::trunc(double(min_x)), by = std::trunc(double(min_y));
    // Tested while still doubles, because finite floats can lie far outside the integer types,
    // where the conversions below would be undefined.
    if (w > MAX_SIDE || h > MAX_SIDE || bx < INT32_MIN || bx > INT32_MAX || by < INT32_MIN ||
        by > INT32_MAX)
        return nullptr;
    uint64_t bw = uint64_t(w), bh = uint64_t(h);
    if (!size_ok(bw, bh)) return nullptr;
    uint32_t* out = alloc_pixels(bw * bh);
    if (!out) return nullptr;
    std::memset(out, 0, size_t(bw * bh) * 4);
    out_x = int32_t(bx), out_y = int32_t(by), out_w = int32_t(bw), out_h = int32_t(bh);

    Vector c[4], e[4];
    for (int i = 0; i < 4; i++) c[i] = corner(q, i);
    for (int i = 0; i < 4; i++) {
        e[i] = vector_difference(c[i], c[(i + 1) % 4]);
        normalize(e[i]);
    }
    const double sw = src_w, sh = src_h;
    for (int64_t r = 0; r < int64_t(bh); r++) {
        for (int64_t col = 0; col < int64_t(bw); col++) {
            Vector p{double(col + out_x), double(r + out_y)};
            if (!inside_quad_q(q, p)) continue;
            double d[4];
            // The cross product with a unit edge is the distance to that edge's line. Edges 0 to 3
            // are top, right, bottom and left.
            for (int i = 0; i < 4; i++) d[i] = std::fabs(cross(vector_difference(c[i], p), e[i]));
            // The place across is the share of the left distance in left plus right: 4 from the
            // left and 6 from the right give 0.4, so 8 in a source 20 wide.
            double u = d[3] / (d[3] + d[1]) * sw;
            double v = d[0] / (d[0] + d[2]) * sh;
            double tu = std::trunc(u), tv = std::trunc(v);
            if (!(tu >= 0 && tu < sw && tv >= 0 && tv < sh)) continue;  // NaN fails too
            int32_t x0 = int32_t(tu), y0 = int32_t(tv);
            // In the last column or row the neighbour is the pixel itself, so nothing is read past
            // the source.
            int32_t x1 = x0 == src_w - 1 ? x0 : x0 + 1;
            int32_t y1 = y0 == src_h - 1 ? y0 : y0 + 1;
            float fx = float(u - x0), fy = float(v - y0);
            if (fx < 0.0f) fx = 0.0f;
            if (fy < 0.0f) fy = 0.0f;
            float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
            float w01 = (1.0f - fx) * fy, w11 = fx * fy;
            uint32_t s00 = src[int64_t(y0) * src_w + x0], s10 = src[int64_t(y0) * src_w + x1];
            uint32_t s01 = src[int64_t(y1) * src_w + x0], s11 = src[int64_t(y1) * src_w + x1];
            uint32_t pixel = 0;
            // The same weighted mean is taken of each of the four bytes, alpha included, and cut
            // down, not rounded: 254.9 gives 254.
            for (int shift = 0; shift < 32; shift += 8) {
                float sum = w00 * float((s00 >> shift) & 0xFF);
                sum = sum + w10 * float((s10 >> shift) & 0xFF);
                sum = sum + w01 * float((s01 >> shift) & 0xFF);
                sum = sum + w11 * float((s11 >> shift) & 0xFF);
                uint32_t byte = sum <= 0.0f ? 0u : sum >= 255.0f ? 255u : uint32_t(sum);
                pixel |= byte << shift;
            }
            out[r * int64_t(bw) + col] = pixel;
        }
    }
    return out;
}

Bitmap* resize(const Bitmap& src, uint32_t width, uint32_t height) {
    Bitmap* b = new_bitmap(width, height);
    if (!b) return nullptr;
    for (uint64_t y = 0; y < height; y++) {
        // Takes the nearest source row at or above the exact place, without blending: 4 rows
        // stretched to 8 give 0 0 1 1 2 2 3 3.
        uint64_t sy = y * src.height / height;
        for (uint64_t x = 0; x < width; x++) {
            uint64_t sx = x * src.width / width;
            b->pixels[y * width + x] = src.pixels[sy * src.width + sx];
        }
    }
    return b;
}

// ---- formats ----

int format_of(const uint8_t* d, size_t n) {
    if (n >= 4 && d[0] == 137 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return PNG;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return JPEG;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return BMP;
    if (n >= 6 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F' && d[3] == '8' &&
        (d[4] == '7' || d[4] == '9') && d[5] == 'a')
        return GIF;
    if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == '*' && d[3] == 0) ||
                   (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == '*')))
        return TIFF;
    return -1;
}

Bitmap* decode(int format, const uint8_t* data, size_t n) {
    switch (format) {
    case BMP: return bmp_codec::decode(data, n);
    case PNG: return png_codec::decode(data, n);
    case GIF: return gif_codec::decode(data, n);
    case JPEG: return jpeg_codec::decode(data, n);
    case TIFF: return tiff_codec::decode(data, n);
    default: return nullptr;
    }
}

bool encode(int format, const Bitmap& b, std::vector<uint8_t>& out) {
    out.clear();
    if (format < 0 || format >= FORMAT_COUNT) return false;
    // An empty bitmap succeeds with no bytes in `out`, and the codecs are not called for it.
    if (b.width == 0 || b.height == 0) return true;
    switch (format) {
    case BMP: return bmp_codec::encode(b, out);
    case PNG: return png_codec::encode(b, out);
    case GIF: return gif_codec::encode(b, out);
    case JPEG: return jpeg_codec::encode(b, out);
    default: return tiff_codec::encode(b, out);
    }
}

}  // namespace kov::image_codec
