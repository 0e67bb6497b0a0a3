// image-codec: the maker's fill, the geometry routines on hand-worked cases, the round trip of
// each format, the refusal of corrupt and oversized files, and the life of bitmaps under the
// collector.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/core/runtime_fixture.hpp"
#include "core/collector.hpp"
#include "core/stack.hpp"
#include "datatypes/error.hpp"
#include "datatypes/image.hpp"
#include "platform/os/image_codec.hpp"
#include "platform/os/image_formats.hpp"

namespace kov {
namespace {

using image_codec::Bitmap;
using image_codec::Point;
using image_codec::Quad;

// Frees the bitmap when the scope ends, also when a failed ASSERT returns early. It may hold null,
// as the tests of refused input do. A copy would free the same bitmap twice.
struct Owned {
    Bitmap* b;
    explicit Owned(Bitmap* p) : b(p) {}
    ~Owned() { image_codec::free_bitmap(b); }
};

// Builds a repeatable picture: red rises along x, green along y, and blue jumps by 37 from pixel
// to pixel. A nonzero `colours` limits it to that many distinct colours instead, for palette
// formats.
Bitmap* sample(uint32_t w, uint32_t h, bool alpha, uint32_t colours = 0) {
    Bitmap* b = image_codec::new_bitmap(w, h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t i = y * w + x;
            // The divisor falls back to 1 for a single column or row, which would otherwise divide
            // by zero. With w = 37, column 18 gives 18 x 255 / 36 = 127.
            uint32_t r = (x * 255) / (w > 1 ? w - 1 : 1), g = (y * 255) / (h > 1 ? h - 1 : 1), bl = (i * 37) & 0xFF;
            // The product may pass 255: entry 100 gives 300 = 0x12C, so red is 0x2C and the extra
            // bit lands in alpha. That changes nothing while alpha is 255, so callers that limit
            // the colours pass alpha = false. As 3 and 256 share no factor, 256 entries still give
            // 256 different reds.
            if (colours) r = (i % colours) * 3, g = (i % colours) / 2, bl = 7;
            // Pixel 0 gets alpha 0 and pixel 1 gets 53, so exact round trips must also keep the
            // colour of transparent pixels.
            uint32_t a = alpha ? (i * 53) & 0xFF : 255;
            b->pixels[i] = a << 24 | r << 16 | g << 8 | bl;
        }
    return b;
}

// ---- the maker's fill ----

TEST(ImageFill, ColoursBytesAndAlpha) {
    // The alpha given is a transparency, stored as 255 minus the byte: a fourth colour byte of 4
    // becomes 0xFB, and an alpha byte of 16 becomes 0xEF. A colour of three bytes is opaque.
    struct Case {
        std::vector<uint8_t> rgb, alpha, colour;
        std::vector<uint32_t> want;
    } cases[] = {
        {{}, {}, {255, 0, 0}, {0xFFFF0000, 0xFFFF0000}},
        {{}, {}, {255, 0, 0, 255}, {0x00FF0000, 0x00FF0000}},
        {{}, {}, {1, 2, 3, 4}, {0xFB010203, 0xFB010203}},
        // one whole triple of four bytes; an alpha of 0 is opaque; the second pixel white and opaque
        {{10, 11, 12, 13}, {0}, {}, {0xFF0A0B0C, 0xFFFFFFFF}},
        {{}, {}, {}, {0xFFFFFFFF, 0xFFFFFFFF}},
        {{1, 2, 3, 4, 5, 6}, {255, 16}, {}, {0x00010203, 0xEF040506}},
    };
    for (const Case& c : cases) {
        Owned b(image_codec::new_bitmap(2, 1));
        // Empty vectors are passed as null, meaning not given, because data() of an empty vector
        // need not be null.
        image_codec::fill_from(b.b, c.rgb.empty() ? nullptr : c.rgb.data(), c.rgb.size(),
                               c.alpha.empty() ? nullptr : c.alpha.data(), c.alpha.size(),
                               c.colour.empty() ? nullptr : c.colour.data(), uint32_t(c.colour.size()));
        EXPECT_EQ(b.b->pixels[0], c.want[0]);
        EXPECT_EQ(b.b->pixels[1], c.want[1]);
    }
}

TEST(ImageFill, SizesPastTheLimitsAreRefused) {
    EXPECT_EQ(image_codec::new_bitmap(65536, 1), nullptr);
    EXPECT_EQ(image_codec::new_bitmap(1, 65536), nullptr);
    EXPECT_EQ(image_codec::new_bitmap(65535, 65535), nullptr);  // past the pixel cap
    uint64_t old = image_codec::pixel_limit();
    // The limit counts bytes at four a pixel: 10 x 10 needs exactly 400 and passes, 11 x 10 needs
    // 440 and is refused.
    image_codec::set_pixel_limit(4 * 100);
    EXPECT_EQ(image_codec::new_bitmap(11, 10), nullptr);
    Owned ok(image_codec::new_bitmap(10, 10));
    EXPECT_NE(ok.b, nullptr);
    // The limit is shared by the whole process, so later tests depend on its being put back. The
    // checks above are EXPECTs, which do not return before this line.
    image_codec::set_pixel_limit(old);
}

// ---- geometry ----

TEST(ImageGeometry, CopyRect) {
    std::vector<uint32_t> src(4 * 3);
    // Each pixel holds its own index, row x 4 + column, so the expected lists can be read as
    // positions: the 2x2 rectangle at (1,1) is 5, 6, 9, 10.
    for (uint32_t i = 0; i < src.size(); i++) src[i] = i;
    struct Case {
        int32_t x, y, w, h;
        // A start outside the source is false, while a zero or negative size at a valid start is
        // true with nothing copied.
        bool result;
        std::vector<uint32_t> want;
    } cases[] = {
        {1, 1, 2, 2, true, {5, 6, 9, 10}},
        {3, 0, 5, 1, true, {3}},              // past the right edge: only the part inside
        {2, 2, 9, 9, true, {10, 11}},         // past both edges
        {4, 0, 1, 1, false, {}},              // x at the source width
        {0, 3, 1, 1, false, {}},
        {-1, 0, 1, 1, false, {}},
        {1, 1, 0, 2, true, {}},               // nothing to copy
        {1, 1, -3, 2, true, {}},
        {1, 1, 2, -1, true, {}},
    };
    for (const Case& c : cases) {
        // Every cell gets a marker first. The longest expected list has four entries, so the cell
        // after it is still inside the 16.
        std::vector<uint32_t> dst(16, 0xDEAD);
        EXPECT_EQ(image_codec::copy_rect(src.data(), 4, 3, c.x, c.y, c.w, c.h, dst.data()), c.result);
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(dst[i], c.want[i]) << c.x << "," << c.y;
        // The copied rows are packed without gaps, so the first cell after them must still hold
        // the marker. For an empty list that is cell 0.
        EXPECT_EQ(dst[c.want.size()], 0xDEADu) << "wrote past the rectangle";
    }
}

TEST(ImageGeometry, VectorsAndMirrors) {
    using image_codec::Vector;
    EXPECT_DOUBLE_EQ(image_codec::vector_length(Vector{3, 4}), 5.0);
    Vector v{3, 4};
    image_codec::normalize(v);
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    // The result is the second argument minus the first: (4 - 1, 5 - 1).
    Vector d = image_codec::vector_difference(Vector{1, 1}, Vector{4, 5});
    EXPECT_EQ(d.x, 3);
    EXPECT_EQ(d.y, 4);
    EXPECT_EQ(image_codec::cross(Vector{1, 0}, Vector{0, 1}), 1.0);
    // Corners run clockwise with y pointing down: top left, top right, bottom right, bottom left.
    Quad q{{{0, 0}, {10, 0}, {10, 5}, {0, 5}}};
    // Each x becomes 2 x 5 - x, so 0 turns into 10 and 10 into 0.
    image_codec::mirror_x(q, 5.0f);  // about the middle of a 10-wide image: left and right swap
    EXPECT_EQ(q.c[0].x, 10.0f);
    EXPECT_EQ(q.c[1].x, 0.0f);
    // Each y becomes 2 x 1 - y, so 0 turns into 2 and 5 into -3.
    image_codec::mirror_y(q, 1.0f);
    EXPECT_EQ(q.c[0].y, 2.0f);
    EXPECT_EQ(q.c[2].y, -3.0f);
}

// Holds what transform returns: the pixel buffer and, through the out parameters, the box it
// covers. The buffer goes back through free_pixels, not free_bitmap.
struct Rendered {
    uint32_t* p = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;
    ~Rendered() { image_codec::free_pixels(p); }
    // Column and row count from the box's own corner; x and y are not added, and nothing checks
    // the range.
    uint32_t at(int32_t c, int32_t r) const { return p[r * w + c]; }
};

TEST(ImageGeometry, TransformHandWorked) {
    // A 2x1 source in a 4x4 square: u = column / 2, so column 1 samples half of each source
    // pixel (bytes truncated), column 3 the last source column for both neighbours.
    std::vector<uint32_t> src = {0x00000000, 0x010101C8};
    Quad q{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
    Rendered out;
    out.p = image_codec::transform(src.data(), 2, 1, q, out.x, out.y, out.w, out.h);
    ASSERT_NE(out.p, nullptr);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.w, 4);
    EXPECT_EQ(out.h, 4);
    EXPECT_EQ(out.at(0, 0), 0x00000000u);
    // 0xC8 is 200, and half of it is 100 = 0x64.
    EXPECT_EQ(out.at(1, 0), 0x00000064u);  // 0.5 x 0xC8; the 0x01 bytes truncate to 0
    EXPECT_EQ(out.at(2, 0), 0x010101C8u);
    EXPECT_EQ(out.at(3, 0), 0x010101C8u);  // last column
    // The source has a single row, so the bottom row of the output repeats the top one.
    EXPECT_EQ(out.at(3, 3), 0x010101C8u);
}

TEST(ImageGeometry, TransformRotatedSquareAndOrder) {
    // An all-white source makes any nonzero output pixel one that lies inside the quad.
    std::vector<uint32_t> src(4, 0xFFFFFFFF);
    // The corners sit at the middles of the sides of a 10x10 box, so the box's own corners fall
    // outside the shape and must stay 0.
    Quad diamond{{{5, 0}, {10, 5}, {5, 10}, {0, 5}}};
    Rendered out;
    out.p = image_codec::transform(src.data(), 2, 2, diamond, out.x, out.y, out.w, out.h);
    ASSERT_NE(out.p, nullptr);
    // The size is asserted before any pixel is read, because at() uses the width to find its
    // index.
    ASSERT_EQ(out.w, 10);
    ASSERT_EQ(out.h, 10);
    EXPECT_EQ(out.at(0, 0), 0u);
    EXPECT_EQ(out.at(9, 0), 0u);
    EXPECT_EQ(out.at(0, 9), 0u);
    EXPECT_EQ(out.at(9, 9), 0u);
    EXPECT_NE(out.at(5, 5), 0u);
    // Counter-clockwise corners have no inside point.
    Quad ccw{{{0, 0}, {0, 4}, {4, 4}, {4, 0}}};
    Rendered zero;
    zero.p = image_codec::transform(src.data(), 2, 2, ccw, zero.x, zero.y, zero.w, zero.h);
    // Wrong winding is not a failure: a buffer for the box still comes back, with every pixel 0.
    ASSERT_NE(zero.p, nullptr);
    for (int32_t i = 0; i < zero.w * zero.h; i++) EXPECT_EQ(zero.p[i], 0u);
}

TEST(ImageGeometry, TransformRefusesWhatCannotBeAllocated) {
    std::vector<uint32_t> src(4, 0xFFFFFFFF);
    // NaN fails every ordered comparison, so a check that only looks for sides that are too long
    // would let it through.
    float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The last quad has both sides within 65,535, so only the product, 3.6 thousand million
    // pixels, can refuse it. In the one before it the width, 6e38, is more than a float can hold.
    Quad bad[] = {
        {{{0, 0}, {inf, 0}, {4, 4}, {0, 4}}},
        {{{nan, 0}, {4, 0}, {4, 4}, {0, 4}}},
        {{{0, 0}, {70000, 0}, {70000, 4}, {0, 4}}},                     // a side above 65,535
        {{{-3e38f, 0}, {3e38f, 0}, {3e38f, 4}, {-3e38f, 4}}},            // would wrap in 32 bits
        {{{0, 0}, {60000, 0}, {60000, 60000}, {0, 60000}}},              // past the pixel cap
    };
    for (const Quad& q : bad) {
        // Left unset and never read: only the null result counts when transform refuses.
        int32_t x, y, w, h;
        EXPECT_EQ(image_codec::transform(src.data(), 2, 2, q, x, y, w, h), nullptr);
    }
    int32_t x, y, w, h;
    Quad fine{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
    // The quad is good here, so the source width of 0 must be the cause.
    EXPECT_EQ(image_codec::transform(src.data(), 0, 2, fine, x, y, w, h), nullptr);
}

TEST(ImageGeometry, ResizeIsNearestNeighbour) {
    Owned src(image_codec::new_bitmap(3, 1));
    src.b->pixels[0] = 1, src.b->pixels[1] = 2, src.b->pixels[2] = 3;
    // Column x reads source column floor(x x 3 / 6), which gives 0, 0, 1, 1, 2, 2. Both rows read
    // the only source row.
    Owned big(image_codec::resize(*src.b, 6, 2));
    std::vector<uint32_t> want = {1, 1, 2, 2, 3, 3};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(big.b->pixels[i], want[i]);
    // Pixel 6 starts the second row.
    EXPECT_EQ(big.b->pixels[6], 1u);
    Owned small(image_codec::resize(*src.b, 2, 1));
    EXPECT_EQ(small.b->pixels[0], 1u);
    EXPECT_EQ(small.b->pixels[1], 2u);  // floor(1 x 3 / 2)
}

// ---- formats ----

TEST(ImageFormats, Signatures) {
    // Most of the refused entries are near misses: "GIF88a", a PNG signature one byte short, and a
    // big-endian TIFF mark with its last two bytes swapped. The byte order mark and the number
    // after it must agree.
    struct Case {
        std::vector<uint8_t> bytes;
        int format;
    } cases[] = {
        {{137, 'P', 'N', 'G'}, image_codec::PNG},      {{0xFF, 0xD8, 0xFF}, image_codec::JPEG},
        {{'B', 'M'}, image_codec::BMP},                {{'G', 'I', 'F', '8', '7', 'a'}, image_codec::GIF},
        {{'G', 'I', 'F', '8', '9', 'a'}, image_codec::GIF}, {{'I', 'I', '*', 0}, image_codec::TIFF},
        {{'M', 'M', 0, '*'}, image_codec::TIFF},       {{'G', 'I', 'F', '8', '8', 'a'}, -1},
        {{137, 'P', 'N'}, -1},                         {{'B'}, -1},
        {{}, -1},                                      {{'M', 'M', '*', 0}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(image_codec::format_of(c.bytes.data(), c.bytes.size()), c.format);
}

TEST(ImageFormats, RoundTrips) {
    struct Case {
        int format;
        bool alpha;
        uint32_t colours;  // 0: many
        // The largest difference allowed in any one channel.
        int tolerance;     // -1: exact
    } cases[] = {
        {image_codec::PNG, true, 0, -1},  {image_codec::PNG, false, 0, -1},
        {image_codec::BMP, true, 0, -1},  {image_codec::BMP, false, 0, -1},
        {image_codec::TIFF, true, 0, -1}, {image_codec::TIFF, false, 0, -1},
        {image_codec::GIF, false, 200, -1}, {image_codec::GIF, false, 256, -1},
        {image_codec::JPEG, false, 0, 24},
    };
    for (const Case& c : cases) {
        // The odd sizes bring out mistakes in row padding: 37 pixels of three bytes make 111,
        // which a BMP row must fill up to 112.
        Owned b(sample(37, 23, c.alpha, c.colours));
        // The blue of sample() jumps at every pixel, which JPEG would blur, so it is set to a
        // constant and the red and green slopes remain.
        if (c.tolerance >= 0)  // a lossy format gets a smooth picture: gradients only
            for (uint32_t i = 0; i < 37 * 23; i++) b.b->pixels[i] = (b.b->pixels[i] & 0xFFFFFF00u) | 0x40;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(image_codec::encode(c.format, *b.b, bytes)) << c.format;
        ASSERT_EQ(image_codec::format_of(bytes.data(), bytes.size()), c.format);
        Owned back(image_codec::decode(c.format, bytes.data(), bytes.size()));
        ASSERT_NE(back.b, nullptr) << c.format;
        // The sizes are asserted first because the loop below indexes both bitmaps with 37 x 23.
        ASSERT_EQ(back.b->width, 37u);
        ASSERT_EQ(back.b->height, 23u);
        int worst = 0;
        for (uint32_t i = 0; i < 37 * 23; i++) {
            uint32_t p = b.b->pixels[i], q = back.b->pixels[i];
            if (c.tolerance < 0) {
                // The whole word is compared, so the alpha and the colour under a transparent
                // pixel count too.
                ASSERT_EQ(p, q) << "format " << c.format << " pixel " << i;
                continue;
            }
            // The shifts 0, 8, 16 and 24 visit blue, green, red and alpha, so a JPEG must also
            // come back close to opaque.
            for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)));
        }
        if (c.tolerance >= 0) {
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

TEST(ImageFormats, GifKeepsTransparencyAndQuantisesManyColours) {
    // A hundred colours leave room in a 256-entry palette for a transparent one, so the other
    // pixels can stay exact.
    Owned b(sample(20, 20, false, 100));
    b.b->pixels[0] = 0x00123456;  // transparent
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(image_codec::encode(image_codec::GIF, *b.b, bytes));
    Owned back(image_codec::decode(image_codec::GIF, bytes.data(), bytes.size()));
    ASSERT_NE(back.b, nullptr);
    // Only the alpha is checked: the colour beneath a transparent pixel need not survive.
    EXPECT_EQ(back.b->pixels[0] >> 24, 0u);
    EXPECT_EQ(back.b->pixels[1], b.b->pixels[1]);
    // Red and green each take 64 different values here, so all 4096 pixels differ and cannot fit a
    // GIF palette.
    Owned many(sample(64, 64, false));
    // `bytes` still holds the first file, so encode must replace its contents; appending would
    // make the next decode return the 20x20 picture.
    ASSERT_TRUE(image_codec::encode(image_codec::GIF, *many.b, bytes));
    Owned approx(image_codec::decode(image_codec::GIF, bytes.data(), bytes.size()));
    ASSERT_NE(approx.b, nullptr);
    for (uint32_t i = 0; i < 64 * 64; i++)
        for (int s = 0; s < 24; s += 8)
            ASSERT_LE(std::abs(int((many.b->pixels[i] >> s) & 0xFF) - int((approx.b->pixels[i] >> s) & 0xFF)), 26);
}

// Output callback for giflib. UserData is the vector given to EGifOpen, and returning `len` tells
// the library that everything was written; a smaller number would count as a write error.
int gif_write(GifFileType* gif, const GifByteType* in, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), in, in + len);
    return len;
}

TEST(ImageFormats, AnimatedGifGivesItsFirstFrame) {
    std::vector<uint8_t> bytes;
    int err;
    GifFileType* gif = EGifOpen(&bytes, gif_write, &err);
    ASSERT_NE(gif, nullptr);
    // giflib accepts only palette sizes that are a power of two, hence the black filler after the
    // three frame colours.
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // The version belongs to the file's first bytes, so it must be set before the screen
    // descriptor is written.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 2, 2, 8, 0, map);
    for (int frame = 0; frame < 3; frame++) {
        // A null map makes the frame use the global palette.
        EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr);
        // Each frame is filled with its own index: red, then green, then blue. A decoder that drew
        // a later frame over the first would not give red.
        GifPixelType line[2] = {GifPixelType(frame), GifPixelType(frame)};
        EGifPutLine(gif, line, 2);
        EGifPutLine(gif, line, 2);
    }
    // Closing writes the trailer and frees `gif`, so the bytes are complete only after this call.
    EGifCloseFile(gif, &err);
    // The screen descriptor took its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    Owned b(image_codec::decode(image_codec::GIF, bytes.data(), bytes.size()));
    ASSERT_NE(b.b, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(b.b->pixels[i], 0xFFFF0000u);
}

// Appends the low n bytes of v, lowest first. A negative height cast to uint32_t comes out in
// two's complement, as the BMP header stores it.
void le(std::vector<uint8_t>& o, uint32_t v, int n) {
    for (int i = 0; i < n; i++) o.push_back(uint8_t(v >> (8 * i)));
}

// A BMP with an info header: 2x1 pixels at `bpp`, the pixel bytes given (rows padded by caller).
std::vector<uint8_t> bmp(int32_t w, int32_t h, uint16_t bpp, const std::vector<uint8_t>& palette,
                         const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> o = {'B', 'M'};
    // The pixels start after the 14-byte file header, the 40-byte info header and the palette; two
    // palette entries give 14 + 40 + 8 = 62.
    uint32_t offset = 14 + 40 + uint32_t(palette.size());
    le(o, offset + uint32_t(pixels.size()), 4);
    le(o, 0, 4);
    le(o, offset, 4);
    le(o, 40, 4);
    le(o, uint32_t(w), 4);
    le(o, uint32_t(h), 4);
    le(o, 1, 2);
    le(o, bpp, 2);
    // Compression, 0 for none. It sits at byte 30 of the file, where a later test patches in RLE8.
    le(o, 0, 4);
    le(o, uint32_t(pixels.size()), 4);
    le(o, 0, 4), le(o, 0, 4);
    // Palette entries take four bytes each: blue, green, red and a filler.
    le(o, uint32_t(palette.size() / 4), 4);
    le(o, 0, 4);
    o.insert(o.end(), palette.begin(), palette.end());
    o.insert(o.end(), pixels.begin(), pixels.end());
    return o;
}

TEST(ImageFormats, BmpVariants) {
    // `want` lists the pixels from the top row down as alpha, red, green, blue, while the file
    // stores blue first, so the bytes 1, 2, 3 become 0xFF030201. In the 1-bit case 0x40 is
    // 01000000, read from the highest bit: entry 0, then entry 1. In the 16-bit case 0x001F is
    // full blue and 0x7C00 full red, each 31 widened to 255.
    struct Case {
        std::vector<uint8_t> file;
        std::vector<uint32_t> want;
    } cases[] = {
        // 24 bits, bottom-up: the file's first row is the image's last
        {bmp(1, 2, 24, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF060504, 0xFF030201}},
        // top-down (negative height)
        {bmp(1, -2, 24, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF030201, 0xFF060504}},
        // 32 bits without an alpha mask, alpha bytes all 0: opaque
        {bmp(2, 1, 32, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF030201, 0xFF060504}},
        // 32 bits without an alpha mask, alpha bytes in use: kept
        {bmp(2, 1, 32, {}, {1, 2, 3, 0x80, 4, 5, 6, 0}), {0x80030201, 0x00060504}},
        // 8 bits with a palette of two
        {bmp(2, 1, 8, {9, 8, 7, 0, 1, 1, 1, 0}, {1, 0, 0, 0}), {0xFF010101, 0xFF070809}},
        // 1 bit
        {bmp(2, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {0x40, 0, 0, 0}), {0xFF000000, 0xFFFFFFFF}},
        // 16 bits, 5-5-5
        {bmp(2, 1, 16, {}, {0x1F, 0x00, 0x00, 0x7C}), {0xFF0000FF, 0xFFFF0000}},
    };
    for (const Case& c : cases) {
        Owned b(image_codec::decode(image_codec::BMP, c.file.data(), c.file.size()));
        ASSERT_NE(b.b, nullptr);
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(b.b->pixels[i], c.want[i]) << i;
    }
}

// Returns a small valid file for the tests that damage it. The result of encode is not checked
// here; an empty vector is how a failure shows.
std::vector<uint8_t> encoded(int format) {
    Owned b(sample(16, 9, true));
    std::vector<uint8_t> bytes;
    image_codec::encode(format, *b.b, bytes);
    return bytes;
}

TEST(ImageFormats, CorruptFilesAreRefused) {
    for (int format = 0; format < image_codec::FORMAT_COUNT; format++) {
        std::vector<uint8_t> good = encoded(format);
        ASSERT_FALSE(good.empty());
        // Truncated at several places: refused (eager decoding), never a partial picture.
        for (size_t keep : {size_t(8), good.size() / 2, good.size() - 16}) {
            // The buffer is whole and only the length passed is cut, so the decoder must rely on
            // the length it is given.
            Owned b(image_codec::decode(format, good.data(), keep));
            EXPECT_EQ(b.b, nullptr) << "format " << format << " kept " << keep;
        }
        // The right signature over garbage.
        std::vector<uint8_t> junk(good.begin(), good.begin() + 4);
        // The format is passed to decode directly, so four bytes are enough to get past the start,
        // even for GIF, whose signature has six.
        junk.resize(300, 0xA5);
        Owned j(image_codec::decode(format, junk.data(), junk.size()));
        EXPECT_EQ(j.b, nullptr) << "format " << format;
    }
}

TEST(ImageFormats, HugeClaimedSizesAreRefusedBeforeAllocating) {
    uint64_t old = image_codec::pixel_limit();
    // 2^20 bytes, or 262,144 pixels at four bytes each. The 100x100 case needs only 40,000 bytes
    // and fits, so it must be refused for its missing data: its rows need 30,000 bytes and the
    // file has four.
    image_codec::set_pixel_limit(uint64_t(1) << 20);
    struct Case {
        int format;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {image_codec::BMP, bmp(60000, 60000, 24, {}, {1, 2, 3, 0})},
        {image_codec::BMP, bmp(70000, 1, 24, {}, {1, 2, 3, 0})},
        {image_codec::BMP, bmp(100, 100, 24, {}, {1, 2, 3, 0})},  // claims more than the data holds
    };
    for (const Case& c : cases) {
        Owned b(image_codec::decode(c.format, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(b.b, nullptr);
    }
    // The usual cap comes back here because the next check must be decided by the amount of data,
    // not by the cap.
    image_codec::set_pixel_limit(old);
    // Within the cap but far beyond what the bytes can hold: an RLE bitmap of 20000 x 20000
    // whose data is one end-of-bitmap code.
    std::vector<uint8_t> rle = bmp(20000, 20000, 8, {0, 0, 0, 0}, {0, 1});
    rle[30] = 1;  // compression: RLE8
    Owned bomb(image_codec::decode(image_codec::BMP, rle.data(), rle.size()));
    EXPECT_EQ(bomb.b, nullptr);
    // The third argument is the number of input bytes. A million pixels from 100 bytes, 10,000 to
    // a byte, is accepted; 400 million from 1000 bytes, 400,000 to a byte, is not.
    EXPECT_TRUE(image_codec::plausible(1000, 1000, 100));
    EXPECT_FALSE(image_codec::plausible(20000, 20000, 1000));
    image_codec::set_pixel_limit(uint64_t(1) << 20);
    // The other formats: a good file whose size fields are patched far up.
    for (int format : {image_codec::PNG, image_codec::GIF, image_codec::JPEG, image_codec::TIFF}) {
        std::vector<uint8_t> bytes = encoded(format);
        // PNG stores its numbers with the highest byte first, so patching byte 16 and byte 20
        // makes both sides about two thousand million.
        if (format == image_codec::PNG) bytes[16] = 0x7F, bytes[20] = 0x7F;  // IHDR width, height
        if (format == image_codec::TIFF) {  // the ImageWidth and ImageLength entries of the IFD
            // Bytes 4 to 7 hold the offset of the first directory, read lowest byte first, which
            // suits a file written in little-endian order.
            size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | size_t(bytes[7]) << 24;
            ASSERT_LT(ifd + 2, bytes.size());
            // The directory is a two-byte count followed by entries of 12 bytes: tag, type, count
            // and, from byte 8, the value.
            size_t entries = bytes[ifd] | bytes[ifd + 1] << 8, patched = 0;
            for (size_t e = 0; e < entries && ifd + 2 + 12 * e + 12 <= bytes.size(); e++) {
                uint8_t* entry = bytes.data() + ifd + 2 + 12 * e;
                // Tags 256 and 257 are the width and length. In little-endian order their low byte
                // is 0 or 1 and their high byte is 1.
                if ((entry[0] != 0 && entry[0] != 1) || entry[1] != 1) continue;
                entry[8] = entry[9] = 0xFF;
                if (entry[2] == 4) entry[10] = entry[11] = 0;  // a LONG value: 65,535 too
                patched++;
            }
            // Shows that both sizes were found; without it an untouched file could reach the
            // decoder.
            ASSERT_EQ(patched, 2u);
        }
        // Bytes 6 to 9 are the logical screen's width and height, right after the six-byte
        // signature.
        if (format == image_codec::GIF) bytes[6] = bytes[7] = bytes[8] = bytes[9] = 0xFF;
        if (format == image_codec::JPEG) {
            // Looks for the baseline frame header, FF C0. After the marker come two length bytes
            // and one for precision, so height and width fill bytes 5 to 8. The search starts
            // behind the two-byte start marker and stops at the first match, leaving later data
            // alone.
            for (size_t i = 2; i + 8 < bytes.size(); i++)
                if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                    bytes[i + 5] = bytes[i + 6] = bytes[i + 7] = bytes[i + 8] = 0xFF;
                    break;
                }
        }
        Owned b(image_codec::decode(format, bytes.data(), bytes.size()));
        EXPECT_EQ(b.b, nullptr) << "format " << format;
    }
    image_codec::set_pixel_limit(old);
}

TEST(ImageFormats, EmptyImagesEncodeToNoBytes) {
    Bitmap empty;
    for (int format = 0; format < image_codec::FORMAT_COUNT; format++) {
        // The leftover byte shows that encode clears the vector even when there is nothing to
        // write.
        std::vector<uint8_t> bytes = {1};
        EXPECT_TRUE(image_codec::encode(format, empty, bytes));
        EXPECT_TRUE(bytes.empty());
    }
    std::vector<uint8_t> bytes;
    // An unknown format fails even for an empty image, so success for empty input must not be
    // decided before the format is checked.
    EXPECT_FALSE(image_codec::encode(7, empty, bytes));
}

// ---- bitmaps under the collector ----

class ImageLife : public testing::RuntimeTest {};

TEST_F(ImageLife, BitmapsLiveWhileAnImageNamesThem) {
    // Counts are compared with this starting value, so bitmaps still alive from earlier tests do
    // not matter.
    uint64_t before = image_codec::live_bitmaps();
    {
        collector::Root kept, dropped;
        image::make_blank(3, 2, kept.get());
        image::make_blank(4, 4, dropped.get());
        EXPECT_EQ(image_codec::live_bitmaps(), before + 2);
        *dropped = Cell{T_NONE, 0, 0, 0};
        // Overwriting the cell took away the only reference to the 4x4 bitmap. The count is read
        // after two collections, so a bitmap released only by the second also passes.
        collector::collect();
        collector::collect();
        EXPECT_EQ(image_codec::live_bitmaps(), before + 1);
        ASSERT_NE(image::bitmap(kept.get()), nullptr);
        // Index 5 is the last pixel of the 3x2 image. Reading it back after another collection
        // shows that the memory stayed in place, not just the count.
        image::bitmap(kept.get())->pixels[5] = 0x12345678;
        collector::collect();
        EXPECT_EQ(image::bitmap(kept.get())->pixels[5], 0x12345678u);
        EXPECT_EQ(image::width(kept.get()), 3u);
    }
    // Both roots are gone with the scope above, so the remaining bitmap must go too.
    collector::collect();
    EXPECT_EQ(image_codec::live_bitmaps(), before);
}

TEST_F(ImageLife, UnknownEncoderRaisesBadMedia) {
    collector::Root img, out;
    image::make_blank(2, 2, img.get());
    ::testing::internal::CaptureStdout();
    stack::mark_try(nullptr);
    // The encoder number 9 matches no format, so the call leaves by raising; unwind_code turns
    // that into a code to compare.
    uint32_t code = testing::unwind_code([&] { image::encode(img.get(), 9, out.get()); });
    // Fetched before the ASSERT, so that standard output is restored even when the test stops
    // there.
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The top of the stack is read as an error value below, which makes sense only if an error was
    // thrown.
    ASSERT_EQ(code, THROW_ERROR);
    EXPECT_EQ(error::category_word(stack::top_value()), "access");
    EXPECT_EQ(error::id_word(stack::top_value()), "bad-media");
    EXPECT_NE(printed.find("Cannot find image encoder"), std::string::npos);
}

}  // namespace
}  // namespace kov
