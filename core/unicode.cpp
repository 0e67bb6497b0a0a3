// The unicode module: UTF-8, UTF-16LE and Windows-1251 conversions of text buffers, widening,
// case mapping and terminal column widths. See unicode.hpp for the memory rules.
#include "core/type_classes.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "core/unicode_tables.hpp"

namespace kov::unicode {

// Both hooks start null, and change_case tests each one before calling it, so case mapping also
// works when nothing has been installed.
Services services = {nullptr, nullptr};

namespace {

// ---------------------------------------------------------------------------------------------
// Units.

[[noreturn]] void bad_unit() { runtime::runtime_error(FATAL_NO_SWITCH, 0); }

// Gives the shift between byte offsets and unit indexes: unit sizes 1, 2 and 4 give 0, 1 and 2, so
// 12 bytes of 4-byte units are 12 >> 2 = 3 units. Any other size is a fatal runtime error, so a
// call also serves as a check of the unit.
inline int unit_shift(uint32_t unit) {
    switch (unit) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: bad_unit();
    }
}

// change_case compares a mapped character with this limit to learn whether the buffer must be
// widened before the character can be stored.
inline uint32_t max_code_of(uint32_t unit) {
    return unit == 1 ? 0xFFu : unit == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

// Goes through memcpy, so p needs no alignment. The value is read in the machine's own byte order,
// as the typed pointers of the run templates read it.
inline uint32_t read_unit(const uint8_t* p, uint32_t unit) {
    switch (unit) {
        case 1: return *p;
        case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        default: bad_unit();
    }
}

inline void write_unit(uint8_t* p, uint32_t unit, uint32_t cp) {
    switch (unit) {
        case 1: *p = uint8_t(cp); return;
        case 2: { uint16_t v = uint16_t(cp); std::memcpy(p, &v, 2); return; }
        case 4: std::memcpy(p, &cp, 4); return;
        default: bad_unit();
    }
}

// Built from single bytes, so the result is little-endian whatever the machine: the bytes AC 20
// read as 0x20AC. write16 is its inverse.
inline uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void write16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Byte sizes handed to the memory manager must stay well inside a 32-bit signed size.
constexpr uint64_t MAX_BUFFER_BYTES = 0x7FFFFF00u;

// Callers compute sizes in 64 bits and narrow them here, so a product that would wrap in 32 bits
// raises the no-memory error instead of requesting a buffer that is too small.
uint32_t checked_size(uint64_t bytes) {
    if (bytes > MAX_BUFFER_BYTES) stack::raise_error("internal", "no-memory");
    return uint32_t(bytes);
}

// ---------------------------------------------------------------------------------------------
// Errors.

[[noreturn]] void raise_invalid_char(uint32_t cp) {
    Cell arg{T_INTEGER, 0, cp, 0};
    stack::raise_error("script", "invalid-char", {&arg});
}

// The argument is a binary! of the bytes at the failing position: 4 of them, or what is left of
// the input when that is less (never bytes past the input).
[[noreturn]] void raise_invalid_utf8(const uint8_t* p, uint32_t available) {
    uint8_t bytes[4];
    uint32_t n = std::min<uint32_t>(4, available);
    std::memcpy(bytes, p, n);  // p may move with the allocation below
    Handle node = memory::make_bytes(n);
    SeriesBuffer* b = memory::buffer_of(node);
    std::memcpy(b->tail_ptr(), bytes, n);
    b->tail += n;
    // The new binary is rooted so that a collection during the making of the error cannot free it.
    collector::Root bin(Cell{T_BINARY, 0, node, 0});
    stack::raise_error("access", "invalid-utf8", {bin.get()});
}

// ---------------------------------------------------------------------------------------------
// Input that may live inside a series buffer is copied aside, since any allocation may move it.

struct StableSource {
    // Stays empty unless the input lies in the arena. When it is filled, p points into it, so this
    // object has to outlive every use of p.
    std::vector<uint8_t> copy;
    const uint8_t* p;
    StableSource(const uint8_t* src, size_t n) : p(src) {
        // Input outside the arena is used in place. That is also why load_utf8 can pass its stable
        // pointer on to decode_utf8_into without a second copy being made there.
        if (src && n && memory::arena && memory::in_arena(src)) {
            copy.assign(src, src + n);
            p = copy.data();
        }
    }
};

// A string! of a node, to be rooted for the span of a conversion.
inline Cell text_cell(Handle node) { return Cell{T_STRING, 0, node, 0}; }

// ---------------------------------------------------------------------------------------------
// Buffer growth and widening.

// Makes room for `extra_bytes` more bytes after the tail of the value's buffer.
SeriesBuffer* ensure_room(Cell* text, uint64_t extra_bytes) {
    // Growing may move the buffer, so callers must go on with the returned pointer, or fetch the
    // buffer again from the node, and drop any pointer taken earlier.
    SeriesBuffer* b = memory::buffer_of(text->data2);
    if (uint64_t(b->tail) + extra_bytes > uint64_t(uint32_t(b->size)))
        b = buffer::expand_copy(b, checked_size(uint64_t(b->used()) + extra_bytes));
    return b;
}

// Widens in place, with source and destination starting at the same address. The loop runs from
// the last unit down because the wider units overlap the ones still to be read: for three bytes
// going to 2-byte units, unit 2 is written at bytes 4 and 5, then unit 1 at 2 and 3. Going upward,
// unit 0 would overwrite byte 1 before it was read.
template <class From, class To>
void widen_units(uint8_t* head, uint32_t n) {
    const From* src = reinterpret_cast<const From*>(head);
    To* dst = reinterpret_cast<To*>(head);
    for (uint32_t i = n; i-- > 0;) dst[i] = To(src[i]);
}

// Widens the buffer to `to` bytes a unit, with at least min_bytes of room from the head.
SeriesBuffer* widen_buffer(SeriesBuffer* b, uint32_t to, uint64_t min_bytes) {
    uint32_t from = b->unit();
    int from_shift = unit_shift(from);
    // Called only for its check: an invalid target unit stops here, before any flag or size is
    // changed.
    unit_shift(to);
    // Never narrows. A buffer that is already wide enough comes back untouched, and min_bytes is
    // then not looked at.
    if (from >= to) return b;
    uint32_t n = b->used() >> from_shift;
    // One spare unit is added to the text itself: three characters going from 1 to 2 bytes need 3
    // * 2 + 2 = 8 bytes from the head.
    uint64_t need = std::max<uint64_t>(min_bytes, uint64_t(n) * to + to);
    if (uint64_t(uint32_t(b->size)) - b->head < need)
        b = buffer::expand_copy(b, checked_size(need));
    // Taken after the possible growth, since expand_copy may return a buffer at another address.
    uint8_t* head = b->head_ptr();
    if (from == 1 && to == 2) widen_units<uint8_t, uint16_t>(head, n);
    else if (from == 1) widen_units<uint8_t, uint32_t>(head, n);
    else widen_units<uint16_t, uint32_t>(head, n);
    // The unit bits hold the byte size itself, so the new size is or-ed in directly. Flag and tail
    // must change together with the data, as used() is divided by the unit wherever characters are
    // counted.
    b->flags = (b->flags & ~SER_UNIT_MASK) | to;
    b->tail = b->head + n * to;
    return b;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding.

// Byte classes of the table-driven decoder.
constexpr auto make_utf8_classes() {
    // The class of a lead byte doubles as the shift that strips its length bits in dfa_step. Bytes
    // 0x80 to 0xBF are split into three classes so that the transitions can depend on the lead:
    // after 0xE0 only 0xA0 to 0xBF continue, after 0xED only 0x80 to 0x9F, after 0xF0 only 0x90 to
    // 0xBF and after 0xF4 only 0x80 to 0x8F. This bars overlong forms, surrogates and values above
    // 0x10FFFF.
    struct { uint8_t v[256]; } t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t c;
        if (b < 0x80) c = 0;
        else if (b < 0x90) c = 1;
        else if (b < 0xA0) c = 9;
        else if (b < 0xC0) c = 7;
        else if (b < 0xC2) c = 8;
        else if (b < 0xE0) c = 2;
        else if (b == 0xE0) c = 10;
        else if (b < 0xED) c = 3;
        else if (b == 0xED) c = 4;
        else if (b < 0xF0) c = 3;
        else if (b == 0xF0) c = 11;
        else if (b < 0xF4) c = 6;
        else if (b == 0xF4) c = 5;
        else c = 8;
        t.v[b] = c;
    }
    return t;
}
constexpr auto utf8_classes = make_utf8_classes();

// Next state = transition[state + class]; states are multiples of 12, 0 accepts, 12 rejects.
constexpr uint8_t utf8_transition[108] = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,   // 0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 12
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12,   // 24
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,   // 36
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,   // 48
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,   // 60
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,   // 72
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,   // 84
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 96
};
constexpr uint32_t DFA_ACCEPT = 0;
// Each later row of the table begins with this value, so a byte below 0x80 in the middle of a
// sequence rejects it.
constexpr uint32_t DFA_REJECT = 12;

// The table-driven decoder, never reading at or past `end` (a sequence cut by the end counts
// as rejected there).
template <bool bounded>
inline const uint8_t* dfa_step(const uint8_t* p, const uint8_t* end, int32_t& cp) {
    uint32_t b = *p++;
    uint32_t cls = utf8_classes.v[b];
    uint32_t state = utf8_transition[cls];
    // For C3 A9, the lead has class 2 and leaves 0xC3 & 0x3F = 3 with state 24. The follower has
    // class 7, and entry 24 + 7 is 0, which accepts with (3 << 6) | 0x29 = 0xE9.
    uint32_t code = (0xFFu >> cls) & b;
    while (state != DFA_ACCEPT && state != DFA_REJECT) {
        if (bounded && p >= end) { state = DFA_REJECT; break; }
        b = *p;
        state = utf8_transition[state + utf8_classes.v[b]];
        // The offending byte is not consumed, so the next call starts on it and a valid character
        // after a broken sequence is not lost. The lead has been consumed already, so each call
        // advances by at least one byte and loops over the text end.
        if (state == DFA_REJECT) break;
        code = (b & 0x3Fu) | (code << 6);
        ++p;
    }
    cp = state == DFA_ACCEPT ? int32_t(code) : -1;
    return p;
}

// The bounded form, for input with no terminator. A rejected sequence gives cp -1 and still moves
// on, which lets utf8_length_q and utf8_skip count it as one character.
inline const uint8_t* dfa_decode(const uint8_t* p, const uint8_t* end, int32_t& cp) {
    return dfa_step<true>(p, end, cp);
}

// Validating decode of one sequence; UTF8_SHORT or UTF8_INVALID on failure. len: the sequence
// length (the needed length when short, 1 when invalid).
inline int32_t decode_sequence(const uint8_t* p, uint32_t available, uint32_t& len) {
    // Needs at least one readable byte at p. Unlike dfa_step it tells input that ends too early
    // from input that is malformed, which a caller feeding text in pieces has to know.
    uint32_t b0 = p[0];
    if (b0 < 0x80) { len = 1; return int32_t(b0); }
    auto follower = [](uint32_t b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC0 && b0 < 0xE0) {
        len = 2;
        // Length is tested before the followers are read, so nothing past the available bytes is
        // touched. The lead 0xE2 with two bytes at hand gives UTF8_SHORT and len 3 in the branch
        // below.
        if (available < 2) return UTF8_SHORT;
        if (!follower(p[1])) { len = 1; return UTF8_INVALID; }
        return int32_t(((b0 - 0xC0) << 6) | (p[1] - 0x80u));
    }
    if (b0 >= 0xE0 && b0 < 0xF0) {
        len = 3;
        if (available < 3) return UTF8_SHORT;
        if (!follower(p[1]) || !follower(p[2])) { len = 1; return UTF8_INVALID; }
        uint32_t cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp >= 0xDC00 && cp <= 0xDCFF) { len = 1; return UTF8_INVALID; }
        return int32_t(cp);
    }
    if (b0 >= 0xF0 && b0 < 0xF8) {
        len = 4;
        if (available < 4) return UTF8_SHORT;
        if (!follower(p[1]) || !follower(p[2]) || !follower(p[3])) { len = 1; return UTF8_INVALID; }
        uint32_t cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                      (p[3] & 0x3Fu);
        if (cp > 0x10FFFF) { len = 1; return UTF8_INVALID; }
        return int32_t(cp);
    }
    // Reached by a follower byte standing in lead position and by leads from 0xF8 up.
    len = 1;
    return UTF8_INVALID;
}

// Why decode_run returned: the input is used up, its last sequence is incomplete, a sequence is
// malformed, or the next code point does not fit the unit.
enum class Stop { End, Short, Invalid, Widen };

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
constexpr uint64_t LOW_BITS = 0x0101010101010101ull;

// The xor turns a matching byte into zero, and the subtraction then borrows into the high bit of a
// zero byte. Masking with ~x discards bytes whose high bit was set before, so the result is
// non-zero exactly when some byte matches.
inline bool has_byte(uint64_t w, uint8_t byte) {
    uint64_t x = w ^ (LOW_BITS * byte);
    return ((x - LOW_BITS) & ~x & HIGH_BITS) != 0;
}

// Decodes from p into dst while the code points fit a unit of type T. Leaves p at the first byte
// not consumed and returns the units written.
template <class T>
uint32_t decode_run(const uint8_t*& p, const uint8_t* e, T* dst, bool crlf, Stop& stop,
                    int32_t& pending) {
    // For 4-byte units the limit is the largest 32-bit value, so Stop::Widen cannot occur there.
    constexpr uint32_t max_cp = sizeof(T) == 1 ? 0xFF : sizeof(T) == 2 ? 0xFFFF : 0xFFFFFFFF;
    T* d = dst;
    while (p < e) {
        // Eight ASCII bytes at a time.
        while (e - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // Any high bit means a multi-byte sequence lies in the block, and a CR needs the
            // line-end handling. In both cases the byte path below takes over, and the block loop
            // is tried again after that one character.
            if ((w & HIGH_BITS) || (crlf && has_byte(w, '\r'))) break;
            for (int i = 0; i < 8; ++i) d[i] = T(p[i]);
            d += 8;
            p += 8;
        }
        if (p >= e) break;
        uint32_t c = *p;
        if (c < 0x80) {
            if (c == '\r' && crlf) {
                // Only the CR is skipped here; the LF is then written by the next turn. A CR
                // without an LF after it, including one at the very end of the input, becomes an
                // LF.
                if (p + 1 < e && p[1] == '\n') { ++p; continue; }
                c = '\n';
            }
            *d++ = T(c);
            ++p;
            continue;
        }
        uint32_t len;
        int32_t cp = decode_sequence(p, uint32_t(e - p), len);
        if (cp < 0) {
            // p still points at the lead byte, so the caller can report the remaining bytes or
            // show the failing ones.
            stop = cp == UTF8_SHORT ? Stop::Short : Stop::Invalid;
            return uint32_t(d - dst);
        }
        if (uint32_t(cp) > max_cp) {
            // The character is not consumed either: after widening, the caller starts again at the
            // same p and decodes it a second time. pending only tells how wide the buffer must
            // become.
            stop = Stop::Widen;
            pending = cp;
            return uint32_t(d - dst);
        }
        *d++ = T(uint32_t(cp));
        p += len;
    }
    stop = Stop::End;
    return uint32_t(d - dst);
}

// Appends decoded UTF-8 at the tail of a rooted text value's buffer.
void decode_utf8_into(Cell* text, const uint8_t* bytes, uint32_t count, bool crlf,
                      uint32_t* remaining) {
    // Cleared first, so that every return other than the one for a cut sequence reports nothing
    // left over.
    if (remaining) *remaining = 0;
    if (count == 0) return;
    StableSource src(bytes, count);
    const uint8_t* p = src.p;
    const uint8_t* e = p + count;
    // A leading byte order mark is dropped. It is tested on every call, so a caller that feeds
    // text in pieces has it removed at the start of each piece.
    if (count > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
    {
        SeriesBuffer* b = memory::buffer_of(text->data2);
        // At most one unit for each remaining byte, in the buffer's present unit; p already stands
        // past a byte order mark.
        ensure_room(text, uint64_t(e - p) * b->unit());
    }
    // Every byte yields at most one unit, so after this the only growth is by widening.
    for (;;) {
        // Fetched again on each turn, because widening may have replaced the buffer. The unit is
        // read again for the same reason and selects the matching decode_run.
        SeriesBuffer* b = memory::buffer_of(text->data2);
        uint32_t unit = b->unit();
        Stop stop = Stop::End;
        int32_t pending = 0;
        uint32_t written;
        switch (unit) {
            case 1: written = decode_run(p, e, b->tail_ptr(), crlf, stop, pending); break;
            case 2:
                written = decode_run(p, e, reinterpret_cast<uint16_t*>(b->tail_ptr()), crlf, stop,
                                     pending);
                break;
            case 4:
                written = decode_run(p, e, reinterpret_cast<uint32_t*>(b->tail_ptr()), crlf, stop,
                                     pending);
                break;
            default: bad_unit();
        }
        // The tail moves before the stop reason is looked at: widen_buffer counts the units from
        // it, and text decoded before an invalid sequence stays in the buffer when the error is
        // raised.
        b->tail += written * unit;
        switch (stop) {
            case Stop::End: return;
            case Stop::Short:
                if (remaining) *remaining = uint32_t(e - p);
                return;
            case Stop::Invalid: raise_invalid_utf8(p, uint32_t(e - p));
            case Stop::Widen: {
                // For C3 A9 E2 82 AC into an empty byte buffer, 0xE9 is written first and 0x20AC
                // then stops the run. The new unit is 2, and the room asked for is 1 unit present
                // plus 3 bytes left, 4 * 2 + 2 = 10 bytes, which holds even if each remaining byte
                // became a character.
                uint32_t to = uint32_t(pending) > 0xFFFF ? 4 : 2;
                uint64_t units = b->used() / unit + uint64_t(e - p);
                widen_buffer(b, to, units * to + to);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Encoding helpers.

inline int put_utf8(uint32_t cp, uint8_t* out) {
    // Writes up to four bytes without any bound, so out must have room for the sequence. Surrogate
    // values are encoded as ordinary three-byte sequences; above 0x10FFFF an invalid-char error is
    // raised and nothing is written.
    if (cp < 0x80) { out[0] = uint8_t(cp); return 1; }
    if (cp < 0x800) {
        out[0] = uint8_t(0xC0 | (cp >> 6));
        out[1] = uint8_t(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = uint8_t(0xE0 | (cp >> 12));
        out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp <= 0x10FFFF) {
        out[0] = uint8_t(0xF0 | (cp >> 18));
        out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        out[3] = uint8_t(0x80 | (cp & 0x3F));
        return 4;
    }
    raise_invalid_char(cp);
}

// Encodes n units from src; with eol every LF is written as CR LF. Returns the bytes written.
template <class T>
uint32_t encode_run(const uint8_t* src_bytes, uint32_t n, uint8_t* out, bool eol) {
    // The source is read through a typed pointer and the output is unbounded: the caller sizes it
    // for the widest sequence of the unit, with the extra CR counted when eol is set.
    const T* src = reinterpret_cast<const T*>(src_bytes);
    uint8_t* o = out;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t cp = src[i];
        if (cp < 0x80) {
            if (cp == '\n' && eol) *o++ = '\r';
            *o++ = uint8_t(cp);
        } else {
            o += put_utf8(cp, o);
        }
    }
    return uint32_t(o - out);
}

// Picks the encode_run for the unit once, so the inner loop holds no switch on it.
uint32_t encode_units(const uint8_t* src, uint32_t n, uint32_t unit, uint8_t* out, bool eol) {
    switch (unit) {
        case 1: return encode_run<uint8_t>(src, n, out, eol);
        case 2: return encode_run<uint16_t>(src, n, out, eol);
        case 4: return encode_run<uint32_t>(src, n, out, eol);
        default: bad_unit();
    }
}

// The first unit to convert and the number of units from the head to the tail of a text value
// (0 when the head lies past the tail).
struct TextSpan {
    uint32_t unit;
    uint32_t head;   // index of the first unit
    uint32_t count;  // units from the head to the tail
};

// Works in unit indexes rather than pointers, so the result stays usable after an allocation has
// moved the text. A head beyond the tail is pulled back to it, which gives a count of 0.
TextSpan span_of(const Cell* text) {
    SeriesBuffer* b = memory::buffer_of(text->data2);
    uint32_t unit = b->unit();
    uint32_t tail_index = b->used() >> unit_shift(unit);
    uint32_t head = std::min(text->data1, tail_index);
    return {unit, head, tail_index - head};
}

// A negative limit means no limit; a limit above the count changes nothing.
inline uint32_t cut(uint32_t count, int32_t limit) {
    return limit >= 0 && uint32_t(limit) < count ? uint32_t(limit) : count;
}

// Looks the buffer up from its node on each call. The pointer is good only until the next
// allocation, so callers that allocate ask for it again.
inline const uint8_t* units_at(const Cell* text, uint32_t index, uint32_t unit) {
    return memory::buffer_of(text->data2)->head_ptr() + (size_t(index) << unit_shift(unit));
}

// The value's conversion buffer (node in data3) with room for `bytes`, emptied. Returns its
// first byte.
uint8_t* conversion_buffer(Cell* text, uint32_t bytes) {
    // The node is kept in the value and reused by later conversions, so a new conversion
    // overwrites the result of the previous one. The pointer returned is valid until the next
    // allocation.
    if (text->data3 == 0) {
        Handle node = memory::make_bytes(bytes);
        text->data3 = node;
    } else {
        SeriesBuffer* cb = memory::buffer_of(text->data3);
        if (uint32_t(cb->size) - cb->head < bytes) buffer::expand(cb, bytes);
    }
    // Looked up again, since making or expanding the buffer may have moved it.
    SeriesBuffer* cb = memory::buffer_of(text->data3);
    cb->tail = cb->head;
    return cb->head_ptr();
}

const uint8_t* to_utf8_common(Cell* text, int32_t& limit, bool eol) {
    TextSpan s = span_of(text);
    uint32_t count = cut(s.count, limit);
    // The worst case for each unit: a 1-byte unit gives at most 2 bytes, a 2-byte unit 3, a 4-byte
    // unit 4. An LF written as CR LF takes 2 and so fits as well. The added unit in the next line
    // leaves room for the NUL.
    uint64_t per_unit = s.unit == 4 ? 4 : s.unit + 1;
    uint32_t size = checked_size(per_unit * (uint64_t(count) + 1));
    uint8_t* out = conversion_buffer(text, size);
    // units_at is called only now, after conversion_buffer, because that call may allocate and
    // move the text.
    uint32_t n = encode_units(units_at(text, s.head, s.unit), count, s.unit, out, eol);
    out[n] = 0;
    // The tail stops before the NUL, so the buffer's length is that of the text alone.
    memory::buffer_of(text->data3)->tail += n;
    // limit comes in as a number of characters and goes out as a number of bytes.
    limit = int32_t(n);
    return out;
}

// UTF-16LE of n units; with crlf a CR before each LF. Returns the units written, or -1 when a
// code point is above 0x10FFFF.
template <class T>
int64_t utf16_run(const uint8_t* src_bytes, uint32_t n, uint8_t* out, bool crlf) {
    const T* src = reinterpret_cast<const T*>(src_bytes);
    uint8_t* o = out;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t cp = src[i];
        // The CR takes two bytes that utf16_extra_bytes has counted for each LF.
        if (cp == '\n' && crlf) { write16(o, '\r'); o += 2; }
        int k = encode_utf16le(cp, o);
        if (k == 0) return -1;
        o += 2 * k;
    }
    return (o - out) / 2;
}

// ---------------------------------------------------------------------------------------------
// Case tables: the Basic Multilingual Plane as direct lookup, 0 meaning unchanged.

uint32_t upper_table[0x10000];
// Filled by init_case_tables and read by change_case_char only after it; until then its zeros
// would read as unchanged.
uint32_t lower_table[0x10000];

// pairs is a list of code point and mapping, sorted by code point, with count in pairs. The search
// finds the first entry not below cp and then tests it for equality; a character without an entry
// is returned as it is.
uint32_t supplementary_case(uint32_t cp, const uint32_t* pairs, uint32_t count) {
    if (count == 0 || cp < pairs[0] || cp > pairs[2 * (count - 1)]) return cp;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (pairs[2 * mid] < cp) lo = mid + 1;
        else hi = mid;
    }
    return lo < count && pairs[2 * lo] == cp ? pairs[2 * lo + 1] : cp;
}

// Binary search of sorted, disjoint inclusive ranges.
bool in_sorted_ranges(uint32_t cp, const uint32_t* list, uint32_t ranges) {
    if (ranges == 0 || cp < list[0] || cp > list[2 * ranges - 1]) return false;
    uint32_t lo = 0, hi = ranges;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        // Compares range ends, so the loop settles on the first range ending at or after cp. With
        // the ranges 10 to 20 and 30 to 40, cp 25 settles on the second, and the start test below
        // rejects it because 30 > 25.
        if (list[2 * mid + 1] < cp) lo = mid + 1;
        else hi = mid;
    }
    return lo < ranges && list[2 * lo] <= cp;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plain UTF-8 output.

void append_utf8(std::string& out, Handle node, uint32_t from_index, uint32_t to_index) {
    // Both indexes count units from the buffer's head, and an end beyond the tail is cut back to
    // it. An empty or reversed span leaves out unchanged.
    SeriesBuffer* b = memory::buffer_of(node);
    uint32_t unit = b->unit();
    uint32_t tail_index = b->used() >> unit_shift(unit);
    to_index = std::min(to_index, tail_index);
    if (from_index >= to_index) return;
    uint32_t n = to_index - from_index;
    const uint8_t* src = b->head_ptr() + (size_t(from_index) << unit_shift(unit));
    size_t old = out.size();
    size_t room = size_t(n) * (unit == 2 ? 3 : 4);
    if (unit == 1) {
        // Byte-wide text, the usual kind, takes exactly one byte a character below 0x80 and two
        // above: sized so, a large text is not given twice its size.
        room = n;
        for (uint32_t i = 0; i < n; i++) room += src[i] >> 7;
    }
    out.resize(old + room);
    uint32_t written;
    // An invalid code point raises an error from inside the encoder. The string is cut back to its
    // old length first, so the caller never sees half-written text or padding.
    try {
        written = encode_units(src, n, unit, reinterpret_cast<uint8_t*>(out.data()) + old, false);
    } catch (...) {
        out.resize(old);
        throw;
    }
    // Drops the room reserved for longer sequences that were not needed.
    out.resize(old + written);
}

void append_utf8(std::string& out, const Cell* text) {
    // Starts at the value's own index, so only the text from its head position onward is added.
    SeriesBuffer* b = memory::buffer_of(text->data2);
    append_utf8(out, text->data2, text->data1, b->used() >> unit_shift(b->unit()));
}

// ---------------------------------------------------------------------------------------------
// Decoding UTF-8.

const uint8_t* fast_decode_utf8_char(const uint8_t* p, int32_t& cp) {
    // Runs without an end, so the input needs a byte after it that stops a cut sequence. A closing
    // NUL does, since no state accepts it as a follower.
    return dfa_step<false>(p, nullptr, cp);
}

// Counts a malformed or cut sequence as one character, in step with utf8_skip, so a count from
// here can be used to move there.
int32_t utf8_length_q(const uint8_t* start, const uint8_t* end) {
    int32_t n = 0;
    const uint8_t* p = start;
    while (p < end) {
        if (*p < 0x80) { ++p; ++n; continue; }
        int32_t cp;
        p = dfa_decode(p, end, cp);
        ++n;
    }
    return n;
}

// Stops at limit even when fewer than n characters were found; a zero or negative n returns p
// unchanged.
const uint8_t* utf8_skip(const uint8_t* p, const uint8_t* limit, int32_t n) {
    while (n > 0 && p < limit) {
        int32_t cp;
        p = *p < 0x80 ? p + 1 : dfa_decode(p, limit, cp);
        --n;
    }
    return p;
}

int utf8_char_size_q(uint8_t lead) {
    // The longest lead is tested first because the masks nest: 0xF0 would pass the 0xE0 and 0xC0
    // tests too. ASCII bytes and followers give 0, so a caller must not use the result as a step
    // without handling that.
    if ((lead & 0xF0) == 0xF0) return 4;
    if ((lead & 0xE0) == 0xE0) return 3;
    if ((lead & 0xC0) == 0xC0) return 2;
    return 0;
}

int32_t decode_utf8_status(const uint8_t* p, int32_t& count) {
    // An empty input counts as short, and count is then left as it was.
    if (count <= 0) return UTF8_SHORT;
    uint32_t len;
    int32_t cp = decode_sequence(p, uint32_t(count), len);
    // count changes meaning here, from bytes available to the length of the sequence: the needed
    // length when short, 1 when invalid.
    count = int32_t(len);
    return cp;
}

int32_t decode_utf8(const uint8_t* p, int32_t& count) {
    // Kept aside because the next call overwrites count, and the error needs the number of bytes
    // that may really be read. Only malformed input raises; a short one is returned to the caller.
    int32_t available = count;
    int32_t cp = decode_utf8_status(p, count);
    if (cp == UTF8_INVALID) raise_invalid_utf8(p, uint32_t(available));
    return cp;
}

Handle load_utf8(const uint8_t* bytes, uint32_t count, Handle target, bool crlf,
                 uint32_t* remaining) {
    if (remaining) *remaining = 0;
    StableSource src(bytes, count);  // before the first allocation
    // A new buffer starts with 1-byte units and widens only when a character needs it. At least
    // one byte is requested, even for empty input. The root keeps the node alive while decoding
    // allocates.
    collector::Root cell(
        text_cell(target ? target : memory::make_string_buffer(count ? count : 1, 1)));
    decode_utf8_into(cell.get(), src.p, count, crlf, remaining);
    return cell->data2;
}

void load_utf8_into(const uint8_t* bytes, uint32_t count, Cell* text, bool crlf,
                    uint32_t* remaining) {
    decode_utf8_into(text, bytes, count, crlf, remaining);
}

Handle load_utf8_new(const uint8_t* bytes, uint32_t count) {
    return load_utf8(bytes, count, 0, false, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Decoding UTF-16LE.

int utf16_unit_q(const uint8_t* p, uint32_t units) {
    // A scan of the high bytes chooses the unit before anything is allocated. Any surrogate,
    // paired or not, settles it as 4 at once; otherwise one unit above 0xFF is enough for 2. The
    // units 0x0041 and 0x20AC give 2.
    int unit = 1;
    for (uint32_t i = 0; i < units; ++i) {
        uint8_t high = p[2 * i + 1];
        if (high >= 0xD8 && high <= 0xDF) return 4;
        if (high) unit = 2;
    }
    return unit;
}

// Text put into a target replaces what it holds from the buffer's head on, whereas load_utf8 and
// load_cp1251 append at the tail. A null p is treated as empty input.
Handle load_utf16le(const uint8_t* p, uint32_t units, Cell* target, bool crlf) {
    if (!p) units = 0;
    StableSource src(p, size_t(units) * 2);
    const uint8_t* in = src.p;
    uint32_t unit = uint32_t(utf16_unit_q(in, units));
    collector::Root made;
    Cell* cell = target;
    if (target) {
        SeriesBuffer* b = memory::buffer_of(target->data2);
        // Enough in every case, as each input unit yields at most one output unit.
        uint64_t need = uint64_t(units) * unit;
        if (uint64_t(uint32_t(b->size)) - b->head < need) buffer::expand(b, checked_size(need));
    } else {
        // The scan answers 1 for empty input, but a new empty buffer is given 2-byte units.
        if (units == 0) unit = 2;
        made.cell = text_cell(memory::make_string_buffer(units ? units : 1, unit));
        cell = made.get();
    }
    SeriesBuffer* b = memory::buffer_of(cell->data2);
    // The target's old unit can be overwritten without converting anything, since its content is
    // replaced. The buffer was looked up after the expansion above, which may have moved it.
    b->flags = (b->flags & ~SER_UNIT_MASK) | unit | SER_FROM_UTF16;
    uint8_t* out = b->head_ptr();
    uint32_t n = 0;
    if (unit == 4) {
        uint32_t* o = reinterpret_cast<uint32_t*>(out);
        for (uint32_t i = 0; i < units; ++i) {
            uint32_t u = read16(in + 2 * i);
            uint32_t high = u >> 8;
            if (high >= 0xD8 && high <= 0xDB && i + 1 < units) {
                uint32_t u2 = read16(in + 2 * i + 2);
                if ((u2 >> 8) >= 0xDC && (u2 >> 8) <= 0xDF) {
                    // D83D DE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600. The extra step
                    // of i then passes over the second half of the pair.
                    o[n++] = (((u & 0x3FF) << 10) | (u2 & 0x3FF)) + 0x10000;
                    ++i;
                    continue;
                }
            }
            // A surrogate outside a pair is kept as its own code point.
            if (crlf && u == 0x0D) continue;
            o[n++] = u;
        }
    } else {
        for (uint32_t i = 0; i < units; ++i) {
            uint32_t u = read16(in + 2 * i);
            // Each CR is dropped without looking at what follows it, so CR LF becomes LF.
            if (crlf && u == 0x0D) continue;
            if (unit == 1) out[n++] = uint8_t(u);
            else write16(out + 2 * n++, u);
        }
    }
    b->tail = b->head + n * unit;
    return cell->data2;
}

// ---------------------------------------------------------------------------------------------
// Encoding.

int utf8_size_of(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    if (cp <= 0x10FFFF) return 4;
    raise_invalid_char(cp);
}

// Measures exactly what encode_units would write without line-end conversion, and without a NUL.
// The sum is kept in 64 bits until the check at the end, and a value above 0x10FFFF raises an
// error.
uint32_t utf8_byte_count(const uint8_t* head, const uint8_t* tail, uint32_t unit) {
    int shift = unit_shift(unit);
    uint32_t n = uint32_t(tail - head) >> shift;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        total += utf8_size_of(read_unit(head + (size_t(i) << shift), unit));
    return checked_size(total);
}

int encode_utf8(uint32_t cp, uint8_t* out) { return put_utf8(cp, out); }

int encode_utf8_limited(uint32_t cp, uint8_t* out, int room) {
    // Encoded into a local array first, so out is never written past room. The cut may fall inside
    // a sequence: 0x20AC with a room of 2 writes E2 82 and returns 2.
    uint8_t bytes[4];
    int n = put_utf8(cp, bytes);
    if (room < 0) room = 0;
    n = std::min(n, room);
    std::memcpy(out, bytes, size_t(n));
    return n;
}

const uint8_t* to_utf8_bytes(Cell* text, int32_t& limit) {
    return to_utf8_common(text, limit, false);
}

const uint8_t* to_utf8_bytes_eol(Cell* text, int32_t& limit) {
    return to_utf8_common(text, limit, true);
}

// Writes without a bound, so the caller must provide room for the widest sequences, plus one byte
// when nul is set. It makes no allocation, which keeps a pointer into the arena valid across the
// call.
uint32_t encode_utf8_into(const Cell* text, uint8_t* out, int32_t limit, bool nul) {
    TextSpan s = span_of(text);
    uint32_t count = cut(s.count, limit);
    uint32_t n = encode_units(units_at(text, s.head, s.unit), count, s.unit, out, false);
    if (nul) out[n] = 0;
    return n;
}

uint32_t encode_utf8_bounded(const Cell* text, uint8_t* out, uint32_t room, int32_t limit,
                             bool nul) {
    TextSpan s = span_of(text);
    uint32_t count = cut(s.count, limit);
    const uint8_t* src = units_at(text, s.head, s.unit);
    uint32_t n = 0;
    // Stops at the count or when the room is full, whichever comes first. The last character may
    // be cut inside its sequence, since k is reduced to what is left.
    for (uint32_t i = 0; i < count && n < room; ++i) {
        uint32_t cp = read_unit(src + (size_t(i) << unit_shift(s.unit)), s.unit);
        uint8_t bytes[4];
        uint32_t k = uint32_t(put_utf8(cp, bytes));
        k = std::min(k, room - n);
        std::memcpy(out + n, bytes, k);
        n += k;
    }
    // No terminator is written when the text fills the room exactly; the returned length is then
    // the only mark of the end.
    if (nul && n < room) out[n] = 0;
    return n;
}

int encode_utf16le(uint32_t cp, uint8_t* out) {
    if (cp < 0x10000) {
        write16(out, cp);
        return 1;
    }
    if (cp <= 0x10FFFF) {
        // For 0x1F600, v is 0xF600: v >> 10 = 0x3D gives D83D, and v & 0x3FF = 0x200 gives DE00.
        uint32_t v = cp - 0x10000;
        write16(out, 0xD800 | (v >> 10));
        write16(out + 2, 0xDC00 | (v & 0x3FF));
        return 2;
    }
    // Nothing is written for a value above 0x10FFFF. utf16_run turns this 0 into its failure
    // result.
    return 0;
}

const uint8_t* to_utf16(Cell* text) {
    // The whole text with CR LF line ends; the unit count is dropped, so the caller finds the end
    // by the closing zero unit.
    int32_t limit = -1;
    return to_utf16_part(text, limit, true);
}

const uint8_t* to_utf16_part(Cell* text, int32_t& limit, bool crlf) {
    TextSpan s = span_of(text);
    uint32_t count = cut(s.count, limit);
    const uint8_t* src = units_at(text, s.head, s.unit);
    uint64_t extra = utf16_extra_bytes(src, src + (size_t(count) << unit_shift(s.unit)), s.unit);
    // Two bytes a character and two for the closing zero. The extra covers the second half of each
    // surrogate pair and a CR for each LF, which is counted even when crlf is off.
    uint32_t size = checked_size(2 * uint64_t(count) + 2 + extra);
    uint8_t* out = conversion_buffer(text, size);
    src = units_at(text, s.head, s.unit);  // the allocation may have moved the text
    int64_t n;
    // 2-byte units can be copied as they are when no CR has to be added.
    if (s.unit == 2 && !crlf) {
        std::memcpy(out, src, size_t(count) * 2);
        n = count;
    } else if (s.unit == 1) {
        n = utf16_run<uint8_t>(src, count, out, crlf);
    } else if (s.unit == 2) {
        n = utf16_run<uint16_t>(src, count, out, crlf);
    } else {
        n = utf16_run<uint32_t>(src, count, out, crlf);
    }
    // A failed conversion gives null and a limit of 0, and the conversion buffer stays empty
    // because its tail has not been moved.
    if (n < 0) {
        limit = 0;
        return nullptr;
    }
    // The zero unit lies past the tail and is not part of the length; limit leaves as the number
    // of 16-bit units, so a surrogate pair counts as 2.
    write16(out + 2 * n, 0);
    memory::buffer_of(text->data3)->tail += uint32_t(2 * n);
    limit = int32_t(n);
    return out;
}

uint32_t utf16_extra_bytes(const uint8_t* head, const uint8_t* tail, uint32_t unit) {
    int shift = unit_shift(unit);
    uint32_t n = uint32_t(tail - head) >> shift;
    uint64_t extra = 0;
    // An LF and a character from 0x10000 up each need one more 16-bit unit than the base size
    // gives them.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t cp = read_unit(head + (size_t(i) << shift), unit);
        if (cp == '\n' || cp >= 0x10000) extra += 2;
    }
    return checked_size(extra);
}

// ---------------------------------------------------------------------------------------------
// Widening.

SeriesBuffer* latin1_to_ucs2(SeriesBuffer* buf) { return widen_buffer(buf, 2, 0); }
// A minimum of 0 leaves the size to the text itself plus one spare unit. The returned buffer may
// be a different one from buf.
SeriesBuffer* latin1_to_ucs4(SeriesBuffer* buf) { return widen_buffer(buf, 4, 0); }
SeriesBuffer* ucs2_to_ucs4(SeriesBuffer* buf) { return widen_buffer(buf, 4, 0); }

// ---------------------------------------------------------------------------------------------
// Other conversions.

void ascii_to_utf16(const char* text, uint8_t* out) {
    // Each byte becomes one 16-bit unit. out needs twice the length of the text plus two bytes for
    // the closing zero.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    for (; *p; ++p, out += 2) write16(out, *p);
    write16(out, 0);
}

Handle load_cp1251(const uint8_t* bytes, uint32_t count, Cell* target, bool crlf) {
    StableSource src(bytes, count);
    const uint8_t* in = src.p;
    uint32_t unit = 1;
    // One byte whose mapping lies above 0xFF settles the unit for the whole text, so the writing
    // loop never has to widen.
    for (uint32_t i = 0; i < count; ++i)
        if (in[i] >= 0x80 && tables::cp1251_high[in[i] - 0x80] > 0xFF) { unit = 2; break; }
    collector::Root made;
    Cell* cell = target;
    if (!target) {
        made.cell = text_cell(memory::make_string_buffer(count ? count : 1, unit));
        cell = made.get();
    }
    SeriesBuffer* b = memory::buffer_of(cell->data2);
    // A target that is already wider keeps its unit, which is why the output unit is read from the
    // buffer again below.
    if (b->unit() < unit) b = widen_buffer(b, unit, 0);
    // Room for one unit per input byte after the tail. This comes after the widening, which
    // changes both the tail and the bytes needed.
    b = ensure_room(cell, uint64_t(count) * b->unit());
    uint32_t out_unit = b->unit();
    uint8_t* out = b->tail_ptr();
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = in[i];
        if (c == '\r' && crlf) {
            // The CR of a CR LF pair is skipped and the LF is written on the next turn; a lone CR
            // becomes an LF.
            if (i + 1 < count && in[i + 1] == '\n') continue;
            c = '\n';
        }
        if (c >= 0x80) c = tables::cp1251_high[c - 0x80];
        write_unit(out + n * out_unit, out_unit, c);
        ++n;
    }
    b->tail += n * out_unit;
    return cell->data2;
}

// ---------------------------------------------------------------------------------------------
// Case mapping.

// The tables start zeroed and only ever receive the same pairs, so a later run (the tests start
// the runtime many times) has nothing to clear; the pages that hold no pair are never touched.
// They are filled at the first mapping of a character beyond Latin-1: a fresh page costs the
// process microseconds, and most runs map none. Latin-1 has small tables of its own (the text
// search folds all of it at its first case-insensitive search).
bool case_tables_ready = false;
// Entries are full code points rather than bytes, because a Latin-1 letter may map outside
// Latin-1. A character without a mapping holds itself, unlike the large tables, where 0 means
// unchanged.
uint32_t latin1_upper[0x100], latin1_lower[0x100];
bool latin1_ready = false;

void init_latin1_case() {
    for (uint32_t c = 0; c < 0x100; ++c) latin1_upper[c] = latin1_lower[c] = c;
    // Stops at the first pair from 0x100 up, which relies on the pair lists being sorted by source
    // character.
    for (uint32_t i = 0; i < tables::upper_pairs_count && tables::upper_pairs[2 * i] < 0x100; ++i)
        latin1_upper[tables::upper_pairs[2 * i]] = tables::upper_pairs[2 * i + 1];
    for (uint32_t i = 0; i < tables::lower_pairs_count && tables::lower_pairs[2 * i] < 0x100; ++i)
        latin1_lower[tables::lower_pairs[2 * i]] = tables::lower_pairs[2 * i + 1];
    latin1_ready = true;
}

void init_case_tables() {
    // Repeated calls return here, so start-up code and change_case_char can both call it.
    if (case_tables_ready) return;
    for (uint32_t i = 0; i < tables::upper_pairs_count; ++i)
        upper_table[tables::upper_pairs[2 * i]] = tables::upper_pairs[2 * i + 1];
    for (uint32_t i = 0; i < tables::lower_pairs_count; ++i)
        lower_table[tables::lower_pairs[2 * i]] = tables::lower_pairs[2 * i + 1];
    case_tables_ready = true;
}

uint32_t change_case_char(uint32_t cp, bool upper) {
    if (cp < 0x80) {
        // ASCII's only mappings are its letters'.
        if (upper) return cp - 'a' < 26 ? cp - 0x20 : cp;
        // The subtraction is unsigned, so one comparison checks both ends of the range: 'C' - 'A'
        // is 2 and gives 'c', while '1' - 'A' wraps to a huge value and is left alone.
        return cp - 'A' < 26 ? cp + 0x20 : cp;
    }
    if (cp < 0x100) {
        if (!latin1_ready) [[unlikely]] init_latin1_case();
        return upper ? latin1_upper[cp] : latin1_lower[cp];
    }
    if (cp <= 0xFFFF) {
        // Checked on each lookup because an unfilled table would answer unchanged for every
        // character.
        if (!case_tables_ready) [[unlikely]] init_case_tables();
        uint32_t m = upper ? upper_table[cp] : lower_table[cp];
        return m ? m : cp;
    }
    return upper ? supplementary_case(cp, tables::upper_supplementary,
                                      tables::upper_supplementary_count)
                 : supplementary_case(cp, tables::lower_supplementary,
                                      tables::lower_supplementary_count);
}

uint32_t to_upper_char(uint32_t cp) { return change_case_char(cp, true); }

uint32_t toggle_case(uint32_t cp) {
    // Upper case is tried first, and only a character that it leaves alone is tried in lower case.
    // One with neither mapping comes back unchanged.
    uint32_t up = change_case_char(cp, true);
    return up != cp ? up : change_case_char(cp, false);
}

void change_case(Cell* value, const Cell* part, bool upper) {
    // A char! is changed in the cell itself; part plays no role for it, and other values that are
    // not text are left as they are.
    if (value->is(T_CHAR)) {
        value->data2 = change_case_char(value->data2, upper);
        return;
    }
    if (!type_classes::any_string(value->type())) return;
    SeriesBuffer* b = memory::buffer_of(value->data2);
    uint32_t tail_index = b->used() >> unit_shift(b->unit());
    // A head beyond the tail is moved back in the value itself, so the subtraction below cannot
    // wrap.
    if (value->data1 > tail_index) value->data1 = tail_index;
    uint32_t head = value->data1;
    uint32_t available = tail_index - head;
    uint32_t count = available;
    if (part && !part->is(T_NONE)) {
        if (part->is(T_INTEGER)) {
            int32_t n = part->get_int();
            // A negative length selects nothing. One that is too long is cut to the available
            // characters further down.
            count = n < 0 ? 0 : uint32_t(n);
        } else if (part->type() == value->type() && part->data2 == value->data2) {
            int64_t d = int64_t(part->data1) - int64_t(head);
            count = d < 0 ? 0 : uint32_t(std::min<int64_t>(d, UINT32_MAX));
        } else {
            Cell word{T_NONE, 0, 0, 0};
            if (services.part_word) services.part_word(&word);
            stack::raise_error("script", "invalid-refine-arg", {&word, part});
        }
        count = std::min(count, available);
    }
    uint32_t i = head;
    uint32_t end = head + count;
    // Runs once for each unit width. The outer loop fetches the buffer, unit and base address
    // afresh, since widening may change all three.
    while (i < end) {
        b = memory::buffer_of(value->data2);
        uint32_t unit = b->unit();
        int shift = unit_shift(unit);
        uint32_t max_cp = max_code_of(unit);
        uint8_t* base = b->head_ptr();
        uint32_t mapped = 0;
        for (; i < end; ++i) {
            uint8_t* at = base + (size_t(i) << shift);
            uint32_t cp = read_unit(at, unit);
            mapped = change_case_char(cp, upper);
            if (mapped == cp) continue;
            // Leaves i on the character that does not fit. After widening, the same character is
            // read and mapped again, so an 0xFF that maps to 0x178 turns a byte buffer into 2-byte
            // units and is then stored.
            if (mapped > max_cp) break;
            write_unit(at, unit, mapped);
        }
        if (i < end) widen_buffer(b, mapped > 0xFFFF ? 4 : 2, 0);
    }
    b = memory::buffer_of(value->data2);
    // The hook is told after the text has changed, with the head and the number of characters in
    // the range, whether or not any of them was really altered.
    if ((b->flags & SER_OWNED) && services.ownership_check)
        services.ownership_check(value, upper ? "uppercase" : "lowercase", head, count);
}

// ---------------------------------------------------------------------------------------------
// Terminal column widths.

bool in_ranges_q(uint32_t cp, const uint32_t* list, uint32_t n_ints) {
    // n_ints counts integers, two for each range, while in_sorted_ranges takes the number of
    // ranges. Ranges are inclusive and searched one by one; the early test needs the lowest value
    // first and the highest last.
    if (n_ints < 2) return false;
    if (cp < list[0] || cp > list[n_ints - 1]) return false;
    for (uint32_t i = 0; i + 1 < n_ints; i += 2)
        if (cp >= list[i] && cp <= list[i + 1]) return true;
    return false;
}

int char_width(uint32_t cp) {
    if (cp == 0) return 0;
    // Control characters are answered before the tables are searched and take one column, apart
    // from NUL, which takes none.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 1;
    // Zero width is tested before double width, so it wins for a character found in both lists.
    if (in_sorted_ranges(cp, tables::zero_width_ranges, tables::zero_width_ranges_count)) return 0;
    if (in_sorted_ranges(cp, tables::wide_ranges, tables::wide_ranges_count)) return 2;
    return 1;
}

int char_width_cjk(uint32_t cp) {
    // The ambiguous ranges are tested first and override char_width, even for a character that it
    // would give no column.
    if (in_sorted_ranges(cp, tables::ambiguous_ranges, tables::ambiguous_ranges_count)) return 2;
    return char_width(cp);
}

}  // namespace kov::unicode
