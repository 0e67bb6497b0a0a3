// The codec routines (see codec_routines.hpp), over platform/kovbin and the image codecs.
#include "boot/codec_routines.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "boot/csv_decoder.hpp"
#include "boot/json_decoder.hpp"
#include "boot/json_encoder.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/unicode.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/image.hpp"
#include "datatypes/string.hpp"
#include "platform/kovbin.hpp"
#include "platform/os/image_codec.hpp"

namespace kov::codec_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::int_arg;
using routine_frame::result;

void count_chars() {
    Cell* start = arg(1);
    Cell* pos = arg(2);
    if (cells::series_node(*start) != cells::series_node(*pos)) {
        Root bad(*pos);
        stack::raise_error("script", "invalid-arg", {bad.get()});
    }
    uint32_t from = cells::series_index(*start), to = cells::series_index(*pos);
    int32_t available = binary::ks_length(start);
    int32_t n = 0;
    if (to > from && available > 0) {
        // The bytes from start to the tail, ended by a NUL so that decoding stops there: a
        // sequence begun before `pos` counts whole, and nothing past the tail is read.
        std::string bytes(reinterpret_cast<const char*>(binary::ks_head(start)), size_t(available));
        bytes.push_back('\0');
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
        const uint8_t* end = p + std::min<uint32_t>(to - from, uint32_t(available));
        while (p < end) {
            int32_t cp;
            const uint8_t* next = unicode::fast_decode_utf8_char(p, cp);
            p = next > p ? next : p + 1;
            n++;
        }
    }
    result(cells::make_integer(n));
}

// kovbin-encode data compact?: the value's Kovbin encoding, compact or in records.
void kovbin_encode() {
    Root data(*arg(1)), out;
    if (cells::logic(*arg(2))) kovbin::encode_compact(data.get(), out.get());
    else kovbin::encode(data.get(), out.get());
    result(out.cell);
}

// kovbin-decode payload: a file! is read whole first; the bytes decode to the single value they
// hold, or to the block of values. Anything else than a binary! of more than 10 bytes raises
// invalid-data with the payload.
void kovbin_decode() {
    Root payload(*arg(1)), out;
    if (payload->is(T_FILE)) {
        std::string path = file::to_os_path(payload.get());
        std::ifstream in(path, std::ios::binary);
        if (!in) stack::raise_error("access", "cannot-open", {payload.get()});
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() > 0x7FFFFFFF) stack::raise_error("script", "invalid-data", {payload.get()});
        binary::make_at(payload.get(), uint32_t(bytes.size()));
        binary::append_bytes(payload.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             uint32_t(bytes.size()));
    }
    kovbin::codec_decode(payload.get(), out.get());
    result(out.cell);
}

// json-unescape str: decodes the JSON escapes of the text in place (from its head) and returns
// it (json_decoder::unescape). A bad u escape raises script error invalid-data with the text,
// which is then left as it was.
void json_unescape() {
    Root str(*arg(1));
    uint32_t head = str->data1;
    uint32_t n = string::length(str.get());
    std::u32string text(n, U'\0');
    for (uint32_t i = 0; i < n; i++) text[i] = char32_t(string::char_at(str.get(), head + i));
    if (!json_decoder::unescape(text)) stack::raise_error("script", "invalid-data", {str.get()});
    SeriesBuffer* buf = memory::buffer_of(str->data2);
    for (uint32_t k = 0; k < text.size(); k++) buf = string::overwrite_char(buf, head + k, text[k]);
    string::remove_chars(str.get(), head + uint32_t(text.size()), n - uint32_t(text.size()));
    result(*str);
}

// json-decode input key-word: a block holding the value of the JSON text, read directly; none!
// when the text is left to the reader's grammar (see json_decoder.hpp).
void json_decode() {
    Root input(*arg(1)), key_word(*arg(2)), value, out;
    if (!json_decoder::decode(input.get(), key_word.get(), value.get())) {
        result(cells::make_none());
        return;
    }
    block::make_at(out.get(), 1);
    block::append_value(out.get(), value.get());
    result(*out);
}

// csv-decode input delimiter quote header flat: the block of the CSV text's records, read
// directly; none! when the text is left to the reader's grammar (see csv_decoder.hpp).
void csv_decode() {
    Root input(*arg(1)), delimiter(*arg(2)), out;
    csv_decoder::Options o;
    o.header = cells::truthy(*arg(4));
    o.flat = cells::truthy(*arg(5));
    if (!csv_decoder::decode(input.get(), delimiter.get(), arg(3)->data2, o, out.get())) {
        result(cells::make_none());
        return;
    }
    result(*out);
}

// json-encode data indent ascii: the JSON text of the value, written directly; none! when the
// value is left to the writer's Kov code (see json_encoder.hpp).
void json_encode() {
    Root data(*arg(1)), indent(*arg(2)), out;
    if (!json_encoder::encode(data.get(), indent.get(), cells::truthy(*arg(3)), out.get())) {
        result(cells::make_none());
        return;
    }
    result(*out);
}

// The image codecs' encode (img where), one routine per format code, and their shared decode
// (data): a binary! decodes in memory (none! without a known signature), anything else is read
// as a file.
template <int FORMAT> void image_encode() {
    Root out;
    image::encode(arg(1), FORMAT, out.get());
    result(*out);
}
void image_decode() {
    Root out;
    image::decode(arg(1), out.get());
    result(*out);
}

const routine_frame::Entry ENTRIES[] = {
    {"count-chars", count_chars},
    {"kovbin-encode", kovbin_encode},
    {"kovbin-decode", kovbin_decode},
    {"json-unescape", json_unescape},
    {"json-decode", json_decode},
    {"json-encode", json_encode},
    {"csv-decode", csv_decode},
    {"image-encode-bmp", image_encode<image_codec::BMP>},
    {"image-encode-png", image_encode<image_codec::PNG>},
    {"image-encode-gif", image_encode<image_codec::GIF>},
    {"image-encode-jpeg", image_encode<image_codec::JPEG>},
    {"image-encode-tiff", image_encode<image_codec::TIFF>},
    {"image-decode", image_decode},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::codec_routines
