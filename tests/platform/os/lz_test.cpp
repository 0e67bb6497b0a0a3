// LZ blocks: the documented byte sequences, hand-built bit streams for matches and chunk rules,
// every corrupt shape the decoder must refuse, and compressor round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/os/lz.hpp"

namespace kov {
namespace {

// Writes fields least significant bit first, as the decoder reads them.
struct Bits {
    std::vector<uint8_t> bytes;
    // Bits written so far. A new byte starts when this is a multiple of 8, so the unused high bits
    // of the last byte stay 0.
    uint32_t used = 0;
    void put(uint32_t n, uint32_t v) {
        for (uint32_t i = 0; i < n; i++, used++) {
            if (used % 8 == 0) bytes.push_back(0);
            if (v >> i & 1) bytes.back() |= uint8_t(1u << (used % 8));
        }
    }
    // A 0 flag and then the byte, nine bits in all. For 'a' (0x61) the first byte is 0x61 shifted
    // up by one, 0xC2, as in the documented block below.
    void literal(uint8_t b) { put(1, 0), put(8, b); }
    // A match of length 3..6 (prefix "1") or 7..10 (prefix "01") at a distance of 1..8.
    void match(uint32_t length, uint32_t distance) {
        put(1, 1);
        // Lengths count from 3. A length of 10 gives n = 7, written as the prefix "01" and then 7
        // - 4 = 3 in two bits. The value 2 in put(2, 2) comes out as 0 first, then 1.
        uint32_t n = length - 3;
        if (n < 4) put(1, 1), put(2, n);
        else put(2, 2), put(2, n - 4);
        // Four zero bits select the shortest distances, and the next three bits hold the distance
        // less one.
        put(4, 0);
        put(3, distance - 1);
    }
};

void le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// A block of chunks, each a length word and its stream; U defaults to the sum of the lengths.
std::vector<uint8_t> block(const std::vector<std::pair<uint32_t, Bits>>& chunks, int64_t u = -1) {
    std::vector<uint8_t> body;
    uint64_t sum = 0;
    for (auto& [l, bits] : chunks) {
        // The length word counts the bytes the chunk expands to, not the size of its stream.
        le32(body, l);
        body.insert(body.end(), bits.bytes.begin(), bits.bytes.end());
        sum += l;
    }
    std::vector<uint8_t> out;
    // This first field covers the length words and streams but not the 8-byte header itself.
    le32(out, uint32_t(body.size()));
    le32(out, uint32_t(u < 0 ? sum : uint64_t(u)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(LzDecompress, DocumentedBlockGivesFourBytes) {
    // The fields are 7 bytes of body, 4 bytes of output and one chunk of length 4. The stream is
    // the literal 'a' followed by a match of length 3 at distance 1, which takes 9 + 11 = 20 bits
    // and so three bytes.
    std::vector<uint8_t> in = {0x07, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0xC2, 0x06, 0x00};
    std::vector<uint8_t> out;
    ASSERT_TRUE(lz::decompress(in.data(), in.size(), out));
    EXPECT_EQ(text(out), "aaaa");
}

TEST(LzDecompress, EmptyBlockYieldsNothing) {
    std::vector<uint8_t> in = {0, 0, 0, 0, 0, 0, 0, 0};
    // The old contents must be replaced, not added to.
    std::vector<uint8_t> out{1, 2};
    ASSERT_TRUE(lz::decompress(in.data(), in.size(), out));
    EXPECT_TRUE(out.empty());
}

TEST(LzDecompress, OverlappingMatchRepeatsTheLastByte) {
    Bits b;
    b.literal('a');
    // The match is longer than its distance, so it reads bytes it has just written. A copy that
    // fetched the source as one block would not give eleven a's.
    b.match(10, 1);
    auto in = block({{11, b}});
    std::vector<uint8_t> out;
    ASSERT_TRUE(lz::decompress(in.data(), in.size(), out));
    EXPECT_EQ(text(out), std::string(11, 'a'));
}

TEST(LzDecompress, SecondChunkStartsAfterTheFirstOnesLastByte) {
    Bits a, b;
    // This stream uses 9 + 9 + 11 = 29 bits, leaving three spare in its fourth byte. The next
    // length word starts at the following whole byte.
    a.literal('x'), a.literal('y'), a.match(4, 2);  // xyxyxy
    b.literal('z'), b.match(3, 1);                  // zzzz
    auto in = block({{6, a}, {4, b}});
    std::vector<uint8_t> out;
    ASSERT_TRUE(lz::decompress(in.data(), in.size(), out));
    EXPECT_EQ(text(out), "xyxyxyzzzz");
}

TEST(LzDecompress, RefusesCorruptBlocks) {
    Bits ok;
    ok.literal('a'), ok.match(3, 1);
    Bits before_chunk;  // a match reaching into the previous chunk
    // The chunk has written nothing when this match asks for a byte two back. Distances may not
    // cross into the chunk before, even though that output exists.
    before_chunk.match(3, 2);
    Bits past_end;  // a match longer than the chunk
    // One literal and six copied bytes make 7, in a chunk declared as 4.
    past_end.literal('a'), past_end.match(6, 1);
    Bits eleven;
    // Expands to 11 bytes; the case below declares 2, and 2 + 8 = 10 is still one too few.
    eleven.literal('a'), eleven.match(10, 1);
    Bits short_stream;
    // Just one literal for a chunk that promises four bytes.
    short_stream.literal('a');
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"chunk length 0", block({{0, ok}})},
        {"chunk length above 1 MiB", block({{1048577, ok}})},
        {"match before its chunk", block({{4, ok}, {3, before_chunk}})},
        {"match past the chunk", block({{4, past_end}})},
        {"chunks above U + 8", block({{11, eleven}}, 2)},
        {"stream ends early", block({{4, short_stream}})},
        {"header only half there", {4, 0, 0}},
        {"C beyond the input", [] { auto v = block({{4, Bits{}}}); v[0] += 10; return v; }()},
        {"U no input can give", {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}},
        {"length word cut", {2, 0, 0, 0, 4, 0, 0, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(lz::decompress(c.bytes.data(), c.bytes.size(), out)) << c.what;
        // Output already produced before the fault was found must be dropped as well.
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(LzDecompress, OutputBoundFollowsTheInput) {
    // Three input bytes must be allowed at least 566 output bytes, but the bound for 1000 must
    // stay below 566 for each byte.
    EXPECT_GE(lz::max_output(3), 566u);
    EXPECT_LT(lz::max_output(1000), 1000u * 566);
}

// The target is only as large as the input, so compress must give up with -1 before it would write
// more. A refusal returns an empty vector; `packed` lets the caller tell the two apart.
std::vector<uint8_t> round_trip(const std::vector<uint8_t>& in, int64_t* packed = nullptr) {
    std::vector<uint8_t> target(in.size());
    int64_t n = lz::compress(in.data(), in.size(), target.data());
    if (packed) *packed = n;
    if (n < 0) return {};
    std::vector<uint8_t> out;
    EXPECT_TRUE(lz::decompress(target.data(), size_t(n), out));
    return out;
}

TEST(LzCompress, RefusesShortInputsAndIncompressibleOnes) {
    // These sizes sit on both sides of the minimum: 127 bytes are refused however regular they
    // are, and 128 are accepted.
    std::vector<uint8_t> a(127, 'a'), b(128, 'a');
    std::vector<uint8_t> t(128);
    EXPECT_EQ(lz::compress(a.data(), a.size(), t.data()), -1);
    EXPECT_GT(lz::compress(b.data(), b.size(), t.data()), 0);
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(4096);
    for (auto& x : noise) x = uint8_t(rng());
    int64_t n = 0;
    round_trip(noise, &n);
    EXPECT_EQ(n, -1);
}

TEST(LzCompress, RoundTripsTextRunsAndLargeInputs) {
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> inputs;
    std::string prose;
    while (prose.size() < 20000) prose += "the quick brown fox " + std::to_string(rng() % 50) + " jumps; ";
    inputs.emplace_back(prose.begin(), prose.end());
    inputs.emplace_back(5000, 'z');
    std::vector<uint8_t> words;  // a small alphabet of repeated tokens, over two chunks
    // More than 1 MiB, so the input needs a second chunk, whose matches may not reach back into
    // the first.
    while (words.size() < 1048576 + 300000) {
        static const char* tok[] = {"alpha ", "beta ", "gamma ", "delta\n"};
        const char* w = tok[rng() % 4];
        words.insert(words.end(), w, w + std::strlen(w));
    }
    inputs.push_back(words);
    for (const auto& in : inputs) {
        int64_t n = 0;
        std::vector<uint8_t> out = round_trip(in, &n);
        ASSERT_GT(n, 0);
        EXPECT_LT(size_t(n), in.size());
        // Compared inside EXPECT_TRUE so that a failure prints the size and not more than a
        // million bytes.
        EXPECT_TRUE(out == in) << in.size();
    }
}

// The compressor keeps its hash heads between calls: its output for an input must not depend on
// what was compressed before, and stays the bytes it gave when every call cleared its tables.
TEST(LzCompress, OutputDoesNotDependOnEarlierCalls) {
    std::vector<std::vector<uint8_t>> inputs;
    std::string small;
    // At least 130 bytes, just over the 128 that compress needs.
    for (int i = 0; small.size() < 130; i++) small += "kov " + std::to_string(i * 7 % 13) + ";";
    inputs.emplace_back(small.begin(), small.end());
    std::string prose;
    uint32_t x = 11;
    while (prose.size() < 20000) {
        // A small generator of its own, wrapping in 32 bits, keeps the input identical everywhere;
        // the pinned sizes and hashes depend on every byte of it.
        x = x * 1103515245u + 12345u;
        prose += "the quick brown fox " + std::to_string(x >> 16 & 63) + " jumps; ";
    }
    inputs.emplace_back(prose.begin(), prose.end());
    std::vector<uint8_t> big;  // three chunks of text runs and noise
    while (big.size() < 2500000) {
        x = x * 1103515245u + 12345u;
        // The top four bits run from 0 to 15, so values below 6 add one byte of noise and the rest
        // copy a piece of prose.
        if (x >> 28 < 6) {
            big.push_back(uint8_t(x >> 8));
        } else {
            size_t from = (x >> 8) % 10000;
            // The piece starts below 10,000 and is at most 255 long, so it stays inside the 20,000
            // or more bytes of prose.
            big.insert(big.end(), prose.begin() + from, prose.begin() + from + (x >> 4 & 255));
        }
    }
    inputs.push_back(big);
    struct Pinned {
        int64_t size;
        uint64_t hash;
    };
    // Entries go in the order of `inputs`. A deliberate change to the compressor's choices changes
    // these values even when the round trip still works.
    const Pinned pinned[] = {{51, 0x02e25dd8c1827d44ull},
                             {1780, 0x64a1dc47f54ecd89ull},
                             {133548, 0x53ff7c0c272f571bull}};
    auto fnv = [](const uint8_t* p, size_t n) {
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
        return h;
    };
    // Small, large, small again, then the other order.
    const size_t order[] = {0, 1, 2, 0, 2, 1, 0};
    for (size_t k : order) {
        const std::vector<uint8_t>& in = inputs[k];
        std::vector<uint8_t> target(in.size());
        int64_t n = lz::compress(in.data(), in.size(), target.data());
        // Asserted before n is used as a size, since a refusal of -1 would turn into a huge
        // length.
        ASSERT_EQ(n, pinned[k].size) << k;
        EXPECT_EQ(fnv(target.data(), size_t(n)), pinned[k].hash) << k;
        std::vector<uint8_t> out;
        EXPECT_TRUE(lz::decompress(target.data(), size_t(n), out));
        EXPECT_TRUE(out == in) << k;
    }
}

}  // namespace
}  // namespace kov
