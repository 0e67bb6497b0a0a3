// string! storage: reading, writing, widening, concatenating and loading text buffers of 1-, 2-
// or 4-byte units. See string.hpp for the widening rules and the memory rules.
#include "datatypes/string.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "core/unicode.hpp"
#include "datatypes/string_compare.hpp"

namespace kov::string {

using memory::buffer_of;

namespace {

// ---------------------------------------------------------------------------------------------
// Units.

[[noreturn]] void bad_unit() { runtime::runtime_error(FATAL_NO_SWITCH, 0); }

// The base-2 logarithm of the unit, so that elements << shift gives bytes and bytes >> shift gives
// elements. Several callers drop the result and call it only because a unit other than 1, 2 or 4
// ends in the runtime error.
inline int shift_of(uint32_t unit) {
    switch (unit) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: bad_unit();
    }
}

// Keeps only the low bits that fit the unit, so a caller must widen the buffer before it stores a
// larger code point. The memcpy form needs no alignment of p.
inline void put_char(uint8_t* p, uint32_t unit, uint32_t cp) {
    switch (unit) {
        case 1: *p = uint8_t(cp); return;
        case 2: { uint16_t v = uint16_t(cp); std::memcpy(p, &v, 2); return; }
        case 4: std::memcpy(p, &cp, 4); return;
        default: bad_unit();
    }
}

// The unit a character needs when appended, and when written at a position.
inline uint32_t append_unit(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x10000 ? 2 : 4; }
// Differs from append_unit between 0x80 and 0xFF: U+00E9 written at a position stays in a 1-byte
// buffer, while the same character appended asks for 2-byte units.
inline uint32_t position_unit(uint32_t cp) { return cp <= 0xFF ? 1 : cp <= 0xFFFF ? 2 : 4; }

// Capacity of a buffer in elements, from its first element.
inline uint32_t capacity_of(const SeriesBuffer* b, int shift) {
    // head and tail are byte offsets on the same scale as size, so the bytes before head are taken
    // off before dividing by the unit.
    return (uint32_t(b->size) - b->head) >> shift;
}

// Makes room for `bytes` more bytes past the tail; returns the buffer to use.
SeriesBuffer* room_for(SeriesBuffer* b, uint32_t bytes) {
    // The sum is made in 64 bits because tail + bytes could wrap in 32.
    if (uint64_t(b->tail) + bytes <= uint64_t(uint32_t(b->size))) return b;
    // Doubling keeps repeated appends from copying each time: 100 bytes used and 1 more ask for
    // 202. Near the ceiling of 0x7FFF0000 the request falls back to the exact need.
    uint64_t want = (uint64_t(b->used()) + bytes) * 2;
    if (want > 0x7FFF0000u) want = uint64_t(b->used()) + bytes;
    // The expansion may answer another buffer, so callers go on with the returned pointer and drop
    // the one they passed.
    return buffer::expand_copy(b, int64_t(want));
}

// Head index of a text value, clamped to its length (the value is not written).
inline uint32_t head_of(const Cell* str, const SeriesBuffer* b) {
    return std::min(str->data1, b->length());
}

// A text value or symbol! cell as a plain text reference (a symbol's spelling from index 0).
inline Cell text_ref(const Cell* c) {
    // A symbol's data1 is not used as a head: the reference starts at 0 and takes only the node
    // from the symbol.
    if (c->is(T_SYMBOL)) return Cell{T_STRING, 0, c->data2, 0};
    return *c;
}

// Length of a text reference from its head (a part marker may give its own).
uint32_t ref_length(const Cell* c) {
    uint32_t len = length(c);
    // data3 read as a signed number limits the length when it is not negative; a negative one
    // leaves the whole rest of the text. The limit can shorten the text but not reach past its
    // tail.
    if (c->is(T_PART_MARKER) && int32_t(c->data3) >= 0) len = std::min(len, c->data3);
    return len;
}

// Appends Latin-1 bytes (the source is stable: not inside the arena).
void append_latin1(Cell* str, const uint8_t* src, uint32_t n) {
    if (n == 0) return;
    bool high = false;
    // One byte of 0x80 or more is enough to need 2-byte units, the rule append_unit applies to
    // single characters, so the scan stops at the first.
    for (uint32_t i = 0; i < n && !high; i++) high = src[i] >= 0x80;
    SeriesBuffer* b = buffer_of(str->data2);
    if (high && b->unit() == 1) widen_to(b, 1, 2);
    // The buffer is looked up again through the node, since widening may have replaced the one b
    // points to.
    uint32_t unit = buffer_of(str->data2)->unit();
    int shift = shift_of(unit);
    uint8_t* p = buffer::reserve_tail(str->data2, n << shift);
    switch (unit) {
        case 1: std::memcpy(p, src, n); break;
        case 2:
            for (uint32_t i = 0; i < n; i++) put_char(p + 2 * i, 2, src[i]);
            break;
        default:
            for (uint32_t i = 0; i < n; i++) put_char(p + 4 * i, 4, src[i]);
            break;
    }
}

void append_bytes_any(Cell* str, const uint8_t* src, uint32_t n) {
    if (n == 0) return;
    // Widening or reserving room can move arena buffers, and a source inside the arena would move
    // with them; a copy outside the arena keeps the bytes readable during the append.
    if (memory::in_arena(src)) {
        std::vector<uint8_t> copy(src, src + n);
        append_latin1(str, copy.data(), n);
    } else {
        append_latin1(str, src, n);
    }
}

// The scratch area of swap_adjacent.
std::unique_ptr<uint8_t[]> scratch;
// Size in bytes of the area scratch points to once it exists. It is allocated on the first swap,
// and swap_adjacent raises this value only for the length of one large swap.
uint32_t scratch_size = SWAP_SCRATCH_BYTES;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making.

void make_at(Cell* out, uint32_t n, uint32_t unit) { make_at_unit(out, n, unit); }

void ks_make_at(Cell* out, uint32_t n) { make_at_unit(out, n, 1); }

void make_at_unit(Cell* out, uint32_t n, uint32_t unit) {
    // Refuses a bad unit before out is touched. After that, out holds a plain unset! while the
    // buffer is allocated, so its former content is not taken for a live value in the meantime.
    shift_of(unit);
    *out = Cell{T_UNSET, 0, 0, 0};
    // A request for 0 elements still gets a buffer with room for one.
    Handle node = memory::make_string_buffer(n ? n : 1, unit);
    *out = Cell{T_STRING, 0, node, 0};
}

Cell* push(const Cell* str) { return stack::push(str); }

// Empties the text and puts the unit back to 1 while keeping the buffer and its other flags. Every
// value on the same node sees the emptied text, but only this cell's head goes back to 0.
void reset(Cell* str) {
    SeriesBuffer* b = buffer_of(str->data2);
    b->tail = b->head;
    b->flags = (b->flags & ~SER_UNIT_MASK) | 1;
    str->data1 = 0;
}

// ---------------------------------------------------------------------------------------------
// Reading.

uint8_t* ks_head(Cell* str) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t n = b->length();
    // A head left past the tail is written back to the cell, unlike in length and head_of, which
    // clamp without changing the value. The address holds only until the buffer moves or widens.
    if (str->data1 > n) str->data1 = n;
    return b->head_ptr() + (size_t(str->data1) << shift_of(b->unit()));
}

uint8_t* tail_address(const Cell* str) { return buffer_of(str->data2)->tail_ptr(); }

// Greater-or-equal also covers a head left past the tail when the text was shortened through
// another value.
bool at_tail_q(const Cell* str) { return str->data1 >= buffer_of(str->data2)->length(); }

// Characters from the head to the tail, with the same write-back of a stale head as ks_head. Use
// length where the cell must stay as it is.
uint32_t char_count(Cell* str) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t n = b->length();
    if (str->data1 > n) str->data1 = n;
    return n - str->data1;
}

uint32_t buffer_char_count(const Cell* str) { return buffer_of(str->data2)->length(); }

uint32_t length(const Cell* str) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t n = b->length();
    return str->data1 >= n ? 0 : n - str->data1;
}

uint32_t get_char(const uint8_t* p, uint32_t unit) {
    switch (unit) {
        case 1: return *p;
        case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        default: bad_unit();
    }
}

// The position counts from the buffer's first character, not from the head, and must lie below the
// buffer's length, as no check is made here.
uint32_t char_at(const Cell* str, uint32_t position) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t unit = b->unit();
    return get_char(b->head_ptr() + (size_t(position) << shift_of(unit)), unit);
}

// Exact search by code point. The answer is relative to the head: with the head at 3 and the match
// at index 5 it is 2.
int32_t find_char(const Cell* str, uint32_t cp) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t unit = b->unit();
    int shift = shift_of(unit);
    uint32_t head = head_of(str, b), n = b->length();
    const uint8_t* p = b->head_ptr();
    for (uint32_t i = head; i < n; i++)
        if (get_char(p + (size_t(i) << shift), unit) == cp) return int32_t(i - head);
    return -1;
}

// Looks at the head and then at every step-th character after it. Without exact, both sides go
// through the same case change, the wanted character once and each text character as it is read.
bool has_char_q(uint32_t cp, const Cell* str, uint32_t step, bool exact) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t unit = b->unit();
    int shift = shift_of(unit);
    // A step of 0 would keep the loop on the same character for ever.
    if (step == 0) step = 1;
    if (!exact) cp = unicode::change_case_char(cp, true);
    const uint8_t* p = b->head_ptr();
    // The index is 64 bits wide so that adding a large step cannot wrap around to a position below
    // n.
    for (uint64_t i = head_of(str, b), n = b->length(); i < n; i += step) {
        uint32_t c = get_char(p + (size_t(i) << shift), unit);
        if (!exact) c = unicode::change_case_char(c, true);
        if (c == cp) return true;
    }
    return false;
}

bool starts_with_cstring_q(const Cell* str, const char* text) {
    SeriesBuffer* b = buffer_of(str->data2);
    uint32_t unit = b->unit();
    int shift = shift_of(unit);
    uint32_t i = head_of(str, b), n = b->length();
    const uint8_t* p = b->head_ptr();
    // Each byte of the C string is compared with one code point, so bytes from 0x80 up count as
    // Latin-1 and not as UTF-8. An empty C string matches any text, even at its tail.
    for (const uint8_t* t = reinterpret_cast<const uint8_t*>(text); *t; t++, i++) {
        if (i >= n) return false;
        if (get_char(p + (size_t(i) << shift), unit) != *t) return false;
    }
    return true;
}

std::string to_utf8(const Cell* str) {
    std::string out;
    unicode::append_utf8(out, str);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing characters.

SeriesBuffer* append_char_slow(SeriesBuffer* b, uint32_t cp) {
    // After widening, the loop starts again to read the new unit. U+20AC in a 1-byte buffer takes
    // two passes, 1 to 2 bytes and then the write; U+1F600 goes straight from 1 to 4, because
    // append_unit gives the final width.
    for (;;) {
        uint32_t unit = b->unit();
        switch (unit) {
            case 1:
                if (cp >= 0x80) {
                    b = widen_to(b, 1, append_unit(cp));
                    continue;
                }
                break;
            case 2:
                if (cp >= 0x10000) {
                    b = widen_to(b, 2, 4);
                    continue;
                }
                break;
            case 4: break;
            default: bad_unit();
        }
        // Room is checked only once the unit is settled, since the same character takes more bytes
        // in a widened buffer.
        if (b->tail + unit > uint32_t(b->size)) b = room_for(b, unit);
        put_char(b->tail_ptr(), unit, cp);
        b->tail += unit;
        return b;
    }
}

// The position counts from the buffer's first character and may lie at or past the tail, in which
// case the text grows to include it. The caller continues with the returned buffer.
SeriesBuffer* overwrite_char(SeriesBuffer* b, uint32_t position, uint32_t cp) {
    uint32_t unit = b->unit();
    if (position_unit(cp) > unit) b = widen_to(b, unit, position_unit(cp));
    unit = b->unit();
    int shift = shift_of(unit);
    if (position >= capacity_of(b, shift)) {
        // Doubling covers a write at the tail; a position farther out gets what it needs.
        uint64_t want = std::max<uint64_t>(uint64_t(uint32_t(b->size)) * 2,
                                           (uint64_t(position) + 1) << shift);
        if (want > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
        b = buffer::expand_copy(b, int64_t(want));
    }
    uint32_t n = b->length();
    // Characters between the old tail and the position become zeros instead of leftover bytes:
    // writing at 8 in a text of 5 clears 5, 6 and 7, and the length becomes 9.
    if (position > n) std::memset(b->tail_ptr(), 0, size_t(position - n) << shift);
    put_char(b->head_ptr() + (size_t(position) << shift), unit, cp);
    if (position >= n) b->tail = b->head + ((position + 1) << shift);
    return b;
}

SeriesBuffer* insert_char(SeriesBuffer* b, uint32_t position, uint32_t cp) {
    uint32_t unit = b->unit();
    if (position_unit(cp) > unit) b = widen_to(b, unit, position_unit(cp));
    unit = b->unit();
    int shift = shift_of(unit);
    // Widening and growth come before the address is computed, because either may move the buffer.
    b = room_for(b, unit);
    // A position past the tail inserts at the tail; unlike overwrite_char, no gap is filled.
    position = std::min(position, b->length());
    uint8_t* at = b->head_ptr() + (size_t(position) << shift);
    std::memmove(at + unit, at, size_t(b->tail_ptr() - at));
    put_char(at, unit, cp);
    b->tail += unit;
    return b;
}

// Replaces a character in place: the address must point into the buffer's existing room, and the
// tail is left for the caller to set.
SeriesBuffer* store_char(SeriesBuffer* b, uint8_t* address, uint32_t cp) {
    uint32_t unit = b->unit();
    if (position_unit(cp) > unit) {
        // Widening changes both the buffer's place and the width of its characters, so the address
        // is turned into an index first and rebuilt from it afterwards.
        size_t index = size_t(address - b->head_ptr()) >> shift_of(unit);
        b = widen_to(b, unit, position_unit(cp));
        unit = b->unit();
        address = b->head_ptr() + (index << shift_of(unit));
    }
    put_char(address, unit, cp);
    return b;
}

void remove_char(Cell* str, uint32_t position) { remove_chars(str, position, 1); }

// The position counts from the buffer's first character. The head in the cell is not adjusted, and
// the buffer keeps its capacity.
void remove_chars(Cell* str, uint32_t position, uint32_t n) {
    SeriesBuffer* b = buffer_of(str->data2);
    int shift = shift_of(b->unit());
    uint32_t len = b->length();
    if (position >= len) return;
    // A count past the tail is cut: in a text of 10, removing 5 from position 7 removes 3.
    n = std::min(n, len - position);
    uint8_t* at = b->head_ptr() + (size_t(position) << shift);
    size_t gap = size_t(n) << shift;
    std::memmove(at, at + gap, size_t(b->tail_ptr() - at) - gap);
    b->tail -= uint32_t(gap);
}

// Puts `copies` repetitions of the text in place of n characters at the position. With an empty
// text or 0 copies it is a plain removal, and with n of 0 a plain insertion.
void replace_chars(Cell* str, uint32_t position, uint32_t n, const Cell* text_in, uint32_t copies) {
    // The root keeps the text reference alive and current while str's buffer is expanded or
    // widened.
    collector::Root text(text_ref(text_in));
    uint32_t tu = buffer_of(text->data2)->unit();
    int tshift = shift_of(tu);
    uint32_t count = length(text.get());
    uint64_t added = uint64_t(count) * copies;
    // The text read before anything moves: it may lie in this buffer.
    std::vector<uint8_t> aside;
    if (text->data2 == str->data2 && count) {
        SeriesBuffer* t = buffer_of(text->data2);
        const uint8_t* p = t->head_ptr() + (size_t(head_of(text.get(), t)) << tshift);
        aside.assign(p, p + (size_t(count) << tshift));
    }
    SeriesBuffer* b = buffer_of(str->data2);
    // The text's unit counts only when something is inserted, so a plain removal does not widen
    // the buffer.
    uint32_t unit = added ? std::max(b->unit(), tu) : b->unit();
    int shift = shift_of(unit);
    uint32_t len = b->length();
    position = std::min(position, len);
    n = std::min(n, len - position);
    // A text of 10 that loses 3 characters and gains 2 copies of a 2-character text ends with 11.
    // 64 bits hold the product of count and copies before the limit is checked.
    uint64_t new_len = uint64_t(len) - n + added;
    if ((new_len << shift) > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
    // Room and unit: a buffer that must widen and grow does both in one copy; one that grows
    // takes at least twice its size, so that changes one after another move it rarely.
    uint64_t need = uint64_t(b->head) + (new_len << shift);
    if (need > uint64_t(uint32_t(b->size))) {
        uint64_t want = std::max(new_len << shift, uint64_t(len) << (shift + 1));
        if (want > 0x7FFF0000u) want = new_len << shift;
        // widen_copy takes its capacity in characters and expand_copy takes bytes, hence the shift
        // in only one of the calls.
        b = b->unit() < unit ? widen_copy(b, nullptr, uint32_t(want >> shift), unit)
                             : buffer::expand_copy(b, int64_t(want));
    } else if (b->unit() < unit) {
        b = widen_to(b, b->unit(), unit);
    }
    // One move of the rest, none when the lengths are equal.
    uint8_t* at = b->head_ptr() + (size_t(position) << shift);
    // The characters after the replaced range must move before the new text is written, or a
    // longer text would overwrite them.
    if (added != n)
        std::memmove(at + (size_t(added) << shift), at + (size_t(n) << shift), size_t(len - position - n) << shift);
    if (added) {
        // The source address is fetched only now because the changes above may have moved buffers.
        // An empty aside here means the text lies in another buffer: with a count of 0, added is 0
        // and this branch is not entered.
        const uint8_t* from = aside.empty() ? buffer_of(text->data2)->head_ptr() +
                                                  (size_t(head_of(text.get(), buffer_of(text->data2))) << tshift)
                                            : aside.data();
        if (tu == unit) {
            std::memcpy(at, from, size_t(count) << shift);
        } else {
            for (uint32_t i = 0; i < count; i++) put_char(at + (size_t(i) << shift), unit, get_char(from + (size_t(i) << tshift), tu));
        }
        // Only the first copy was written above; the others are made from it.
        buffer::replicate(at, count << shift, copies);
    }
    b->tail = b->head + uint32_t(new_len << shift);
}

// Cuts the text to n characters and never lengthens it. With 2-byte units and 20 bytes used, n of
// 6 puts the tail 12 bytes after head, while n of 10 or more changes nothing.
void note_min_change(SeriesBuffer* b, uint32_t n) {
    int shift = shift_of(b->unit());
    if (n <= capacity_of(b, shift) && (uint64_t(n) << shift) < b->used())
        b->tail = b->head + (n << shift);
}

void move_chars(Cell* source, Cell* destination, uint32_t n) {
    collector::Root src(*source);
    n = std::min(n, char_count(src.get()));
    uint32_t from = src->data1;
    // The characters are held as code points outside both buffers, so source and destination may
    // differ in unit, be the same buffer, or move during the insertions.
    std::vector<uint32_t> chars(n);
    {
        SeriesBuffer* b = buffer_of(src->data2);
        uint32_t unit = b->unit();
        int shift = shift_of(unit);
        for (uint32_t i = 0; i < n; i++)
            chars[i] = get_char(b->head_ptr() + (size_t(from + i) << shift), unit);
    }
    bool same = src->data2 == destination->data2;
    // Within one buffer the removal comes first, so the destination index counts in the shortened
    // text: moving 2 characters from 0 to 4 in "abcdef" leaves "cdef" and gives "cdefab".
    if (same) remove_chars(src.get(), from, n);
    SeriesBuffer* d = buffer_of(destination->data2);
    uint32_t at = std::min(destination->data1, d->length());
    // Each insertion may widen or move the destination, so d is taken from the result each time.
    for (uint32_t i = 0; i < n; i++) d = insert_char(d, at + i, chars[i]);
    if (!same) remove_chars(src.get(), from, n);
    // char_count may have clamped the head in the rooted copy, and the caller's cell receives that
    // value.
    source->data1 = src->data1;
}

// Exchanges two neighbouring runs of bytes in place. Only the shorter run goes through the scratch
// area: swapping 10 bytes with the 300 after them saves the 10, slides the 300 down and writes the
// 10 behind them.
void swap_adjacent(uint8_t* first, uint32_t first_bytes, uint32_t second_bytes) {
    if (first_bytes == 0 || second_bytes == 0) return;
    uint32_t shorter = std::min(first_bytes, second_bytes);
    if (!scratch) scratch.reset(new uint8_t[SWAP_SCRATCH_BYTES]);
    uint32_t previous = scratch_size;
    std::unique_ptr<uint8_t[]> kept;
    if (shorter > scratch_size) {
        // A run too long for the usual area gets a temporary one; the usual one is put aside and
        // restored at the end, so one large swap does not hold its memory.
        kept = std::move(scratch);
        scratch.reset(new uint8_t[shorter]);
        scratch_size = shorter;
    }
    uint8_t* second = first + first_bytes;
    if (first_bytes <= second_bytes) {
        std::memcpy(scratch.get(), first, first_bytes);
        std::memmove(first, second, second_bytes);
        std::memcpy(first + second_bytes, scratch.get(), first_bytes);
    } else {
        std::memcpy(scratch.get(), second, second_bytes);
        // The runs can overlap their new places when they slide, which needs memmove; the saved
        // run lies outside and can use memcpy.
        std::memmove(first + second_bytes, first, first_bytes);
        std::memcpy(first, scratch.get(), second_bytes);
    }
    if (kept) {
        scratch = std::move(kept);
        scratch_size = previous;
    }
}

uint32_t swap_scratch_bytes() { return scratch_size; }

// ---------------------------------------------------------------------------------------------
// Widening.

SeriesBuffer* widen_to(SeriesBuffer* b, uint32_t current, uint32_t wanted) {
    // Both calls are there only to refuse invalid units.
    shift_of(current);
    shift_of(wanted);
    // A buffer is never narrowed: a smaller or equal wish returns it unchanged.
    if (wanted <= current) return b;
    if (current == 1) return wanted == 2 ? unicode::latin1_to_ucs2(b) : unicode::latin1_to_ucs4(b);
    // Only 2 to 4 remains here: a current unit of 4 has already returned, and 1 was handled above.
    return unicode::ucs2_to_ucs4(b);
}

// Capacity counts characters in the final unit, which is never below the source's own. Without a
// target the buffer itself grows and widens; with one, its text from head on is replaced by the
// source's whole text, whatever head a value may have.
SeriesBuffer* widen_copy(SeriesBuffer* b, SeriesBuffer* target, uint32_t capacity, uint32_t unit) {
    uint32_t from = b->unit();
    int from_shift = shift_of(from);
    shift_of(unit);
    unit = std::max(unit, from);
    int shift = shift_of(unit);
    uint32_t n = b->length();
    Handle node = b->node;
    if (!target) {
        // Grow with the text copied as it is, then widen it in place from the last unit down.
        uint64_t units = std::max<uint64_t>(capacity, uint64_t(n) + 1);
        // The size is computed with the final unit so that the later widening fits: 10 characters,
        // a capacity of 0 and unit 2 give 11 units, or 22 bytes.
        uint64_t bytes = units << shift;
        if (bytes > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
        b = buffer::expand_copy(b, int64_t(bytes));
        return widen_to(b, from, unit);
    }
    Handle target_node = target->node;
    uint64_t need = std::max<uint64_t>(capacity, n) << shift;
    if (need > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
    if (uint64_t(uint32_t(target->size)) - target->head < need)
        target = buffer::expand(target, int64_t(need));
    // Expanding the target may have moved buffers, so both are looked up again through the nodes
    // saved beforehand.
    b = buffer_of(node);
    target = buffer_of(target_node);
    uint8_t* out = target->head_ptr();
    const uint8_t* in = b->head_ptr();
    if (unit == from) {
        std::memmove(out, in, size_t(n) << shift);
    } else {
        for (uint32_t i = 0; i < n; i++)
            put_char(out + (size_t(i) << shift), unit, get_char(in + (size_t(i) << from_shift), from));
    }
    // The unit bits and the tail must change together, because the length is read from the tail
    // using the unit.
    target->flags = (target->flags & ~SER_UNIT_MASK) | unit;
    target->tail = target->head + (n << shift);
    return target;
}

// ---------------------------------------------------------------------------------------------
// Concatenation.

void concatenate(Cell* destination, const Cell* source, int32_t count, uint32_t offset,
                 bool convert, int mode) {
    // An unknown mode is refused before either text is touched.
    if (mode != CONCAT_APPEND && mode != CONCAT_INSERT && mode != CONCAT_OVERWRITE) bad_unit();
    if (mode == CONCAT_APPEND && !source->is(T_SYMBOL)) {
        // Byte-wide text appended to another byte-wide text with room for it, the usual case of
        // building a text piece by piece: one copy and nothing else to decide.
        SeriesBuffer* d = buffer_of(destination->data2);
        SeriesBuffer* s = buffer_of(source->data2);
        // Different buffers are required because memcpy may not copy between overlapping ranges.
        if (d != s && d->unit() == 1 && s->unit() == 1) {
            uint32_t total = s->length(), head = std::min(source->data1, total);
            uint32_t n = total - head;
            // A negative count means the whole source from its head; a count above the source's
            // length is ignored.
            if (count >= 0 && uint32_t(count) < n) n = uint32_t(count);
            if (n == 0) return;
            if (uint64_t(d->tail) + n <= uint64_t(uint32_t(d->size))) {
                std::memcpy(d->tail_ptr(), s->head_ptr() + head, n);
                d->tail += n;
                return;
            }
        }
    }
    collector::Root src(text_ref(source));

    // 1. Units.
    uint32_t du = buffer_of(destination->data2)->unit();
    uint32_t su = buffer_of(src->data2)->unit();
    shift_of(du);
    shift_of(su);
    if (du < su) {
        // Widening may replace the buffer, which is why no pointer is kept from this step and
        // later steps go through the node again.
        widen_to(buffer_of(destination->data2), du, su);
        du = su;
    } else if (su < du && !convert) {
        // Without convert the source's own buffer is widened, which every value on that node
        // shares. With convert it keeps its unit, and the characters are converted one by one in
        // the copy below.
        widen_to(buffer_of(src->data2), su, du);
        su = du;
    }
    int shift = shift_of(du);

    // 2. Size.
    uint32_t n = length(src.get());
    if (count >= 0 && uint32_t(count) < n) n = uint32_t(count);
    uint64_t bytes64 = uint64_t(n) << shift;
    // Nothing to copy ends here, after any widening above has already taken place.
    if (bytes64 == 0) return;
    if (bytes64 > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
    uint32_t bytes = uint32_t(bytes64);

    // 3. Room.
    SeriesBuffer* d = buffer_of(destination->data2);
    if (uint64_t(d->tail) + bytes > uint64_t(uint32_t(d->size))) {
        uint64_t want = (uint64_t(d->used()) + bytes) * 2;
        if (want > 0x7FFF0000u) want = uint64_t(d->used()) + bytes;
        d = buffer::expand_copy(d, int64_t(want));
    }

    uint32_t old_len = d->length();
    uint32_t head = std::min(destination->data1, old_len);
    // The offset stops at the tail: a length of 10, a head of 4 and an offset of 9 give an offset
    // of 6, so the text goes in at 10.
    offset = std::min(offset, old_len - head);
    uint32_t at = mode == CONCAT_APPEND ? old_len : head + offset;

    // The source's text, set aside when it lies in the destination's own buffer.
    std::vector<uint8_t> aside;
    bool same = src->data2 == destination->data2;
    // Taken before the gap is opened, because that move would shift part of the source. The units
    // are equal here, both being read from one buffer.
    if (same) {
        SeriesBuffer* s = buffer_of(src->data2);
        const uint8_t* p = s->head_ptr() + (size_t(head_of(src.get(), s)) << shift);
        aside.assign(p, p + bytes);
    }

    // 4. Room at the offset.
    if (mode == CONCAT_INSERT) {
        uint8_t* p = d->head_ptr() + (size_t(at) << shift);
        // Opens the gap without moving the tail, which step 7 sets for all modes.
        std::memmove(p + bytes, p, size_t(d->tail_ptr() - p));
    }

    // 5.-6. The text.
    if (su != du) {
        // A narrower source converted character by character; the destination is wider, so the
        // writes never widen it and never reallocate (the room is made above).
        int sshift = shift_of(su);
        for (uint32_t i = 0; i < n; i++) {
            SeriesBuffer* s = buffer_of(src->data2);
            uint32_t cp = get_char(s->head_ptr() + (size_t(src->data1 + i) << sshift), su);
            d = buffer_of(destination->data2);
            if (mode == CONCAT_APPEND) {
                append_char(d, cp);
            } else {
                int dshift = shift_of(d->unit());
                store_char(d, d->head_ptr() + (size_t(at + i) << dshift), cp);
            }
        }
    } else {
        uint8_t* out = d->head_ptr() + (size_t(at) << shift);
        if (same) {
            std::memcpy(out, aside.data(), bytes);
        } else {
            SeriesBuffer* s = buffer_of(src->data2);
            // The source's head needs no clamping: n is above 0 past step 2, so the head lies
            // below the length.
            std::memmove(out, s->head_ptr() + (size_t(src->data1) << shift), bytes);
        }
    }

    // 7. Tail.
    d = buffer_of(destination->data2);
    int dshift = shift_of(d->unit());
    uint32_t new_len;
    switch (mode) {
        case CONCAT_APPEND: new_len = old_len + n; break;
        case CONCAT_INSERT: new_len = old_len + n; break;
        // Overwriting lengthens the text only when it runs past the old tail: with 10 characters,
        // 5 written at 8 give 13, while 3 written at 2 leave 10.
        default: new_len = std::max(old_len, at + n); break;
    }
    d->tail = d->head + (new_len << dshift);
}

// Each byte becomes one character, as Latin-1 and not as UTF-8: the bytes C3 A9 append two
// characters.
void concatenate_cstring(Cell* str, const char* text) {
    append_bytes_any(str, reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)));
}

void concatenate_cstring(Cell* str, const char* text, uint32_t len) {
    append_bytes_any(str, reinterpret_cast<const uint8_t*>(text), len);
}

void concatenate_bytes(Cell* str, const uint8_t* bytes, uint32_t n) {
    append_bytes_any(str, bytes, n);
}

// ---------------------------------------------------------------------------------------------
// Loading.

Cell* load(const uint8_t* source, uint32_t length, Cell* out, int encoding) {
    // The encoding is checked before out is pushed or written.
    if (encoding != ENCODING_UTF8 && encoding != ENCODING_UTF16LE) {
        Cell arg{T_INTEGER, 0, uint32_t(encoding), 0};
        stack::raise_error("script", "invalid-arg", {&arg});
    }
    // The source may lie in a buffer that the first allocation moves.
    std::vector<uint8_t> aside;
    if (source && length && memory::in_arena(source)) {
        // The length counts bytes for UTF-8 but 2-byte units for UTF-16LE.
        size_t n = encoding == ENCODING_UTF8 ? length : size_t(length) * 2;
        aside.assign(source, source + n);
        source = aside.data();
    }
    // Without a place given, the result goes into a new slot on the stack, and the caller gets its
    // address.
    if (!out) out = stack::push_slot();
    *out = Cell{T_UNSET, 0, 0, 0};
    Handle node = encoding == ENCODING_UTF8 ? unicode::load_utf8_new(source, length)
                                            : unicode::load_utf16le(source, length, nullptr, false);
    *out = Cell{T_STRING, 0, node, 0};
    return out;
}

Cell* load_default(const uint8_t* source, uint32_t length, int encoding) {
    return load(source, length, nullptr, encoding);
}

Cell* load_in(const uint8_t* source, uint32_t length, const Cell* block, int encoding) {
    // The string is made in a root of its own and the block is extended afterwards, so a load that
    // raises leaves no extra cell in the block. The root also keeps the string alive while the
    // block grows.
    collector::Root made;
    load(source, length, made.get(), encoding);
    Cell* c = buffer::alloc_block_tail(block);
    *c = made.cell;
    return c;
}

void load_utf8_checked(const uint8_t* bytes, uint32_t length, Cell* out) {
    std::vector<uint8_t> aside;
    if (bytes && length && memory::in_arena(bytes)) {
        aside.assign(bytes, bytes + length);
        bytes = aside.data();
    }
    // One element per byte is enough, because UTF-8 never decodes to more characters than it has
    // bytes.
    ks_make_at(out, length);
    uint32_t remaining = 0;
    unicode::load_utf8_into(bytes, length, out, false, &remaining);
    // remaining is the number of bytes from the first one that could not be decoded; 0 means the
    // whole input was read.
    if (remaining == 0) return;
    Handle node = memory::make_bytes(remaining);
    SeriesBuffer* b = buffer_of(node);
    // Copies the undecoded end of the input for the error: with 10 bytes and 3 remaining it starts
    // at byte 7.
    std::memcpy(b->tail_ptr(), bytes + (length - remaining), remaining);
    b->tail += remaining;
    collector::Root bin(Cell{T_BINARY, 0, node, 0});
    stack::raise_error("access", "invalid-utf8", {bin.get()});
}

// ---------------------------------------------------------------------------------------------
// Hexadecimal digits and numbers.

namespace {
constexpr char HEX[] = "0123456789ABCDEF";
char byte_hex[3];
char int_hex[9];
char zero_hex[3];
}  // namespace

// The two digits stand in a shared static buffer that the next call overwrites, so the caller must
// use or copy them before that. int_to_hex has the same limit.
const char* byte_to_hex(uint8_t byte) {
    byte_hex[0] = HEX[byte >> 4];
    byte_hex[1] = HEX[byte & 15];
    byte_hex[2] = 0;
    return byte_hex;
}

// Eight digits, or with short_form none of the leading zeros: 255 gives "000000FF" or "FF". Zero
// in short form gives "00".
const char* int_to_hex(int32_t value, bool short_form) {
    if (short_form && value == 0) {
        zero_hex[0] = zero_hex[1] = '0';
        zero_hex[2] = 0;
        return zero_hex;
    }
    // Going through an unsigned value makes the shift bring in zeros, so a negative number shows
    // its two's complement digits: -1 gives "FFFFFFFF".
    uint32_t v = uint32_t(value);
    for (int i = 7; i >= 0; i--, v >>= 4) int_hex[i] = HEX[v & 15];
    int_hex[8] = 0;
    // A negative value has its top bit set, so its first digit is 8 or more and there is nothing
    // to strip.
    if (!short_form || value < 0) return int_hex;
    // The zero skip ends at a digit, because a value of 0 in short form has returned above.
    const char* p = int_hex;
    while (*p == '0') p++;
    return p;
}

// The result is a view into the caller's characters, so it lives only as long as they do.
std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

double to_float(const uint8_t* text, uint32_t length) {
    const char* p = reinterpret_cast<const char*>(text);
    const char* end = p + length;
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    bool negative = false;
    // from_chars accepts no leading plus sign, so the sign is read here and applied at the end.
    if (p < end && *p == '+') p++;
    else if (p < end && *p == '-') { negative = true; p++; }
    // A second sign would otherwise get through, as from_chars takes a minus of its own: "+-5"
    // answers 0.
    if (p < end && (*p == '+' || *p == '-')) return 0.0;
    double value = 0;
    // Reading stops at the first character that does not fit a number, and the rest is ignored:
    // "12abc" gives 12. The text needs no terminating zero.
    auto [after, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return 0.0;
    if (ec == std::errc::result_out_of_range) {
        // Overflow or underflow: the decimal exponent of the first significant digit decides.
        int64_t magnitude = 0;
        // Digits before the point from the first nonzero one on add 1, and zeros between the point
        // and that digit subtract 1. "1e400" reaches 1 + 400 = 401 and becomes infinity, while
        // "0.5e-400" reaches -400 and becomes 0.
        bool seen_point = false, significant = false;
        const char* q = p;
        for (; q < after && *q != 'e' && *q != 'E'; q++) {
            if (*q == '.') { seen_point = true; continue; }
            if (!significant && *q == '0') { if (seen_point) magnitude--; continue; }
            significant = true;
            if (!seen_point) magnitude++;
        }
        if (q < after) {
            int64_t e = 0;
            bool eneg = false;
            q++;
            if (q < after && (*q == '+' || *q == '-')) eneg = *q++ == '-';
            // The exponent is capped at each digit, so a very long one cannot overflow the sum.
            for (; q < after; q++) e = std::min<int64_t>(e * 10 + (*q - '0'), 1000000);
            magnitude += eneg ? -e : e;
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------------------------
// Comparison and parse helpers.

int32_t compare_parts(const Cell* a_in, const Cell* b_in, int op, bool match) {
    // Symbols and strings compare alike through plain references, which are local copies: the
    // callers' cells are not changed.
    Cell a = text_ref(a_in), b = text_ref(b_in);
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL ||
                    op == COMP_FIND;
    // The same node and head answer at once, without reading the characters.
    if (a.data2 == b.data2 && a.data1 == b.data1 && (op == COMP_SAME || equality)) return 0;
    // Sameness is about position and not content: equal text in another buffer, or at another
    // head, is not the same.
    if (op == COMP_SAME) return -1;
    bool exact = op == COMP_STRICT_EQUAL || op == COMP_CASE_SORT;
    uint32_t la = length(&a), lb = ref_length(&b);
    SeriesBuffer* ba = buffer_of(a.data2);
    SeriesBuffer* bb = buffer_of(b.data2);
    uint32_t ua = ba->unit(), ub = bb->unit();
    int sa = shift_of(ua), sb = shift_of(ub);
    const uint8_t* pa = ba->head_ptr() + (size_t(a.data1) << sa);
    const uint8_t* pb = bb->head_ptr() + (size_t(b.data1) << sb);
    const uint32_t* upper = upper_latin1();
    auto differ = [&](uint32_t n) { return compare_chars(pa, ua, pb, ub, n, exact, upper); };
    if (match) {
        // An empty b is a prefix of anything, but a find must not stop on it, so COMP_FIND reports
        // no match.
        if (lb == 0) return op == COMP_FIND ? 1 : 0;
        if (la < lb) return 1;
        return differ(lb);
    }
    uint32_t n = la;
    if (la != lb) {
        // Texts of different length cannot be equal, so no characters are read. When sorting, an
        // empty b puts a after it.
        if (equality || lb == 0) return 1;
        n = std::min(la, lb);
    }
    if (la == 0 && lb == 0) return 0;
    if (int32_t r = differ(n)) return r;
    // When the common part is equal the shorter text sorts first: "ab" against "abc" gives -1.
    return la < lb ? -1 : la > lb ? 1 : 0;
}

bool match_q(const Cell* str, const Cell* value, int op) {
    if (value->is(T_CHAR)) {
        // Tested before the read, since char_at has no check of its own.
        if (at_tail_q(str)) return false;
        uint32_t c = char_at(str, str->data1), v = value->data2;
        if (op != COMP_STRICT_EQUAL && op != COMP_CASE_SORT) {
            c = unicode::change_case_char(c, true);
            v = unicode::change_case_char(v, true);
        }
        return c == v;
    }
    // With match set, str only has to begin with the value; what follows in str does not matter.
    return compare_parts(str, value, op, true) == 0;
}

bool head_in_bitset_q(const Cell* str, const Cell* bitset) {
    // With a maximum of 1 the span is 1 when the head character belongs to the set, and 0
    // otherwise or at the tail.
    return span_in_bitset(str, str->data1, UINT32_MAX, bitset, 1) == 1;
}

// Counts the characters in a row, starting at index from, that belong to the set. It ends at the
// first outsider, at stop, at the tail or after max characters, whichever comes first.
uint32_t span_in_bitset(const Cell* str, uint32_t from, uint32_t stop, const Cell* bitset, uint64_t max) {
    constexpr uint32_t BITSET_COMPLEMENT = 0x80000;
    SeriesBuffer* s = buffer_of(str->data2);
    uint32_t end = std::min(stop, s->length());
    if (from >= end) return 0;
    if (uint64_t(end - from) > max) end = from + uint32_t(max);
    SeriesBuffer* b = buffer_of(bitset->data2);
    // The set's range comes from the buffer's size and not from its tail, so every allocated byte
    // after head counts as eight members.
    uint64_t bits = uint64_t(uint32_t(b->size) - b->head) * 8;
    bool beyond = (b->flags & BITSET_COMPLEMENT) != 0;
    const uint8_t* set = b->head_ptr();
    // The highest bit of each byte stands for its lowest code point: 65 is tested in byte 8 with
    // mask 0x40. Code points past the range belong to the set only when the complement flag is on.
    auto in = [&](uint32_t cp) { return cp >= bits ? beyond : (set[cp >> 3] & (0x80 >> (cp & 7))) != 0; };
    const uint8_t* p = s->head_ptr();
    uint32_t unit = s->unit(), i = from;
    if (unit == 1) {
        // Bytes below the set's length read its bits; the others all answer `beyond`.
        const uint8_t* q = p + i;
        const uint8_t* e = p + end;
        // A byte cannot exceed 255, so at most 256 bits matter in the fast loop.
        uint32_t known = bits < 256 ? uint32_t(bits) : 256;
        while (q < e) {
            uint32_t c = *q;
            if (c < known ? !(set[c >> 3] & (0x80 >> (c & 7))) : !beyond) break;
            q++;
        }
        i = uint32_t(q - p);
    } else {
        while (i < end && in(get_char(p + size_t(i) * unit, unit))) i++;
    }
    return i - from;
}

// Tests only the brackets: '<' at the head and '>' right after as many characters as the tag has.
// The characters between them are not compared with the tag.
bool tag_brackets_q(const Cell* str, const Cell* tag) {
    uint32_t n = length(str);
    uint32_t t = length(tag);
    // The text needs at least two characters more than the tag: for "<b>" and the tag "b", 1 + 1
    // is below 3 and passes. The 64-bit sum cannot wrap.
    if (n == 0 || uint64_t(t) + 1 >= n) return false;
    return char_at(str, str->data1) == '<' && char_at(str, str->data1 + t + 1) == '>';
}

}  // namespace kov::string
