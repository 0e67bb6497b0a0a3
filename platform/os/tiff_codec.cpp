// tiff-codec: TIFF through libtiff over memory (client procedures reading and writing a byte
// vector). Plain 8-bit RGB and RGBA files are read line by line so that unassociated alpha comes
// back exactly; every other kind goes through libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "platform/os/image_formats.hpp"

namespace kov::tiff_codec {

using image_codec::Bitmap;

namespace {

// The handle every callback receives. A non-null `in` selects the read-only input of `n` bytes;
// otherwise `out` is the file and its size the length. Both are borrowed, and `at` is the one file
// position shared by reads, writes and seeks.
struct Memory {
    const uint8_t* in = nullptr;
    std::vector<uint8_t>* out = nullptr;
    size_t n = 0, at = 0;
};

tmsize_t read_fn(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    const uint8_t* base = m->in ? m->in : m->out->data();
    size_t len = m->in ? m->n : m->out->size();
    // A seek may leave `at` past the end, so this test also keeps `len - m->at` from wrapping.
    if (size < 0 || m->at >= len) return 0;
    size_t take = std::min(size_t(size), len - m->at);
    std::memcpy(buf, base + m->at, take);
    m->at += take;
    return tmsize_t(take);
}

tmsize_t write_fn(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (!m->out || size < 0) return -1;
    // Grows only when the write passes the end: at 10 with 4 bytes, a 12-byte vector becomes 14.
    // Writes further back, as when libtiff patches its header offsets, overwrite in place.
    if (m->at + size_t(size) > m->out->size()) m->out->resize(m->at + size_t(size));
    std::memcpy(m->out->data() + m->at, buf, size_t(size));
    m->at += size_t(size);
    return size;
}

toff_t seek_fn(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    size_t len = m->in ? m->n : m->out->size();
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : len;
    // A negative offset arrives as a huge unsigned value and the sum wraps: from 8, -3 gives 5,
    // while -10 gives 2^64 - 2, which the limit below rejects with the position unchanged.
    uint64_t to = base + off;
    if (to > (uint64_t(1) << 40)) return toff_t(-1);
    m->at = size_t(to);
    return to;
}

// Nothing to release, since the caller owns the bytes.
int close_fn(thandle_t) { return 0; }
toff_t size_fn(thandle_t h) {
    auto* m = static_cast<Memory*>(h);
    return m->in ? m->n : m->out->size();
}
// Zero tells libtiff that no mapping is available, so it goes through read_fn.
int map_fn(thandle_t, void**, toff_t*) { return 0; }
void unmap_fn(thandle_t, void*, toff_t) {}

void quiet(const char*, const char*, va_list) {}

// The handlers are global to libtiff, so this quiets its other users in the process too.
void silence() {
    static bool done = false;
    if (done) return;
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    done = true;
}

// Declared after the Memory in both functions, so it is destroyed first and the callbacks
// TIFFClose may run still find their state.
struct Closer {
    TIFF* t;
    ~Closer() {
        if (t) TIFFClose(t);
    }
};

}  // namespace

Bitmap* decode(const uint8_t* data, size_t n) {
    silence();
    Memory m;
    m.in = data, m.n = n;
    TIFF* t = TIFFClientOpen("memory", "rm", &m, read_fn, write_fn, seek_fn, close_fn, size_fn,
                             map_fn, unmap_fn);
    if (!t) return nullptr;
    Closer closer{t};
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) return nullptr;
    if (w == 0 || h == 0 || !image_codec::size_ok(w, h)) return nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // Has no default: when the tag is absent the value stays 0, which is not RGB, and the file
    // takes the RGBA reader.
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Associated alpha does not count, so such files go through the RGBA reader.
    bool unassociated = samples == 4 && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    bool plain = bits == 8 && planar == PLANARCONFIG_CONTIG && photometric == PHOTOMETRIC_RGB &&
                 !TIFFIsTiled(t) && (samples == 3 || unassociated);
    // Checked before the bitmap is allocated, because the dimensions come from the file itself.
    if (!image_codec::plausible(w, h, n)) return nullptr;
    Bitmap* b = image_codec::new_bitmap(w, h);
    if (!b) return nullptr;
    if (plain) {
        tmsize_t line = TIFFScanlineSize(t);
        // The loop below reads w * samples bytes of each row, so a shorter scanline would be
        // overrun.
        if (line < tmsize_t(w) * samples) {
            image_codec::free_bitmap(b);
            return nullptr;
        }
        std::vector<uint8_t> row(static_cast<size_t>(line));
        for (uint32_t y = 0; y < h; y++) {
            if (TIFFReadScanline(t, row.data(), y, 0) < 0) {
                image_codec::free_bitmap(b);
                return nullptr;
            }
            uint32_t* out = b->pixels + uint64_t(y) * w;
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t* p = row.data() + size_t(x) * samples;
                uint32_t a = samples == 4 ? p[3] : 255;
                // Packs A R G B from the top byte down: samples 11 22 33 (hex) without alpha
                // become 0xFF112233.
                out[x] = a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
        return b;
    }
    // The reader multiplies colours by unassociated alpha, hence the separate path above. Top-left
    // orientation puts the top row first, and the final 1 makes it stop at the first error.
    if (!TIFFReadRGBAImageOriented(t, w, h, b->pixels, ORIENTATION_TOPLEFT, 1)) {
        image_codec::free_bitmap(b);
        return nullptr;
    }
    // libtiff gives A B G R from the top byte down: swap R and B.
    for (uint64_t i = 0; i < uint64_t(w) * h; i++) {
        uint32_t p = b->pixels[i];
        // For example 0xFF332211 keeps 0xFF002200, and the swapped bytes complete it to
        // 0xFF112233.
        b->pixels[i] = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | ((p >> 16) & 0xFF);
    }
    return b;
}

// Writes 8-bit contiguous RGB strips with unassociated alpha, the layout decode reads line by
// line, so pixels come back unchanged. On failure `out` may hold a partial file.
bool encode(const Bitmap& b, std::vector<uint8_t>& out) {
    silence();
    Memory m;
    m.out = &out;
    TIFF* t = TIFFClientOpen("memory", "w", &m, read_fn, write_fn, seek_fn, close_fn, size_fn,
                             map_fn, unmap_fn);
    if (!t) return false;
    Closer closer{t};
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, b.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, b.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The default is worked out from the scanline size, so width, depth and sample count must be
    // set first.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(size_t(b.width) * 4);
    for (uint32_t y = 0; y < b.height; y++) {
        const uint32_t* in = b.pixels + uint64_t(y) * b.width;
        for (uint32_t x = 0; x < b.width; x++) {
            uint32_t p = in[x];
            row[4 * x] = uint8_t(p >> 16), row[4 * x + 1] = uint8_t(p >> 8);
            row[4 * x + 2] = uint8_t(p), row[4 * x + 3] = uint8_t(p >> 24);
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    // Disarms the closer so the handle is not closed twice. The explicit close writes out pending
    // data and the directory through write_fn, completing `out` before success is returned.
    closer.t = nullptr;
    TIFFClose(t);
    return true;
}

}  // namespace kov::tiff_codec
