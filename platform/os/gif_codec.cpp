// gif-codec: GIF through giflib over memory (read and write callbacks), with a quantiser of our
// own for writing. Reading takes the first image of the file, drawn over the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/os/image_formats.hpp"

namespace kov::gif_codec {

using image_codec::Bitmap;

namespace {

// A read cursor over the caller's bytes, which it does not own. `at` never passes `n`, so `n - at`
// in read_fn cannot wrap.
struct Source {
    const uint8_t* data;
    size_t n, at;
};

// Near the end of the data it hands over fewer bytes than asked for, and 0 once they are used up;
// giflib takes the short count as a failed read, which is how a truncated file makes decode answer
// null.
int read_fn(GifFileType* gif, GifByteType* out, int len) {
    auto* s = static_cast<Source*>(gif->UserData);
    size_t take = std::min(size_t(len < 0 ? 0 : len), s->n - s->at);
    std::memcpy(out, s->data + s->at, take);
    s->at += take;
    return int(take);
}

// UserData is the output vector given to EGifOpen. Returning the full length tells giflib that the
// write succeeded.
int write_fn(GifFileType* gif, const GifByteType* in, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), in, in + len);
    return len;
}

// Closes the giflib handle on each early return. Setting `gif` to null disarms it, which encode
// does before closing the handle itself.
struct Closer {
    GifFileType* gif;
    bool decoder;
    ~Closer() {
        int err;
        if (gif) decoder ? DGifCloseFile(gif, &err) : EGifCloseFile(gif, &err);
    }
};

}  // namespace

// Walks the records up to the first image, remembering the transparent index on the way, and draws
// that image on a canvas of the screen's size. The caller frees the bitmap with free_bitmap.
Bitmap* decode(const uint8_t* data, size_t n) {
    Source src{data, n, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&src, read_fn, &err);
    if (!gif) return nullptr;
    Closer closer{gif, true};
    // Pixel indices run from 0 to 255, so -1 matches none of them.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == TERMINATE_RECORD_TYPE) return nullptr;  // no image in the file
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return nullptr;
            // ext[0] is the block's length and the data follow it: bit 0 of ext[1] says whether a
            // transparent index is given, ext[4] is that index. A later block without the bit
            // resets it to -1.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                transparent = (ext[1] & 1) ? ext[4] : -1;
            // The remaining sub-blocks must be read up to the null that ends them, or the next
            // record would be sought in the middle of the extension.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return nullptr;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return nullptr;
        uint64_t cw = uint64_t(gif->SWidth), ch = uint64_t(gif->SHeight);
        // A file without a screen size gets a canvas that just holds the image: Left 10 and Width
        // 20 give a width of 30.
        if (cw == 0 || ch == 0) cw = uint64_t(d.Left) + d.Width, ch = uint64_t(d.Top) + d.Height;
        // Checked before anything is allocated. The image's own size is tested as well as the
        // canvas, because the line buffer is as wide as the image.
        if (!image_codec::size_ok(cw, ch) || !image_codec::size_ok(uint64_t(d.Width), uint64_t(d.Height)) ||
            !image_codec::plausible(cw, ch, n))
            return nullptr;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) return nullptr;
        Bitmap* b = image_codec::new_bitmap(uint32_t(cw), uint32_t(ch));
        if (!b) return nullptr;
        // Pixels outside the image and those of the transparent index are never written below, so
        // they stay at 0, fully transparent.
        std::memset(b->pixels, 0, size_t(cw * ch) * 4);
        std::vector<GifPixelType> line(size_t(d.Width));
        // Interlaced images come in four passes.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; pass++) {
            // With a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
            for (int y = d.Interlace ? start[pass] : 0; y < d.Height; y += d.Interlace ? step[pass] : 1) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
                    image_codec::free_bitmap(b);
                    return nullptr;
                }
                uint64_t row = uint64_t(d.Top) + y;
                // The line has already been read, as the compressed data must be consumed in
                // order; only its drawing is skipped.
                if (row >= ch) continue;
                for (int x = 0; x < d.Width; x++) {
                    uint64_t col = uint64_t(d.Left) + x;
                    if (col >= cw) break;
                    int index = line[size_t(x)];
                    if (index == transparent) continue;
                    // An index past the end of the colour map is drawn as opaque black.
                    uint32_t px = 0xFF000000u;
                    if (index < map->ColorCount) {
                        const GifColorType& c = map->Colors[index];
                        px |= uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                    }
                    b->pixels[row * cw + col] = px;
                }
            }
        }
        return b;
    }
}

// Chooses a palette first, then writes the screen, the transparency block, the image and its
// lines. On false, `out` may already hold part of a file.
bool encode(const Bitmap& b, std::vector<uint8_t>& out) {
    uint64_t n = uint64_t(b.width) * b.height;
    // GIF has one transparent index and no partial transparency: a pixel half or more opaque
    // (opacity 127 and up, a transparency of 128 or less as the language shows it) keeps its
    // colour, a more transparent one becomes the transparent index.
    auto see_through = [](uint32_t p) { return (p >> 24) < 127; };
    // An exact palette when the colours fit; the transparent pixels take one entry of their own.
    std::unordered_map<uint32_t, int> index;
    bool any_transparent = false;
    bool exact = true;
    for (uint64_t i = 0; i < n; i++) {
        uint32_t p = b.pixels[i];
        if (see_through(p)) {
            any_transparent = true;
            continue;
        }
        uint32_t rgb = p & 0xFFFFFF;
        if (index.count(rgb)) continue;
        // Counts the entries after adding this colour: 255 colours and a transparent pixel already
        // seen make 255 + 1 + 1 = 257, too many.
        if (index.size() + 1 + (any_transparent ? 1 : 0) > 256) {
            exact = false;
            break;
        }
        index.emplace(rgb, int(index.size()));
    }
    // Catches a transparent pixel that turned up only after 256 colours had been taken.
    if (exact && any_transparent && index.size() >= 256) exact = false;
    std::vector<GifColorType> colours;
    if (exact) {
        colours.resize(index.size());
        for (auto& [rgb, i] : index)
            colours[size_t(i)] = GifColorType{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    } else {
        // A fixed cube of 6 x 7 x 6 levels: 252 colours, and room for a transparent entry.
        any_transparent = false;
        // The first scan may have stopped before reaching a transparent pixel, so the whole image
        // is searched again.
        for (uint64_t i = 0; i < n && !any_transparent; i++) any_transparent = see_through(b.pixels[i]);
        // The nesting puts level (r, g, bl) at index r * 42 + g * 6 + bl, the formula the line
        // writer uses; the two must change together.
        for (int r = 0; r < 6; r++)
            for (int g = 0; g < 7; g++)
                for (int bl = 0; bl < 6; bl++)
                    colours.push_back(GifColorType{uint8_t(r * 51), uint8_t(g * 255 / 6), uint8_t(bl * 51)});
    }
    int transparent = any_transparent ? int(colours.size()) : -1;
    if (any_transparent) colours.push_back(GifColorType{0, 0, 0});
    // giflib accepts only colour maps whose size is a power of two, so 5 colours are padded with
    // black to 8, and 253 to 256.
    int size = 2;
    while (size < int(colours.size())) size *= 2;
    colours.resize(size_t(size), GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    if (!map) return false;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, write_fn, &err);
    if (!gif) {
        GifFreeMapObject(map);
        return false;
    }
    Closer closer{gif, false};
    // Asks for version 89a, which the transparency block belongs to. It must come before the
    // screen descriptor, since the version is written with it.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, int(b.width), int(b.height), 8, 0, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (ok && transparent >= 0) {
        // Flag bit 0 set, a zero delay in two bytes, then the transparent index. The block applies
        // to the image that follows, so it goes out first.
        GifByteType gce[4] = {1, 0, 0, GifByteType(transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, int(b.width), int(b.height), false, nullptr) != GIF_ERROR;
    std::vector<GifPixelType> line(b.width);
    for (uint32_t y = 0; ok && y < b.height; y++) {
        for (uint32_t x = 0; x < b.width; x++) {
            uint32_t p = b.pixels[uint64_t(y) * b.width + x];
            if (see_through(p)) {
                line[x] = GifPixelType(transparent);
            } else if (exact) {
                line[x] = GifPixelType(index[p & 0xFFFFFF]);
            } else {
                uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
                // Rounds each channel to its nearest level: (200, 100, 30) gives levels 4, 2 and
                // 1, so index 4 * 42 + 2 * 6 + 1 = 181.
                line[x] = GifPixelType(((r * 5 + 127) / 255) * 42 + ((g * 6 + 127) / 255) * 6 + (bl * 5 + 127) / 255);
            }
        }
        ok = EGifPutLine(gif, line.data(), int(b.width)) != GIF_ERROR;
    }
    // Closing writes the end of the file and can fail, so it is done here, where its result
    // counts; the disarmed closer then does not close the handle twice.
    closer.gif = nullptr;
    if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
    return ok;
}

}  // namespace kov::gif_codec
