// libFuzzer target: our decoders against the system's zlib. The fuzzer's bytes (and, once they
// run out, a generator seeded with them) choose a few seed words and a size; data of up to 128 KB
// is built from the words repeated with mutations (changed and inserted bytes, runs, copies from
// up to 40 KB back), so that long matches, far distances and many dynamic blocks occur; or, when
// the first byte says so, the bytes themselves are the data. zlib compresses the data at every
// level 0-9 with every strategy (default, filtered, Huffman only, RLE, fixed; once for the
// combinations that give the same stream), the window bits and memory level the bytes choose,
// fed in pieces with the flushes they choose, into zlib or gzip framing in turn (gzip headers
// with the optional fields the bytes choose). Each stream must decode to the data through its
// framing and, with the framing cut off, as raw DEFLATE: at the exact size (an exact allocation,
// so that the sanitizers see any write past it), and the raw stream measured and at a size too
// small. Our compressor's output in each framing must decode with zlib.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/deflate.hpp"

using namespace kov;

namespace {

using Bytes = std::vector<uint8_t>;
using Codec = int (*)(uint8_t*, int32_t&, const uint8_t*, int32_t);

struct Random {
    uint64_t x;
    uint32_t next() {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return uint32_t(x >> 32);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// The fuzzer's bytes, read in order; once they run out, bytes of a generator seeded with a hash
// of them all.
struct Source {
    const uint8_t* p;
    size_t n;
    size_t i = 0;
    Random rnd{seed()};

    uint64_t seed() const {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (size_t k = 0; k < n; k++) h = (h ^ p[k]) * 0x100000001B3ull;
        return h | 1;
    }
    uint8_t byte() { return i < n ? p[i++] : uint8_t(rnd.next()); }
};

// Up to 8 seed words of 1-16 bytes from the source, repeated with mutations to `size` bytes.
Bytes repetitive_data(Source& src, size_t size) {
    int word_count = 1 + src.byte() % 8;
    uint32_t mutation_rate = src.byte();  // out of 1024 per word
    std::vector<Bytes> words;
    for (int w = 0; w < word_count; w++) {
        Bytes word(1 + src.byte() % 16);
        for (auto& b : word) b = src.byte();
        words.push_back(word);
    }
    Random rnd{src.seed()};
    Bytes out;
    out.reserve(size + 1100);
    while (out.size() < size) {
        // Small word indexes more often.
        uint32_t a = rnd.below(uint32_t(words.size())), b = rnd.below(uint32_t(words.size()));
        const Bytes& word = words[a < b ? a : b];
        out.insert(out.end(), word.begin(), word.end());
        if (rnd.below(1024) >= mutation_rate) continue;
        switch (rnd.below(5)) {
            case 0:  // a changed byte
                out[out.size() - 1 - rnd.below(uint32_t(word.size()))] = uint8_t(rnd.next());
                break;
            case 1:  // a few random bytes
                for (uint32_t k = 1 + rnd.below(8); k > 0; k--) out.push_back(uint8_t(rnd.next()));
                break;
            case 2:  // a run
                out.insert(out.end(), 1 + rnd.below(1000), uint8_t(rnd.next()));
                break;
            default: {  // a copy from far back, reaching past the window at times
                size_t back = 1 + rnd.below(40000);
                if (back > out.size()) break;
                size_t from = out.size() - back;
                for (uint32_t k = 3 + rnd.below(400); k > 0; k--) out.push_back(out[from++]);
                break;
            }
        }
    }
    out.resize(size);
    return out;
}

// zlib's stream of `data`: window bits 9-15 (plus 16 for gzip), pieces fed with the flushes the
// source picks, and for gzip a header with the optional fields it picks.
Bytes zlib_stream(const Bytes& data, int level, int strategy, bool gzip, Source& src) {
    int window_bits = 9 + src.byte() % 7;
    int mem_level = 1 + src.byte() % 9;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, gzip ? window_bits + 16 : window_bits, mem_level, strategy) != Z_OK)
        __builtin_trap();
    gz_header header{};
    uint8_t extra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char name[] = "data.bin", comment[] = "made by zlib";
    if (gzip) {
        uint8_t fields = src.byte();
        if (fields & 1) header.extra = extra, header.extra_len = 1 + fields % 8;
        if (fields & 2) header.name = reinterpret_cast<Bytef*>(name);
        if (fields & 4) header.comment = reinterpret_cast<Bytef*>(comment);
        header.hcrc = fields & 8 ? 1 : 0;
        header.os = fields >> 4;
        if (deflateSetHeader(&z, &header) != Z_OK) __builtin_trap();
    }
    // The stream is written to a scratch buffer kept from call to call, then copied out.
    static std::vector<uint8_t> scratch;
    size_t room = deflateBound(&z, uLong(data.size())) + 64 * 1024;
    if (scratch.size() < room) scratch.resize(room);
    z.next_out = scratch.data();
    z.avail_out = uInt(room);
    z.next_in = const_cast<Bytef*>(data.data());
    size_t fed = 0;
    int pieces = 1 + src.byte() % 4;
    for (int k = 0; k < pieces; k++) {
        size_t end = k + 1 == pieces ? data.size() : fed + (data.size() - fed) * (1 + src.byte() % 4) / 5;
        z.avail_in = uInt(end - fed);
        static const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
        int flush = k + 1 == pieces ? Z_FINISH : flushes[src.byte() % 5];
        int rc = ::deflate(&z, flush);
        if (flush == Z_FINISH ? rc != Z_STREAM_END : rc != Z_OK && rc != Z_BUF_ERROR) __builtin_trap();
        if (z.avail_in != 0) __builtin_trap();
        fed = end;
    }
    Bytes out(scratch.data(), scratch.data() + z.total_out);
    deflateEnd(&z);
    return out;
}

// The stream must decode to `data` at the exact size; when `raw` (raw DEFLATE, which decodes
// what fits) also measured, and at a size too small with the bytes that fit in place.
void check_decodes(Codec codec, const Bytes& stream, const Bytes& data, bool raw, Source& src) {
    int32_t n = int32_t(data.size());
    int32_t size = 0;
    int rc;
    if (raw) {
        rc = codec(nullptr, size, stream.data(), int32_t(stream.size()));
        if (rc != (n > 0 ? deflate::TOO_SMALL : deflate::OK) || size != n) __builtin_trap();
    }
    // Exact allocations, left uninitialised (cheaper under the sanitizer): a write past one is
    // a sanitizer report.
    std::unique_ptr<uint8_t[]> out(new uint8_t[data.size() + (n == 0)]);
    size = n;
    rc = codec(out.get(), size, stream.data(), int32_t(stream.size()));
    if (rc != deflate::OK || size != n || (n > 0 && std::memcmp(out.get(), data.data(), data.size()) != 0))
        __builtin_trap();
    if (!raw || n == 0) return;
    int32_t capacity = int32_t((uint64_t(n) * src.byte()) >> 8);
    std::unique_ptr<uint8_t[]> small(new uint8_t[size_t(capacity) + (capacity == 0)]);
    size = capacity;
    rc = codec(small.get(), size, stream.data(), int32_t(stream.size()));
    if (rc != deflate::TOO_SMALL || size != n || std::memcmp(small.get(), data.data(), size_t(capacity)) != 0)
        __builtin_trap();
}

// A gzip member's header length (the fields zlib writes).
size_t gzip_header_length(const Bytes& s) {
    size_t pos = 10;
    uint8_t flags = s[3];
    if (flags & 4) pos += 2 + (s[10] | s[11] << 8);
    for (uint8_t bit : {uint8_t(8), uint8_t(16)})
        if (flags & bit)
            while (s[pos++] != 0) {
            }
    if (flags & 2) pos += 2;
    return pos;
}

// Our compressor's stream in each framing read back by zlib.
void zlib_reads_ours(const Bytes& data) {
    const struct { Codec pack; int window_bits; } framings[] = {
        {deflate::compress, -15}, {deflate::zlib_compress, 15}, {deflate::gzip, 31}};
    for (const auto& f : framings) {
        // Gzip input passes through our writer unchanged.
        if (f.pack == deflate::gzip && data.size() > 2 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 8)
            continue;
        int32_t size = int32_t(data.size()) + 32;
        Bytes packed(static_cast<size_t>(size));
        int rc = f.pack(packed.data(), size, data.data(), int32_t(data.size()));
        if (rc == deflate::TOO_SMALL) {
            packed.resize(size_t(size));
            rc = f.pack(packed.data(), size, data.data(), int32_t(data.size()));
        }
        if (rc != deflate::OK) __builtin_trap();
        z_stream z{};
        if (inflateInit2(&z, f.window_bits) != Z_OK) __builtin_trap();
        Bytes back(data.size() + 1);
        z.next_in = packed.data();
        z.avail_in = uInt(size);
        z.next_out = back.data();
        z.avail_out = uInt(back.size());
        rc = ::inflate(&z, Z_FINISH);
        if (rc != Z_STREAM_END || z.total_out != data.size() || z.avail_in != 0 ||
            !std::equal(data.begin(), data.end(), back.begin()))
            __builtin_trap();
        inflateEnd(&z);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
    Source src{bytes, length};
    uint8_t shape = src.byte();
    Bytes data;
    if (shape & 0x80) {
        data.assign(bytes + src.i, bytes + length);  // the rest verbatim
    } else {
        // 256 bytes to 32 KB, or 4 times that (up to 128 KB).
        size_t size = size_t(256) << (shape & 7);
        if (shape & 8) size *= 4;
        data = repetitive_data(src, size);
    }
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int turn = 0;
    for (int level = 0; level <= 9; level++) {
        for (int strategy : strategies) {
            // Level 0 stores whatever the strategy; Huffman only and RLE ignore the level: one
            // stream stands for each of those groups.
            if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
            if (level > 1 && (strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE)) continue;
            bool gzip = turn++ % 2;
            Bytes stream = zlib_stream(data, level, strategy, gzip, src);
            Bytes raw;
            if (gzip) {
                check_decodes(deflate::gunzip, stream, data, false, src);
                raw.assign(stream.begin() + ptrdiff_t(gzip_header_length(stream)), stream.end() - 8);
            } else {
                check_decodes(deflate::zlib_decompress, stream, data, false, src);
                raw.assign(stream.begin() + 2, stream.end() - 4);
            }
            check_decodes(deflate::decompress, raw, data, true, src);
        }
    }
    zlib_reads_ours(data);
    return 0;
}
