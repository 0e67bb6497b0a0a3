// jpeg-codec: JPEG through libjpeg-turbo over memory (jpeg_mem_src, jpeg_mem_dest). libjpeg
// reports errors by a jump out of its error handler; the jump target and everything between it
// and the library live in the C-style routines below, which hold no C++ object (plain pointers
// and sizes only), so nothing is skipped by the jump and nothing throws through the library.
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/os/image_formats.hpp"

namespace kov::jpeg_codec {

using image_codec::Bitmap;

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void no_output(j_common_ptr) {}
// Warnings are ignored, except the end of the data before the image's end: a truncated file is an
// error rather than a picture padded with grey.
void on_message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

// Reads the header and, when `accept` agrees to the size, the scanlines into `pixels` (given by
// `accept`) as RGB or greyscale rows. Returns 0 on success.
int read_jpeg(const uint8_t* data, size_t n, uint32_t** pixels, uint32_t* width, uint32_t* height,
              uint32_t* (*accept)(uint32_t w, uint32_t h, void* ctx), void* ctx) {
    jpeg_decompress_struct info;
    ErrorManager err;
    unsigned char* volatile row = nullptr;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = no_output;
    err.pub.emit_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(row);
        return 1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, (unsigned long)n);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        info.out_color_space = JCS_CMYK;
    else if (info.num_components == 1)
        info.out_color_space = JCS_GRAYSCALE;
    else
        info.out_color_space = JCS_EXT_BGRX;
    *width = info.image_width;
    *height = info.image_height;
    uint32_t* out = accept(info.image_width, info.image_height, ctx);
    if (!out) {
        jpeg_destroy_decompress(&info);
        return 2;
    }
    *pixels = out;
    jpeg_start_decompress(&info);
    uint32_t w = info.output_width;
    int comps = info.output_components;
    if (info.out_color_space != JCS_EXT_BGRX) {
        row = static_cast<unsigned char*>(std::malloc(size_t(w) * comps));
        if (!row) {
            jpeg_destroy_decompress(&info);
            return 1;
        }
    }
    while (info.output_scanline < info.output_height) {
        uint32_t* dst = out + size_t(info.output_scanline) * w;
        if (info.out_color_space == JCS_EXT_BGRX) {
            JSAMPROW r = reinterpret_cast<JSAMPROW>(dst);
            jpeg_read_scanlines(&info, &r, 1);
            for (uint32_t x = 0; x < w; x++) dst[x] |= 0xFF000000u;
            continue;
        }
        unsigned char* line = row;
        JSAMPROW r = line;
        jpeg_read_scanlines(&info, &r, 1);
        for (uint32_t x = 0; x < w; x++) {
            uint32_t R, G, B;
            if (comps == 1) {
                R = G = B = line[x];
            } else {  // Adobe CMYK is stored inverted
                uint32_t c = line[4 * x], m = line[4 * x + 1], y = line[4 * x + 2], k = line[4 * x + 3];
                R = c * k / 255, G = m * k / 255, B = y * k / 255;
            }
            dst[x] = 0xFF000000u | R << 16 | G << 8 | B;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(row);
    return 0;
}

// Compresses the BGRX pixels; the output buffer (malloc'd by libjpeg) in *out/*out_n. 0 on success.
int write_jpeg(const uint32_t* pixels, uint32_t w, uint32_t h, int quality, unsigned char** out,
               unsigned long* out_n) {
    jpeg_compress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = no_output;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return 1;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, out_n);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(pixels) + size_t(info.next_scanline) * w);
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

struct Accept {
    Bitmap* made;
    size_t n;
};

uint32_t* accept_size(uint32_t w, uint32_t h, void* ctx) {
    auto* a = static_cast<Accept*>(ctx);
    Bitmap** made = &a->made;
    if (w == 0 || h == 0 || !image_codec::plausible(w, h, a->n)) return nullptr;
    *made = image_codec::new_bitmap(w, h);
    return *made ? (*made)->pixels : nullptr;
}

}  // namespace

Bitmap* decode(const uint8_t* data, size_t n) {
    Accept accept{nullptr, n};
    uint32_t* pixels = nullptr;
    uint32_t w = 0, h = 0;
    int rc = read_jpeg(data, n, &pixels, &w, &h, accept_size, &accept);
    if (rc != 0) {
        image_codec::free_bitmap(accept.made);
        return nullptr;
    }
    return accept.made;
}

bool encode(const Bitmap& b, std::vector<uint8_t>& out) {
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    int rc = write_jpeg(b.pixels, b.width, b.height, 90, &mem, &size);
    if (rc == 0 && mem) out.assign(mem, mem + size);
    std::free(mem);
    return rc == 0;
}

}  // namespace kov::jpeg_codec
