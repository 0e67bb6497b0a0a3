// The pointer tables of the hash table module: kind 3 (pointer sets) and kind 4 (the ownership
// table), whose entries of fixed size live in an entry block of their own, keyed by a 32-bit node
// handle and rehashed after a collection moved nodes. Part of the module (see hashtable.cpp).
#include "core/hashtable_internal.hpp"

namespace kov::hashtable {

using namespace internal;

namespace internal {

// ---- KIND_POINTERS and KIND_OWNERSHIP: entries of entry_size bytes ----

// Enters an entry offset by its key without growth (the caller has made room).
void place_pointer(Record* r, uint32_t key, uint32_t offset) {
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = fmix32(key) & mask, step = 0;
    uint32_t* flags = items(r->flags);
    while (!is_empty(flags, i)) i = (i + ++step) & mask;
    set_live(flags, i);
    items(r->keys)[i] = offset;
    r->live++;
    r->occupied++;
}

// The bucket holding a key, or NO_BUCKET.
uint32_t find_pointer_bucket(const Record* r, uint32_t key) {
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = fmix32(key) & mask, start = i, step = 0;
    const uint32_t* flags = items(r->flags);
    const uint8_t* entries = buffer_of(r->data)->head_ptr();
    while (!is_empty(flags, i)) {
        if (is_live(flags, i)) {
            const Cell* e = reinterpret_cast<const Cell*>(entries + items(r->keys)[i]);
            if (e->data1 == key) return i;
        }
        i = (i + ++step) & mask;
        if (i == start) break;
    }
    return NO_BUCKET;
}

void rebuild_pointers(Handle table, uint32_t request) {
    collector::RootTable pin(table);
    uint32_t buckets = std::max<uint32_t>(4, round_pow2(request));
    Record* r = rec(table);
    uint32_t entry = r->entry_size;
    uint32_t per = entry / 16;
    Handle flags = new_array(flag_bytes(buckets), 4, 0xAA);
    collector::RootNode f(flags);
    Handle keys = new_array(uint64_t(buckets) * 4, 4, 0);
    collector::RootNode k(keys);
    table = pin.handle();
    uint32_t live = uint32_t(std::max(0, rec(table)->live));
    Handle block = memory::make_cells(std::max<uint32_t>(1, per * live));
    table = pin.handle();
    r = rec(table);
    Handle old = r->data;
    SeriesBuffer* ob = buffer_of(old);
    SeriesBuffer* nb = buffer_of(block);
    r->flags = f.node;
    r->keys = k.node;
    r->data = block;
    r->buckets = int32_t(buckets);
    r->upper_bound = int32_t(double(buckets) * LOAD + 0.5);
    r->live = r->occupied = 0;
    Cell* oc = ob->head_cell();
    uint32_t n = ob->used() / 16;
    for (uint32_t i = 0; i + per <= n; i += per) {
        if (oc[i].header != T_UNSET) continue;
        if (nb->tail + entry > uint32_t(nb->size)) break;  // more entries than counted: cannot be
        uint32_t offset = nb->tail - nb->head;
        std::memcpy(nb->tail_ptr(), oc + i, entry);
        nb->tail += entry;
        place_pointer(r, oc[i].data1, offset);
    }
    r->counter = int32_t(cycle_stamp());
}

// Rehash in place after a collection moved nodes (kinds 1 to 4; only 3 and 4 stamp a counter).
void rehash_pointers(Handle table) {
    Record* r = rec(table);
    std::memset(items(r->flags), 0xAA, buffer_of(r->flags)->used());
    r->live = r->occupied = 0;
    uint32_t per = r->entry_size / 16;
    SeriesBuffer* b = buffer_of(r->data);
    Cell* c = b->head_cell();
    uint32_t n = b->used() / 16;
    for (uint32_t i = 0; i + per <= n; i += per)
        if (c[i].header == T_UNSET) place_pointer(r, c[i].data1, i * 16);
    r->counter = int32_t(cycle_stamp());
}
}  // namespace internal

// ---- KIND_POINTERS and KIND_OWNERSHIP ----

Cell* put_pointer(Handle table, uint32_t key) {
    collector::RootTable pin(table);
    refresh(table);
    table = pin.handle();
    Record* r = rec(table);
    uint32_t found = find_pointer_bucket(r, key);
    if (found != NO_BUCKET) {
        uint8_t* entries = buffer_of(r->data)->head_ptr();
        return reinterpret_cast<Cell*>(entries + items(r->keys)[found]) + 1;
    }
    if (r->occupied >= r->upper_bound) {
        uint32_t size = r->live * 2 < r->buckets ? uint32_t(r->buckets) - 1 : uint32_t(r->buckets) + 1;
        rebuild_pointers(table, size);
        table = pin.handle();
        r = rec(table);
    }
    uint32_t entry = r->entry_size;
    uint32_t per = entry / 16;
    buffer::reserve_tail(r->data, entry);
    table = pin.handle();
    r = rec(table);
    SeriesBuffer* b = buffer_of(r->data);
    uint32_t offset = b->used() - entry;
    Cell* e = reinterpret_cast<Cell*>(b->head_ptr() + offset);
    e[0] = Cell{T_UNSET, key, 0, 0};
    for (uint32_t i = 1; i < per; i++) e[i] = Cell{T_UNSET, 0, 0, 0};
    // Probe for the first deleted or empty bucket.
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = fmix32(key) & mask, step = 0;
    uint32_t* flags = items(r->flags);
    while (is_live(flags, i)) i = (i + ++step) & mask;
    if (is_empty(flags, i)) r->occupied++;
    r->live++;
    set_live(flags, i);
    items(r->keys)[i] = offset;
    return e + 1;
}

Cell* get_pointer(Handle table, uint32_t key) {
    collector::RootTable pin(table);
    refresh(table);
    table = pin.handle();
    Record* r = rec(table);
    uint32_t b = find_pointer_bucket(r, key);
    if (b == NO_BUCKET) return nullptr;
    return reinterpret_cast<Cell*>(buffer_of(r->data)->head_ptr() + items(r->keys)[b]) + 1;
}

Cell* delete_pointer(Handle table, uint32_t key) {
    collector::RootTable pin(table);
    refresh(table);
    table = pin.handle();
    Record* r = rec(table);
    uint32_t b = find_pointer_bucket(r, key);
    if (b == NO_BUCKET) return nullptr;
    set_deleted(items(r->flags), b);
    r->live--;
    Cell* e = reinterpret_cast<Cell*>(buffer_of(r->data)->head_ptr() + items(r->keys)[b]);
    e->header = 0;
    return e + 1;
}

}  // namespace kov::hashtable
