// bmp-codec: Windows bitmaps read and written here. Reads the core, info and V2 to V5 headers at
// 1, 4, 8, 16, 24 and 32 bits a pixel, uncompressed, RLE8, RLE4 and bit fields; writes 32-bit
// bit fields with an alpha mask under a V5 header, rows bottom-up.
#include <cstring>

#include "platform/os/image_formats.hpp"

namespace kov::bmp_codec {

using image_codec::Bitmap;

namespace {

// The bytes are combined one at a time, so the reads work at any alignment and give the file's
// little-endian value on any machine. The caller has to check the bounds first.
uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t u32(const uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

// One channel of a bit-field pixel, scaled to 8 bits (255 when the mask is empty and `full`).
struct Field {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    // An empty mask returns early because __builtin_ctz is undefined for 0. Otherwise shift is the
    // position of the lowest set bit and bits the length of the run of ones from there: 0x7E0
    // gives shift 5 and bits 6.
    explicit Field(uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = __builtin_ctz(m);
        uint32_t v = m >> shift;
        while (v & 1) bits++, v >>= 1;
    }
    // Wide channels drop their low bits, narrow ones are stretched with rounding so that the
    // largest value becomes 255: with 5 bits, 16 gives (16 * 255 + 15) / 31 = 132. An empty mask
    // reads as 0, so the opaque default for alpha is chosen by the caller.
    uint32_t get(uint32_t px) const {
        if (!mask) return 0;
        uint32_t v = (px & mask) >> shift;
        if (bits >= 8) return v >> (bits - 8);
        uint32_t max = (1u << bits) - 1;
        return (v * 255 + max / 2) / max;
    }
};

void put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; i++) o.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Answers null for input it rejects. Every rejection comes before the bitmap is made, so no
// failing path has one to release; keep new checks above new_bitmap. Once it exists, the bitmap is
// always returned, even when an RLE stream is cut short.
Bitmap* decode(const uint8_t* d, size_t n) {
    // 26 bytes are the 14-byte file header and the smallest (12-byte) info header, which covers
    // every read up to d + 25.
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return nullptr;
    uint32_t offset = u32(d + 10);
    uint32_t hsize = u32(d + 14);
    int64_t width, height;
    uint32_t bpp, compression = 0, colours_used = 0;
    size_t palette_entry = 4;
    if (hsize == 12) {
        width = u16(d + 18), height = int16_t(u16(d + 20)), bpp = u16(d + 24);
        palette_entry = 3;
    } else if (hsize >= 40 && hsize <= 124) {
        if (n < 14 + size_t(hsize)) return nullptr;
        // Width and height are signed in the file but held in 64 bits, so that negating a height
        // of INT32_MIN below cannot overflow.
        width = int32_t(u32(d + 18)), height = int32_t(u32(d + 22)), bpp = u16(d + 28);
        compression = u32(d + 30), colours_used = u32(d + 46);
    } else {
        return nullptr;
    }
    bool top_down = height < 0;
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0 || !image_codec::size_ok(uint64_t(width), uint64_t(height)))
        return nullptr;
    // Masks: in the header from V2 on, else after an info header for bit-field compression.
    uint32_t rm = 0, gm = 0, bm = 0, am = 0;
    bool has_masks = false;
    size_t after_header = 14 + hsize;
    if (compression == 3 || compression == 6) {
        const uint8_t* m = hsize >= 52 ? d + 54 : d + after_header;
        size_t need = size_t(m - d) + (compression == 6 || hsize >= 56 ? 16 : 12);
        if (n < need) return nullptr;
        rm = u32(m), gm = u32(m + 4), bm = u32(m + 8);
        if (compression == 6 || hsize >= 56) am = u32(m + 12);
        if (hsize == 40) after_header += compression == 6 ? 16 : 12;
        has_masks = true;
    } else if (compression != 0 && !(compression == 1 && bpp == 8) && !(compression == 2 && bpp == 4)) {
        return nullptr;
    }
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) return nullptr;
    if (has_masks && bpp != 16 && bpp != 32) return nullptr;
    // The palette.
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        // A colour count of 0 stands for the full table, 16 entries at 4 bits.
        uint64_t count = colours_used ? colours_used : 1u << bpp;
        if (count > 256) return nullptr;
        if (after_header + count * palette_entry > n) return nullptr;
        for (uint64_t i = 0; i < count; i++) {
            const uint8_t* e = d + after_header + i * palette_entry;
            palette.push_back(0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]);
        }
    }
    if (offset >= n) return nullptr;
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 15 bytes, stored as 16.
    uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    bool rle = compression == 1 || compression == 2;
    // This one test covers all the uncompressed row reads below. RLE data has no fixed length, so
    // its loop checks bounds as it goes.
    if (!rle && offset + stride * uint64_t(height) > n) return nullptr;
    if (rle && !image_codec::plausible(uint64_t(width), uint64_t(height), n)) return nullptr;
    Bitmap* b = image_codec::new_bitmap(uint32_t(width), uint32_t(height));
    if (!b) return nullptr;
    uint32_t w = uint32_t(width), h = uint32_t(height);
    auto row_of = [&](uint32_t file_row) { return top_down ? file_row : h - 1 - file_row; };
    // An index past the palette gives opaque black instead of reading outside the table.
    auto colour = [&](uint32_t index) { return index < palette.size() ? palette[index] : 0xFF000000u; };
    const uint8_t* pix = d + offset;
    if (rle) {
        // Pixels that the stream skips or never reaches are opaque black.
        for (uint64_t i = 0; i < uint64_t(w) * h; i++) b->pixels[i] = 0xFF000000u;
        size_t p = 0, len = n - offset;
        uint32_t x = 0, y = 0;
        bool four = compression == 2;
        // x advances even when the pixel is clipped, and never wraps: only the escapes below
        // change the row.
        auto put = [&](uint32_t index) {
            if (x < w && y < h) b->pixels[uint64_t(row_of(y)) * w + x] = colour(index);
            x++;
        };
        while (p + 1 < len && y < h) {
            uint32_t count = pix[p], value = pix[p + 1];
            p += 2;
            // A run. In RLE4 the value holds two indexes used in turn, high half first: count 3
            // with 0x5A gives 5, 10, 5.
            if (count) {
                for (uint32_t i = 0; i < count; i++)
                    put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
            } else if (value == 0) {
                x = 0, y++;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                // A truncated stream ends decoding but keeps the pixels already set.
                if (p + 1 >= len) break;
                x += pix[p], y += pix[p + 1];
                p += 2;
            } else {
                // A literal stretch of value pixels, padded to an even number of bytes: 5 pixels
                // in RLE4 take 3 bytes, and p moves on by 4.
                size_t bytes = four ? (value + 1) / 2 : value;
                if (p + bytes > len) break;
                for (uint32_t i = 0; i < value; i++)
                    put(four ? ((i & 1) ? pix[p + i / 2] & 15 : pix[p + i / 2] >> 4) : pix[p + i]);
                p += (bytes + 1) & ~size_t(1);
            }
        }
        return b;
    }
    if (!has_masks) {
        if (bpp == 16) rm = 0x7C00, gm = 0x3E0, bm = 0x1F;
        if (bpp == 32) rm = 0xFF0000, gm = 0xFF00, bm = 0xFF;
    }
    // Copying the bytes as words relies on a little-endian machine. The stride is exactly w * 4
    // here, as 32-bit rows need no padding.
    if (bpp == 32 && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF && am == 0xFF000000u) {
        // The layout of the bitmap's own words (what the encoder writes): rows are copied.
        for (uint32_t fy = 0; fy < h; fy++)
            std::memcpy(b->pixels + uint64_t(row_of(fy)) * w, pix + fy * stride, size_t(w) * 4);
        return b;
    }
    Field fr(rm), fg(gm), fb(bm), fa(am);
    bool alpha_bytes = bpp == 32 && !am;  // 32 bits without an alpha mask: the top byte, unless all 0
    bool any_alpha = false;
    for (uint32_t fy = 0; fy < h; fy++) {
        const uint8_t* row = pix + fy * stride;
        uint32_t* out = b->pixels + uint64_t(row_of(fy)) * w;
        for (uint32_t x = 0; x < w; x++) {
            uint32_t px;
            switch (bpp) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted by 5.
            case 1: px = colour((row[x >> 3] >> (7 - (x & 7))) & 1); break;
            case 4: px = colour((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15); break;
            case 8: px = colour(row[x]); break;
            case 24:
                px = 0xFF000000u | uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
                break;
            default: {
                uint32_t v = bpp == 16 ? u16(row + 2 * x) : u32(row + 4 * x);
                uint32_t a = am ? fa.get(v) : 255;
                if (alpha_bytes) {
                    a = v >> 24;
                    any_alpha |= a != 0;
                }
                px = a << 24 | fr.get(v) << 16 | fg.get(v) << 8 | fb.get(v);
            }
            }
            out[x] = px;
        }
    }
    // A top byte that is 0 throughout is taken as unused filler, as the image would otherwise be
    // wholly transparent.
    if (alpha_bytes && !any_alpha)
        for (uint64_t i = 0; i < uint64_t(w) * h; i++) b->pixels[i] |= 0xFF000000u;
    return b;
}

bool encode(const Bitmap& b, std::vector<uint8_t>& out) {
    uint64_t data = uint64_t(b.width) * b.height * 4;
    uint64_t total = 14 + 124 + data;
    // The size field has 32 bits, so 32768 by 32768 pixels (4 GiB of data) is refused, before out
    // is touched.
    if (total > 0xFFFFFFFFull) return false;
    out.reserve(size_t(total));
    out.push_back('B'), out.push_back('M');
    put32(out, uint32_t(total));
    put32(out, 0);
    // The pixel offset, 138, counts from the first byte written here, so out should come in empty.
    put32(out, 14 + 124);
    put32(out, 124);
    put32(out, b.width);
    put32(out, b.height);
    out.push_back(1), out.push_back(0);   // planes
    out.push_back(32), out.push_back(0);  // bits a pixel
    put32(out, 3);                        // BI_BITFIELDS
    put32(out, uint32_t(data));
    put32(out, 2835), put32(out, 2835);  // 72 dpi
    put32(out, 0), put32(out, 0);
    put32(out, 0x00FF0000), put32(out, 0x0000FF00), put32(out, 0x000000FF), put32(out, 0xFF000000);
    put32(out, 0x73524742);  // LCS_sRGB
    out.resize(out.size() + 36 + 12, 0);  // end points, gamma
    put32(out, 4);  // intent: LCS_GM_IMAGES
    put32(out, 0), put32(out, 0), put32(out, 0);
    size_t at = out.size();
    out.resize(at + size_t(data));
    // The positive height written above declares bottom-up rows, so the last row goes first: with
    // 3 rows, y = 0 takes row 2.
    for (uint32_t y = 0; y < b.height; y++)
        std::memcpy(out.data() + at + size_t(y) * b.width * 4,
                    b.pixels + uint64_t(b.height - 1 - y) * b.width, size_t(b.width) * 4);
    return true;
}

}  // namespace kov::bmp_codec
