// The open-addressing hash table of the runtime (see hashtable.hpp for its users and rules): the
// table proper, making, entering, looking up, deleting, copying, clearing, growing and marking
// keys, with the hash! (kind 0) and map! (kind 1) insertion and lookup. The hashing of keys is in
// hashtable_keys.cpp, the symbol and word tables (kind 2) in hashtable_symbols.cpp, the pointer
// tables (kinds 3 and 4) in hashtable_pointers.cpp, their shared helpers in hashtable_internal.hpp.
#include "core/hashtable_internal.hpp"

namespace kov::hashtable {

using namespace internal;

void (*normalize_key_hook)(Handle, uint32_t) = nullptr;

namespace {

// ---- KIND_HASH (hash!): the positions array (position -> bucket + 1) and the chains ----

void set_index(Handle table, int32_t position, uint32_t bucket) {
    uint64_t need = (uint64_t(position) + 1) * 4;
    Record* r = rec(table);
    if (buffer_of(r->positions)->used() < need) {
        collector::RootTable pin(table);
        grow_array(r->positions, uint64_t(need) * 2, 0xFF);
        table = pin.handle();
        r = rec(table);
    }
    items(r->positions)[position] = bucket == NO_BUCKET ? NO_BUCKET : bucket + 1;
}

inline uint32_t index_at(const Record* r, int32_t position) {
    if (position < 0 || uint32_t(position) >= item_count(r->positions)) return NO_BUCKET;
    uint32_t v = items(r->positions)[position];
    return v == NO_BUCKET ? NO_BUCKET : v - 1;
}

// Removes a position from its chain; true when the chain still holds positions.
bool chain_remove(Record* r, uint32_t chain_number, int32_t position) {
    Handle chain = items(r->chains)[chain_number - 1];
    if (!chain) return false;
    int32_t* p = items<int32_t>(chain);
    uint32_t n = item_count(chain);
    for (uint32_t i = 0; i < n; i++) {
        if (p[i] == position) {
            buffer::remove_bytes(chain, i * 4, 4);
            n--;
            break;
        }
    }
    if (n == 0) {
        items(r->chains)[chain_number - 1] = 0;
        return false;
    }
    return true;
}

// Empties every kind-0 structure (the value block stays).
void reset_hash(Handle table) {
    Record* r = rec(table);
    r->live = r->occupied = 0;
    if (r->kind == KIND_MAP) {
        std::memset(map_slots(r), 0, map_slot_bytes(uint32_t(r->buckets)));
        return;
    }
    std::memset(items(r->flags), 0xAA, buffer_of(r->flags)->used());
    std::memset(items(r->keys), 0, buffer_of(r->keys)->used());
    if (r->kind == KIND_HASH) {
        std::memset(items(r->positions), 0xFF, buffer_of(r->positions)->used());
        std::memset(slots(r), 0, buffer_of(r->tags)->used());
        buffer::clear(r->chains);
    }
}

// Kind 0 insertion without growth. `grow_at_bound`: answer STATUS_REBUILT after rebuilding when
// the table is full (false during a rebuild, which restarts bigger instead: answers -1).
int insert_hash(Handle table, int32_t pos, bool grow_at_bound) {
    Record* r = rec(table);
    if (index_at(r, pos) != NO_BUCKET) delete_position(table, pos);  // a position holds one key
    r = rec(table);
    if (r->occupied >= r->upper_bound) {
        if (!grow_at_bound) return -1;
        int32_t size = r->live * 2 < r->buckets ? r->buckets - 1 : r->buckets + 1;
        rebuild(table, size);
        return STATUS_REBUILT;
    }
    const Cell* key = cells(r->data) + pos;
    const uint32_t type = key->type();
    if (r->counter == 0 && hashed_by_identity(type)) r->counter = int32_t(cycle_stamp());
    uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t h = type == T_INTEGER ? fmix32(key->data2) : hash_value(key, false);
    // The slots' tags tell empty, deleted and live buckets apart, and a live bucket's datatype:
    // only buckets of the key's datatype (and, for the datatypes whose equal keys hash alike,
    // of its tag) are compared.
    const uint32_t want = bucket_tag(h, type), own = want & 0xFFu;
    const bool filtered = tag_filtered(type);
    const uint32_t* slot = slots(r);
    uint32_t i = h & mask, start = i, step = 0;
    int64_t site = -1, target = -1;
    while (true) {
        uint32_t t = slot[2 * i];
        if (t == TAG_EMPTY) {
            target = site >= 0 ? site : i;
            break;
        }
        if (t == TAG_DELETED) {
            if (site < 0) site = i;
        } else if ((t & 0xFFu) == own && (!filtered || t == want)) {
            int32_t stored = int32_t(slot[2 * i + 1]);
            const Cell* block = cells(r->data);
            const Cell* other = block + first_position(r, stored);
            key = block + pos;
            if (other->type() == type && keys_equal(other, key, COMP_EQUAL)) {
                // A duplicate: joins (or starts) the chain of this bucket.
                collector::RootTable pin(table);
                if (stored >= 0) {
                    Handle chain = new_array(4, 4, 0);
                    collector::RootNode keep(chain);
                    items<int32_t>(chain)[0] = stored;
                    buffer::append_int(rec(pin.handle())->chains, keep.node);
                    r = rec(pin.handle());
                    stored = -int32_t(item_count(r->chains));
                    set_bucket_key(r, i, stored);
                }
                r = rec(pin.handle());
                buffer::append_int(items(r->chains)[-stored - 1], uint32_t(pos));
                set_index(pin.handle(), pos, i);
                return STATUS_PRESENT;
            }
        }
        i = (i + ++step) & mask;
        if (i == start) {
            target = site;
            break;
        }
    }
    if (target < 0) {  // cannot happen below the bound; kept sound anyway
        if (!grow_at_bound) return -1;
        rebuild(table, rec(table)->buckets + 1);
        return STATUS_REBUILT;
    }
    r = rec(table);
    uint32_t* flags = items(r->flags);
    uint32_t b = uint32_t(target);
    if (is_empty(flags, b)) r->occupied++;
    r->live++;
    set_live(flags, b);
    set_bucket_key(r, b, pos);
    slots(r)[2 * b] = bucket_tag(h, cells(r->data)[pos].type());
    set_index(table, pos, b);
    return STATUS_NEW;
}

// ---- KIND_MAP (map!): keys with their hashes in the bucket slots ----

// A map keeps a slot of two words a bucket after its record, in the record's buffer: the key's
// hash and the key's position + 1, 0 while the bucket is empty. A map's buckets are never deleted
// (a removed pair keeps its bucket, clear empties them all), so the slots say all that flags
// would (empty or live) and a map has neither flags nor keys arrays. A probe reads one slot a
// bucket: an empty slot ends it, and a key whose hash differs is passed over unread where equal
// keys hash alike.

// Enters the key at a position into a free bucket of a map's table.
inline void place_map_key(Record* r, uint32_t b, int32_t pos, uint32_t hash) {
    r->occupied++;
    r->live++;
    uint32_t* slot = map_slots(r) + 2 * b;
    slot[0] = hash;
    slot[1] = uint32_t(pos) + 1;
}

// The hash of the last probe of a map lookup.
uint32_t last_map_probe_hash = 0;

// Where the last string-key lookup of a map that found nothing would have put the key: the empty
// bucket that ended its probe. insert_key_hashed takes it while the table is as the lookup saw it
// (the same record, collector cycle, bucket count and hash, the bucket still free); every change
// of a map's buckets drops it.
struct FreeBucket {
    const Record* record = nullptr;
    uint32_t cycles = 0;  // the collector's cycle count at the lookup
    uint32_t hash = 0;
    int32_t buckets = 0;
    uint32_t bucket = 0;
};
FreeBucket map_free_bucket;

// given_hash: the key's hash from insert_key_hashed (-1: none; the key is hashed). A given hash
// also tells that the key is absent: the probe only looks for the first free bucket. A key
// already present (equal under op 2) changes nothing and is answered through `found`.
int insert_map(Handle table, int32_t pos, Cell** found, int64_t given_hash) {
    map_free_bucket.record = nullptr;
    Record* r = rec(table);
    uint32_t mask = uint32_t(r->buckets) - 1;
    Cell* block = cells(r->data);
    Cell probe = block[pos];
    if (all_word(probe.type()) && probe.type() != T_REFINEMENT && probe.type() != T_ISSUE)
        probe.header = (probe.header & ~CELL_TYPE_MASK) | T_SET_WORD;
    uint32_t h = given_hash >= 0 ? uint32_t(given_hash) : hash_value(&probe, false);
    const bool filtered = tag_filtered(probe.type());
    const uint32_t* slot = map_slots(r);
    uint32_t i = h & mask, start = i, step = 0;
    while (true) {
        uint32_t at = slot[2 * i + 1];
        if (at == 0) break;
        if (given_hash < 0 && (!filtered || slot[2 * i] == h)) {
            Cell* stored = block + (at - 1);
            if (stored->type() == probe.type() && keys_equal(stored, &probe, COMP_STRICT_EQUAL)) {
                if (found) *found = stored;
                return STATUS_PRESENT;
            }
        }
        i = (i + ++step) & mask;
        if (i == start) {  // every bucket taken: cannot be below the bound; kept sound
            resize(table, uint32_t(r->buckets) + 1);
            return insert_map(table, pos, found, given_hash);
        }
    }
    // An absent key: the table grows first when it is full, and the key goes to the grown one.
    if (r->occupied >= r->upper_bound) {
        resize(table, uint32_t(r->buckets) + 1);
        return insert_map(table, pos, found, h);
    }
    place_map_key(r, i, pos, h);
    if (found) *found = block + pos;
    return STATUS_NEW;
}

}  // namespace

namespace internal {

void drop_views() {
    symbol_view.table = 0;
    map_free_bucket.record = nullptr;
}
}  // namespace internal

// ---- tables ----

Handle make(uint32_t size, const Cell* source, int32_t kind, int32_t extra) {
    drop_views();  // a new table may take the node of one that is gone
    bool has_source = source && !source->is(T_NONE) && !source->is(T_UNSET);
    bool copy_words = kind == KIND_WORDS && extra == EXTRA_WORD_TABLE && has_source && source->is(T_CONTEXT);
    if (copy_words) {
        Handle words = source->data1;
        Handle t = copy(words, 0);
        collector::RootTable keep(t);
        Record* r = rec(keep.handle());
        Handle block = buffer::copy_array(r->data);
        t = keep.handle();
        rec(t)->data = block;
        return t;
    }
    const Cell none_cell{T_NONE, 0, 0, 0};
    collector::Root src(has_source ? *source : none_cell);
    if (!collector::mark_hashtable) collector::mark_hashtable = mark;
    if (kind == KIND_WORDS && size >= 4000) {  // a source block is not a source table
        if (size > 0x3FFFFFFFu) stack::raise_error("internal", "no-memory");
        size *= 2;
    }
    if (size < 4) size = 4;
    uint32_t buckets = round_pow2(uint64_t(double(size) / LOAD));
    if (buckets < 4) buckets = 4;

    // A map's record is followed by its bucket slots, all empty.
    Handle table = new_array(kind == KIND_MAP ? map_table_bytes(buckets) : RECORD_FIELDS * 4, 4, 0);
    collector::RootTable pin(table);
    {
        Record* r = rec(table);
        r->buckets = int32_t(buckets);
        r->upper_bound = int32_t(double(buckets) * LOAD);
        r->kind = kind;
    }
    if (kind != KIND_MAP) {
        Handle flags = new_array(flag_bytes(buckets), 4, 0xAA);
        rec(pin.handle())->flags = flags;
        Handle keys = new_array(uint64_t(buckets) * 4, 4, 0);
        rec(pin.handle())->keys = keys;
    }
    if (kind == KIND_HASH) {
        Handle tags = new_array(slot_bytes(buckets), 4, 0);
        rec(pin.handle())->tags = tags;
        Handle positions = new_array(uint64_t(std::max<uint32_t>(size, 4)) * 4, 4, 0xFF);
        rec(pin.handle())->positions = positions;
        Handle chains = buffer::make_array(4, 4);
        rec(pin.handle())->chains = chains;
    }
    if (kind == KIND_POINTERS || kind == KIND_OWNERSHIP) {
        uint32_t per = uint32_t(std::max(0, extra)) + 1;
        uint64_t cells_wanted = uint64_t(size) * per;
        if (cells_wanted > 0x7FFF0000u / 16) stack::raise_error("internal", "no-memory");
        Handle block = memory::make_cells(std::max<uint32_t>(1, uint32_t(cells_wanted)));
        Record* r = rec(pin.handle());
        r->data = block;
        r->entry_size = per * 16;
        r->counter = int32_t(cycle_stamp());
        return pin.handle();
    }
    if (has_source && kind <= KIND_WORDS && src.get()->data2) {
        rec(pin.handle())->data = src.get()->data2;
        int32_t head = int32_t(src.get()->data1);
        index_values(pin.handle(), head, kind == KIND_MAP ? 2 : 1);
    } else {
        Handle block = memory::make_cells(size);
        rec(pin.handle())->data = block;
    }
    return pin.handle();
}

Cell* put(Handle table, Cell* key) {
    int status;
    return insert_key(table, key, &status);
}

Cell* insert_key(Handle table, Cell* key, int* status) {
    Record* r = rec(table);
    int32_t pos = int32_t((key - cells(r->data)));
    int s;
    Cell* found = nullptr;
    collector::RootTable pin(table);
    switch (r->kind) {
    case KIND_HASH:
        s = insert_hash(table, pos, true);
        break;
    case KIND_MAP:
        s = insert_map(table, pos, &found, -1);
        break;
    case KIND_WORDS:
        s = insert_words(table, pos);
        break;
    default:
        s = STATUS_NEW;
        break;
    }
    if (status) *status = s;
    if (found) return found;
    return cells(rec(pin.handle())->data) + pos;
}

uint32_t last_probe_hash() { return last_map_probe_hash; }

Cell* insert_key_hashed(Handle table, Cell* key, int* status, uint32_t hash, uint32_t cycles) {
    Record* r = rec(table);
    if (r->kind != KIND_MAP || cycles != collector::state.cycles) return insert_key(table, key, status);
    const FreeBucket& free = map_free_bucket;
    if (free.record == r && free.cycles == cycles && free.hash == hash && free.buckets == r->buckets &&
        r->occupied < r->upper_bound && map_slots(r)[2 * free.bucket + 1] == 0) {
        map_free_bucket.record = nullptr;
        place_map_key(r, free.bucket, int32_t(key - cells(r->data)), hash);
        if (status) *status = STATUS_NEW;
        return key;
    }
    Cell* found = nullptr;
    int s = insert_map(table, int32_t(key - cells(r->data)), &found, hash);
    if (status) *status = s;
    return found;
}

void refresh(Handle table) {
    Record* r = rec(table);
    if (r->counter == 0 || uint32_t(r->counter) == cycle_stamp() || collector::state.busy) return;
    if (r->kind == KIND_HASH) {
        rebuild(table, int32_t(cell_count(r->data)));
    } else {
        rehash_pointers(table);
    }
}

namespace {

// keys_equal out of line, for the rare cases of a loop kept small.
[[gnu::noinline]] bool keys_equal_apart(const Cell* stored, const Cell* key, int32_t op) {
    return keys_equal(stored, key, op);
}

// Kind 1, a byte-wide string! key under op 0 or 2 with the default compare, the usual lookup:
// the keys of its hash are told apart by their bytes where keys_equal would do the same, and
// go through keys_equal otherwise. A lookup that fails leaves the empty bucket that ended it for
// the insertion that usually follows.
[[gnu::always_inline]] inline Cell* get_map_string(const Record* r, const Cell* key, int32_t op,
                                                  const uint8_t* text, uint32_t n) {
    const uint32_t h = hash_latin1_inline(text, n, false);
    last_map_probe_hash = h;
    const uint32_t* slot = map_slots(r);
    Cell* block = cells(r->data);
    const uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = h & mask, start = i, step = 0;
    while (true) {
        uint32_t at = slot[2 * i + 1];
        if (at == 0) {
            map_free_bucket = {r, collector::state.cycles, h, r->buckets, i};
            return nullptr;
        }
        if (slot[2 * i] == h) {
            Cell* stored = block + (at - 1);
            if (stored->type() == T_STRING) {
                if (stored->data2) {
                    SeriesBuffer* b = buffer_of(stored->data2);
                    if (b->unit() == 1) {
                        uint32_t used = b->used(), head = stored->data1;
                        uint32_t m = head < used ? used - head : 0;
                        if (m == n && same_bytes(b->head_ptr() + head, text, n)) return stored;
                        if (m != n || op == COMP_STRICT_EQUAL) goto next;
                    }
                }
                if (keys_equal_apart(stored, key, op)) return stored;
            }
        }
    next:
        i = (i + ++step) & mask;
        if (i == start) {
            map_free_bucket.record = nullptr;
            return nullptr;
        }
    }
}

// Kind 1: the lookup of get (the table needs no refresh: maps never hash by node).
[[gnu::noinline]] Cell* get_map(const Record* r, const Cell* key, int32_t op) {
    uint32_t type = key->type();
    Cell word;
    if (all_word(type) && type != T_REFINEMENT && type != T_ISSUE) {
        word = *key;
        word.header = (word.header & ~CELL_TYPE_MASK) | T_SET_WORD;
        key = &word;
        type = T_SET_WORD;
    }
    // String keys, the usual ones, hashed without the dispatch on the datatype.
    uint32_t h = type == T_STRING ? hash_text(key, false) : hash_value(key, false);
    last_map_probe_hash = h;
    // The keys' hashes skip other keys unread, for the datatypes whose equal keys hash alike.
    const bool filtered = tag_filtered(type);
    const uint32_t* slot = map_slots(r);
    Cell* block = cells(r->data);
    const uint32_t mask = uint32_t(r->buckets) - 1;
    uint32_t i = h & mask, start = i, step = 0;
    while (true) {
        uint32_t at = slot[2 * i + 1];
        if (at == 0) return nullptr;
        if (!filtered || slot[2 * i] == h) {
            Cell* stored = block + (at - 1);
            if ((type == T_PROBE || stored->type() == type) && keys_equal(stored, key, op)) return stored;
        }
        i = (i + ++step) & mask;
        if (i == start) return nullptr;
    }
}

}  // namespace

Cell* get_map_key(Handle table, const Cell* key, int32_t op) {
    const Record* r = rec(table);
    if (r->kind != KIND_MAP || r->counter != 0) [[unlikely]] return get(table, key, 0, 1, op, false, false);
    if (key->type() == T_STRING && key->data2 && compare_hook == default_compare &&
        (op == COMP_EQUAL || op == COMP_STRICT_EQUAL)) {
        SeriesBuffer* b = buffer_of(key->data2);
        if (b->unit() == 1) {
            uint32_t used = b->used(), head = key->data1;
            return get_map_string(r, key, op, b->head_ptr() + head, head < used ? used - head : 0);
        }
    }
    return get_map(r, key, op);
}

Cell* get(Handle table, const Cell* key_in, int32_t head, int32_t skip, int32_t op, bool last,
          bool reverse) {
    Record* r = rec(table);
    if (r->kind == KIND_MAP && r->counter == 0) [[likely]] return get_map(r, key_in, op);
    Cell probe = *key_in;
    if (r->counter != 0 && uint32_t(r->counter) != cycle_stamp() && !collector::state.busy) {
        collector::RootTable pin(table);
        collector::Root kp(probe);
        refresh(table);
        table = pin.handle();
        probe = *kp.get();
        r = rec(table);
    }
    if (r->kind == KIND_MAP) return get_map(r, &probe, op);

    uint32_t mask = uint32_t(r->buckets) - 1;
    Cell* block = cells(r->data);

    if (r->kind == KIND_WORDS) {
        // The symbol table answers a symbol key by its spelling, a word table a word key by its
        // exact symbol id; the block's cells tell the two apart (none are found in an empty one).
        if (cell_count(r->data) == 0) return nullptr;
        bool symbols = block->is(T_SYMBOL);
        if (symbols && probe.is(T_SYMBOL)) {
            SeriesBuffer* s = buffer_of(probe.data3);
            uint32_t id = find_symbol(table, s->head_ptr(), s->used(), false);
            return id ? cells(rec(table)->data) + (id - 1) : nullptr;
        }
        if (symbols || !all_word(probe.type())) return nullptr;
        int32_t pos = word_position(table, probe.data2, false);
        return pos < 0 ? nullptr : block + pos;
    }

    if (r->kind != KIND_HASH) return nullptr;

    // Kind 0: every bucket along the probe whose key equals the probe (op 0) holds candidates;
    // equal keys of different datatypes sit in buckets of their own, so the whole probe is walked.
    if (skip == 0) skip = 1;
    int64_t step_abs = skip < 0 ? -int64_t(skip) : int64_t(skip);
    if (reverse) last = true;
    int64_t best = -1;
    uint32_t h = probe.type() == T_INTEGER ? fmix32(probe.data2) : hash_value(&probe, false);
    const uint32_t* slot = slots(r);
    uint32_t want = bucket_tag(h, probe.type());
    uint32_t i = h & mask, start = i, step = 0;
    // Whether position l, at the right distance from head, is the best answer so far.
    auto placed = [&](int32_t l) {
        int64_t dist;
        if (reverse) {
            if (l >= head) return false;
            dist = int64_t(head) - l - 1;
        } else {
            if (l < head) return false;
            dist = int64_t(l) - head;
        }
        if (step_abs != 1 && dist % step_abs != 0) return false;
        return last ? l > best : (best < 0 || l < best);
    };

    if (probe.type() == T_INTEGER && compare_hook == default_compare &&
        (op == COMP_FIND || op == COMP_STRICT_EQUAL)) {
        // An integer matches, under these ops, the integers of its value and nothing else, and
        // those share one bucket (equal keys of one datatype form a chain): the probe reads the
        // slots until that bucket, and the cells of its positions in place.
        const uint32_t v = probe.data2;
        auto is_it = [&](int32_t l) { return block[l].type() == T_INTEGER && block[l].data2 == v; };
        while (true) {
            uint32_t t = slot[2 * i];
            if (t == TAG_EMPTY) break;
            if (t == want) {
                int32_t stored = int32_t(slot[2 * i + 1]);
                if (stored >= 0) {
                    if (is_it(stored)) {
                        if (placed(stored)) best = stored;
                        break;
                    }
                } else {
                    Handle chain = items(r->chains)[-stored - 1];
                    const int32_t* p = items<int32_t>(chain);
                    uint32_t n = item_count(chain);
                    if (n && is_it(p[0])) {
                        for (uint32_t k = 0; k < n; k++)
                            if (placed(p[k]) && is_it(p[k])) best = p[k];
                        break;
                    }
                }
            }
            i = (i + ++step) & mask;
            if (i == start) break;
        }
        return best < 0 ? nullptr : block + best;
    }

    bool filtered = tag_filtered(probe.type());
    uint32_t own = want & 0xFFu;
    auto consider = [&](int32_t l) {
        // The sought value first, as a block's find compares it with each cell.
        if (placed(l) && keys_equal(&probe, block + l, op)) best = l;
    };
    while (true) {
        uint32_t t = slot[2 * i];
        if (t == TAG_EMPTY) break;
        if (t != TAG_DELETED && !(filtered && (t & 0xFFu) == own && t != want)) {
            int32_t stored = int32_t(slot[2 * i + 1]);
            int32_t first = first_position(r, stored);
            if (keys_equal(block + first, &probe, COMP_EQUAL)) {
                if (stored >= 0) {
                    consider(stored);
                } else {
                    Handle chain = items(r->chains)[-stored - 1];
                    const int32_t* p = items<int32_t>(chain);
                    uint32_t n = item_count(chain);
                    for (uint32_t k = 0; k < n; k++) consider(p[k]);
                }
            }
        }
        i = (i + ++step) & mask;
        if (i == start) break;
    }
    return best < 0 ? nullptr : block + best;
}

int32_t integer_position(Handle table, uint32_t value, int32_t head) {
    const Record* r = rec(table);
    if (r->kind != KIND_HASH || compare_hook != default_compare ||
        (r->counter != 0 && uint32_t(r->counter) != cycle_stamp() && !collector::state.busy))
        return INTEGER_ASK_GET;
    // The search of get for an integer under the find ops, with nothing but the head to place.
    const uint32_t h = fmix32(value);
    const uint32_t want = bucket_tag(h, T_INTEGER);
    const uint32_t mask = uint32_t(r->buckets) - 1;
    const uint32_t* slot = slots(r);
    const Cell* block = cells(r->data);
    auto is_it = [&](int32_t l) { return block[l].type() == T_INTEGER && block[l].data2 == value; };
    uint32_t i = h & mask, start = i, step = 0;
    while (true) {
        uint32_t t = slot[2 * i];
        if (t == TAG_EMPTY) return -1;
        if (t == want) {
            int32_t stored = int32_t(slot[2 * i + 1]);
            if (stored >= 0) {
                if (is_it(stored)) return stored >= head ? stored : -1;
            } else {
                Handle chain = items(r->chains)[-stored - 1];
                const int32_t* p = items<int32_t>(chain);
                uint32_t n = item_count(chain);
                if (n && is_it(p[0])) {
                    int32_t best = -1;
                    for (uint32_t k = 0; k < n; k++)
                        if (p[k] >= head && (best < 0 || p[k] < best) && is_it(p[k])) best = p[k];
                    return best;
                }
            }
        }
        i = (i + ++step) & mask;
        if (i == start) return -1;
    }
}

Cell* find_next(Handle table, const Cell* key, int32_t* bucket, int32_t* end, int32_t* step) {
    Record* r = rec(table);
    if (r->kind > KIND_MAP) return nullptr;
    uint32_t mask = uint32_t(r->buckets) - 1;
    const bool map = r->kind == KIND_MAP;
    const uint32_t* flags = map ? nullptr : items(r->flags);
    const int32_t* keys = map ? nullptr : items<int32_t>(r->keys);
    const uint32_t* slot = map ? map_slots(r) : nullptr;
    // A map's bucket is empty or live as its slot says (it has no deleted buckets).
    auto empty_at = [&](uint32_t b) { return map ? slot[2 * b + 1] == 0 : is_empty(flags, b); };
    auto live_at = [&](uint32_t b) { return map ? slot[2 * b + 1] != 0 : is_live(flags, b); };
    Cell* block = cells(r->data);
    Cell probe = *key;
    if (r->kind == KIND_MAP && all_word(probe.type()) && probe.type() != T_REFINEMENT &&
        probe.type() != T_ISSUE)
        probe.header = (probe.header & ~CELL_TYPE_MASK) | T_SET_WORD;
    uint32_t i;
    if (*bucket == -2) return nullptr;
    if (*bucket < 0) {
        i = hash_value(&probe, false) & mask;
        *end = int32_t(i);
        *step = 0;
    } else {
        i = (uint32_t(*bucket) + uint32_t(++*step)) & mask;
        if (i == uint32_t(*end)) {
            *bucket = -2;
            return nullptr;
        }
    }
    while (!empty_at(i)) {
        if (live_at(i)) {
            // The match rules of the lookups: a map's key must be of the probe's datatype (or
            // the probe a part marker); a hash! bucket only has to be = to it.
            Cell* stored = block + bucket_position(r, keys, i);
            bool kind_ok = r->kind == KIND_HASH || probe.type() == T_PROBE || stored->type() == probe.type();
            if (kind_ok && keys_equal(stored, &probe, COMP_EQUAL)) {
                *bucket = int32_t(i);
                return stored;
            }
        }
        i = (i + uint32_t(++*step)) & mask;
        if (i == uint32_t(*end)) break;
    }
    *bucket = -2;
    return nullptr;
}

void delete_position(Handle table, int32_t p) {
    Record* r = rec(table);
    if (r->kind != KIND_HASH) return;
    uint32_t b = index_at(r, p);
    if (b == NO_BUCKET || b >= uint32_t(r->buckets)) return;
    items(r->positions)[p] = NO_BUCKET;
    uint32_t* flags = items(r->flags);
    if (!is_live(flags, b)) return;
    int32_t stored = items<int32_t>(r->keys)[b];
    if (stored < 0) {
        if (chain_remove(r, uint32_t(-stored), p)) return;
        r = rec(table);
    } else if (stored != p) {
        return;  // the bucket stands for another position
    }
    set_deleted(items(r->flags), b);
    slots(r)[2 * b] = TAG_DELETED;
    r->live--;
}

void delete_key(Handle table, Cell* key) {
    Record* r = rec(table);
    if (r->kind == KIND_HASH) {
        delete_position(table, int32_t(key - cells(r->data)));
    } else if (r->kind == KIND_MAP) {
        Cell* value = key + 1;
        if (value->header != 0) {
            value->header = 0;
            r->live--;
        }
    }
}

void remove_range(Handle table, int32_t position, int32_t count) {
    Record* r = rec(table);
    if (r->kind != KIND_HASH || count <= 0 || position < 0) return;
    int32_t cells_in = int32_t(cell_count(r->data));
    if (position + int64_t(count) > cells_in) count = std::max(0, cells_in - position);
    if (position == 0 && count >= cells_in) {
        reset_hash(table);
        return;
    }
    for (int32_t p = position; p < position + count; p++) delete_position(table, p);
}

bool shift_positions(Handle table, int32_t delta, int32_t from, int32_t count, bool adjust) {
    if (count > SHIFT_LIMIT) return true;
    Record* r = rec(table);
    if (r->kind != KIND_HASH || count < 0 || from < 0) return false;
    if (adjust && delta < 0) {
        for (int32_t p = std::max(0, from + delta); p < from; p++) delete_position(table, p);
        r = rec(table);
    }
    // Stored positions of the moved cells: singles directly, each chain once.
    std::vector<uint8_t> chain_done;
    for (int32_t x = from; x < from + count; x++) {
        uint32_t b = index_at(r, x);
        if (b == NO_BUCKET || !is_live(items(r->flags), b)) continue;
        int32_t stored = items<int32_t>(r->keys)[b];
        if (stored >= 0) {
            if (stored == x) set_bucket_key(r, b, x + delta);
            continue;
        }
        uint32_t n = uint32_t(-stored);
        if (chain_done.size() < n) chain_done.resize(n, 0);
        if (chain_done[n - 1]) continue;
        chain_done[n - 1] = 1;
        Handle chain = items(r->chains)[n - 1];
        int32_t* p = items<int32_t>(chain);
        for (uint32_t k = 0, m = item_count(chain); k < m; k++)
            if (p[k] >= from && p[k] < from + count) p[k] += delta;
    }
    if (adjust) {
        if (delta > 0) {
            uint64_t need = (uint64_t(from) + uint64_t(count) + uint64_t(delta)) * 4;
            if (buffer_of(r->positions)->used() < need) {
                collector::RootTable pin(table);
                grow_array(r->positions, uint64_t(need) * 2, 0xFF);
                table = pin.handle();
                r = rec(table);
            }
        }
        uint32_t* idx = items(r->positions);
        int32_t have = int32_t(item_count(r->positions));
        int32_t end = std::min(from + count, have);
        if (from < end && from + delta >= 0) {
            int32_t n = end - from;
            std::memmove(idx + from + delta, idx + from, size_t(n) * 4);
            // The places the run left hold no key until the caller enters new cells there.
            int32_t lo = delta > 0 ? from : std::max(end + delta, from);
            int32_t hi = delta > 0 ? std::min(from + delta, end) : end;
            for (int32_t k = lo; k < hi; k++) idx[k] = NO_BUCKET;
        }
    }
    return false;
}

void move_positions(Handle table, int32_t to, int32_t from, int32_t count) {
    if (count <= 0 || (to >= from && to < from + count)) return;
    Record* r = rec(table);
    if (r->kind != KIND_HASH) return;
    // New position of a cell of the block after the move.
    int32_t lo, hi;
    auto remap = [&](int32_t x) -> int32_t {
        if (to > from) {  // the run lands before `to`, the cells between move down
            if (x >= from && x < from + count) return x + (to - count - from);
            if (x >= from + count && x < to) return x - count;
        } else {  // the run lands at `to`, the cells between move up
            if (x >= to && x < from) return x + count;
            if (x >= from && x < from + count) return x - (from - to);
        }
        return x;
    };
    if (to > from) {
        lo = from;
        hi = to;
    } else {
        lo = to;
        hi = from + count;
    }
    int32_t have = int32_t(item_count(r->positions));
    hi = std::min(hi, have);
    if (lo >= hi) return;
    std::vector<uint8_t> bucket_done(size_t(r->buckets), 0);
    uint32_t* idx = items(r->positions);
    uint32_t* flags = items(r->flags);
    int32_t* keys = items<int32_t>(r->keys);
    for (int32_t x = lo; x < hi; x++) {
        uint32_t v = idx[x];
        if (v == NO_BUCKET) continue;
        uint32_t b = v - 1;
        if (b >= uint32_t(r->buckets) || bucket_done[b] || !is_live(flags, b)) continue;
        bucket_done[b] = 1;
        int32_t stored = keys[b];
        if (stored >= 0) {
            keys[b] = remap(stored);
            slots(r)[2 * b + 1] = uint32_t(keys[b]);
        } else {
            Handle chain = items(r->chains)[-stored - 1];
            int32_t* p = items<int32_t>(chain);
            for (uint32_t k = 0, m = item_count(chain); k < m; k++) p[k] = remap(p[k]);
        }
    }
    std::vector<uint32_t> saved(idx + lo, idx + hi);
    for (int32_t x = lo; x < hi; x++) idx[remap(x)] = saved[size_t(x - lo)];
}

void index_values(Handle table, int32_t from, int32_t stride) {
    collector::RootTable pin(table);
    if (stride < 1) stride = 1;
    int32_t pos = std::max(0, from);
    while (true) {
        table = pin.handle();
        Record* r = rec(table);
        int32_t n = int32_t(cell_count(r->data));
        if (r->kind == KIND_MAP) {
            if (pos + 1 >= n) break;
            // One probe finds an earlier key equal under op 2 or enters this one.
            Cell* earlier = nullptr;
            if (insert_map(table, pos, &earlier, -1) == STATUS_PRESENT) {
                r = rec(table);
                Cell* block = cells(r->data);
                if (earlier[1].header == 0) r->live++;
                earlier[1] = block[pos + 1];
                // Cut the later pair out; the walk stays where it is.
                buffer::remove_bytes(r->data, uint32_t(pos) * 16, 32);
                continue;
            }
            if (normalize_key_hook) {
                normalize_key_hook(rec(pin.handle())->data, uint32_t(pos));
            } else {
                Cell* k = cells(rec(pin.handle())->data) + pos;
                uint32_t t = k->type();
                if (t >= T_WORD && t <= T_GET_WORD) k->header = (k->header & ~CELL_TYPE_MASK) | T_SET_WORD;
            }
            pos += 2;
            continue;
        }
        if (pos >= n) break;
        int status;
        insert_key(table, cells(r->data) + pos, &status);
        if (status == STATUS_REBUILT) break;
        pos += stride;
    }
}

Handle copy(Handle table, Handle new_block) {
    collector::RootTable pin(table);
    // The record (with a map's slots), still sharing the original's arrays.
    collector::RootTable np(buffer::copy_array(table));
    if (rec(np.handle())->kind != KIND_MAP) {
        Handle f = buffer::copy_array(rec(pin.handle())->flags);
        rec(np.handle())->flags = f;
        Handle k = buffer::copy_array(rec(pin.handle())->keys);
        rec(np.handle())->keys = k;
    }
    if (rec(np.handle())->kind == KIND_HASH) {
        Handle tg = buffer::copy_array(rec(pin.handle())->tags);
        rec(np.handle())->tags = tg;
        Handle ix = buffer::copy_array(rec(pin.handle())->positions);
        rec(np.handle())->positions = ix;
        // Separate chains: the copy and the original change apart.
        Handle list = buffer::copy_array(rec(pin.handle())->chains);
        rec(np.handle())->chains = list;
        uint32_t n = item_count(list);
        for (uint32_t i = 0; i < n; i++) {
            Handle chain = items(rec(np.handle())->chains)[i];
            if (!chain) continue;
            Handle c = buffer::copy_array(chain);
            items(rec(np.handle())->chains)[i] = c;
        }
    }
    Record* r = rec(np.handle());
    if (r->keeps_entries()) {
        Handle entries = buffer::copy_array(rec(pin.handle())->data);
        rec(np.handle())->data = entries;
    } else if (new_block) {
        r->data = new_block;
    }
    return np.handle();
}

void clear(Handle table) {
    drop_views();
    Record* r = rec(table);
    buffer::clear(r->data);
    reset_hash(table);
}

void rebuild(Handle table, int32_t size) {
    Record* r = rec(table);
    if (r->keeps_entries()) {
        rebuild_pointers(table, uint32_t(std::max(0, size)));
        return;
    }
    if (r->kind != KIND_HASH) {
        resize(table, uint32_t(std::max(0, size)));
        return;
    }
    collector::RootTable pin(table);
    uint64_t want = uint64_t(double(std::max(0, size)) * 1.5);
    uint32_t buckets = std::max<uint32_t>(4, round_pow2(want));
    // Node evacuation stays off while the positions are entered again; the setting it had comes
    // back on every way out, an error raised by a comparison or an allocation included.
    struct EvacuationOff {
        bool saved = collector::state.evacuation;
        EvacuationOff() { collector::state.evacuation = false; }
        ~EvacuationOff() { collector::state.evacuation = saved; }
    } evacuation_off;
    while (true) {
        Handle flags = new_array(flag_bytes(buckets), 4, 0xAA);
        collector::RootNode f(flags);
        Handle keys = new_array(uint64_t(buckets) * 4, 4, 0);
        collector::RootNode k(keys);
        Handle tags = new_array(slot_bytes(buckets), 4, 0);
        table = pin.handle();
        r = rec(table);
        r->flags = f.node;
        r->keys = k.node;
        r->tags = tags;
        r->buckets = int32_t(buckets);
        r->upper_bound = int32_t(double(buckets) * LOAD);
        r->live = r->occupied = 0;
        r->counter = 0;
        std::memset(items(r->positions), 0xFF, buffer_of(r->positions)->used());
        buffer::clear(r->chains);
        bool full = false;
        int32_t n = int32_t(cell_count(r->data));
        for (int32_t p = 0; p < n; p++) {
            if (insert_hash(pin.handle(), p, false) < 0) {
                full = true;
                break;
            }
        }
        if (!full) break;
        buckets = round_pow2(uint64_t(buckets) * 2);
    }
}

namespace {

// A map's table resized to `new_n` buckets: its slots keep their keys' hashes, so each key goes
// straight to its place by its stored hash (no rehash). The slots in use are set aside, the
// record's buffer takes the new slot count, and the keys are placed again in the order of their
// old buckets.
void resize_map(Handle table, uint32_t new_n) {
    // Every bucket that received a key keeps it (a removed pair's too): room for all of them.
    while (rec(table)->occupied >= int32_t(double(new_n) * LOAD + 0.5)) new_n *= 2;
    std::vector<uint32_t> kept;  // {hash, position + 1} of each slot in use
    {
        const Record* r = rec(table);
        const uint32_t* old_slots = map_slots(r);
        kept.reserve(size_t(std::max(0, r->occupied)) * 2);
        for (uint32_t j = 0, old_n = uint32_t(r->buckets); j < old_n; j++)
            if (old_slots[2 * j + 1] != 0) kept.insert(kept.end(), {old_slots[2 * j], old_slots[2 * j + 1]});
    }
    collector::RootTable pin(table);
    grow_array(table, map_table_bytes(new_n), -1);
    Record* r = rec(pin.handle());
    uint32_t* slots = map_slots(r);
    std::memset(slots, 0, map_slot_bytes(new_n));
    uint32_t mask = new_n - 1;
    for (size_t k = 0; k < kept.size(); k += 2) {
        uint32_t h = kept[k];
        uint32_t i = h & mask, step = 0;
        while (slots[2 * i + 1] != 0) i = (i + ++step) & mask;
        slots[2 * i] = h;
        slots[2 * i + 1] = kept[k + 1];
    }
    r->buckets = int32_t(new_n);
    r->upper_bound = int32_t(double(new_n) * LOAD + 0.5);
}

}  // namespace

void resize(Handle table, uint32_t request) {
    drop_views();
    Record* r = rec(table);
    uint32_t new_n = std::max<uint32_t>(4, round_pow2(request));
    if (r->live >= int32_t(double(new_n) * LOAD + 0.5)) return;
    if (r->kind == KIND_MAP) return resize_map(table, new_n);
    uint32_t old_n = uint32_t(r->buckets);
    collector::RootTable pin(table);
    Handle new_flags = new_array(flag_bytes(new_n), 4, 0xAA);
    collector::RootNode nf(new_flags);
    if (new_n > old_n) grow_array(rec(pin.handle())->keys, uint64_t(new_n) * 4, 0);
    table = pin.handle();
    r = rec(table);
    uint32_t* of = items(r->flags);
    uint32_t* fl = items(nf.node);
    int32_t* keys = items<int32_t>(r->keys);
    uint32_t mask = new_n - 1;
    // Every cell of a symbol or word table is a key: their hashes are taken in one sequential
    // walk of the block rather than in bucket order, which reaches the cells at random.
    std::vector<uint32_t> hashes;
    if (r->kind == KIND_WORDS) {
        uint32_t n = cell_count(r->data);
        hashes.resize(n);
        for (uint32_t p = 0; p < n; p++) hashes[p] = hash_at(r, int32_t(p));
    }
    auto hash_of = [&](int32_t key) { return hashes.empty() ? hash_at(r, key) : hashes[size_t(key)]; };
    for (uint32_t j = 0; j < old_n; j++) {
        if (!is_live(of, j)) continue;
        int32_t key = keys[j];
        uint32_t h = hash_of(key);
        set_deleted(of, j);
        while (true) {
            uint32_t i = h & mask, step = 0;
            while (!is_empty(fl, i)) i = (i + ++step) & mask;
            clear_empty(fl, i);
            if (i < old_n && is_live(of, i)) {
                std::swap(key, keys[i]);
                h = hash_of(key);
                set_deleted(of, i);
            } else {
                keys[i] = key;
                break;
            }
        }
    }
    if (new_n < old_n) {
        grow_array(r->keys, uint64_t(new_n) * 4, 0);
        r = rec(table);
    }
    r->flags = nf.node;
    r->buckets = int32_t(new_n);
    r->upper_bound = int32_t(double(new_n) * LOAD + 0.5);
    if (r->kind == KIND_WORDS) r->occupied = r->live;
}

// ---- the collector ----

void mark(Handle* ref) {
    if (!ref || !*ref) return;
    if (!collector::mark_node(ref)) return;
    Record* r = rec(*ref);
    if (r->flags) collector::mark_node(&r->flags);
    if (r->keys) collector::mark_node(&r->keys);
    switch (r->kind) {
    case KIND_HASH: {
        if (r->tags) collector::mark_node(&r->tags);
        collector::mark_node(&r->positions);
        collector::mark_node(&r->chains);
        if (r->chains) {
            uint32_t* list = items(r->chains);
            for (uint32_t i = 0, n = item_count(r->chains); i < n; i++)
                if (list[i]) collector::mark_node(&list[i]);
        }
        collector::mark_block_node(&r->data);
        break;
    }
    case KIND_MAP:  // its slots lie in the record's buffer
        collector::mark_block_node(&r->data);
        break;
    case KIND_WORDS:
        collector::mark_block_node(&r->data);
        break;
    case KIND_POINTERS:
        collector::mark_node(&r->data);
        mark_entries(*ref);
        break;
    case KIND_OWNERSHIP:
        collector::mark_node(&r->data);  // entries are weak: pruned when their series die
        break;
    default:
        break;
    }
}

void mark_entries(Handle table) {
    Record* r = rec(table);
    if (!r->data) return;
    uint32_t per = r->entry_size / 16;
    if (per == 0) return;
    SeriesBuffer* b = buffer_of(r->data);
    Cell* c = b->head_cell();
    uint32_t n = b->used() / 16;
    for (uint32_t i = 0; i + per <= n; i += per) {
        if (c[i].header != T_UNSET) continue;
        if (c[i].data1) {
            Handle key = collector::forwarded(c[i].data1);  // this collection may have moved it
            if (memory::buffer_of(key)->unit() == 16) collector::mark_block_node(&c[i].data1);
            else collector::mark_node(&c[i].data1);
        }
        collector::mark_cells(c + i + 1, c + i + per);
    }
}

std::string dump(Handle table) {
    Record* r = rec(table);
    std::string out = "\n== Deleted keys ==\n";
    const bool map = r->kind == KIND_MAP;  // a map's slots say empty or live; none is deleted
    const uint32_t* flags = map ? nullptr : items(r->flags);
    const int32_t* keys = map ? nullptr : items<int32_t>(r->keys);
    auto line = [&](uint32_t i) {
        out += std::to_string(i);
        out += " ";
        out += std::to_string(r->kind == KIND_MAP ? int32_t(map_slots(r)[2 * i + 1]) - 1 : keys[i]);
        if (r->keeps_entries()) {
            const Cell* e = reinterpret_cast<const Cell*>(buffer_of(r->data)->head_ptr() + keys[i]);
            out += " ";
            out += std::to_string(e->data1);
        }
        out += "\n";
    };
    for (uint32_t i = 0; i < uint32_t(r->buckets); i++)
        if (!map && is_deleted(flags, i)) line(i);
    out += "== Alive keys ==\n";
    for (uint32_t i = 0; i < uint32_t(r->buckets); i++)
        if (map ? map_slots(r)[2 * i + 1] != 0 : is_live(flags, i)) line(i);
    return out;
}


}  // namespace kov::hashtable
