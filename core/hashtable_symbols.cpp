// The symbol table and the word tables of contexts (kind 2) of the hash table module: interning
// and finding spellings, a word table's slots, and the generic insertion of either kind of key.
// Part of the module (see hashtable.cpp).
#include "core/hashtable_internal.hpp"

namespace kov::hashtable {

using namespace internal;

namespace internal {

// ---- KIND_WORDS (generic insertion, for tables made over an existing block) ----

int insert_words(Handle table, int32_t pos) {
    Record* r = rec(table);
    if (r->occupied >= r->upper_bound) {
        resize(table, 16 * (r->live * 2 < r->buckets ? uint32_t(r->buckets) - 1 : uint32_t(r->buckets) + 1));
        r = rec(table);
    }
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = hash_at(r, pos) & mask, step = 0;
    const Cell* key = cells(r->data) + pos;
    uint32_t* flags = items(r->flags);
    while (!is_empty(flags, i)) {
        if (is_live(flags, i)) {
            const Cell* stored = cells(r->data) + items<int32_t>(r->keys)[i];
            bool same;
            if (key->type() == T_SYMBOL) {
                SeriesBuffer* a = buffer_of(stored->data3);
                SeriesBuffer* b = buffer_of(key->data3);
                same = a->used() == b->used() && std::memcmp(a->head_ptr(), b->head_ptr(), a->used()) == 0;
            } else {
                same = stored->data2 == key->data2;
            }
            if (same) return STATUS_PRESENT;
        }
        i = (i + ++step) & mask;
    }
    r->occupied++;
    r->live++;
    set_live(flags, i);
    items<int32_t>(r->keys)[i] = pos;
    return STATUS_NEW;
}

// True for any address a handle can name: within 16 GiB (2^32 handles of 4 bytes) of the base.
inline bool in_value_arena(const void* p) {
    return memory::arena && uintptr_t(p) - uintptr_t(memory::arena) < (uint64_t(1) << 34);
}

inline bool same_ascii_case(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (lower1(a[i]) != lower1(b[i])) return false;
    return true;
}

SymbolView symbol_view;


inline const SymbolView& view_of(Handle table) {
    if (symbol_view.table != table || symbol_view.cycles != collector::state.cycles) {
        Record* r = rec(table);
        symbol_view = {table, collector::state.cycles, r, own_items(r->flags), own_items<int32_t>(r->keys),
                       cells(r->data)};
    }
    return symbol_view;
}
}  // namespace internal

// ---- the symbol table ----

uint32_t intern_symbol(Handle table, const uint8_t* bytes, uint32_t length, bool any_case) {
    // The spelling may lie in a buffer that an allocation moves: keep a copy aside then.
    static std::string aside;
    if (in_value_arena(bytes)) {
        aside.assign(reinterpret_cast<const char*>(bytes), length);
        bytes = reinterpret_cast<const uint8_t*>(aside.data());
    }
    const SymbolView* v = &view_of(table);
    Record* r = v->r;
    if (r->occupied >= r->upper_bound) {
        collector::RootTable pin(table);
        uint32_t n = uint32_t(r->buckets);
        resize(table, 16 * (r->live * 2 < r->buckets ? n - 1 : n + 1));
        table = pin.handle();
        v = &view_of(table);
        r = v->r;
    }
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t start = murmur<true>(bytes, length) & mask;
    uint32_t* flags = v->flags;
    int32_t* keys = v->keys;
    Cell* syms = v->syms;

    // One walk: an exact match (or, with any-case, one ignoring case) answers at once; without
    // any-case the first spelling equal ignoring ASCII case met on the way gives a new symbol its
    // alias, always the canonical one, so that every case variant resolves to one id.
    uint32_t i = start, step = 0;
    int64_t end = -1;
    int32_t alias = -1;
    while (true) {
        if (is_empty(flags, i)) {
            end = i;
            break;
        }
        if (is_live(flags, i)) {
            const Cell* s = syms + keys[i];
            SeriesBuffer* sp = buffer_of(s->data3);
            if (sp->used() == length) {
                const uint8_t* text = sp->head_ptr();
                if (any_case) {
                    if (same_ascii_case(text, bytes, length)) return uint32_t(keys[i]) + 1;
                } else if (same_bytes(text, bytes, length)) {
                    return uint32_t(keys[i]) + 1;
                } else if (alias < 0 && same_ascii_case(text, bytes, length)) {
                    int32_t a = int32_t(s->data1);
                    alias = a > 0 ? a : keys[i] + 1;
                }
            }
        } else if (end < 0) {
            end = i;  // no deletions happen here; taken only if the walk goes round
        }
        i = (i + ++step) & mask;
        if (i == start) break;
    }
    collector::RootTable pin(table);
    if (end < 0) {  // the table went round without an empty bucket: make room and retry
        resize(table, uint32_t(rec(table)->buckets) * 2);
        return intern_symbol(pin.handle(), bytes, length, any_case);
    }

    // Creation: the spelling in a byte buffer with a NUL past its tail, then the symbol cell.
    Handle spelling = memory::make_bytes(length + 1);
    {
        SeriesBuffer* sb = buffer_of(spelling);
        if (length) std::memcpy(sb->head_ptr(), bytes, length);
        sb->head_ptr()[length] = 0;
        sb->tail = sb->head + length;
    }
    collector::RootNode keep(spelling);
    Cell* sym = buffer::alloc_tail_cell(rec(pin.handle())->data);
    *sym = Cell{T_SYMBOL, uint32_t(alias), 0, keep.node};
    drop_views();  // the symbol block may have moved
    r = rec(pin.handle());
    uint32_t pos = cell_count(r->data) - 1;
    flags = items(r->flags);
    uint32_t b = uint32_t(end);
    if (is_empty(flags, b)) r->occupied++;
    r->live++;
    set_live(flags, b);
    items<int32_t>(r->keys)[b] = int32_t(pos);
    return pos + 1;
}

uint32_t find_symbol(Handle table, const uint8_t* bytes, uint32_t length, bool any_case) {
    const SymbolView& v = view_of(table);
    uint32_t mask = uint32_t(v.r->buckets) - 1;
    uint32_t i = murmur<true>(bytes, length) & mask, start = i, step = 0;
    uint32_t* flags = v.flags;
    int32_t* keys = v.keys;
    Cell* syms = v.syms;
    while (!is_empty(flags, i)) {
        if (is_live(flags, i)) {
            SeriesBuffer* sp = buffer_of(syms[keys[i]].data3);
            if (sp->used() == length) {
                const uint8_t* text = sp->head_ptr();
                if (any_case ? same_ascii_case(text, bytes, length) : std::memcmp(text, bytes, length) == 0)
                    return uint32_t(keys[i]) + 1;
            }
        }
        i = (i + ++step) & mask;
        if (i == start) break;
    }
    return 0;
}

// ---- word tables ----

int32_t word_position(Handle table, uint32_t sym, bool ignore_case) {
    Record* r = rec(table);
    uint32_t canon = symbol::resolve(sym);
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = fmix32(canon) & mask, start = i, step = 0;
    uint32_t* flags = items(r->flags);
    int32_t* keys = items<int32_t>(r->keys);
    const Cell* words = cells(r->data);
    while (!is_empty(flags, i)) {
        if (is_live(flags, i)) {
            const Cell* w = words + keys[i];
            if (w->data2 == sym || (ignore_case && symbol::resolve(w->data2) == canon)) return keys[i];
        }
        i = (i + ++step) & mask;
        if (i == start) break;
    }
    return -1;
}

int32_t word_slot(Handle table, uint32_t sym, bool ignore_case, Handle context, int32_t* out_slot) {
    Record* r = rec(table);
    std::optional<collector::RootTable> pin;
    if (context && r->occupied >= r->upper_bound) {
        pin.emplace(table);
        collector::RootContext keep_ctx(context);
        uint32_t n = uint32_t(r->buckets);
        resize(table, 16 * (r->live * 2 < r->buckets ? n - 1 : n + 1));
        table = pin->handle();
        context = keep_ctx.handle();
        r = rec(table);
    }
    uint32_t canon = symbol::resolve(sym);
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = fmix32(canon) & mask, start = i, step = 0;
    uint32_t* flags = items(r->flags);
    int32_t* keys = items<int32_t>(r->keys);
    const Cell* words = cells(r->data);
    int64_t site = -1;
    while (true) {
        if (is_empty(flags, i)) {
            if (site < 0) site = i;
            break;
        }
        if (is_live(flags, i)) {
            const Cell* w = words + keys[i];
            if (w->data2 == sym || (ignore_case && symbol::resolve(w->data2) == canon))
                return int32_t(w->data3);
        } else if (site < 0) {
            site = i;
        }
        i = (i + ++step) & mask;
        if (i == start) break;
    }
    if (!context) return -1;
    if (site < 0) {  // full round without room: grow and retry
        if (!pin) pin.emplace(table);
        resize(table, uint32_t(r->buckets) * 2);
        return word_slot(pin->handle(), sym, ignore_case, context, out_slot);
    }
    if (!pin) pin.emplace(table);
    collector::RootContext keep_ctx(context);
    uint32_t n = cell_count(r->data);
    Cell* w = buffer::alloc_tail_cell(r->data);
    *w = Cell{T_WORD, keep_ctx.handle(), sym, n};
    r = rec(pin->handle());
    flags = items(r->flags);
    uint32_t b = uint32_t(site);
    if (is_empty(flags, b)) r->occupied++;
    r->live++;
    set_live(flags, b);
    items<int32_t>(r->keys)[b] = int32_t(n);
    if (out_slot) *out_slot = int32_t(n);
    return -1;
}

}  // namespace kov::hashtable
