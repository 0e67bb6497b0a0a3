// vector!: element routines, the block dialect of make, forming and molding, comparison,
// element-wise arithmetic, and the series actions that read or write elements as values.
#include "datatypes/vector.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/buffer.hpp"
#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/hashtable.hpp"
#include "core/memory.hpp"
#include "core/random.hpp"
#include "core/sort.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"

namespace kov::vector {

using collector::Root;
using memory::buffer_of;

namespace {

// The cell holds a node in data2, not a pointer. Each call resolves it again, which matters after
// reserve or anything else that may replace the buffer: a SeriesBuffer pointer taken earlier is
// then out of date.
inline SeriesBuffer* buf(const Cell* v) { return buffer_of(v->data2); }
// i counts elements from the head of the buffer, not from the cell's index. Element 3 of a 4-byte
// vector lies 3 << 2 = 12 bytes in.
inline uint8_t* elem(SeriesBuffer* b, uint64_t i) { return b->head_ptr() + (i << b->shift()); }

// One cell serves pick, poke, take, random and select, so each new answer overwrites the one
// before.
Cell result_cell{T_NONE, 0, 0, 0};  // a scalar answer the front-end copies at once

[[noreturn]] void raise_with(const char* category, const char* id, const Cell* value) {
    Cell v = *value;
    stack::raise_error(category, id, {&v});
}
[[noreturn]] void no_memory() { stack::raise_error("internal", "no-memory"); }
[[noreturn]] void not_same_type() { stack::raise_error("script", "not-same-type"); }
[[noreturn]] void invalid_type(uint32_t t) {
    Cell dt = cells::make_datatype(t);
    stack::raise_error("script", "invalid-type", {&dt});
}

// Copying through memcpy lets an element be read at any address, without the alignment and
// aliasing rules a pointer cast would bring in.
template <class T> inline T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> inline void store(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// The index, clamped to the tail and written back.
uint32_t clamp_head(Cell* v) {
    uint32_t len = buf(v)->length();
    // An index equal to the length is the tail and stays. Callers rely on this bound when they
    // compute length minus index in unsigned numbers.
    if (v->data1 > len) v->data1 = len;
    return v->data1;
}

// Makes sure the buffer has room for `extra` elements past its tail (doubling, or to the needed
// size when that is more).
SeriesBuffer* reserve(const Cell* v, uint64_t extra) {
    SeriesBuffer* b = buf(v);
    uint64_t bytes = extra << b->shift();
    uint64_t needed = uint64_t(b->used()) + bytes;
    // The sum is taken in 64 bits, so the limit is tested before anything could wrap.
    if (needed > MAX_BYTES) no_memory();
    // New bytes go in at the tail, so the room is measured from the tail offset and not from the
    // number of bytes in use.
    if (uint64_t(b->tail) + bytes <= uint64_t(uint32_t(b->size))) return b;
    uint64_t doubled = uint64_t(uint32_t(b->size)) * 2;
    // With 16 bytes full, one more 4-byte element needs 20 and gets the doubled 32; ten more need
    // 56 and get 56. When doubling would pass MAX_BYTES, the exact need, already checked, is
    // taken.
    uint64_t size = std::max(needed, doubled);
    if (size > MAX_BYTES) size = needed;
    // Callers must go on with the buffer answered here and not with one they fetched before.
    return buffer::expand_copy(b, int64_t(size));
}

// The number a value stands for in arithmetic with a vector.
struct Scalar {
    bool is_float;
    // The operand for an integer vector, with d holding the same number. For a float vector d is
    // the operand, and i stays 0 when the scalar is itself a float.
    int32_t i;
    double d;
};

}  // namespace

// Widths are in bytes, while the make dialect gives bits. 64 bits pass the dialect's first test,
// but the resulting 8 bytes are refused here for char! and integer!.
bool width_fits_q(uint32_t type, uint32_t width) {
    switch (type) {
    case T_CHAR: case T_INTEGER: return width == 1 || width == 2 || width == 4;
    case T_FLOAT: return width == 4 || width == 8;
    case T_PERCENT: return width == 8;
    default: return false;
    }
}

// ---- element routines ----

int32_t ks_length(const Cell* v) {
    // The buffer may be shorter than the cell's index, since other cells can share it; the length
    // is then 0 and not a wrapped difference.
    uint32_t len = buf(v)->length();
    return v->data1 < len ? int32_t(len - v->data1) : 0;
}

bool ks_skip(Cell* v, int32_t n) { return series::skip_by(v, n); }

uint8_t* ks_head(const Cell* v) { return elem(buf(v), v->data1); }
uint8_t* ks_tail(const Cell* v) { return buf(v)->tail_ptr(); }
bool ks_tail_q(const Cell* v) { return v->data1 >= buf(v)->length(); }

// Cuts by moving the tail back to the index. The buffer keeps its size, and at or past the tail
// nothing happens.
void ks_clear(const Cell* v) {
    SeriesBuffer* b = buf(v);
    if (v->data1 < b->length()) b->tail = b->head + (v->data1 << b->shift());
}

// Valid for vectors with 4-byte elements only: it stores a whole int32_t and moves the tail by 4
// without looking at the width.
void ks_append_int(Cell* v, int32_t n) {
    SeriesBuffer* b = reserve(v, 1);
    store(b->tail_ptr(), n);
    b->tail += 4;
}

// Narrow elements are sign-extended: a byte 0xFF reads as -1.
int32_t get_int(const uint8_t* p, uint32_t width) {
    switch (width) {
    case 1: return load<int8_t>(p);
    case 2: return load<int16_t>(p);
    default: return load<int32_t>(p);
    }
}

// Characters of 1 or 2 bytes are read unsigned, so a byte 0xFF is 255 here where get_int gives -1.
// At 4 bytes the two readings have the same bits.
int32_t element_int(const uint8_t* p, uint32_t width, uint32_t type) {
    if (type == T_CHAR && width < 4) return width == 1 ? load<uint8_t>(p) : load<uint16_t>(p);
    return get_int(p, width);
}

double get_float(const uint8_t* p, uint32_t width) {
    return width == 4 ? double(load<float>(p)) : load<double>(p);
}

// Integers and characters carry their number in data2, where set_value reads it back; floats and
// percents pass through make_float, which is given the element type.
Cell get_value(const uint8_t* p, uint32_t type, uint32_t width) {
    if (float_element_q(type)) return cells::make_float(get_float(p, width), type);
    return Cell{type, 0, uint32_t(element_int(p, width, type)), 0};
}

// position counts from the buffer's head and is not checked, so the caller must keep it below the
// length.
Cell value_at(const Cell* v, uint32_t position) {
    SeriesBuffer* b = buf(v);
    return get_value(elem(b, position), element_type(v), b->unit());
}

namespace {

// A double rounded to single precision as the IEEE conversion does, without the undefined
// behaviour of a C++ conversion out of range: beyond the largest single (and its half step) an
// infinity.
float to_single(double d) {
    constexpr double max = std::numeric_limits<float>::max();
    if (std::isnan(d) || std::fabs(d) <= max) return float(d);
    constexpr double limit = max + 0x1p103;  // halfway to the next power of two
    // The limit lies halfway between the largest single and 2^128. Below it the nearest single is
    // still the largest one; exactly on it the tie goes to infinity, hence the strict comparison.
    float big = std::fabs(d) < limit ? std::numeric_limits<float>::max()
                                     : std::numeric_limits<float>::infinity();
    return d < 0 ? -big : big;
}

// Narrow widths keep the low bits: 300 stored in one byte becomes 44. Whether those bits are
// signed is decided only when they are read.
void put_int(uint8_t* p, uint32_t width, int32_t n) {
    switch (width) {
    case 1: store(p, uint8_t(n)); break;
    case 2: store(p, uint16_t(n)); break;
    default: store(p, n); break;
    }
}

void put_float(uint8_t* p, uint32_t width, double d) {
    if (width == 8) store(p, d);
    else store(p, to_single(d));
}

}  // namespace

// The way of storing follows the value's type, not the vector's: an integer! given for a float
// element would leave integer bits there. Callers therefore compare the value's type with the
// element type first.
void set_value(uint8_t* p, const Cell* value, uint32_t width) {
    switch (value->type()) {
    case T_CHAR: case T_INTEGER: put_int(p, width, int32_t(value->data2)); break;
    case T_FLOAT: case T_PERCENT: put_float(p, width, value->get_float()); break;
    default: invalid_type(value->type());
    }
}

Cell* make_at(Cell* out, uint32_t type, uint32_t width, uint32_t n) {
    // Multiplied in 64 bits, so a large count cannot wrap to a small size.
    if (uint64_t(n) * width > MAX_BYTES) no_memory();
    // out holds a plain value while the series is allocated and becomes a vector only once its
    // node exists.
    cell::set_type(out, T_UNSET);
    Handle node = memory::alloc_series(n ? n : 1, width, 0);
    SeriesBuffer* b = buffer_of(node);
    // The vector starts empty whatever n is: n only sets the room. Callers write the elements and
    // move the tail themselves. Room for one element is allocated even when n is 0.
    b->tail = b->head;
    *out = Cell{T_VECTOR, 0, node, type};
    return out;
}

namespace {

// The bytes of one value as an element of the vector (its type must be the element type, else
// script error invalid-arg with it).
void element_bytes(std::vector<uint8_t>& out, uint32_t type, uint32_t width, const Cell* value) {
    if (value->type() != type) raise_with("script", "invalid-arg", value);
    // Eight bytes hold the widest element, a double.
    uint8_t e[8];
    set_value(e, value, width);
    out.insert(out.end(), e, e + width);
}

// The elements of another vector converted to this element width (same element type, else
// script error not-same-type), at most `limit` of them (below 0: all).
void vector_bytes(std::vector<uint8_t>& out, uint32_t type, uint32_t width, const Cell* src,
                  int64_t limit) {
    if (element_type(src) != type) not_same_type();
    SeriesBuffer* b = buf(src);
    uint64_t n = uint64_t(ks_length(src));
    if (limit >= 0 && uint64_t(limit) < n) n = uint64_t(limit);
    if (n * width > MAX_BYTES) no_memory();
    uint32_t sw = b->unit();
    const uint8_t* p = elem(b, src->data1);
    size_t at = out.size();
    out.resize(at + size_t(n) * width);
    // With equal widths the bytes can be copied as they are; otherwise each element is read at its
    // own width and stored at the new one. Narrowing integers keeps the low bits, so 300 going
    // from 4 bytes to 1 arrives as 44.
    if (sw == width) {
        std::memcpy(out.data() + at, p, size_t(n) * width);
        return;
    }
    bool f = float_element_q(type);
    for (uint64_t i = 0; i < n; i++) {
        uint8_t* q = out.data() + at + i * width;
        if (f) put_float(q, width, get_float(p + i * sw, sw));
        else put_int(q, width, element_int(p + i * sw, sw, type));
    }
}

bool source_block_q(uint32_t t, bool paths) {
    return paths ? type_classes::any_block(t) : type_classes::any_list(t);
}

// The element bytes of what append, insert or change put into the vector: one value, a block of
// values (paths too for change) or another vector, at most `part` elements (below 0: all).
void source_bytes(const Cell* v, const Cell* value, int64_t part, bool paths,
                  std::vector<uint8_t>& out) {
    uint32_t type = element_type(v), width = buf(v)->unit();
    uint32_t t = value->type();
    if (t == T_VECTOR) return vector_bytes(out, type, width, value, part);
    // Anything that is not a source block counts as one value. A path given to append or insert
    // ends up here and fails the type check.
    if (!source_block_q(t, paths)) return element_bytes(out, type, width, value);
    SeriesBuffer* b = buf(value);
    uint32_t len = b->length();
    uint64_t n = value->data1 < len ? len - value->data1 : 0;
    if (part >= 0 && uint64_t(part) < n) n = uint64_t(part);
    if (n * width > MAX_BYTES) no_memory();
    out.reserve(out.size() + size_t(n) * width);
    // The elements are converted into out, not into the vector, so a wrong type in the middle of
    // the block raises before the vector has changed.
    for (uint64_t i = 0; i < n; i++)
        element_bytes(out, type, width, buf(value)->head_cell() + value->data1 + i);
}

}  // namespace

void append_value(Cell* v, const Cell* value) {
    std::vector<uint8_t> e;
    // Converted before reserve, so a value of the wrong type raises without touching the buffer.
    element_bytes(e, element_type(v), buf(v)->unit(), value);
    SeriesBuffer* b = reserve(v, 1);
    std::memcpy(b->tail_ptr(), e.data(), e.size());
    b->tail += uint32_t(e.size());
}

void poke_value(Cell* v, uint32_t n, const Cell* value) {
    std::vector<uint8_t> e;
    element_bytes(e, element_type(v), buf(v)->unit(), value);
    SeriesBuffer* b = buf(v);
    // A position at or past the tail appends and leaves no gap: in a vector of 3 elements,
    // position 7 stores at position 3.
    if (n >= b->length()) {
        b = reserve(v, 1);
        n = b->length();
        b->tail += uint32_t(e.size());
    }
    std::memcpy(elem(b, n), e.data(), e.size());
}

void insert_value(Cell* v, uint32_t n, const Cell* value) {
    std::vector<uint8_t> e;
    element_bytes(e, element_type(v), buf(v)->unit(), value);
    SeriesBuffer* b = reserve(v, 1);
    uint32_t len = b->length();
    if (n > len) n = len;
    // The regions overlap, hence memmove. Inserting 15 at position 1 of 10 20 30 moves the 3 - 1 =
    // 2 elements 20 and 30 up by one place.
    std::memmove(elem(b, n + 1), elem(b, n), size_t(len - n) << b->shift());
    std::memcpy(elem(b, n), e.data(), e.size());
    b->tail += uint32_t(e.size());
}

void append_values(Cell* v, const Cell* block) {
    std::vector<uint8_t> bytes;
    // All bytes are gathered in a separate array first. A vector can thus be appended to itself,
    // even when reserve replaces the buffer being read.
    source_bytes(v, block, -1, false, bytes);
    SeriesBuffer* b = reserve(v, bytes.size() >> buf(v)->shift());
    // An empty array may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(b->tail_ptr(), bytes.data(), bytes.size());
    b->tail += uint32_t(bytes.size());
}

void to_block(const Cell* v_in, Cell* out) {
    // Rooted because the block grows while the vector is being read; value_at also looks the
    // buffer up again for each element.
    Root v(*v_in);
    uint32_t n = uint32_t(ks_length(v.get()));
    block::make_at(out, n ? n : 1);
    for (uint32_t i = 0; i < n; i++) {
        Cell e = value_at(v.get(), v->data1 + i);
        *buffer::alloc_block_tail(out) = e;
    }
}

Cell* push(const Cell* v) { return stack::push(v); }

// ---- make ----

namespace {

[[noreturn]] void bad_make(const Cell* spec) {
    Cell dt = cells::make_datatype(T_VECTOR), s = *spec;
    stack::raise_bad_make_arg(&dt, &s);
}
[[noreturn]] void bad_field(const Cell* spec) { raise_with("script", "invalid-spec-field", spec); }

// The element type a word (or datatype) of a make block names, or 0.
uint32_t named_type(const Cell* c) {
    uint32_t t = 0;
    if (c->is(T_DATATYPE)) {
        t = cells::datatype(*c);
    } else if (c->is(T_WORD)) {
        std::string_view s = symbol::spelling(cells::word_symbol(*c));
        // Words are matched by the registered spelling of the four element types, so the word's
        // own value plays no part.
        for (uint32_t k : {T_CHAR, T_INTEGER, T_FLOAT, T_PERCENT})
            if (s == type_registry::spelling(k)) t = k;
    }
    return element_type_q(t) ? t : 0;
}

// Fills `out` from a make block (rooted): [type width count values], [type width values],
// [type width count], percent! without the width, or a block of values.
void make_from_block(const Cell* spec, Cell* out) {
    SeriesBuffer* b = buf(spec);
    uint32_t len = b->length();
    uint32_t at = std::min(spec->data1, len);
    uint32_t n = len - at;
    // Answers a copy of the cell and looks the buffer up on each call, so it does not depend on an
    // earlier pointer.
    auto item = [&](uint32_t i) { return buf(spec)->head_cell()[at + i]; };
    if (n == 0) {
        make_at(out, T_INTEGER, 4, 0);
        return;
    }
    Cell first = item(0);
    // A datatype that cannot be an element type does not count as a name. It is then treated as a
    // first value, and its own type, datatype!, raises invalid-type.
    bool named = first.is(T_WORD) || (first.is(T_DATATYPE) && element_type_q(cells::datatype(first)));
    if (!named) {
        uint32_t type = first.type();
        if (!element_type_q(type)) invalid_type(type);
        // The first value alone fixes the type. append_values checks the others against it, so a
        // block of 1 and 2.0 raises invalid-arg.
        make_at(out, type, default_width(type), n);
        append_values(out, spec);
        return;
    }
    if (n < 2) bad_make(spec);
    uint32_t type = named_type(&first);
    if (!type) bad_make(spec);
    uint32_t i = 1;
    uint32_t width = default_width(type);
    Cell c = item(i);
    // percent! may leave the width out: an integer there is a count when nothing follows it.
    bool width_given = c.is(T_INTEGER) && !(type == T_PERCENT && n == 2);
    if (width_given) {
        int32_t bits = cells::integer(c);
        if (type != T_PERCENT) {
            if (bits != 8 && bits != 16 && bits != 32 && bits != 64) bad_make(spec);
            // Bits to bytes: 16 gives a width of 2.
            width = uint32_t(bits) / 8;
            if (!width_fits_q(type, width)) bad_make(spec);
        }
        i++;
    } else if (type != T_PERCENT) {
        bad_field(spec);
    }
    if (i >= n) bad_field(spec);
    c = item(i);
    int64_t count = 0;
    if (c.is(T_INTEGER)) {
        count = cells::integer(c);
        if (count < 0) raise_with("script", "out-of-range", &c);
        i++;
        // After a count only a block of values may follow.
        if (i < n) {
            c = item(i);
            if (!c.is(T_BLOCK)) bad_field(spec);
        }
    } else if (!c.is(T_BLOCK)) {
        bad_field(spec);
    }
    // i now stands on the block of values or just past the last item, so anything beyond it is
    // surplus.
    if (i + 1 < n) bad_field(spec);
    bool values = i < n;
    // Rooted because make_at allocates before the values are read.
    Root vals(values ? c : cells::make_none());
    uint64_t given = values ? uint64_t(ks_length(vals.get())) : 0;
    // The larger number wins. A count of 5 with the values [1 2] gives two values and three zeros;
    // a count of 1 with [1 2 3] keeps all three.
    uint64_t total = std::max<uint64_t>(uint64_t(count), given);
    if (total * width > MAX_BYTES) no_memory();
    make_at(out, type, width, uint32_t(total));
    if (values) append_values(out, vals.get());
    SeriesBuffer* ob = buf(out);
    uint32_t have = ob->length();
    if (have < total) {
        // make_at leaves the bytes past the tail unset, so they are cleared before the tail moves
        // over them. All-zero bytes read as 0 in every element type.
        std::memset(ob->tail_ptr(), 0, size_t(total - have) * width);
        ob->tail += uint32_t(total - have) * width;
    }
}

}  // namespace

Cell* make(const Cell*, const Cell* spec_in, uint32_t) {
    Root spec(*spec_in), made;
    if (spec->is(T_INTEGER) || spec->is(T_FLOAT)) {
        int32_t n = cell::integer_arg(spec.get());
        if (n < 0) raise_with("script", "out-of-range", spec.get());
        make_at(made.get(), T_INTEGER, 4, uint32_t(n));
        SeriesBuffer* b = buf(made.get());
        // make_at gave only room, so the elements are zeroed and the tail set here to give the
        // vector its n elements.
        std::memset(b->head_ptr(), 0, size_t(n) * 4);
        b->tail = b->head + uint32_t(n) * 4;
    } else if (spec->is(T_BLOCK)) {
        make_from_block(spec.get(), made.get());
    } else {
        stack::raise_error("internal", "not-done");
    }
    *stack::arguments = made.cell;
    return stack::arguments;
}

// ---- form and mold ----

namespace {

const char* type_word(uint32_t type) {
    switch (type) {
    case T_CHAR: return "char!";
    case T_INTEGER: return "integer!";
    case T_FLOAT: return "float!";
    default: return "percent!";
    }
}

// Writes the elements from the index, separated by spaces, each charged to the limit; stops
// when a limit is given and runs out. `cut` tells whether it stopped early.
int32_t write_elements(const Cell* v, Cell* out, bool molded, bool all, bool part, int32_t limit,
                       bool& cut) {
    uint32_t type = element_type(v);
    uint32_t n = uint32_t(ks_length(v));
    std::string text;
    // Text is collected and handed over in larger pieces. Characters go straight to out, so what
    // has been collected must be flushed before them or the order would be lost.
    auto flush = [&] {
        if (!text.empty()) string::concatenate_cstring(out, text);
        text.clear();
    };
    cut = false;
    for (uint32_t i = 0; i < n; i++) {
        if (i) {
            text += ' ';
            limit--;
        }
        SeriesBuffer* b = buf(v);
        const uint8_t* p = elem(b, v->data1 + i);
        uint32_t w = b->unit();
        switch (type) {
        case T_CHAR: {
            uint32_t cp = uint32_t(element_int(p, w, type));
            flush();
            int32_t before = int32_t(string::length(out));
            if (molded) string::concatenate_cstring(out, "#\"", 2);
            string::mold_escape_char(out, cp, molded && all);
            if (molded) string::concatenate_cstring(out, "\"", 1);
            // An escaped character varies in length, so its charge is measured by how much out has
            // grown.
            limit -= int32_t(string::length(out)) - before;
            break;
        }
        case T_INTEGER: {
            integer::Text t = integer::form_signed(get_int(p, w));
            text.append(t.text, t.length);
            limit -= int32_t(t.length);
            break;
        }
        case T_FLOAT: {
            float_::Text t = float_::form_float(get_float(p, w),
                                                w == 4 ? float_::FORM_VECTOR32 : float_::FORM_FLOAT);
            text.append(t.text, t.length);
            limit -= int32_t(t.length);
            break;
        }
        default: {
            // Percents are stored as fractions: 0.25 is formed from 25.0.
            float_::Text t = float_::form_float(get_float(p, w) * 100.0,
                                                w == 4 ? float_::FORM_VECTOR32_PERCENT
                                                       : float_::FORM_PERCENT);
            text.append(t.text, t.length);
            limit -= int32_t(t.length);
            break;
        }
        }
        // Tested after a whole element, so the element that uses up the limit is complete. A limit
        // of exactly 0 counts as cut, even on the last element.
        if (part && limit <= 0) {
            cut = true;
            break;
        }
        if (text.size() > 4096) flush();
    }
    flush();
    return limit;
}

}  // namespace

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    Root v(*value);
    bool cut;
    return write_elements(v.get(), out, false, false, part, limit, cut);
}

int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool, bool part, int32_t limit,
             int32_t) {
    Root v(*value);
    uint32_t type = element_type(v.get());
    uint32_t width = buf(v.get())->unit();
    // The short form lets make read type and width from the first value. That fails for an empty
    // vector, which has no value, and for a width other than the default, so both are spelled out:
    // 2-byte integers 1 and 2 become make vector! [integer! 16 [1 2]].
    bool long_form = ks_length(v.get()) == 0 || width != default_width(type);
    std::string head;
    if (!only) head = "make vector! [";
    if (long_form) {
        head += type_word(type);
        head += ' ';
        head += std::to_string(width * 8);
        head += " [";
    }
    string::concatenate_cstring(out, head);
    limit -= int32_t(head.size());
    // When the opening alone uses up the limit, neither elements nor closing brackets are written.
    if (part && limit <= 0) return limit;
    bool cut;
    limit = write_elements(v.get(), out, true, all, part, limit, cut);
    // Text that was cut gets no closing brackets.
    if (cut) return limit;
    // With /only the outer brackets are left out; the long form keeps its own pair.
    std::string tail = long_form ? (only ? "]" : "]]") : (only ? "" : "]");
    string::concatenate_cstring(out, tail);
    return limit - int32_t(tail.size());
}

// ---- compare ----

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (!b->is(T_VECTOR)) return NOT_COMPARABLE;
    // Vectors of different element types raise an error, whereas a value that is no vector is
    // merely not comparable.
    if (element_type(a) != element_type(b)) not_same_type();
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL ||
                    op == COMP_FIND;
    // Same buffer and same index: equal without reading an element. For the sameness test this is
    // the only way to succeed.
    if (a->data2 == b->data2 && a->data1 == b->data1) return 0;
    if (op == COMP_SAME) return -1;
    uint32_t la = uint32_t(ks_length(a)), lb = uint32_t(ks_length(b));
    // Equality is settled by a difference in length. Other operations compare the common part
    // first and let the length decide afterwards: 1 2 comes before 1 2 3, but 2 comes after 1 9.
    if (la != lb && equality) return 1;
    SeriesBuffer* ba = buf(a);
    SeriesBuffer* bb = buf(b);
    uint32_t wa = ba->unit(), wb = bb->unit();
    const uint8_t* pa = elem(ba, a->data1);
    const uint8_t* pb = elem(bb, b->data1);
    uint32_t n = std::min(la, lb);
    if (float_element_q(element_type(a))) {
        for (uint32_t i = 0; i < n; i++) {
            double x = get_float(pa + size_t(i) * wa, wa), y = get_float(pb + size_t(i) * wb, wb);
            if (x < y) return -1;
            if (x > y) return 1;
            if (x != y) return 0;  // a NaN: unordered
        }
    } else {
        for (uint32_t i = 0; i < n; i++) {
            // Each side is read at its own width, so a 1-byte 5 equals a 4-byte 5.
            int32_t x = element_int(pa + size_t(i) * wa, wa, element_type(a));
            int32_t y = element_int(pb + size_t(i) * wb, wb, element_type(a));
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// ---- arithmetic ----

namespace {

// Integer element steps: add, subtract and multiply wrap in 32 bits; division and remainder keep
// the errors of integer! (checked by the caller before a loop runs).
inline int32_t int_step(int op, int32_t a, int32_t b) {
    switch (op) {
    // Computed unsigned because signed overflow is undefined in C++; 2147483647 + 1 gives
    // -2147483648.
    case OP_ADD: return int32_t(uint32_t(a) + uint32_t(b));
    case OP_SUB: return int32_t(uint32_t(a) - uint32_t(b));
    case OP_MUL: return int32_t(uint32_t(a) * uint32_t(b));
    case OP_OR: return int32_t(uint32_t(a) | uint32_t(b));
    case OP_AND: return int32_t(uint32_t(a) & uint32_t(b));
    case OP_XOR: return int32_t(uint32_t(a) ^ uint32_t(b));
    default: return integer::do_math_op(a, b, op, nullptr);
    }
}

// The loop of an operation over n elements of one width: out[i] = f(a[i], b[i]), a step of 0
// reading the same element of b throughout (a scalar). T is the stored type, C the computing one.
// The shapes the loops take, each a plain loop the compiler can keep tight: two vectors into a
// new one, and a vector with a scalar in place (scalar on the right or on the left). They are
// vectorized with a loop for the remainder, which -O2's cheapest cost model does not allow.
#if defined(__GNUC__) && !defined(__clang__)
#define KOV_VECTORIZE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define KOV_VECTORIZE
#endif
// __restrict promises that out overlaps neither input, so loop takes this path only when out
// differs from both pointers.
template <class T, class F>
KOV_VECTORIZE void pair_loop(uint8_t* __restrict out, const uint8_t* __restrict a, const uint8_t* __restrict b,
               size_t n, F f) {
    for (size_t i = 0; i < n; i++)
        store<T>(out + i * sizeof(T), f(load<T>(a + i * sizeof(T)), load<T>(b + i * sizeof(T))));
}
// The scalar is passed by value, loaded once before the first store.
template <class T, class F> KOV_VECTORIZE void right_loop(uint8_t* p, T s, size_t n, F f) {
    for (size_t i = 0; i < n; i++) store<T>(p + i * sizeof(T), f(load<T>(p + i * sizeof(T)), s));
}
template <class T, class F> KOV_VECTORIZE void left_loop(uint8_t* p, T s, size_t n, F f) {
    for (size_t i = 0; i < n; i++) store<T>(p + i * sizeof(T), f(s, load<T>(p + i * sizeof(T))));
}

template <class T, class F>
void loop(uint8_t* out, const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t n, F f) {
    constexpr size_t w = sizeof(T);
    // A step equal to the width walks a vector and a step of 0 stays on a scalar. Combinations
    // that none of the three shapes fits use the general loop below, which computes both addresses
    // anew for each element.
    if (sa == w && sb == w && out != a && out != b) return pair_loop<T>(out, a, b, n, f);
    if (sa == w && sb == 0 && out == a) return right_loop<T>(out, load<T>(b), n, f);
    if (sa == 0 && sb == w && out == b) return left_loop<T>(out, load<T>(a), n, f);
    for (size_t i = 0; i < n; i++)
        store<T>(out + i * w, f(load<T>(a + i * sa), load<T>(b + i * sb)));
}

template <class T> void int_loop(int op, uint8_t* out, const uint8_t* a, size_t sa, const uint8_t* b,
                                 size_t sb, size_t n) {
    using U = std::make_unsigned_t<T>;
    switch (op) {
    // Adding in the unsigned type and converting back wraps to the element's width: as signed
    // bytes, 100 + 100 = 200 is stored as -56.
    case OP_ADD: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(U(U(x) + U(y))); });
    case OP_SUB: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(U(U(x) - U(y))); });
    case OP_MUL:
        // Two uint16_t values are promoted to int, where 65535 * 65535 = 4294836225 would
        // overflow. Multiplying as uint32_t avoids that, and the low bits are the ones wanted.
        return loop<T>(out, a, sa, b, sb, n,
                       [](T x, T y) { return T(uint32_t(int32_t(x)) * uint32_t(int32_t(y))); });
    case OP_OR: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x | y); });
    case OP_AND: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x & y); });
    case OP_XOR: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x ^ y); });
    default:
        return loop<T>(out, a, sa, b, sb, n, [op](T x, T y) {
            return T(integer::do_math_op(int32_t(x), int32_t(y), op, nullptr));
        });
    }
}

template <class T> void float_loop(int op, uint8_t* out, const uint8_t* a, size_t sa,
                                   const uint8_t* b, size_t sb, size_t n) {
    // Single-precision sums, differences, products and quotients equal the double ones rounded.
    switch (op) {
    case OP_ADD: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x + y); });
    case OP_SUB: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x - y); });
    case OP_MUL: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x * y); });
    case OP_DIV: return loop<T>(out, a, sa, b, sb, n, [](T x, T y) { return T(x / y); });
    default:
        return loop<T>(out, a, sa, b, sb, n, [op](T x, T y) {
            // The remaining operations are computed in double. to_single then brings the result
            // back without converting an out-of-range value.
            double d = float_::do_math_op(double(x), double(y), op);
            if constexpr (std::is_same_v<T, float>) return to_single(d);
            else return d;
        });
    }
}

// One width for both operands and the result.
void same_width(int op, uint32_t type, uint32_t w, uint8_t* out, const uint8_t* a, size_t sa,
                const uint8_t* b, size_t sb, size_t n) {
    if (float_element_q(type)) {
        if (w == 4) float_loop<float>(op, out, a, sa, b, sb, n);
        else float_loop<double>(op, out, a, sa, b, sb, n);
        return;
    }
    bool chars = type == T_CHAR;  // characters read unsigned
    switch (w) {
    case 1:
        if (chars) int_loop<uint8_t>(op, out, a, sa, b, sb, n);
        else int_loop<int8_t>(op, out, a, sa, b, sb, n);
        break;
    case 2:
        if (chars) int_loop<uint16_t>(op, out, a, sa, b, sb, n);
        else int_loop<int16_t>(op, out, a, sa, b, sb, n);
        break;
    default: int_loop<int32_t>(op, out, a, sa, b, sb, n); break;
    }
}

// Widths that differ: each element is read at its width and stored at the result's.
void mixed_width(int op, uint32_t type, uint8_t* out, uint32_t wo, const uint8_t* a, uint32_t wa,
                 size_t sa, const uint8_t* b, uint32_t wb, size_t sb, size_t n) {
    bool floats = float_element_q(type);
    // do_math passes the wider of the two widths for the result: 1-byte 100 plus 4-byte 1000 is
    // computed in 32 bits and stored as 1100 in 4 bytes.
    for (size_t i = 0; i < n; i++) {
        if (floats)
            put_float(out + i * wo, wo,
                      float_::do_math_op(get_float(a + i * sa, wa), get_float(b + i * sb, wb), op));
        else
            put_int(out + i * wo, wo,
                    int_step(op, element_int(a + i * sa, wa, type), element_int(b + i * sb, wb, type)));
    }
}

// The checks made before a loop changes anything: bitwise steps are refused on floats, and an
// integer division raises zero-divide or overflow for the first pair that would.
void check_float_op(int op) {
    // The zeros are only there to make the call, which is done for its error. Because no element
    // is needed, an empty vector is refused too.
    if (op == OP_OR || op == OP_AND || op == OP_XOR) float_::do_math_op(0, 0, op);
}

void check_int_division(int op, uint32_t type, const uint8_t* a, uint32_t wa, size_t sa,
                        const uint8_t* b, uint32_t wb, size_t sb, size_t n) {
    if (op != OP_DIV && op != OP_REM) return;
    for (size_t i = 0; i < n; i++) {
        int32_t x = element_int(a + i * sa, wa, type), y = element_int(b + i * sb, wb, type);
        // Besides a zero divisor only INT32_MIN by -1 fails, since 2147483648 does not fit in 32
        // bits.
        if (y == 0 || (y == -1 && x == INT32_MIN)) integer::do_math_op(x, y, op, nullptr);
    }
}

Scalar scalar_of(const Cell* s, bool floats) {
    switch (s->type()) {
    case T_INTEGER: case T_CHAR: {
        int32_t i = int32_t(s->data2);
        return {floats, i, double(i)};
    }
    case T_FLOAT: case T_PERCENT: {
        double d = s->get_float();
        if (floats) return {true, 0, d};
        // Must come before the conversion: turning an out-of-range double into an int32_t is
        // undefined. The fraction is then cut toward zero, so 2.9 counts as 2 and -2.9 as -2.
        if (integer::overflow_q(d)) stack::raise_error("math", "overflow");
        int32_t i = int32_t(std::trunc(d));
        return {false, i, double(i)};
    }
    default: invalid_type(s->type());
    }
}

}  // namespace

void do_math_scalar(int op, const Cell* vec, const Cell* scalar, bool scalar_left) {
    // Works in the vector's own buffer, so other cells sharing it see the change. The vector cell
    // is copied, and the scalar read, before argument 0 is overwritten, because either of them may
    // be argument 0.
    Cell v = *vec;
    uint32_t type = element_type(&v);
    bool floats = float_element_q(type);
    Scalar s = scalar_of(scalar, floats);
    *stack::arguments = v;
    if (floats) check_float_op(op);
    // Operations that would leave the elements as they are return early. The list is shorter with
    // the scalar on the left, since 0 - x and 1 / x do change x.
    bool neutral = scalar_left ? ((op == OP_ADD && s.d == 0) || (op == OP_MUL && s.d == 1))
                               : (((op == OP_ADD || op == OP_SUB) && s.d == 0) ||
                                  ((op == OP_MUL || op == OP_DIV) && s.d == 1));
    // A float scalar of -0.0 compares equal to 0 but does not take the shortcut.
    if (neutral && !(floats && std::signbit(s.d) && s.d == 0)) return;
    SeriesBuffer* b = buf(&v);
    uint32_t w = b->unit();
    size_t n = size_t(ks_length(&v));
    // An index past the tail is clamped so that the pointer stays within the buffer; n is then 0
    // and the loops do nothing.
    uint8_t* p = elem(b, std::min(v.data1, b->length()));
    uint8_t one[8];
    if (floats) put_float(one, w, s.d);
    else put_int(one, w, s.i);
    if (!floats) {
        if (scalar_left) check_int_division(op, type, one, w, 0, p, w, w, n);
        else if ((op == OP_DIV || op == OP_REM) && (s.i == 0 || s.i == -1)) {
            // A zero divisor raises even when the vector is empty, which a scan of the elements
            // would not notice. Divisors other than 0 and -1 cannot fail and need no scan.
            if (s.i == 0) integer::do_math_op(1, 0, op, nullptr);
            check_int_division(op, type, p, w, w, one, w, 0, n);
        }
    }
    // Rounding the scalar to single first would change results: 16777217 is no single and would
    // become 16777216, so subtracting it from an element 16777216 would give 0 instead of -1.
    if (floats && w == 4 && !scalar_left) {
        // The scalar keeps its double precision: each step reads the element as a double.
        for (size_t i = 0; i < n; i++)
            put_float(p + i * 4, 4, float_::do_math_op(get_float(p + i * 4, 4), s.d, op));
        return;
    }
    if (floats && w == 4) {
        for (size_t i = 0; i < n; i++)
            put_float(p + i * 4, 4, float_::do_math_op(s.d, get_float(p + i * 4, 4), op));
        return;
    }
    // Cutting the scalar to the element's width would change its value: 1000 in a signed byte is
    // -24, so 100 / 1000 would divide by -24.
    if (!floats && w != 4) {
        // The scalar keeps its 32 bits: each step runs on the sign-extended element.
        for (size_t i = 0; i < n; i++) {
            int32_t e = element_int(p + i * w, w, type);
            put_int(p + i * w, w, scalar_left ? int_step(op, s.i, e) : int_step(op, e, s.i));
        }
        return;
    }
    // What remains are 8-byte floats and 4-byte integers, where the scalar fits the element's
    // width exactly; its step of 0 repeats it.
    if (scalar_left) same_width(op, type, w, p, one, 0, p, w, n);
    else same_width(op, type, w, p, p, w, one, 0, n);
}

void do_math(int op) {
    Cell* a = stack::arg(0);
    Cell* b = stack::arg(1);
    // Argument 0 must be a vector here. A scalar on the right changes that vector in place, while
    // two vectors give a new one.
    if (!b->is(T_VECTOR)) return do_math_scalar(op, a, b, false);
    uint32_t type = element_type(a);
    if (element_type(b) != type) not_same_type();
    bool floats = float_element_q(type);
    if (floats) check_float_op(op);
    uint32_t wa = buf(a)->unit(), wb = buf(b)->unit(), wo = std::max(wa, wb);
    // The shorter operand sets the length: 3 elements with 5 give 3.
    size_t n = size_t(std::min(ks_length(a), ks_length(b)));
    if (!floats)
        check_int_division(op, type, ks_head(a), wa, wa, ks_head(b), wb, wb, n);
    Root made;
    make_at(made.get(), type, wo, uint32_t(n));
    SeriesBuffer* ob = buf(made.get());
    uint8_t* out = ob->head_ptr();
    // Fetched only after make_at, since allocating may move the operands' buffers; the pointers
    // used in the division check are not kept.
    const uint8_t* pa = ks_head(stack::arg(0));
    const uint8_t* pb = ks_head(stack::arg(1));
    if (wa == wb) same_width(op, type, wa, out, pa, wa, pb, wb, n);
    else mixed_width(op, type, out, wo, pa, wa, wa, pb, wb, wb, n);
    ob->tail = ob->head + uint32_t(n * wo);
    *stack::arguments = made.cell;
}

// ---- append, insert, change ----

namespace {

Cell* splice(Cell* series_in, const Cell* value, int32_t part, int32_t dup, int mode) {
    // The order must match the mode numbers passed by append, insert and change, and the rows of
    // the words table.
    enum { APPEND, INSERT, CHANGE };
    Root s(*series_in), v(*value);
    uint32_t at = clamp_head(s.get());
    std::vector<uint8_t> img;
    // For change, part is the range to replace and not a limit on the source, so the source is
    // taken whole. Taking its bytes now also allows a vector to be spliced into itself.
    source_bytes(s.get(), v.get(), mode == CHANGE ? -1 : part, mode == CHANGE, img);
    // A dup of 0 or less counts as 1.
    uint64_t copies = dup > 1 ? uint64_t(dup) : 1;
    uint64_t size = uint64_t(img.size()) * copies;
    if (size > MAX_BYTES) no_memory();
    uint32_t shift = buf(s.get())->shift();
    uint64_t count = size >> shift;
    static const char* const words[3][2] = {
        {"append", "appended"}, {"insert", "inserted"}, {"change", "changed"}};
    int owner = series::report(s.get(), words[mode][0], int32_t(mode == APPEND ? buf(s.get())->length() : at),
                               mode == CHANGE ? int32_t(count) : 0, v.get());
    at = clamp_head(s.get());  // an owner's handler may have shortened the series
    uint32_t len = buf(s.get())->length();
    uint32_t where = mode == APPEND ? len : at;
    uint64_t range = 0;
    // Without a part, change replaces as many elements as it writes, but no more than are left.
    // Changing two elements of 1 2 3 4 from position 1 into a single 9 gives range 2 and count 1:
    // only the 4 moves down, leaving 1 9 4.
    if (mode == CHANGE) range = std::min<uint64_t>(part >= 0 ? uint64_t(part) : count, len - at);
    if (count > range) reserve(s.get(), count - range);
    // Fetched again because reserve may have replaced the buffer.
    SeriesBuffer* b = buf(s.get());
    uint8_t* base = elem(b, where);
    // Moves the elements behind the replaced range to their new place, up or down, before the new
    // bytes are written; the other order would overwrite them.
    std::memmove(base + size, base + (range << shift), size_t(uint64_t(len - where) - range) << shift);
    if (size) {
        std::memcpy(base, img.data(), img.size());
        buffer::replicate(base, uint32_t(img.size()), uint32_t(copies));
    }
    b->tail = uint32_t(b->tail - (range << shift) + size);
    if (owner) series::report(s.get(), words[mode][1], int32_t(where), int32_t(count));
    // Insert and change leave the index just behind the new elements, while append leaves it where
    // it was.
    if (mode != APPEND) s->data1 = where + uint32_t(count);
    *series_in = s.cell;
    return series_in;
}

}  // namespace

// The unnamed flag has no effect here or in the two actions below.
Cell* append(Cell* series, const Cell* value, int32_t part, bool, int32_t dup) {
    return splice(series, value, part, dup, 0);
}
Cell* insert(Cell* series, const Cell* value, int32_t part, bool, int32_t dup) {
    return splice(series, value, part, dup, 1);
}
Cell* change(Cell* series, const Cell* value, int32_t part, bool, int32_t dup) {
    return splice(series, value, part, dup, 2);
}

// ---- series actions with element values ----

namespace {

// Index 1 is the element at the cell's index and -1 the one before it; 0 names none. With the cell
// at position 2 these are positions 2 and 1. The answer counts from the buffer's head, or is -1
// when outside.
int64_t pick_position(const Cell* v, int32_t i) {
    if (i == 0) return -1;
    int64_t p = int64_t(v->data1) + i - (i > 0 ? 1 : 0);
    if (p < 0 || p >= int64_t(buf(v)->length())) return -1;
    return p;
}

Cell* pick(Cell* v, int32_t index, const Cell*) {
    int64_t p = pick_position(v, index);
    if (p < 0) return &none_value;
    result_cell = value_at(v, uint32_t(p));
    return &result_cell;
}

Cell* poke(Cell* v_in, int32_t index, const Cell* value) {
    Root v(*v_in), x(*value);
    int64_t p = pick_position(v.get(), index);
    Cell i = cells::make_integer(index);
    if (p < 0) stack::raise_error("script", "out-of-range", {&i});
    // Checked before the report, so an owner is not told of a poke that then fails on the type.
    if (x->type() != element_type(v.get())) raise_with("script", "invalid-arg", x.get());
    int owner = series::report(v.get(), "poke", int32_t(p), 1, x.get());
    // Tested a second time because an owner's handler may have shortened the vector during the
    // report.
    if (p >= int64_t(buf(v.get())->length())) stack::raise_error("script", "out-of-range", {&i});
    SeriesBuffer* b = buf(v.get());
    set_value(elem(b, uint64_t(p)), x.get(), b->unit());
    if (owner) series::report(v.get(), "poked", int32_t(p), 1, x.get());
    result_cell = x.cell;
    return &result_cell;
}

Cell* take(Cell* v, const Cell* part, bool, bool last) {
    uint32_t type = element_type(v);
    Cell* out = series::take(v, part, last);
    // Without a part the shared take still answers a vector; its one element is unpacked into a
    // plain value, or none when the vector is empty.
    if (part || !out->is(T_VECTOR)) return out;
    SeriesBuffer* b = buf(out);
    if (b->length() == 0) return &none_value;
    result_cell = get_value(b->head_ptr(), type, b->unit());
    return &result_cell;
}

Cell* random_(Cell* v_in, bool seed, bool secure, bool only) {
    if (seed) return type_registry::table(T_SERIES).random(v_in, seed, secure, only);
    Root v(*v_in);
    if (only) {
        int32_t m = ks_length(v.get());
        if (m < 1) return &none_value;
        // The random number is taken to start at 1, hence the - 1.
        result_cell = value_at(v.get(), v->data1 + uint32_t(random::int_(secure, m) - 1));
        return &result_cell;
    }
    int32_t n = ks_length(v.get());
    int owner = series::report(v.get(), "random", int32_t(v->data1), n);
    SeriesBuffer* b = buf(v.get());
    int64_t len = b->length();
    int64_t h = std::min<int64_t>(v->data1, len);
    uint32_t w = b->unit();
    uint8_t tmp[8];
    // Each place swaps with a random one between itself and the tail, so a place once filled is
    // not touched again. Of 3 elements the first chooses among 3, the second among 2. A place may
    // be swapped with itself, hence memmove.
    for (int64_t cur = h, r = len - h; r > 0; cur++, r--) {
        int64_t j = random::int_(secure, int32_t(r));
        b = buf(v.get());
        uint8_t* x = elem(b, uint64_t(cur));
        uint8_t* y = elem(b, uint64_t(cur + j - 1));
        std::memcpy(tmp, x, w);
        std::memmove(x, y, w);
        std::memcpy(y, tmp, w);
    }
    if (owner) series::report(v.get(), "randomized", int32_t(v->data1), n);
    return v_in;
}

// find and select: an integer!, char!, float! or percent! matches an element of equal value (a
// NaN matches nothing); any other value matches nothing.
struct Match {
    // Position from the buffer's head; -1 means nothing was found.
    int64_t at = -1;
};

Match search(Cell* v, const Cell* value, const FindArgs& args, bool for_select) {
    Match none;
    double x;
    switch (value->type()) {
    // Everything is compared as a double, which holds each 32-bit integer exactly. The integer 1
    // therefore finds 1.0 in a float vector.
    case T_INTEGER: case T_CHAR: x = double(int32_t(value->data2)); break;
    case T_FLOAT: case T_PERCENT: x = value->get_float(); break;
    default: return none;
    }
    if (args.any || args.with) stack::raise_error("internal", "not-done");
    SeriesBuffer* b = buf(v);
    uint32_t total = b->length();
    if (total == 0) return none;
    // A reverse search looks before the index, so it may start at the tail.
    if (!args.reverse && v->data1 >= total) return none;
    int64_t step = 1;
    if (args.skip) {
        step = cell::integer_arg(args.skip);
        // A step below 1 would stand still or run the wrong way.
        if (step < 1) raise_with("script", "out-of-range", args.skip);
    }
    uint32_t head = clamp_head(v);
    int64_t count = int64_t(total) - head;
    bool has_part = args.part && !args.part->is(T_NONE);
    if (has_part) {
        int64_t c = series::part_arg(v, args.part);
        if (c < 1) return none;
        count = args.reverse ? c : std::min(c, count);
    }
    bool match = args.match && !for_select;
    int64_t pos, last;
    if (args.reverse) {
        if (head == 0 || match) return none;
        pos = int64_t(head) - 1;
        // With the index at 5 and a part of 3, positions 4, 3 and 2 are searched.
        last = has_part ? std::max<int64_t>(0, int64_t(head) - count) : 0;
        step = -step;
    } else if (args.last) {
        pos = head + count - 1;
        last = head;
        step = -step;
    } else {
        pos = head;
        last = head + count - 1;
    }
    b = buf(v);
    uint32_t w = b->unit();
    bool floats = float_element_q(element_type(v));
    // The sign of step tells which end ends the loop; positions are signed so that going below 0
    // stops it.
    for (; step > 0 ? pos <= last : pos >= last; pos += step) {
        const uint8_t* p = elem(b, uint64_t(pos));
        double e = floats ? get_float(p, w) : double(element_int(p, w, element_type(v)));
        if (e == x) return Match{pos};
        // For match only the first position counts.
        if (match) break;
    }
    return none;
}

Cell* find(Cell* v, const Cell* value, const FindArgs& args) {
    Match m = search(v, value, args, false);
    if (m.at < 0) return &none_value;
    // Moves the caller's own cell to the element found, or one element past it with tail.
    v->data1 = uint32_t(m.at + (args.tail ? 1 : 0));
    return v;
}

Cell* select(Cell* v, const Cell* value, const FindArgs& args) {
    Match m = search(v, value, args, true);
    // Answers the element right after the match, so a match on the last element gives none.
    if (m.at < 0 || uint64_t(m.at) + 1 >= buf(v)->length()) return &none_value;
    result_cell = value_at(v, uint32_t(m.at + 1));
    return &result_cell;
}

Cell* eval_path(const PathStep& step) {
    const Cell* element = step.element;
    // An integer in a path picks or pokes by position. Other values are searched for with select,
    // and those cannot be set; a word is refused even for reading.
    if (element->is(T_INTEGER)) {
        int32_t i = cells::integer(*element);
        if (step.set_value) return poke(step.value, i, step.set_value);
        return pick(step.value, i, element);
    }
    Root p(step.path ? *step.path : none_value), e(*element);
    if (step.set_value) stack::raise_error("script", "bad-path-set", {p.get(), e.get()});
    if (element->is(T_WORD)) stack::raise_error("script", "invalid-path", {p.get(), e.get()});
    return select(step.value, element, FindArgs{});
}

// Moves elements to another vector of the same element type and width (a move inside one vector
// is the shared one).
Cell* move(Cell* origin_in, Cell* target_in, const Cell* part) {
    uint32_t tt = target_in->type();
    if (!type_classes::series(tt) || (tt == T_VECTOR && target_in->data2 == origin_in->data2))
        return type_registry::table(T_SERIES).move(origin_in, target_in, part);
    Root o(*origin_in), d(*target_in);
    // The elements are moved as raw bytes, so both vectors must agree in type and in width.
    if (tt != T_VECTOR || element_type(o.get()) != element_type(d.get()) ||
        buf(o.get())->unit() != buf(d.get())->unit()) {
        Cell x = cells::make_datatype(T_VECTOR), y = cells::make_datatype(tt);
        stack::raise_error("script", "move-bad", {&x, &y});
    }
    if (ks_tail_q(o.get())) return target_in;
    int64_t c = 1;
    if (part) {
        if (!part->is(T_INTEGER)) series::raise_refine_arg(symbol::make("part"), part);
        c = std::min<int64_t>(cells::integer(*part), ks_length(o.get()));
    }
    if (c < 1) return target_in;
    uint32_t oi = o->data1;
    series::report(o.get(), "move", int32_t(oi), int32_t(c));
    SeriesBuffer* ob = buf(o.get());
    // The report may have led to a shorter origin. c can drop to 0 or below here, and then nothing
    // is moved.
    if (oi + c > int64_t(ob->length())) c = int64_t(ob->length()) - oi;
    if (c > 0) {
        int sh = ob->shift();
        // Copied out first, because making room in the target may move buffers.
        std::vector<uint8_t> run(elem(ob, oi), elem(ob, oi) + (size_t(c) << sh));
        SeriesBuffer* db = reserve(d.get(), uint64_t(c));
        uint32_t dlen = db->length();
        uint32_t di = std::min(d->data1, dlen);
        std::memmove(elem(db, di + c), elem(db, di), size_t(dlen - di) << sh);
        std::memcpy(elem(db, di), run.data(), run.size());
        db->tail += uint32_t(run.size());
        ob = buf(o.get());
        uint32_t olen = ob->length();
        // Closes the gap in the origin: taking 2 elements at position 1 from 1 2 3 4 moves the 4
        // down and leaves 1 4.
        std::memmove(elem(ob, oi), elem(ob, oi + c), size_t(olen - oi - c) << sh);
        ob->tail -= uint32_t(run.size());
    }
    series::report(o.get(), "moved", int32_t(oi), int32_t(std::max<int64_t>(c, 0)));
    return target_in;
}

// sort: records of /skip elements compared by value (floats as floats, a NaN never smaller),
// or by a function! comparator given the elements (the records as vectors with /all).
struct SortSetup {
    // One double per element, in the same order as bytes; used when there is no comparator
    // function.
    std::vector<double> keys;
    std::vector<uint8_t> bytes;  // the raw elements, for a comparator and the write-back
    // size is the number of elements in a record, and offset the one within it that is compared
    // unless all is set.
    uint32_t size = 1, offset = 0, width = 4, type = T_INTEGER;
    bool all = false, reverse = false;
    // Points into a rooted cell of sort, so the setup must not outlive that call.
    const Cell* function = nullptr;
};

int compare_records(const void* pa, const void* pb, intptr_t arg, intptr_t) {
    const SortSetup& s = *reinterpret_cast<const SortSetup*>(arg);
    uint32_t ra, rb;
    // What gets sorted are record numbers, not elements; the data they stand for is reached
    // through arg.
    std::memcpy(&ra, pa, 4);
    std::memcpy(&rb, pb, 4);
    if (s.function) {
        if (!block::call_comparator) stack::raise_error("internal", "not-done");
        // The function receives the second record first, unless reverse is set.
        uint32_t first = s.reverse ? ra : rb, second = s.reverse ? rb : ra;
        Root x, y, r;
        for (auto [cell, rec] : {std::pair{x.get(), first}, std::pair{y.get(), second}}) {
            if (s.all) {
                make_at(cell, s.type, s.width, s.size);
                SeriesBuffer* b = buf(cell);
                std::memcpy(b->head_ptr(), s.bytes.data() + size_t(rec) * s.size * s.width,
                            size_t(s.size) * s.width);
                b->tail = b->head + s.size * s.width;
            } else {
                *cell = get_value(s.bytes.data() + (size_t(rec) * s.size + s.offset) * s.width,
                                  s.type, s.width);
            }
        }
        block::call_comparator(s.function, x.get(), y.get(), r.get());
        return block::comparator_verdict(r.get());
    }
    // With all, the records are compared element by element until two differ; otherwise the range
    // holds the single element at offset.
    uint32_t from = s.all ? 0 : s.offset, to = s.all ? s.size : s.offset + 1;
    int r = 0;
    for (uint32_t i = from; i < to && r == 0; i++) {
        double x = s.keys[size_t(ra) * s.size + i], y = s.keys[size_t(rb) * s.size + i];
        r = x < y ? -1 : y < x ? 1 : 0;
    }
    return s.reverse ? -r : r;
}

Cell* sort(Cell* v, bool, const Cell* skip, const Cell* comparator, const Cell* part, bool all,
           bool reverse, bool stable) {
    Root s(*v), function;
    uint32_t head = clamp_head(s.get());
    uint32_t total = buf(s.get())->length();
    int64_t n = total - head;
    uint32_t start = head;
    if (part && !part->is(T_NONE)) {
        int64_t c = series::part_arg(s.get(), part);
        if (c < 0) {
            // A negative part sorts the elements before the index: at index 5, -3 gives start 2
            // and n 3. It is cut off at the head.
            c = std::min<int64_t>(-c, head);
            start = head - uint32_t(c);
            n = c;
        } else {
            n = std::min(n, c);
        }
    }
    SortSetup st;
    if (skip && !skip->is(T_NONE)) {
        int32_t k = cell::integer_arg(skip);
        // The range must divide into whole records: 6 elements with a skip of 4 are refused.
        if (k < 1 || n % k != 0 || n < k) series::raise_refine_arg(symbol::make("skip"), skip);
        st.size = uint32_t(k);
    } else if (all) {
        stack::raise_error("script", "bad-refines");
    }
    st.all = all;
    st.reverse = reverse;
    st.type = element_type(s.get());
    st.width = buf(s.get())->unit();
    if (comparator && !comparator->is(T_NONE)) {
        if (comparator->is(T_INTEGER)) {
            if (!skip || skip->is(T_NONE) || all) stack::raise_error("script", "bad-refines");
            int32_t off = cells::integer(*comparator);
            if (off < 1 || uint32_t(off) > st.size) raise_with("script", "out-of-range", comparator);
            // The comparator counts elements of a record from 1.
            st.offset = uint32_t(off - 1);
        } else if (comparator->is(T_FUNCTION)) {
            function.cell = *comparator;
            st.function = function.get();
        } else {
            series::raise_refine_arg(symbol::make("compare"), comparator);
        }
    }
    uint32_t records = uint32_t(n) / st.size;
    // Nothing to reorder, so no owner is told either.
    if (records < 2) return v;
    SeriesBuffer* b = buf(s.get());
    const uint8_t* p = elem(b, start);
    // The elements are copied before the report and the sort. The order is therefore worked out on
    // fixed data, even if a handler or a comparator changes the vector meanwhile.
    st.bytes.assign(p, p + (size_t(n) * st.width));
    st.keys.resize(size_t(n));
    bool floats = float_element_q(st.type);
    for (size_t i = 0; i < size_t(n); i++) {
        const uint8_t* q = st.bytes.data() + i * st.width;
        st.keys[i] = floats ? get_float(q, st.width) : double(element_int(q, st.width, st.type));
    }
    std::vector<uint32_t> order(records);
    for (uint32_t i = 0; i < records; i++) order[i] = i;
    int owner = series::report(s.get(), "sort", int32_t(start), int32_t(n));
    // A comparator function uses the merge sort even when stable is not asked for.
    if (stable || st.function)
        buffer::merge_sort(order.data(), records, 4, intptr_t(&st), 0, compare_records);
    else
        buffer::quick_sort(order.data(), records, 4, intptr_t(&st), 0, compare_records);
    b = buf(s.get());
    size_t rec_bytes = size_t(st.size) * st.width;
    for (uint32_t i = 0; i < records; i++) {
        if (uint64_t(start) + uint64_t(i + 1) * st.size > b->length()) break;  // shortened meanwhile
        // order[i] names the old record that belongs at place i: 30 10 20 sorts with order 1 2 0.
        // It is read from the copy, because earlier rounds have already overwritten records in the
        // buffer.
        std::memcpy(elem(b, start + uint64_t(i) * st.size), st.bytes.data() + order[i] * rec_bytes,
                    rec_bytes);
    }
    if (owner) series::report(s.get(), "sorted", int32_t(start), int32_t(n));
    return v;
}

}  // namespace

// Entries marked inherit are left to the parent type given in the registration. The arithmetic
// wrappers return nothing, since do_math leaves its result in argument 0.
void init() {
    type_registry::register_type(
        T_VECTOR, T_STRING, "vector!",
        {.make = make, .random = random_, .reflect = inherit, .form = form, .mold = mold,
         .eval_path = eval_path, .compare = compare,
         .add = +[] { do_math(OP_ADD); }, .divide = +[] { do_math(OP_DIV); },
         .multiply = +[] { do_math(OP_MUL); }, .remainder = +[] { do_math(OP_REM); },
         .subtract = +[] { do_math(OP_SUB); }, .and_t = +[] { do_math(OP_AND); },
         .or_t = +[] { do_math(OP_OR); }, .xor_t = +[] { do_math(OP_XOR); },
         .append = append, .at = inherit, .back = inherit, .change = change, .clear = inherit,
         .copy = inherit, .find = find, .head = inherit, .head_q = inherit, .index_q = inherit,
         .insert = insert, .length_q = inherit, .move = move, .next = inherit, .pick = pick,
         .poke = poke, .remove = inherit, .reverse = inherit, .select = select, .sort = sort,
         .skip = inherit, .tail = inherit, .tail_q = inherit, .take = take, .modify = inherit});
}

}  // namespace kov::vector
