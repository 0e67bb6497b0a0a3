// DEFLATE, zlib and gzip: the greedy fixed-Huffman compressor, the bounded decoder and the two
// framings (see deflate.hpp for the protocol of sizes and result codes). The decoder runs a fast
// loop while the input and the output have room for a whole step (counting without writing once
// the output is full or when it is only measured), and goes symbol by symbol, checking every
// bound, near their ends.
#include "platform/deflate.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/cells.hpp"
#include "core/symbol.hpp"
#include "platform/os/byte_checksums.hpp"

namespace kov::deflate {

namespace {

constexpr int32_t WINDOW = 32768;
constexpr int32_t MAX_MATCH = 258;
constexpr int HASH_BUCKETS = 1024;
constexpr int HASH_WAYS = 4;
constexpr int64_t SIZE_LIMIT = INT32_MAX;

// ---- the fixed tables of the format ----

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr uint8_t CLEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
    uint8_t reversed_byte[256];
    // The fixed literal/length codes, bit-reversed for the least-significant-first writer.
    uint16_t lit_code[288];
    uint8_t lit_bits[288];
    uint8_t dist_code[30];        // 5-bit fixed distance codes, reversed
    uint8_t length_symbol[259];   // match length -> index into LENGTH_BASE
    uint8_t dist_symbol_low[256];  // distance - 1 below 256 -> distance code
    uint8_t dist_symbol_high[256]; // (distance - 1) >> 7 -> distance code
};

uint32_t reverse_bits(uint32_t v, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; i++) r |= ((v >> i) & 1) << (n - 1 - i);
    return r;
}

Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; i++) t.reversed_byte[i] = uint8_t(reverse_bits(i, 8));
    for (uint32_t s = 0; s < 288; s++) {
        uint32_t code, bits;
        if (s < 144) code = 0x30 + s, bits = 8;
        else if (s < 256) code = 0x190 + (s - 144), bits = 9;
        else if (s < 280) code = s - 256, bits = 7;
        else code = 0xC0 + (s - 280), bits = 8;
        t.lit_code[s] = uint16_t(reverse_bits(code, int(bits)));
        t.lit_bits[s] = uint8_t(bits);
    }
    for (uint32_t d = 0; d < 30; d++) t.dist_code[d] = uint8_t(reverse_bits(d, 5));
    for (int code = 0; code < 29; code++) {
        int top = code == 28 ? 258 : LENGTH_BASE[code] + (1 << LENGTH_EXTRA[code]) - 1;
        if (code == 27) top = 257;  // 258 has a code of its own
        for (int len = LENGTH_BASE[code]; len <= top && len <= 258; len++) t.length_symbol[len] = uint8_t(code);
    }
    for (int code = 0; code < 30; code++) {
        for (int d = DIST_BASE[code]; d < DIST_BASE[code] + (1 << DIST_EXTRA[code]); d++) {
            if (d <= 256) t.dist_symbol_low[d - 1] = uint8_t(code);
            else t.dist_symbol_high[(d - 1) >> 7] = uint8_t(code);
        }
    }
    return t;
}

const Tables& tables() {
    static const Tables t = make_tables();
    return t;
}

uint16_t reverse16(uint32_t v) {
    const Tables& t = tables();
    return uint16_t(t.reversed_byte[v & 0xFF] << 8 | t.reversed_byte[(v >> 8) & 0xFF]);
}

// ---- writing ----

// Bytes to a capacity-bounded output; the count goes on past the capacity.
struct Sink {
    uint8_t* out;
    int64_t capacity;
    int64_t n = 0;
    uint64_t acc = 0;
    int bits = 0;

    void byte(uint8_t b) {
        if (n < capacity) out[n] = b;
        n++;
    }
    // Bits least significant first; whole bytes leave the accumulator 32 bits at a time.
    void put(uint32_t value, int count) {
        acc |= uint64_t(value) << bits;
        bits += count;
        if (bits >= 32) {
            if (n + 4 <= capacity) {
                uint32_t w = uint32_t(acc);
                std::memcpy(out + n, &w, 4);
                n += 4;
            } else {
                for (int i = 0; i < 4; i++) byte(uint8_t(acc >> (8 * i)));
            }
            acc >>= 32;
            bits -= 32;
        }
    }
    // Pads the last byte with 0 bits.
    void flush() {
        while (bits > 0) {
            byte(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
        bits = 0;
        acc = 0;
    }
};

uint32_t hash3(const uint8_t* p) {
    uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
    uint32_t v = b0 ^ (b0 << 16 | b1 << 8 | b2);
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v & (HASH_BUCKETS - 1);
}

// One fixed-Huffman block holding the whole input.
void write_stream(Sink& s, const uint8_t* in, int32_t len) {
    const Tables& t = tables();
    uint32_t slots[HASH_BUCKETS * HASH_WAYS];  // token start + 1; 0 is empty
    std::memset(slots, 0, sizeof slots);
    s.put(1, 1);  // BFINAL
    s.put(1, 2);  // BTYPE fixed
    int32_t p = 0;
    while (p < len) {
        int32_t remaining = len - p;
        bool hashed = remaining >= 3;
        uint32_t bucket = hashed ? hash3(in + p) : 0;
        int32_t length = 1, distance = 0;
        if (p >= 3 && hashed) {
            const uint32_t* row = slots + bucket * HASH_WAYS;
            for (int w = 0; w < HASH_WAYS; w++) {
                if (row[w] == 0) continue;
                int32_t c = int32_t(row[w] - 1);
                if (c >= p || p - c >= WINDOW) continue;
                if (in[c] != in[p] || in[c + 1] != in[p + 1] || in[c + 2] != in[p + 2]) continue;
                int32_t n = 3;
                int32_t most = remaining < MAX_MATCH ? remaining : MAX_MATCH;
                while (n < most && in[c + n] == in[p + n]) n++;
                length = n;
                distance = p - c;
                break;
            }
        }
        if (distance == 0) {
            uint8_t b = in[p];
            s.put(t.lit_code[b], t.lit_bits[b]);
        } else {
            int ls = t.length_symbol[length];
            s.put(t.lit_code[257 + ls], t.lit_bits[257 + ls]);
            if (LENGTH_EXTRA[ls]) s.put(uint32_t(length - LENGTH_BASE[ls]), LENGTH_EXTRA[ls]);
            int ds = distance <= 256 ? t.dist_symbol_low[distance - 1] : t.dist_symbol_high[(distance - 1) >> 7];
            s.put(t.dist_code[ds], 5);
            if (DIST_EXTRA[ds]) s.put(uint32_t(distance - DIST_BASE[ds]), DIST_EXTRA[ds]);
        }
        // The slot comes from the two bytes after the token's first following byte; a token that
        // ends too near the input's end is not recorded (no later search could reach it).
        int32_t q = p + length;
        if (hashed && q + 2 < len) {
            uint32_t slot = (uint32_t(in[q + 1] >> 6) - uint32_t(in[q + 2])) & 3;
            slots[bucket * HASH_WAYS + slot] = uint32_t(p) + 1;
        }
        p += length;
    }
    s.put(0, 7);  // end of block
    s.flush();
}

// ---- reading ----

// Bits least significant first from a bounded input. Past the end the reader supplies zero bits
// and counts them in `pad`; consuming any of them (held < pad) means the data was truncated.
// Bits of `buf` above the `held` ones may already hold the next input bytes (a whole word is
// read at a time), never anything else, so that or-ing those bytes in again changes nothing.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf = 0;
    int held = 0;
    int pad = 0;

    // Leaves at least 56 bits held: a word read whole tops the count up to 56-63 (exactly 56
    // when it was a multiple of 8), bytes read one by one near the end to 57-64.
    void refill() {
        if (held > 56) return;
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            buf |= w << held;
            p += (63 - held) >> 3;
            held |= 56;
            return;
        }
        while (held <= 56) {
            if (p < end) buf |= uint64_t(*p++) << held;
            else pad += 8;
            held += 8;
        }
    }
    uint32_t peek(int n) const { return uint32_t(buf & ((uint64_t(1) << n) - 1)); }
    void drop(int n) {
        buf >>= n;
        held -= n;
    }
    uint32_t bits(int n) {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    bool overrun() const { return held < pad; }
    // Bits of real input not consumed yet.
    int64_t real_bits() const { return int64_t(end - p) * 8 + held - pad; }
};

// Decoding tables. A code is looked up by its first ROOT bits (as they come, least significant
// first) in a direct table; codes longer than that continue in a subtable reached from the
// entry of their first ROOT bits, indexed by the bits after them. An entry packs:
//   bits 0-7    the code's length (in a subtable: the bits after the root; in a link: ROOT)
//   bits 8-11   the extra bits of a length or distance; in a link the subtable's index bits
//   bits 12-15  what the entry is: LINK, END (of block) or INVALID (no symbol of the format);
//               none for a length, a distance or a code length
//   bits 16-30  the symbol's value: a literal byte, a length or distance base, a code length
//               (0-18), or a link's subtable start
//   bit 31      LITERAL
// so that a literal tests as negative, and a length or distance is the value plus the extra
// bits that follow the code.
constexpr uint32_t LINK = 1u << 12, END = 1u << 13, INVALID = 1u << 14, LITERAL = 1u << 31;
constexpr uint32_t SPECIAL = LINK | END | INVALID;

constexpr int LIT_ROOT = 11, DIST_ROOT = 8, CLEN_ROOT = 7;
// Room for the root table and its subtables. The codes the builder accepts are complete (every
// string of bits begins with a code) except for a lone 1-bit code, so each subtable holds at
// least two codes: at most 288 / 2 subtables of at most 2^(15 - 11) entries for literals and
// lengths, 32 / 2 of 2^(15 - 8) for distances.
constexpr int LIT_ENTRIES = (1 << LIT_ROOT) + 144 * (1 << (15 - LIT_ROOT));
constexpr int DIST_ENTRIES = (1 << DIST_ROOT) + 16 * (1 << (15 - DIST_ROOT));
constexpr int CLEN_ENTRIES = 1 << CLEN_ROOT;  // code lengths have 7 bits at most

enum CodeKind { CODE_LENGTHS, LITERALS, DISTANCES };

uint32_t entry_of(CodeKind kind, int symbol, int length) {
    uint32_t len = uint32_t(length);
    switch (kind) {
        case CODE_LENGTHS: return uint32_t(symbol) << 16 | len;
        case LITERALS:
            if (symbol < 256) return LITERAL | uint32_t(symbol) << 16 | len;
            if (symbol == 256) return END | len;
            if (symbol > 285) return INVALID | len;
            return uint32_t(LENGTH_BASE[symbol - 257]) << 16 | uint32_t(LENGTH_EXTRA[symbol - 257]) << 8 | len;
        case DISTANCES:
            if (symbol > 29) return INVALID | len;
            return uint32_t(DIST_BASE[symbol]) << 16 | uint32_t(DIST_EXTRA[symbol]) << 8 | len;
    }
    return INVALID;
}

// The `n` low bits of `code` in reverse order.
uint32_t reversed(uint32_t code, int n) { return uint32_t(reverse16(code)) >> (16 - n); }

// Builds the table of the canonical code of `n` lengths into `table` (`capacity` entries, root
// `root` bits). False for an over-subscribed set, and for an incomplete one unless it is a
// literal or distance code of one code of one bit (or a distance code of none); a literal code
// must hold the end-of-block symbol. Bit strings that begin no code find INVALID entries.
bool build(uint32_t* table, int capacity, int root, const uint8_t* lengths, int n, CodeKind kind) {
    int count[16] = {};
    for (int i = 0; i < n; i++) count[lengths[i]]++;
    int used = n - count[0];
    count[0] = 0;
    int64_t left = 1;
    for (int len = 1; len <= 15; len++) {
        left <<= 1;
        left -= count[len];
        if (left < 0) return false;
    }
    if (kind == LITERALS && (n <= 256 || lengths[256] == 0)) return false;
    if (left > 0) {
        bool single = used == 1 && count[1] == 1;
        if (kind == CODE_LENGTHS) return false;
        if (!single && !(kind == DISTANCES && used == 0)) return false;
    }
    // The symbols in canonical order (by length, then by symbol), each with its code.
    int start[17] = {};
    for (int len = 1; len <= 15; len++) start[len + 1] = start[len] + count[len];
    uint16_t symbols[320];
    for (int s = 0; s < n; s++)
        if (lengths[s]) symbols[start[lengths[s]]++] = uint16_t(s);
    uint16_t codes[320];
    uint32_t code = 0;
    for (int i = 0, len = 1; len <= 15; len++, code <<= 1)
        for (int k = 0; k < count[len]; k++) codes[i++] = uint16_t(code++);

    for (int i = 0; i < (1 << root); i++) table[i] = INVALID;
    int next = 1 << root;  // the next subtable's start
    uint32_t link_prefix = ~0u;
    uint32_t sub_start = 0;
    for (int i = 0; i < used; i++) {
        int s = symbols[i], len = lengths[s];
        if (len <= root) {
            uint32_t e = entry_of(kind, s, len);
            for (uint32_t k = reversed(codes[i], len); k < (1u << root); k += 1u << len) table[k] = e;
            continue;
        }
        // A long code: its first `root` bits pick the link, the rest index the subtable. The
        // codes of one prefix follow one another, the longest last.
        uint32_t prefix = uint32_t(codes[i]) >> (len - root);
        if (prefix != link_prefix) {
            int last = i;
            while (last + 1 < used && (uint32_t(codes[last + 1]) >> (lengths[symbols[last + 1]] - root)) == prefix)
                last++;
            int sub_bits = lengths[symbols[last]] - root;
            if (next + (1 << sub_bits) > capacity) return false;
            sub_start = uint32_t(next);
            next += 1 << sub_bits;
            for (int k = 0; k < (1 << sub_bits); k++) table[sub_start + uint32_t(k)] = INVALID;
            table[reversed(prefix, root)] = LINK | sub_start << 16 | uint32_t(sub_bits) << 8 | uint32_t(root);
            link_prefix = prefix;
        }
        int rest = len - root;
        int sub_bits = int(table[reversed(prefix, root)] >> 8 & 15);
        uint32_t e = entry_of(kind, s, rest);
        for (uint32_t k = reversed(codes[i] & ((1u << rest) - 1), rest); k < (1u << sub_bits); k += 1u << rest)
            table[sub_start + k] = e;
    }
    return true;
}

// The entry of the next code, its bits consumed (the extra bits that follow are not); needs 15
// bits held.
uint32_t next_entry(Reader& r, const uint32_t* table, int root) {
    uint32_t e = table[r.peek(root)];
    if (e & LINK) {
        r.drop(root);
        e = table[(e >> 16) + r.peek(int(e >> 8 & 15))];
    }
    r.drop(int(e & 0xFF));
    return e;
}

struct FixedTables {
    uint32_t lit[LIT_ENTRIES];
    uint32_t dist[DIST_ENTRIES];
};

const FixedTables& fixed_tables() {
    static const FixedTables* const t = [] {
        static FixedTables f;
        uint8_t lengths[288];
        for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        build(f.lit, LIT_ENTRIES, LIT_ROOT, lengths, 288, LITERALS);
        std::memset(lengths, 5, 32);
        build(f.dist, DIST_ENTRIES, DIST_ROOT, lengths, 32, DISTANCES);
        return &f;
    }();
    return *t;
}

// Reads a dynamic block's code descriptions into `lit` and `dist`; false for corrupt data.
bool read_dynamic(Reader& r, uint32_t* lit, uint32_t* dist) {
    r.refill();
    int hlit = int(r.bits(5)) + 257;
    int hdist = int(r.bits(5)) + 1;
    int hclen = int(r.bits(4)) + 4;
    uint8_t clen[19] = {};
    // 19 lengths of 3 bits are more than one refill guarantees.
    for (int i = 0; i < hclen; i++) {
        r.refill();
        clen[CLEN_ORDER[i]] = uint8_t(r.bits(3));
    }
    if (r.overrun()) return false;
    uint32_t lengths_code[CLEN_ENTRIES];
    if (!build(lengths_code, CLEN_ENTRIES, CLEN_ROOT, clen, 19, CODE_LENGTHS)) return false;
    uint8_t lengths[320] = {};
    int total = hlit + hdist;
    int i = 0;
    while (i < total) {
        r.refill();
        uint32_t e = next_entry(r, lengths_code, CLEN_ROOT);
        if (e & INVALID) return false;
        int sym = int(e >> 16);
        int repeat;
        uint8_t value = 0;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            if (r.overrun()) return false;
            continue;
        } else if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + int(r.bits(2));
        } else if (sym == 17) {
            repeat = 3 + int(r.bits(3));
        } else {
            repeat = 11 + int(r.bits(7));
        }
        if (r.overrun() || i + repeat > total) return false;
        while (repeat--) lengths[i++] = value;
    }
    return build(lit, LIT_ENTRIES, LIT_ROOT, lengths, hlit, LITERALS) &&
           build(dist, DIST_ENTRIES, DIST_ROOT, lengths + hlit, hdist, DISTANCES);
}

// The decoded bytes: written below the capacity, counted past it.
struct Output {
    uint8_t* out;
    int64_t capacity;
    int64_t n = 0;
};

constexpr int MORE = -1;  // the fast loop stopped near a bound: go on symbol by symbol
// The fast loop runs while this much input is left (two word reads of 8 bytes, the first
// advancing 7 at most) ...
constexpr int64_t FAST_INPUT = 16;
// ... and, when it writes, while this much room is left: two literals, or a literal and a
// match of 258 bytes copied in words of 16 that may overshoot by 15.
constexpr int64_t FAST_ROOM = 1 + 258 + 15 + 6;

// Copies a match of `length` bytes from `distance` back to `d`, where at least `length` + 15
// bytes of room are left: words of 16 or 8 bytes while the distance allows (bytes past the
// match's end may be overwritten), one byte broadcast for a distance of 1, bytes one by one for
// the other short distances.
inline void copy_match(uint8_t* d, uint32_t distance, uint32_t length) {
    const uint8_t* s = d - distance;
    uint8_t* end = d + length;
    if (distance >= 16) {
        do {
            std::memcpy(d, s, 16);
            d += 16;
            s += 16;
        } while (d < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(d, s, 8);
            d += 8;
            s += 8;
        } while (d < end);
    } else if (distance == 1) {
        uint64_t v = 0x0101010101010101ull * *s;
        do {
            std::memcpy(d, &v, 8);
            d += 8;
        } while (d < end);
    } else {
        do *d++ = *s++;
        while (d < end);
    }
}

// The symbols of a Huffman block while the input and the room allow, with one refill for up to
// two literals or for a whole match. With WRITE the bytes go to the output (which has
// FAST_ROOM bytes of room at each step); without, they are only counted (the output is full or
// absent). Returns MORE near a bound, else the block's result.
template <bool WRITE>
int fast_symbols(Reader& r, const uint32_t* lit, const uint32_t* dist, Output& o) {
    // The state in locals: stores to the output may alias anything that lives in memory.
    const uint8_t* p = r.p;
    const uint8_t* const in_last = r.end - FAST_INPUT;
    uint64_t buf = r.buf;
    int held = r.held;
    int64_t n = o.n;
    uint8_t* const out = o.out;
    const int64_t n_last = WRITE ? o.capacity - FAST_ROOM : SIZE_LIMIT;
    int rc = MORE;
    auto refill = [&] {
        uint64_t w;
        std::memcpy(&w, p, 8);
        buf |= w << held;
        p += (63 - held) >> 3;
        held |= 56;
    };
    auto consume = [&](uint32_t e) {
        buf >>= e & 0xFF;
        held -= int(e & 0xFF);
    };
    constexpr uint64_t LIT_MASK = (1u << LIT_ROOT) - 1, DIST_MASK = (1u << DIST_ROOT) - 1;
    while (p <= in_last && n <= n_last) {
        refill();
        uint32_t e = lit[buf & LIT_MASK];
        if (int32_t(e) < 0) {
            consume(e);
            if (WRITE) out[n] = uint8_t(e >> 16);
            n++;
            e = lit[buf & LIT_MASK];
            if (int32_t(e) < 0) {
                consume(e);
                if (WRITE) out[n] = uint8_t(e >> 16);
                n++;
                continue;
            }
            refill();  // a match takes up to 48 bits
        }
        if (e & LINK) {
            consume(e);
            e = lit[(e >> 16) + (buf & ((1u << (e >> 8 & 15)) - 1))];
            if (int32_t(e) < 0) {
                consume(e);
                if (WRITE) out[n] = uint8_t(e >> 16);
                n++;
                continue;
            }
        }
        if (e & SPECIAL) {
            consume(e);
            rc = e & END ? OK : BAD_DATA;
            break;
        }
        uint32_t length = (e >> 16) + uint32_t((buf >> (e & 0xFF)) & ((1u << (e >> 8 & 15)) - 1));
        consume(e + (e >> 8 & 15));
        uint32_t d = dist[buf & DIST_MASK];
        if (d & LINK) {
            consume(d);
            d = dist[(d >> 16) + (buf & ((1u << (d >> 8 & 15)) - 1))];
        }
        if (d & SPECIAL) {
            rc = BAD_DATA;
            break;
        }
        uint32_t distance = (d >> 16) + uint32_t((buf >> (d & 0xFF)) & ((1u << (d >> 8 & 15)) - 1));
        consume(d + (d >> 8 & 15));
        if (distance > n) {
            rc = BAD_DISTANCE;
            break;
        }
        if (WRITE) copy_match(out + n, distance, length);
        n += length;
    }
    r.p = p;
    r.buf = buf;
    r.held = held;
    o.n = n;
    return rc;
}

// The symbols of a Huffman block up to its end: in the fast loops where the input and the
// output allow, symbol by symbol with every bound checked near them.
int huffman_block(Reader& r, const uint32_t* lit, const uint32_t* dist, Output& o) {
    for (;;) {
        if (r.end - r.p >= FAST_INPUT) {
            int rc = MORE;
            if (o.n + FAST_ROOM <= o.capacity) rc = fast_symbols<true>(r, lit, dist, o);
            else if (o.n >= o.capacity) rc = fast_symbols<false>(r, lit, dist, o);
            if (rc != MORE) return rc;
            if (o.n > SIZE_LIMIT) return BAD_DATA;
        }
        r.refill();
        uint32_t e = next_entry(r, lit, LIT_ROOT);
        if (r.overrun()) return BAD_DATA;
        if (e & LITERAL) {
            if (o.n < o.capacity) o.out[o.n] = uint8_t(e >> 16);
            o.n++;
            continue;
        }
        if (e & END) return OK;
        if (e & INVALID) return BAD_DATA;
        int64_t length = int64_t(e >> 16) + r.bits(int(e >> 8 & 15));
        uint32_t d = next_entry(r, dist, DIST_ROOT);
        if (d & INVALID) return BAD_DATA;
        int64_t distance = int64_t(d >> 16) + r.bits(int(d >> 8 & 15));
        if (r.overrun()) return BAD_DATA;
        if (distance > o.n) return BAD_DISTANCE;
        if (o.n + length <= o.capacity) {
            uint8_t* to = o.out + o.n;
            for (int64_t k = 0; k < length; k++) to[k] = to[k - distance];
        } else {
            for (int64_t k = o.n; k < o.n + length && k < o.capacity; k++) o.out[k] = o.out[k - distance];
        }
        o.n += length;
        if (o.n > SIZE_LIMIT) return BAD_DATA;
    }
}

// Decodes a raw stream into the bounded output; `n` is the count of bytes produced (kept
// counting past the capacity).
int inflate(uint8_t* out, int64_t capacity, int64_t& n, const uint8_t* in, int64_t len) {
    Reader r{in, in + len};
    Output o{out, capacity};
    uint32_t dyn_lit[LIT_ENTRIES], dyn_dist[DIST_ENTRIES];
    int rc = OK;
    for (;;) {
        // No block fits in fewer than 8 bits: the stream ends with the input.
        if (r.real_bits() < 8) break;
        r.refill();
        uint32_t final = r.bits(1);
        uint32_t type = r.bits(2);
        if (type == 3) {
            rc = BAD_BLOCK;
            break;
        }
        if (type == 0) {
            r.drop(r.held % 8);
            r.refill();
            uint32_t stored = r.bits(16);
            r.bits(16);  // NLEN
            if (r.overrun()) {
                rc = BAD_DATA;
                break;
            }
            r.p -= (r.held - r.pad) / 8;
            r.buf = 0;
            r.held = r.pad = 0;
            if (int64_t(stored) > r.end - r.p) {
                rc = BAD_STORED;
                break;
            }
            // An empty stored block (a sync flush) copies nothing: out may still be null then.
            int64_t room = o.n < capacity ? capacity - o.n : 0;
            size_t copied = size_t(std::min<int64_t>(stored, room));
            if (copied > 0) std::memcpy(out + o.n, r.p, copied);
            o.n += stored;
            r.p += stored;
            if (o.n > SIZE_LIMIT) {
                rc = BAD_DATA;
                break;
            }
        } else {
            const uint32_t* lit = fixed_tables().lit;
            const uint32_t* dist = fixed_tables().dist;
            if (type == 2) {
                if (!read_dynamic(r, dyn_lit, dyn_dist)) {
                    rc = BAD_DATA;
                    break;
                }
                lit = dyn_lit;
                dist = dyn_dist;
            }
            rc = huffman_block(r, lit, dist, o);
            if (rc != OK) break;
        }
        if (final) break;
    }
    n = o.n;
    return rc;
}

// Runs the decoder with the caller's size protocol.
int decode_into(uint8_t* output, int32_t& size, const uint8_t* input, int64_t input_length) {
    int64_t capacity = output ? (size > 0 ? size : 0) : 0;
    int64_t n = 0;
    int rc = input_length > 0 ? inflate(output, capacity, n, input, input_length) : OK;
    size = int32_t(n > SIZE_LIMIT ? SIZE_LIMIT : n);
    if (rc != OK) return rc;
    return n > capacity ? TOO_SMALL : OK;
}

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the raw stream behind `header` bytes, leaving room for `trailer` bytes; answers the
// whole size (capped at the size limit).
int64_t frame(uint8_t* output, int64_t capacity, const uint8_t* header, int header_bytes,
              const uint8_t* input, int32_t input_length, int trailer_bytes) {
    int64_t room = capacity - header_bytes - trailer_bytes;
    if (room < 0) room = 0;
    std::memcpy(output, header, size_t(header_bytes));
    Sink s{output + header_bytes, room};
    write_stream(s, input, input_length > 0 ? input_length : 0);
    return s.n + header_bytes + trailer_bytes;
}

uint32_t method_symbols[METHOD_COUNT] = {};

}  // namespace

int64_t max_output(int64_t input_length) { return input_length * 1032 + 258; }

int compress(uint8_t* output, int32_t& size, const uint8_t* input, int32_t input_length) {
    int64_t capacity = output ? (size > 0 ? size : 0) : 0;
    Sink s{output, capacity};
    write_stream(s, input, input_length > 0 ? input_length : 0);
    if (s.n > SIZE_LIMIT) {
        size = int32_t(SIZE_LIMIT);
        return BAD_DATA;
    }
    size = int32_t(s.n);
    return s.n > capacity ? TOO_SMALL : OK;
}

int decompress(uint8_t* output, int32_t& size, const uint8_t* input, int32_t input_length) {
    return decode_into(output, size, input, input_length);
}

int zlib_compress(uint8_t* output, int32_t& size, const uint8_t* input, int32_t input_length) {
    int32_t len = input_length > 0 ? input_length : 0;
    int64_t capacity = output ? (size > 0 ? size : 0) : 0;
    if (capacity < 6) {
        size = int32_t(int64_t(len) + 6 > SIZE_LIMIT ? SIZE_LIMIT : len + 6);
        return BAD_DATA;
    }
    const uint8_t header[2] = {0x78, 0x01};
    int64_t total = frame(output, capacity, header, 2, input, len, 4);
    if (total > SIZE_LIMIT) {
        size = int32_t(SIZE_LIMIT);
        return BAD_DATA;
    }
    size = int32_t(total);
    if (total > capacity) return TOO_SMALL;
    put_be32(output + total - 4, byte_checksums::adler32(input, size_t(len)));
    return OK;
}

int zlib_decompress(uint8_t* output, int32_t& size, const uint8_t* input, int32_t input_length) {
    if (input_length < 6) {
        size = 0;
        return BAD_DATA;
    }
    uint32_t cmf = input[0], flg = input[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20)) {
        size = 0;
        return BAD_DATA;
    }
    int rc = decode_into(output, size, input + 2, int64_t(input_length) - 6);
    if (rc != OK) return rc;
    if (byte_checksums::adler32(output, size_t(size)) != get_be32(input + input_length - 4)) return BAD_DATA;
    return OK;
}

int gzip(uint8_t* output, int32_t& size, const uint8_t* input, int32_t input_length) {
    int32_t len = input_length > 0 ? input_length : 0;
    int64_t capacity = output ? (size > 0 ? size : 0) : 0;
    if (len > 2 && input[0] == 0x1F && input[1] == 0x8B && input[2] == 0x08) {
        size = len;
        if (len > capacity) return TOO_SMALL;
        std::memcpy(output, input, size_t(len));
        return OK;
    }
    if (capacity < 18) {
        size = int32_t(int64_t(len) + 18 > SIZE_LIMIT ? SIZE_LIMIT : len + 18);
        return BAD_DATA;
    }
    const uint8_t header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 4, 4};
    int64_t total = frame(output, capacity, header, 10, input, len, 8);
    if (total > SIZE_LIMIT) {
        size = int32_t(SIZE_LIMIT);
        return BAD_DATA;
    }
    size = int32_t(total);
    if (total > capacity) return TOO_SMALL;
    put_le32(output + total - 8, byte_checksums::crc32(input, size_t(len)));
    put_le32(output + total - 4, uint32_t(len));
    return OK;
}

int gunzip(uint8_t* output, int32_t& size, const uint8_t* input, int32_t input_length) {
    int64_t capacity = output ? (size > 0 ? size : 0) : 0;
    size = 0;
    if (input_length < 18) return BAD_DATA;
    if (input[0] != 0x1F || input[1] != 0x8B || input[2] != 8 || input[3] >= 32) return BAD_DATA;
    uint8_t flags = input[3];
    int64_t body_end = int64_t(input_length) - 8;  // the trailer's start
    int64_t pos = 10;
    if (flags & 4) {  // FEXTRA
        if (pos + 2 > body_end) return BAD_DATA;
        int64_t xlen = input[pos] | input[pos + 1] << 8;
        pos += 2;
        if (pos + xlen > body_end) return BAD_DATA;
        pos += xlen;
    }
    for (uint8_t bit : {uint8_t(8), uint8_t(16)}) {  // FNAME, FCOMMENT
        if (!(flags & bit)) continue;
        const void* zero = std::memchr(input + pos, 0, size_t(body_end - pos));
        if (!zero) return BAD_DATA;
        pos = static_cast<const uint8_t*>(zero) - input + 1;
    }
    if (flags & 2) {  // FHCRC
        if (pos + 2 > body_end) return BAD_DATA;
        uint32_t crc = byte_checksums::crc32(input, size_t(pos)) & 0xFFFF;
        if (crc != uint32_t(input[pos] | input[pos + 1] << 8)) return BAD_DATA;
        pos += 2;
    }
    uint32_t isize = get_le32(input + input_length - 4);
    // A size the data could never produce is a damaged (or forged) trailer.
    if (int64_t(isize) > SIZE_LIMIT || int64_t(isize) > max_output(body_end - pos)) return BAD_DATA;
    if (int64_t(isize) > capacity) {
        size = int32_t(isize);
        return TOO_SMALL;
    }
    int32_t produced = int32_t(capacity);
    int rc = decode_into(output, produced, input + pos, body_end - pos);
    if (rc != OK) {
        size = produced;
        return rc;
    }
    if (uint32_t(produced) != isize) return BAD_DATA;
    size = int32_t(isize);
    if (byte_checksums::crc32(output, size_t(isize)) != get_le32(input + input_length - 8)) return BAD_DATA;
    return OK;
}

void init_method_words() {
    const char* const spellings[METHOD_COUNT] = {"zlib", "deflate", "gzip"};
    for (int i = 0; i < METHOD_COUNT; i++) method_symbols[i] = symbol::resolve(symbol::make(spellings[i]));
}

int method_of(const Cell* word) {
    uint32_t t = word->type();
    if (t < T_WORD || t > T_ISSUE) return -1;
    uint32_t s = symbol::resolve(cells::word_symbol(*word));
    if (s == 0) return -1;
    for (int i = 0; i < METHOD_COUNT; i++)
        if (method_symbols[i] == s) return i;
    return -1;
}

}  // namespace kov::deflate
