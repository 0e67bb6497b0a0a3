// The hashing of the keys of every kind of table (MurmurHash3 x86_32 with the process-wide seed,
// fmix32 for handles and symbol ids, the hash of each datatype), and the default services the
// tables compare keys and fold case with. Part of the hash table module (see hashtable.cpp).
#include "core/hashtable_internal.hpp"

namespace kov::hashtable {

using namespace internal;

// Both hooks start out on the defaults at the end of this file and can be reassigned at run time.
// Any replacement must agree with hash_value: keys it calls equal need equal hashes, or a lookup
// probes the wrong chain and misses the stored key.
CompareHook compare_hook = default_compare;
uint32_t (*upper_case_hook)(uint32_t) = default_upper_case;
// ---- hashing ----

void set_seed(uint32_t s) { hash_seed = s; }
uint32_t seed() { return hash_seed; }

uint32_t murmur3(const void* bytes, size_t length) {
    return murmur<false>(static_cast<const uint8_t*>(bytes), length);
}

// Folds case while hashing, so spellings that differ only in ASCII case start at the same bucket.
// intern_symbol relies on this to meet the other case variants on its walk.
uint32_t murmur3_lower(const void* bytes, size_t length) {
    return murmur<true>(static_cast<const uint8_t*>(bytes), length);
}

uint32_t hash_pointer(uint32_t value) { return fmix32(value); }

bool identity_key(uint32_t type) { return hashed_by_identity(type); }

// The type itself is not mixed in, so a char and an integer with the same data2 collide, and
// telling them apart is left to the comparison. case_sensitive affects the text types only.
uint32_t hash_value(const Cell* c, bool case_sensitive) {
    uint32_t w[3];
    switch (c->type()) {
    case T_DATATYPE: case T_LOGIC: case T_OBJECT: case T_ERROR: case T_PORT:
        return fmix32(c->data1);
    case T_UNSET: return uint32_t(-2);
    case T_NONE: return uint32_t(-1);
    // Hashes the cell's own fields, not the elements, so editing a block's contents leaves its
    // hash unchanged.
    case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
    case T_HASH: case T_IMAGE:
        w[0] = c->data1;
        w[1] = c->data2;
        return murmur_words(w, 2);
    case T_POINT2D:
        w[0] = zero_float(c->data1);
        w[1] = zero_float(c->data2);
        return murmur_words(w, 2);
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: case T_PROBE:
        return hash_text(c, case_sensitive);
    case T_CHAR: case T_INTEGER: case T_MAP: case T_HANDLE: case T_EVENT:
        return fmix32(c->data2);
    case T_FLOAT: case T_PERCENT: case T_TIME:
        w[0] = c->data2;
        w[1] = c->data3;
        // 0.0 and -0.0 compare equal but differ in the sign bit, so zeros are normalised before
        // their bits are hashed.
        zero_double(w);
        return murmur_words(w, 2);
    case T_PAIR:
        w[0] = c->data2;
        w[1] = c->data3;
        return murmur_words(w, 2);
    // Same folded hash over the spelling as intern_symbol and find_symbol compute from raw bytes,
    // so both reach the same bucket.
    case T_SYMBOL: {
        SeriesBuffer* s = buffer_of(c->data3);
        return murmur<true>(s->head_ptr(), s->used());
    }
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
        // Hashing the canonical id puts all case variants of a word on one probe chain, as
        // word_position expects.
        return fmix32(symbol::resolve(c->data2));
    case T_NATIVE: case T_ACTION:
        return fmix32(c->data3);
    case T_OP: case T_FUNCTION: case T_TRIPLE: case T_TYPESET:
        w[0] = c->data1;
        w[1] = c->data2;
        w[2] = c->data3;
        return murmur_words(w, 3);
    case T_DATE: {
        w[0] = c->data1;
        uint32_t t[2] = {c->data2, c->data3};
        zero_double(t);
        w[1] = t[0];
        w[2] = t[1];
        return murmur_words(w, 3);
    }
    case T_POINT3D:
        w[0] = zero_float(c->data1);
        w[1] = zero_float(c->data2);
        w[2] = zero_float(c->data3);
        return murmur_words(w, 3);
    case T_TUPLE: {
        // The length sits in header bits 19 to 22 and could read up to 15, but the three data
        // fields hold only 12 bytes. With length 3 only the first three bytes count.
        uint32_t n = std::min<uint32_t>(12, (c->header >> 19) & 0x0F);
        uint8_t bytes[12];
        std::memcpy(bytes, &c->data1, 12);
        return murmur<false>(bytes, n);
    }
    case T_BINARY: {
        if (!c->data2) return murmur<false>(nullptr, 0);
        SeriesBuffer* b = buffer_of(c->data2);
        uint32_t used = b->used();
        // Clamping keeps the unsigned subtraction from wrapping: with used 4 and head 7, head
        // becomes 4 and an empty range is hashed.
        uint32_t head = std::min(c->data1, used);
        return murmur<false>(b->head_ptr() + head, used - head);
    }
    case T_MONEY: {
        Cell m = *c;
        // Keeps only the type and the sign bit, so other header flags cannot make equal amounts
        // hash apart.
        m.header = T_MONEY | (c->header & 0x4000u);
        uint8_t bytes[16];
        std::memcpy(bytes, &m, 16);
        bool zero = true;  // -$0 equals $0: drop the sign of a zero amount
        // Byte 4 is left out of the zero test but still enters the hash.
        for (int i = 5; i < 16; i++) zero = zero && bytes[i] == 0;
        if (zero) {
            m.header = T_MONEY;
            std::memcpy(bytes, &m, 16);
        }
        return murmur<false>(bytes, 16);
    }
    default:
        return 0;
    }
}

// ---- default services ----

uint32_t default_upper_case(uint32_t cp) {
    const uint32_t* pairs;
    uint32_t count;
    if (cp <= 0xFFFF) {
        pairs = unicode::tables::upper_pairs;
        count = unicode::tables::upper_pairs_count;
    } else {
        pairs = unicode::tables::upper_supplementary;
        count = unicode::tables::upper_supplementary_count;
    }
    // Binary search over the half-open range lo to hi, counted in pairs: the key is at mid * 2 and
    // its mapping right after it. Keys must ascend. With count 5 the first probe is pair 2, at
    // index 4.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t k = pairs[mid * 2];
        if (k == cp) return pairs[mid * 2 + 1];
        if (k < cp) lo = mid + 1; else hi = mid;
    }
    return cp;
}

int32_t default_compare(const Cell* a, const Cell* b, int32_t op) {
    uint32_t ta = a->type(), tb = b->type();
    if (ta < TYPE_COUNT_MAX && tb != T_PROBE && type_registry::supports(ta, A_COMPARE))
        return type_registry::relation(a, b, op);
    bool strict = op == COMP_STRICT_EQUAL || op == COMP_CASE_SORT || op == COMP_SAME;
    if (all_word(ta) && all_word(tb)) {
        // Without this test the default case below would match an issue with a word of the same
        // symbol.
        if ((ta == T_ISSUE) != (tb == T_ISSUE)) return 0;
        switch (op) {
        case COMP_STRICT_EQUAL: return ta == tb && a->data2 == b->data2;
        case COMP_SAME: return ta == tb && a->data2 == b->data2 && a->data1 == b->data1;
        case COMP_FIND_EXACT:
        case COMP_FIND_NOCASE: {
            bool lit_pair = (ta == T_WORD && tb == T_LIT_WORD) || (ta == T_LIT_WORD && tb == T_WORD);
            bool same = op == COMP_FIND_EXACT ? a->data2 == b->data2
                                              : symbol::resolve(a->data2) == symbol::resolve(b->data2);
            return (lit_pair || ta == tb) && same;
        }
        default: return symbol::resolve(a->data2) == symbol::resolve(b->data2);
        }
    }
    if (text_or_probe(ta) && text_or_probe(tb)) {
        if (op == COMP_SAME) return ta == tb && a->data1 == b->data1 && a->data2 == b->data2;
        // A probe may stand for any text type, so it is exempt from the strict type check.
        if (strict && ta != tb && ta != T_PROBE && tb != T_PROBE) return 0;
        Text x = text_of(a), y = text_of(b);
        if (x.count != y.count) return 0;
        for (uint32_t i = 0; i < x.count; i++) {
            uint32_t p = x.at(i), q = y.at(i);
            if (p != q && (strict || fold_upper(p) != fold_upper(q))) return 0;
        }
        return 1;
    }
    if (ta != tb) return 0;
    switch (ta) {
    case T_FLOAT: case T_PERCENT: case T_TIME:
        // Sameness compares bits, so 0.0 and -0.0 differ here, while the value comparison below
        // treats them as equal and a NaN as unequal to itself.
        if (op == COMP_SAME) return a->data2 == b->data2 && a->data3 == b->data3;
        return a->get_float() == b->get_float();
    case T_NONE: case T_UNSET: return 1;
    case T_CHAR: case T_INTEGER: return a->data2 == b->data2;
    case T_LOGIC: case T_DATATYPE: return a->data1 == b->data1;
    default:
        return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
    }
}

}  // namespace kov::hashtable
