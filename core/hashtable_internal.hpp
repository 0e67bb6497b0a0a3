// The parts of the hash table module (hashtable.cpp, hashtable_keys.cpp, hashtable_pointers.cpp,
// hashtable_symbols.cpp) share these helpers and nothing else includes them: the constants, the
// MurmurHash3 pieces, the bucket flags, the raw arrays, the kind-0 bucket tags and the map's
// bucket slots, text access, and the key equality of the tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "core/unicode_tables.hpp"

#include "core/hashtable.hpp"

namespace kov::hashtable {

using type_classes::all_word;

using memory::buffer_of;

namespace internal {

inline uint32_t hash_seed = 0;  // the process-wide seed, set once by the random generator's start-up

constexpr double LOAD = 0.77;
constexpr int32_t SHIFT_LIMIT = 30000;
constexpr uint32_t NO_BUCKET = 0xFFFFFFFFu;

// ---- small helpers ----

constexpr uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// The scrambling of a 32-bit block before it enters the state.
constexpr uint32_t scramble(uint32_t k) {
    k *= 0xCC9E2D51u;
    k = rotl(k, 15);
    return k * 0x1B873593u;
}

// Murmur state fed one 32-bit block at a time.
struct Murmur {
    uint32_t h;
    explicit Murmur(uint32_t s) : h(s) {}
    // A block already scrambled (see the tables below).
    [[gnu::always_inline]] void mix(uint32_t scrambled) {
        h ^= scrambled;
        h = rotl(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    void block(uint32_t k) { mix(scramble(k)); }
    uint32_t finish(size_t length) { return fmix32(h ^ uint32_t(length)); }
};

// The scrambled blocks of the code points 0 to 255 as they are (case-sensitive hashing), and of
// the code points 0 to 127 folded to upper case: a character of text then costs one table read.
struct ScrambledBlocks {
    uint32_t exact[256];
    uint32_t folded[128];
};
constexpr ScrambledBlocks make_scrambled_blocks() {
    ScrambledBlocks t{};
    for (uint32_t c = 0; c < 256; c++) t.exact[c] = scramble(c);
    for (uint32_t c = 0; c < 128; c++) t.folded[c] = scramble(c >= 'a' && c <= 'z' ? c - 32 : c);
    return t;
}
inline constexpr ScrambledBlocks scrambled = make_scrambled_blocks();

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A-Z to a-z in the four bytes of a word, bytes of 0x80 and above untouched.
inline uint32_t lower4(uint32_t w) {
    uint32_t low7 = w & 0x7F7F7F7Fu;
    uint32_t ge_a = low7 + 0x3F3F3F3Fu;   // bit 7 set where the byte is >= 'A'
    uint32_t gt_z = low7 + 0x25252525u;   // bit 7 set where the byte is > 'Z'
    uint32_t upper = ge_a & ~gt_z & ~w & 0x80808080u;
    return w | (upper >> 2);
}

inline uint8_t lower1(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c | 0x20) : c; }

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Byte equality of short runs without a library call: whole words, the last one overlapping the
// one before it rather than a tail of single bytes.
inline bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    if (n >= 8) {
        for (; n > 8; a += 8, b += 8, n -= 8)
            if (load64(a) != load64(b)) return false;
        return load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
    if (n == 0) return true;
    return a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1];
}

template <bool Lower> [[gnu::always_inline]] inline uint32_t murmur(const uint8_t* p, size_t len) {
    Murmur m(hash_seed);
    size_t blocks = len / 4;
    for (size_t i = 0; i < blocks; i++) {
        uint32_t k = load32(p + i * 4);
        m.block(Lower ? lower4(k) : k);
    }
    const uint8_t* t = p + blocks * 4;
    uint32_t k = 0;
    switch (len & 3) {
    case 3: k |= uint32_t(t[2]) << 16; [[fallthrough]];
    case 2: k |= uint32_t(t[1]) << 8; [[fallthrough]];
    case 1:
        k |= t[0];
        if (Lower) k = lower4(k);  // the zero bytes above the tail are no letters
        k *= 0xCC9E2D51u;
        k = rotl(k, 15);
        k *= 0x1B873593u;
        m.h ^= k;
        break;
    default: break;
    }
    return m.finish(len);
}

inline uint32_t round_pow2(uint64_t v) {
    if (v <= 1) return 1;
    uint64_t r = 1;
    while (r < v) r <<= 1;
    if (r > 0x80000000u) stack::raise_error("internal", "no-memory");
    return uint32_t(r);
}

inline uint32_t cycle_stamp() { return collector::state.cycles + 1; }

// ---- bucket flags: 2 empty, 1 deleted, 0 live ----

inline uint32_t flag_of(const uint32_t* f, uint32_t i) { return (f[i >> 4] >> ((i & 15u) << 1)) & 3u; }
inline bool is_empty(const uint32_t* f, uint32_t i) { return flag_of(f, i) & 2u; }
inline bool is_deleted(const uint32_t* f, uint32_t i) { return flag_of(f, i) & 1u; }
inline bool is_live(const uint32_t* f, uint32_t i) { return flag_of(f, i) == 0; }
inline void set_live(uint32_t* f, uint32_t i) { f[i >> 4] &= ~(3u << ((i & 15u) << 1)); }
inline void set_deleted(uint32_t* f, uint32_t i) {
    uint32_t sh = (i & 15u) << 1;
    f[i >> 4] = (f[i >> 4] & ~(3u << sh)) | (1u << sh);
}
inline void clear_empty(uint32_t* f, uint32_t i) { f[i >> 4] &= ~(2u << ((i & 15u) << 1)); }

inline uint32_t flag_bytes(uint32_t buckets) { return std::max<uint32_t>(4, buckets / 4); }

// ---- raw arrays ----

template <class T = uint32_t> inline T* items(Handle node) {
    return reinterpret_cast<T*>(buffer_of(node)->head_ptr());
}
// The table's own arrays (flags, keys, positions, chains) are made here with their head at the
// start of the data area, and every growth keeps it there: hot lookups index them from there.
template <class T = uint32_t> inline T* own_items(Handle node) {
    return reinterpret_cast<T*>(buffer_of(node)->data());
}
inline Cell* cells(Handle node) { return buffer_of(node)->head_cell(); }
inline uint32_t cell_count(Handle node) { return buffer_of(node)->used() / 16; }
inline uint32_t item_count(Handle node) { return buffer_of(node)->used() / 4; }

// A raw array of `bytes` bytes in use, filled with `fill` (or left as it is when fill < 0).
inline Handle new_array(uint64_t wanted, uint32_t unit, int fill) {
    if (wanted > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
    uint32_t bytes = uint32_t(wanted);
    uint32_t n = std::max<uint32_t>(1, (bytes + unit - 1) / unit);
    Handle node = buffer::make_array(n, unit);
    SeriesBuffer* b = buffer_of(node);
    b->tail = b->head + bytes;
    if (fill >= 0) std::memset(b->head_ptr(), fill, bytes);
    return node;
}

// Makes the array hold `bytes` bytes, keeping its content; the new bytes get `fill`.
inline void grow_array(Handle node, uint64_t wanted, int fill) {
    if (wanted > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
    uint32_t bytes = uint32_t(wanted);
    SeriesBuffer* b = buffer_of(node);
    uint32_t used = b->used();
    if (bytes <= used) {
        b->tail = b->head + bytes;
        return;
    }
    if (b->head + bytes > uint32_t(b->size)) {
        b->tail = b->head + used;
        b = buffer::expand_copy(b, int64_t(bytes));
    }
    b->tail = b->head + bytes;
    if (fill >= 0) std::memset(b->head_ptr() + used, fill, bytes - used);
}

// The text kinds, and the probe marker that stands for a part of a text.
inline bool text_or_probe(uint32_t t) { return type_classes::any_string(t) || t == T_PROBE; }

// Kind 0 keeps a slot of two words per bucket in its `tags` array, so that a lookup reads one
// cache line per bucket: the bucket's tag, then a copy of its key (a position or a chain). The
// tag is TAG_EMPTY or TAG_DELETED as the bucket's flags say, and for a live bucket the key's
// hash in the upper 24 bits, bit 7 set and its datatype in the low 7 bits (datatype ids stay
// below 128). A probe of a datatype whose equal keys always hash alike (integers, texts, words)
// skips a bucket of its own datatype whose tag differs without reading the key; other buckets
// are compared as before. The flags and keys arrays stay the reference for every other routine.
constexpr uint32_t TAG_EMPTY = 0, TAG_DELETED = 1, TAG_LIVE = 0x80;
static_assert(TYPE_COUNT_MAX < 128 && T_PROBE < 128);
inline uint32_t bucket_tag(uint32_t hash, uint32_t type) { return (hash & 0xFFFFFF00u) | TAG_LIVE | (type & 0x7Fu); }
inline uint32_t* slots(const Record* r) { return reinterpret_cast<uint32_t*>(buffer_of(r->tags)->head_ptr()); }
inline uint64_t slot_bytes(uint32_t buckets) { return uint64_t(buckets) * 8; }
// Kind 0: a bucket's key, written to the keys array and the bucket's slot.
inline void set_bucket_key(const Record* r, uint32_t b, int32_t stored) {
    items<int32_t>(r->keys)[b] = stored;
    slots(r)[2 * b + 1] = uint32_t(stored);
}
inline bool tag_filtered(uint32_t t) {
    return t == T_INTEGER || text_or_probe(t) || (all_word(t) && t != T_ISSUE);
}
// Kind 1: the bucket slots, {the key's hash, its position + 1 (0: empty)} a bucket, right after
// the record in its buffer (see the KIND_MAP section below).
inline uint32_t* map_slots(const Record* r) {
    return reinterpret_cast<uint32_t*>(const_cast<Record*>(r) + 1);
}
inline uint64_t map_slot_bytes(uint32_t buckets) { return uint64_t(buckets) * 8; }
inline uint64_t map_table_bytes(uint32_t buckets) { return sizeof(Record) + map_slot_bytes(buckets); }

// Datatypes hashed by their node: their hash changes when nodes move.
inline bool hashed_by_identity(uint32_t t) {
    switch (t) {
    case T_BLOCK: case T_PAREN: case T_NATIVE: case T_ACTION: case T_OP: case T_FUNCTION:
    case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH: case T_OBJECT: case T_ERROR:
    case T_HASH: case T_MAP: case T_PORT: case T_IMAGE: case T_EVENT:
        return true;
    default:
        return false;
    }
}

// The data words a key hashed by identity is hashed by (see hash_value): two such keys are the
// same key when these agree.
inline bool same_identity(const Cell* a, const Cell* b) {
    switch (a->type()) {
    case T_OBJECT: case T_ERROR: case T_PORT: return a->data1 == b->data1;
    case T_NATIVE: case T_ACTION: return a->data3 == b->data3;
    case T_MAP: case T_EVENT: return a->data2 == b->data2;
    case T_OP: case T_FUNCTION:
        return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
    default: return a->data1 == b->data1 && a->data2 == b->data2;  // the block kinds, image!
    }
}

// Key equality inside the tables. Keys hashed by identity match by identity only: compared by
// content, two equal blocks held in different series would sit in different buckets and be
// found or missed by chance.
enum TextMatch { TEXTS_DIFFER, TEXTS_IDENTICAL, TEXTS_UNDECIDED };
inline TextMatch match_texts(const Cell* a, const Cell* b);

// Under the default compare and the equality ops (the find ops too for integers), integer keys
// are decided here, and text keys of different lengths or with a differing ASCII character are
// told apart without the full compare (the probe of a lookup meets many keys of its own datatype
// that are not its own); two texts of one datatype with the same characters are equal under =
// and ==.
[[gnu::always_inline]] inline bool keys_equal(const Cell* stored, const Cell* key, int32_t op) {
    uint32_t ts = stored->type(), tk = key->type();
    if (compare_hook == default_compare && ts == T_INTEGER && tk == T_INTEGER &&
        (op == COMP_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_SAME || op >= COMP_FIND_EXACT))
        return stored->data2 == key->data2;
    if (compare_hook == default_compare && (op == COMP_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_SAME)) {
        if (ts == tk && ts != T_PROBE && type_classes::any_string(ts) && stored->data2 && key->data2) {
            // Two byte-wide texts of one datatype, the usual pair: lengths, then bytes.
            SeriesBuffer* a = buffer_of(stored->data2);
            SeriesBuffer* b = buffer_of(key->data2);
            if (a->unit() == 1 && b->unit() == 1) {
                uint32_t na = a->used() > stored->data1 ? a->used() - stored->data1 : 0;
                uint32_t nb = b->used() > key->data1 ? b->used() - key->data1 : 0;
                if (na != nb) return false;
                if (same_bytes(a->head_ptr() + stored->data1, b->head_ptr() + key->data1, na))
                    return op != COMP_SAME || compare_hook(stored, key, op) == 1;
                if (op == COMP_STRICT_EQUAL || op == COMP_SAME) return false;
            }
        }
        if (text_or_probe(ts) && text_or_probe(tk)) {
            TextMatch m = match_texts(stored, key);
            if (m == TEXTS_DIFFER) return false;
            if (m == TEXTS_IDENTICAL && ts == tk && ts != T_PROBE && op != COMP_SAME) return true;
        }
    }
    if (hashed_by_identity(ts) || hashed_by_identity(tk)) return ts == tk && same_identity(stored, key);
    return compare_hook(stored, key, op) == 1;
}

// ---- text access ----

struct Text {
    const uint8_t* p = nullptr;
    uint32_t unit = 1;
    uint32_t count = 0;
    uint32_t at(uint32_t i) const {
        switch (unit) {
        case 1: return p[i];
        case 2: { uint16_t v; std::memcpy(&v, p + 2 * i, 2); return v; }
        default: { uint32_t v; std::memcpy(&v, p + 4 * i, 4); return v; }
        }
    }
};

[[gnu::always_inline]] inline Text text_of(const Cell* c) {
    Text t;
    if (!c->data2) return t;
    SeriesBuffer* b = buffer_of(c->data2);
    t.unit = b->unit();
    if (t.unit != 1 && t.unit != 2 && t.unit != 4) t.unit = 1;
    uint32_t shift = t.unit == 1 ? 0 : t.unit == 2 ? 1 : 2;
    uint32_t total = b->used() >> shift;
    uint32_t head = c->data1;
    t.p = b->head_ptr() + (uint64_t(head) << shift);
    t.count = head < total ? total - head : 0;
    if (c->type() == T_PROBE && int32_t(c->data3) >= 0) t.count = std::min(t.count, c->data3);
    return t;
}

inline uint32_t fold_upper(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return upper_case_hook(cp);
}

// The scrambled block of a code point folded to upper case.
[[gnu::always_inline]] inline uint32_t folded_block(uint32_t cp) {
    return cp < 0x80 ? scrambled.folded[cp] : scramble(upper_case_hook(cp));
}

// Mixes folded byte-wide text into a Murmur state, any byte (the path of text beyond ASCII).
[[gnu::noinline]] inline uint32_t mix_latin1_folded(uint32_t h, const uint8_t* p, const uint8_t* end) {
    Murmur m(h);
    for (; p < end; p++) m.mix(folded_block(*p));
    return m.h;
}

// The hash of byte-wide text (code points 0 to 255, one block each).
[[gnu::always_inline]] inline uint32_t hash_latin1_inline(const uint8_t* p, uint32_t n, bool case_sensitive) {
    Murmur m(hash_seed);
    const uint8_t* end = p + n;
    if (case_sensitive) {
        for (; p < end; p++) m.mix(scrambled.exact[*p]);
        return m.finish(size_t(n) * 4);
    }
    // Four ASCII characters at a time, the usual text, then the last ones; text beyond ASCII
    // goes on apart.
    for (; end - p >= 4; p += 4) {
        if (load32(p) & 0x80808080u) goto beyond_ascii;
        m.mix(scrambled.folded[p[0]]);
        m.mix(scrambled.folded[p[1]]);
        m.mix(scrambled.folded[p[2]]);
        m.mix(scrambled.folded[p[3]]);
    }
    for (; p < end; p++) {
        if (*p >= 0x80) goto beyond_ascii;
        m.mix(scrambled.folded[*p]);
    }
    return m.finish(size_t(n) * 4);
beyond_ascii:
    m.h = mix_latin1_folded(m.h, p, end);
    return m.finish(size_t(n) * 4);
}

inline uint32_t hash_latin1(const uint8_t* p, uint32_t n, bool case_sensitive) {
    return hash_latin1_inline(p, n, case_sensitive);
}

inline uint32_t hash_text(const Cell* c, bool case_sensitive) {
    if (c->data2 && c->type() != T_PROBE) {
        SeriesBuffer* b = buffer_of(c->data2);
        if (b->unit() == 1) [[likely]] {
            uint32_t used = b->used(), head = c->data1;
            return hash_latin1(b->head_ptr() + head, head < used ? used - head : 0, case_sensitive);
        }
    }
    Text t = text_of(c);
    if (t.unit == 1) return hash_latin1(t.p, t.count, case_sensitive);
    Murmur m(hash_seed);
    for (uint32_t i = 0; i < t.count; i++) {
        uint32_t cp = t.at(i);
        m.mix(case_sensitive ? scramble(cp) : folded_block(cp));
    }
    return m.finish(size_t(t.count) * 4);
}

// TEXTS_DIFFER when two texts cannot be equal under any equality op (their lengths differ, or at
// some place both hold ASCII characters that differ even with letters folded), TEXTS_IDENTICAL
// when they hold the same characters, else TEXTS_UNDECIDED.
inline TextMatch match_texts(const Cell* a, const Cell* b) {
    Text x = text_of(a), y = text_of(b);
    if (x.count != y.count) return TEXTS_DIFFER;
    bool same = true;
    auto differ = [&](uint32_t p, uint32_t q) {
        if (p == q) return false;
        same = false;
        return p < 0x80 && q < 0x80 && fold_upper(p) != fold_upper(q);
    };
    if (x.unit == 1 && y.unit == 1) {
        if (x.count == 0 || std::memcmp(x.p, y.p, x.count) == 0) return TEXTS_IDENTICAL;
        for (uint32_t i = 0; i < x.count; i++)
            if (differ(x.p[i], y.p[i])) return TEXTS_DIFFER;
    } else {
        for (uint32_t i = 0; i < x.count; i++)
            if (differ(x.at(i), y.at(i))) return TEXTS_DIFFER;
    }
    return same ? TEXTS_IDENTICAL : TEXTS_UNDECIDED;
}

// 64-bit float words with -0.0 taken as 0.0 (they compare equal, so they must hash alike).
inline void zero_double(uint32_t w[2]) {
    uint64_t bits = uint64_t(w[0]) | (uint64_t(w[1]) << 32);
    if (std::bit_cast<double>(bits) == 0.0) w[0] = w[1] = 0;
}
inline uint32_t zero_float(uint32_t w) { return std::bit_cast<float>(w) == 0.0f ? 0u : w; }

inline uint32_t murmur_words(const uint32_t* w, size_t n) {
    uint8_t bytes[12];
    std::memcpy(bytes, w, n * 4);
    return murmur<false>(bytes, n * 4);
}

// ---- keys of the tables ----

inline Record* rec(Handle t) { return record(t); }

// The hash of the key stored at a position of a kind 0-2 value block.
inline uint32_t hash_at(const Record* r, int32_t position) {
    const Cell* c = cells(r->data) + position;
    if (r->kind == KIND_WORDS) {
        if (c->type() == T_SYMBOL) {
            SeriesBuffer* s = buffer_of(c->data3);
            return murmur<true>(s->head_ptr(), s->used());
        }
        return fmix32(symbol::resolve(c->data2));
    }
    return hash_value(c, false);
}

// For kind 0: the first position a bucket key stands for (a position, or a chain's first).
inline int32_t first_position(const Record* r, int32_t stored) {
    if (stored >= 0) return stored;
    Handle chain = items(r->chains)[-stored - 1];
    return items<int32_t>(chain)[0];
}

// For kinds 0 and 1: the first position a live bucket's key stands for.
inline int32_t bucket_position(const Record* r, const int32_t* keys, uint32_t i) {
    return r->kind == KIND_MAP ? int32_t(map_slots(r)[2 * i + 1]) - 1 : first_position(r, keys[i]);
}

// ---- routines of one part used by another ----

// The map lookup's free bucket (hashtable.cpp) and the symbol table's view (hashtable_symbols.cpp)
// are dropped whenever buckets may change under them.
void drop_views();

// Addresses of the symbol table's parts, kept from one lookup to the next while nothing can have
// moved them: buffers move only in a collection (which advances the collector's cycle count) or
// when this module grows them (which drops the view).
struct SymbolView {
    Handle table = 0;
    uint32_t cycles = 0;
    Record* r = nullptr;
    uint32_t* flags = nullptr;
    int32_t* keys = nullptr;
    Cell* syms = nullptr;
};
extern SymbolView symbol_view;

// KIND_WORDS insertion (hashtable_symbols.cpp).
int insert_words(Handle table, int32_t pos);
// KIND_POINTERS and KIND_OWNERSHIP rebuild and rehash (hashtable_pointers.cpp).
void rebuild_pointers(Handle table, uint32_t request);
void rehash_pointers(Handle table);

}  // namespace internal

}  // namespace kov::hashtable
