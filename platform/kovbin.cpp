// The Kovbin decoder and the two encoders (compact and record forms); see kovbin.hpp.
#include "platform/kovbin.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/boot.hpp"
#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/hashtable.hpp"
#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/image.hpp"
#include "datatypes/bitset.hpp"
#include "datatypes/block.hpp"
#include "datatypes/error.hpp"
#include "datatypes/error_catalogue.hpp"
#include "datatypes/function.hpp"
#include "datatypes/hash.hpp"
#include "datatypes/map.hpp"
#include "datatypes/native.hpp"
#include "datatypes/object.hpp"
#include "datatypes/string.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/vector.hpp"
#include "datatypes/word.hpp"
#include "evaluator/natives.hpp"
#include "platform/capture_limit.hpp"
#include "platform/os/lz.hpp"

namespace kov::kovbin {

// decode() copies this into the Decoder once, before the first value is read, so an entry point
// has to set it ahead of that call: decode_boot() clears it, codec_decode() and run_encoder() set
// it. It decides how a bound word names its context and whether definitions are allowed.
bool codec_q = false;
// Number of cells the output block held before the latest decode that ran with raise_errors off;
// decode_boot() can put the earlier number back through keep_table.
uint32_t literal_base = 0;

namespace {

using collector::Root;
using collector::RootContext;
using collector::SeriesRef;

// The fixed header is eight bytes: these six, the version at offset 6 and the flags at offset 7.
// The header itself is not compressed, so the flags can be read before the rest is unpacked.
constexpr uint8_t MAGIC[6] = {'K', 'O', 'V', 'B', 'I', 'N'};
// Prefix bytes of the compact form. They may stand before a type code in any order, and value()
// loops until it meets a byte that is none of them.
constexpr uint8_t P_NEW_LINE = 0xC0, P_SHARED = 0xC1, P_DEFINE = 0xC4;
// Codes at 0x80 and above are complete values without a type code: 0x80 to 0xBF stand for the
// integers 0 to 63, and these three follow the same idea. Below 0x80, bit 0x40 is the per-type
// flag and the low six bits are the type.
constexpr uint8_t C_TRUE = 0xC2, C_FALSE = 0xC3, C_COPY = 0xFF;
constexpr uint32_t MAX_PATH = 65536;

// Record header bits.
constexpr uint32_t R_REFERENCE = 255;
// The low byte of a record header is the type. The upper bits are reused between types, so test
// one only once the type is known: an op! keeps its source type in bits 16 to 23, which covers
// R_SHARED, and op_value() therefore does not look at h.shared.
constexpr uint32_t R_SHARED = 1u << 19, R_MONEY_NEG = 1u << 22, R_COMPLEMENT = 1u << 23,
                   R_ON_SET = 1u << 24, R_GLOBAL = 1u << 25, R_CTX_OBJECT = 1u << 28,
                   R_ON_STACK = 1u << 29, R_VALUES = 1u << 30, R_NEW_LINE = 1u << 31;
// The context kind takes two bits, 26 and 27, just below R_CTX_OBJECT.
constexpr uint32_t R_KIND_SHIFT = 26;
// Context flags byte of the compact form.
constexpr uint8_t X_ON_STACK = 4, X_CTX_OBJECT = 8, X_VALUES = 16;

// The block kinds that a shared copy retypes to the code's datatype; hash! keeps its own, since
// its cell carries its index.
bool retyped_block(uint32_t t) { return type_classes::any_block(t) && t != T_HASH; }
// The words that carry a context: the word kinds and refinement! (issue! is always global).
bool context_word(uint32_t t) { return type_classes::any_word(t) || t == T_REFINEMENT; }
// Types that exist but have no stored form. The decoder answers them with no-codec, while an
// unknown type number counts as a corrupt record.
bool unsaveable(uint32_t t) {
    return t == T_ROUTINE || t == T_TRIPLE || t == T_HANDLE || t == T_PORT || t == T_EVENT;
}

[[noreturn]] void raise_no_codec(uint32_t type) {
    Cell t = cells::make_datatype(type);
    stack::raise_error("access", "no-codec", {&t});
}
[[noreturn]] void raise_too_deep() { stack::raise_error("internal", "too-deep"); }

// Fetch the buffer again after anything that can allocate, rather than keeping the pointer: a
// series buffer may move, while the node handle stays valid.
SeriesBuffer* buf(Handle node) { return memory::buffer_of(node); }
// A cell is 16 bytes. The count covers the whole series from its head, whatever index a value into
// it carries.
uint32_t cell_count(Handle node) { return buf(node)->used() / 16; }

// ============================================================================================
// Decoder
// ============================================================================================

// Where a decoded value goes: appended to a block, or written at the next position of a block
// (context values, error fields).
struct Sink {
    SeriesRef* blk;
    int32_t pos = -1;  // -1: append
    // First position that may no longer be written; put() looks at it only when pos is not
    // negative.
    uint32_t limit = 0;
};

// A placed cell: block node (rooted by whoever owns the sink) and position.
struct Place {
    // A block and an index instead of a Cell pointer, because later appends to the same block can
    // move its cells. Call cell() again after each step that may allocate.
    SeriesRef* blk;
    uint32_t index;
    Cell* cell() const { return blk->cell_at(index); }
};

// The decoded start of a value, common to both forms. What `f` means depends on the type: an index
// follows, a negative amount, a bound word, a whole number stored short, and so on. In the compact
// form `bits` stays 0, so code that tests it must check `rec` first.
struct Hdr {
    uint32_t type = 0;
    bool f = false, shared = false, def = false, nl = false;
    uint32_t bits = 0;  // record header word
};

// Reads one payload front to back. body() takes the sizes and the symbol table, then value() reads
// a header and payload() picks the reader for its type. Containers are placed in the output before
// their contents are read, because a path inside the contents may lead back through the container.
// All readers share the cursor `p`, and every length is checked against `end` before it is used.
class Decoder {
public:
    // Error positions are counted from here. For compressed input this is the start of the
    // unpacked bytes; otherwise it is the start of the file, with the 8 header bytes included.
    const uint8_t* base = nullptr;
    const uint8_t* p = nullptr;
    // At first the end of the input; body() moves it to the end of the declared body, so no value
    // can read past that.
    const uint8_t* end = nullptr;
    bool rec = false;
    bool codec = true;
    // Cells already in the output block when decoding began. Root indexes in a boot payload count
    // from here, so that a payload can be appended to a block that already has values.
    uint32_t out_start = 0;
    SeriesRef* out = nullptr;
    uint32_t depth = 0;
    // The symbol table.
    uint32_t n_syms = 0, area_size = 0;
    // A table of 32-bit offsets into `area`. It can start at any byte of the input, so its entries
    // are copied out with memcpy instead of being read through a uint32_t pointer.
    const uint8_t* offsets = nullptr;
    const uint8_t* area = nullptr;
    // Interned symbol of each table entry, 0 until the entry is first used.
    std::vector<uint32_t> sym_ids;
    // The global slot of each symbol of the table once a global word of it was read (-1 before):
    // the global context only grows, so a symbol keeps its slot for the whole decode.
    std::vector<int32_t> global_slots;
    // A word placed before its owner is read in full: the context made next is written into it.
    const Place* pending_word = nullptr;

    // Reports the one-based position of the cursor: with p 8 bytes after base the error carries 9.
    // The cursor has often passed the faulty item already, so the position is near it rather than
    // exactly on it.
    [[noreturn]] void corrupt() {
        Cell at = cells::make_integer(int32_t(p - base + 1));
        stack::raise_error("script", "kb-invalid-record", {&at});
    }
    void need(size_t n) {
        // Comparing the number of bytes left avoids forming p + n, which could run past the end of
        // the buffer for a large n.
        if (size_t(end - p) < n) corrupt();
    }
    uint8_t byte() {
        need(1);
        return *p++;
    }
    // Seven bits per byte, lowest group first, with the top bit set while more follow. The bytes
    // AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
    uint32_t varint() {
        uint32_t v = 0;
        for (int i = 0; i < 5; i++) {
            uint8_t b = byte();
            // Four bytes carry 28 bits, so the fifth may add only 4 more. The test also refuses a
            // continuation bit there, which keeps the result within 32 bits.
            if (i == 4 && b > 0x0F) corrupt();
            v |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return v;
        }
        corrupt();
    }
    uint32_t u32() {
        need(4);
        uint32_t v;
        // The cursor can be at an odd address, hence memcpy. The bytes are taken in the machine's
        // own order, which has to be little-endian to match the encoder's low-byte-first output.
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    // The integer readers of the current form.
    uint32_t count() { return rec ? u32() : varint(); }
    int32_t sint() {
        if (rec) return int32_t(u32());
        uint32_t z = varint();
        // Zigzag decoding: the low bit is the sign, so small negative numbers stay short. 0, 1, 2,
        // 3 become 0, -1, 1, -2; for 3 it is 1 xor 0xFFFFFFFF, which is -2.
        return int32_t((z >> 1) ^ (0u - (z & 1)));
    }
    // A count that must not be negative (record form) and whose items of `min_bytes` fit.
    uint32_t fitting_count(size_t min_bytes) {
        uint32_t n = count();
        if (rec && int32_t(n) < 0) corrupt();
        // The callers allocate from this count before reading the items. Holding it to the bytes
        // that are left keeps a damaged count from asking for a huge block, and the product is
        // taken in 64 bits so that it cannot wrap.
        if (min_bytes && uint64_t(n) * min_bytes > uint64_t(end - p)) corrupt();
        return n;
    }
    const uint8_t* take(size_t n) {
        need(n);
        const uint8_t* at = p;
        p += n;
        return at;
    }
    // Raw data of n bytes; the record form pads it to 4 bytes.
    const uint8_t* data(size_t n) {
        const uint8_t* at = take(n);
        // The outer modulo turns a full 4 into 0: 5 bytes are followed by 3 of padding, 8 bytes by
        // none.
        if (rec) take((4 - n % 4) % 4);
        return at;
    }
    double f64_le() {
        const uint8_t* at = take(8);
        uint64_t bits;
        std::memcpy(&bits, at, 8);
        return std::bit_cast<double>(bits);
    }
    double f64_hi_lo() {
        // The high half comes first, and the two declarators are evaluated from left to right, so
        // swapping their order would swap the halves of the number.
        uint64_t hi = u32(), lo = u32();
        return std::bit_cast<double>((hi << 32) | lo);
    }

    // Interns a name on its first use and keeps the id. Names that no value mentions are not
    // interned at all.
    uint32_t symbol(uint32_t i) {
        if (i >= n_syms) corrupt();
        if (!sym_ids[i]) {
            uint32_t off;
            std::memcpy(&off, offsets + 4 * size_t(i), 4);
            if (off >= area_size) corrupt();
            const char* name = reinterpret_cast<const char*>(area + off);
            // The search for the closing zero stops at the end of the area, so an offset close to
            // the end cannot lead outside it. An empty name is refused.
            size_t len = strnlen(name, area_size - off);
            if (len == 0) corrupt();
            sym_ids[i] = symbol::make(std::string_view(name, len));
        }
        return sym_ids[i];
    }

    // ---- placing ----

    Place put(Sink& s, Cell c, bool nl) {
        // Every value ends up here, so this is the one place where the slow path sets the new-line
        // flag. In append mode the answer is the index of the last cell; in positional mode the
        // sink's position moves on by one.
        if (nl) c.header |= CELL_NEW_LINE;
        if (s.pos < 0) {
            block::append_value(s.blk->value(), &c);
            return Place{s.blk, s.blk->total() - 1};
        }
        // More values than the context or error has room for; writing on would overrun the target
        // block.
        if (uint32_t(s.pos) >= s.limit) corrupt();
        uint32_t at = uint32_t(s.pos++);
        *s.blk->cell_at(at) = c;
        return Place{s.blk, at};
    }

    // ---- paths ----

    Cell path() {
        // A path starts at the output block and goes one child deeper with each number: 0, 2 is
        // the third item of the first value. The encoder assigns the same numbers while writing,
        // so both sides must agree on what counts as a child.
        uint32_t k = count();
        size_t left = size_t(end - p) / (rec ? 4 : 1);
        // Each step needs at least 4 bytes in the record form and 1 in the compact form, so a step
        // count beyond that is refused before the loop starts.
        if (k < 1 || k > MAX_PATH || k > left) corrupt();
        Cell cur = cells::make_series(T_BLOCK, out->node());
        for (uint32_t step = 0; step < k; step++) {
            uint32_t i = count();
            cur = step_into(cur, i);
        }
        return cur;
    }
    // Answers child `i` of a value by copying its cell. For blocks and maps, children count from
    // the head of the series, not from the value's own index. A native or action is stepped into
    // as if it were its spec block, because the encoder writes the spec at the native's own place.
    Cell step_into(const Cell& cur, uint32_t i) {
        uint32_t t = cur.type();
        auto at = [&](Handle node) -> Cell {
            if (!node || i >= cell_count(node)) corrupt();
            return buf(node)->head_cell()[i];
        };
        if (type_classes::any_block(t) || t == T_MAP) return at(cells::series_node(cur));
        if (t == T_NATIVE || t == T_ACTION) return at(cur.data2);
        if (t == T_ERROR) {
            // An error has six children, 0 to 5, which map to the fields from F_ARG1 on.
            // error_value() of the encoder writes exactly these as numbered values.
            if (i > 5) corrupt();
            return *error::field(&cur, int(error::F_ARG1 + i));
        }
        if (t == T_FUNCTION) return function_part(cur, i);
        if (t == T_OP) {
            if (i != 0) corrupt();
            return cells::make_series(T_BLOCK, cur.data2);
        }
        if (t == T_OBJECT || context_word(t)) {
            // A word that carries a context stands in for that context: the encoder writes an
            // object or function in full behind the first word bound to it, and later paths lead
            // through that word.
            Handle ctx = cur.data1;
            if (!ctx) corrupt();
            Cell* cc = context::cell(ctx);
            // A context on the stack has no stored values to step into. Its children are the two
            // parts of the function that owns it.
            if (context::on_stack_q(cc)) {
                Cell owner = *context::owner(ctx);
                if (!owner.is(T_FUNCTION)) corrupt();
                return function_part(owner, i);
            }
            if (i >= context::word_count(ctx)) corrupt();
            return at(cc->data2);
        }
        corrupt();
    }
    // Child 0 is the spec and child 1 the body, the order in which the encoder's function_value()
    // numbers them.
    Cell function_part(const Cell& fn, uint32_t i) {
        if (i == 0) return cells::make_series(T_BLOCK, fn.data2);
        if (i != 1) corrupt();
        Cell body = *function::extra(&fn, function::EXTRA_BODY);
        if (!body.is(T_BLOCK)) corrupt();
        return body;
    }
    // The context a designated value carries.
    Handle context_of(const Cell& c) {
        uint32_t t = c.type();
        if (t == T_OBJECT || t == T_ERROR || t == T_FUNCTION || context_word(t)) {
            if (!c.data1) corrupt();
            return c.data1;
        }
        // An op! has a context only when it was made from a function; ops from natives or actions
        // are refused.
        if (t == T_OP && native::op_source(&c) == T_FUNCTION) return c.data1;
        corrupt();
    }
    // After a shared prefix or bit: the path (the record form: a reference record).
    Cell reference() {
        if (rec) {
            uint32_t h = u32();
            if ((h & 0xFF) != R_REFERENCE) corrupt();
        }
        return path();
    }

    // ---- values ----

    struct DepthGuard {
        Decoder& d;
        explicit DepthGuard(Decoder& x) : d(x) {
            if (++d.depth > MAX_DEPTH) {
                // The destructor does not run for a guard whose constructor throws, so the count
                // is put back by hand.
                d.depth--;
                raise_too_deep();
            }
        }
        ~DepthGuard() { d.depth--; }
    };

    // Reads one value into the sink; answers where it went (blk null when nothing was placed).
    Place value(Sink& s) {
        // Each nested value goes through this guard, so the depth of the input bounds the depth of
        // recursion.
        DepthGuard guard(*this);
        Hdr h;
        if (rec) {
            uint32_t w;
            // Header words whose low byte is 0 are padding. The encoder inserts such words to
            // place a number record on an 8-byte boundary.
            do w = u32();
            while ((w & 0xFF) == 0);
            h.bits = w;
            h.type = w & 0xFF;
            h.nl = w & R_NEW_LINE;
            h.shared = w & R_SHARED;
            if (h.type == R_REFERENCE) return put(s, path(), h.nl);
            // Outside codec mode the R_GLOBAL bit of a word record marks a definition: the value
            // after it is assigned to the word. The compact form uses the P_DEFINE prefix for
            // that.
            if (!codec && context_word(h.type) && (w & R_GLOBAL)) h.def = true;
        } else {
            uint8_t b;
            for (;;) {
                b = byte();
                if (b == P_NEW_LINE) h.nl = true;
                else if (b == P_SHARED) h.shared = true;
                else if (b == P_DEFINE) {
                    if (codec) corrupt();
                    h.def = true;
                } else break;
            }
            if (b >= 0x80) {
                // One-byte values and path copies have nothing to share or define, so only the
                // new-line prefix may come before them.
                if (h.shared || h.def) corrupt();
                // The integer is in the code itself: 0x85 is 5.
                if (b <= 0xBF) return put(s, cells::make_integer(b - 0x80), h.nl);
                if (b == C_TRUE || b == C_FALSE) return put(s, cells::make_logic(b == C_TRUE), h.nl);
                if (b == C_COPY) return put(s, path(), h.nl);
                corrupt();
            }
            h.f = b & 0x40;
            h.type = b & 0x3F;
            // 63 is an escape: type numbers that do not fit in six bits follow as a varint.
            if (h.type == 63) h.type = varint();
            if (h.type == 0) corrupt();
            if (h.def && !(context_word(h.type) || h.type == T_ISSUE)) corrupt();
        }
        return payload(s, h);
    }

    // The n values of a block, appended to it. The compact form's usual values (small integers
    // and words bound to the global context, after a new-line prefix or none) are read here
    // directly, as value() would read them; anything else goes through value().
    void values(SeriesRef& blk, uint32_t n) {
        Sink sink{&blk};
        // value() would go one level deeper for each item. When that level is not allowed the
        // shortcut is off, so value() raises the same too-deep error it would raise without it.
        bool leaf_ok = depth + 1 <= MAX_DEPTH;
        for (uint32_t i = 0; i < n; i++) {
            if (!rec && leaf_ok && p < end) {
                const uint8_t* at = p;
                bool nl = *at == P_NEW_LINE;
                // A prefix that is the very last byte leaves `at` on the prefix itself. Neither
                // shortcut accepts that byte, so value() reads it and reports the end of the data.
                if (nl && at + 1 < end) at++;
                uint8_t b = *at;
                Cell c;
                bool quick = false;
                if (b >= 0x80 && b <= 0xBF) {
                    p = at + 1;
                    c = cells::make_integer(b - 0x80);
                    quick = true;
                } else if (!(b & 0x40) && b != P_NEW_LINE && context_word(b & 0x3F) && (b & 0x3F) != 0) {
                    p = at + 1;
                    uint32_t index = varint();
                    uint32_t sym = symbol(index);
                    // The reference stays valid because global_slots gets its size in body() and
                    // is not resized while values are read.
                    int32_t& slot = global_slots[index];
                    if (slot < 0) {
                        Root w;
                        word::make_at(sym, w.get());
                        slot = int32_t(w->data3);
                    }
                    c = cells::make_word(b & 0x3F, context::global, sym, uint32_t(slot));
                    quick = true;
                }
                if (quick) {
                    if (nl) c.header |= CELL_NEW_LINE;
                    SeriesBuffer* sb = blk.buffer();
                    // While the buffer has room the cell is stored straight at the tail and the
                    // tail is moved by one cell. Once it would not fit, append_value() takes over,
                    // and the buffer is fetched again on the next round.
                    if (uint64_t(sb->tail) + sizeof(Cell) <= uint64_t(uint32_t(sb->size))) {
                        *sb->tail_cell() = c;
                        sb->tail += uint32_t(sizeof(Cell));
                    } else {
                        block::append_value(blk.value(), &c);
                    }
                    continue;
                }
            }
            value(sink);
        }
    }

    // The index of a series value. Records always store it; the compact form leaves out 0 and sets
    // the flag for anything else. It must be read before a shared value's path, since that is the
    // order on disk.
    uint32_t head(const Hdr& h) {
        if (rec) return u32();
        return h.f ? varint() : 0;
    }

    Place payload(Sink& s, Hdr& h) {
        uint32_t t = h.type;
        switch (t) {
        case T_DATATYPE: {
            // Type ids run from 1 to T_EVENT, so 0 and anything above are refused.
            uint32_t id = count();
            if (id < 1 || id > T_EVENT) corrupt();
            return put(s, cells::make_datatype(id), h.nl);
        }
        case T_UNSET: return put(s, cells::make_unset(), h.nl);
        case T_NONE: return put(s, cells::make_none(), h.nl);
        case T_LOGIC:
            // In the compact form true and false have codes of their own and are handled in
            // value(), so a type code for logic! is not valid there.
            if (!rec) corrupt();
            return put(s, cells::make_logic(u32() != 0), h.nl);
        case T_CHAR: {
            uint32_t cp = count();
            if (cp > 0x10FFFF) corrupt();
            return put(s, Cell{T_CHAR, 0, cp, 0}, h.nl);
        }
        case T_INTEGER: return put(s, cells::make_integer(sint()), h.nl);
        case T_FLOAT: case T_PERCENT: case T_TIME: {
            double d;
            // A set flag means the number was short enough for an integer. Percent values are kept
            // in hundredths of their stored float: 0.25 is written as 25 and read back as 25 /
            // 100.
            if (rec) d = f64_hi_lo();
            else if (h.f) d = t == T_PERCENT ? double(sint()) / 100.0 : double(sint());
            else d = f64_le();
            return put(s, cells::make_float(d, t), h.nl);
        }
        case T_PAIR: {
            int32_t x = sint(), y = sint();
            return put(s, Cell{T_PAIR, 0, uint32_t(x), uint32_t(y)}, h.nl);
        }
        case T_POINT2D: case T_POINT3D: {
            Cell c{t, 0, 0, 0};
            c.data1 = u32();
            c.data2 = u32();
            if (t == T_POINT3D) c.data3 = u32();
            return put(s, c, h.nl);
        }
        case T_DATE: {
            uint32_t packed = u32();
            // Bit 16 of the packed date says whether a time is present, bits 12 to 15 hold the
            // month and bits 7 to 11 the day.
            bool timed = packed & 0x10000;
            uint32_t month = (packed >> 12) & 0xF, day = (packed >> 7) & 0x1F;
            if (month < 1 || month > 12 || day < 1) corrupt();
            Cell c{T_DATE, packed, 0, 0};
            if (rec) {
                c.set_float(f64_hi_lo());
            } else {
                // In the compact form the time follows only when the flag is set, so a flag that
                // disagrees with the packed bit would shift everything read afterwards.
                if (timed != h.f) corrupt();
                if (timed) c.set_float(f64_le());
            }
            return put(s, c, h.nl);
        }
        case T_TYPESET: {
            uint8_t bytes[12] = {};
            if (rec) {
                std::memcpy(bytes, take(12), 12);
            } else {
                uint8_t n = byte();
                if (n > 12) corrupt();
                // The compact form leaves out trailing zero bytes, so the rest of the 12 must
                // already be zero. A set whose last non-zero byte is the third one is stored in 3
                // bytes.
                std::memcpy(bytes, take(n), n);
            }
            Cell c{T_TYPESET, 0, 0, 0};
            // The 12 bytes span data1, data2 and data3; tuples and money use the same layout.
            std::memcpy(&c.data1, bytes, 12);
            return put(s, c, h.nl);
        }
        case T_TUPLE: {
            uint32_t n;
            uint8_t bytes[12] = {};
            if (rec) {
                n = (h.bits >> 8) & 0xFF;
                if (n < 1 || n > 12) corrupt();
                std::memcpy(bytes, take(12), 12);
                // Clears what a record holds past the tuple's length, so that the unused bytes of
                // the cell are zero as in the compact form.
                std::memset(bytes + n, 0, 12 - n);
            } else {
                // Three parts is the usual length and is left out; the flag announces an explicit
                // length byte.
                n = h.f ? byte() : 3;
                if (n < 1 || n > 12) corrupt();
                std::memcpy(bytes, take(n), n);
            }
            Cell c{T_TUPLE | (n << tuple::COUNT_SHIFT), 0, 0, 0};
            std::memcpy(&c.data1, bytes, 12);
            return put(s, c, h.nl);
        }
        case T_MONEY: {
            bool negative = rec ? (h.bits & R_MONEY_NEG) : h.f;
            const uint8_t* m = take(12);
            // Bytes 1 to 11 hold two decimal digits each, one per nibble, so 0x3A is refused
            // because its low nibble is 10.
            for (int i = 1; i < 12; i++)
                if ((m[i] >> 4) > 9 || (m[i] & 15) > 9) corrupt();
            Cell c{T_MONEY | (negative ? 0x4000u : 0u), 0, 0, 0};
            std::memcpy(&c.data1, m, 12);
            return put(s, c, h.nl);
        }
        case T_ISSUE: {
            uint32_t sym = symbol(count());
            return put(s, Cell{T_ISSUE, context::global, sym, cells::NO_INDEX}, h.nl);
        }
        case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT:
            return word(s, h);
        case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
        case T_HASH: case T_MAP:
            return cells_series(s, h);
        case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
        case T_BINARY: case T_BITSET:
            return byte_series(s, h);
        case T_VECTOR: return vector_series(s, h);
        case T_IMAGE: return image_value(s, h);
        case T_CONTEXT: {
            // A context without an object around it is given one as its owner, with class id
            // 0xFFFFFFFF and no handlers.
            Cell obj{T_OBJECT, 0, 0xFFFFFFFFu, 0};
            return context_payload(&s, obj, h, nullptr);
        }
        case T_OBJECT: return object(&s, h);
        case T_FUNCTION: return function_value(&s, h);
        case T_NATIVE: case T_ACTION: return native_value(s, h);
        case T_OP: return op_value(s, h);
        case T_ERROR: return error_value(s, h);
        default:
            if (unsaveable(t)) raise_no_codec(t);
            corrupt();
        }
    }

    // Block kinds, hash!, map!.
    Place cells_series(Sink& s, Hdr& h) {
        uint32_t t = h.type;
        // A map! has no index, so none is read for it.
        uint32_t at = t == T_MAP ? 0 : head(h);
        if (h.shared) {
            Cell d = reference();
            uint32_t dt = d.type();
            Cell c = d;
            // Copies of one series can differ in type and index: a new cell of the coded type is
            // put on the designated value's node. Functions, natives, actions and ops are accepted
            // as well because their data2 is the spec block. A hash! or map! must match in type,
            // since its cell also refers to a table.
            if (retyped_block(t)) {
                if (!(type_classes::any_block(dt) || dt == T_NATIVE || dt == T_ACTION ||
                      dt == T_FUNCTION || dt == T_OP))
                    corrupt();
                c = cells::make_series(t, d.data2, at);
            } else {
                if (dt != t) corrupt();
                if (t == T_HASH) c.data1 = at;
            }
            return put(s, c, h.nl);
        }
        uint32_t n = fitting_count(1);
        // A map is stored as key and value in turn, so an odd count cannot be right.
        if (t == T_MAP && (n & 1)) corrupt();
        Root b;
        block::make_at(b.get(), int32_t(n ? n : 1));
        Root c(cells::make_series(t, b->data2, at));
        // The table is created with room for the items but is filled after they are read, at the
        // end of this method. Until then lookups in this value would find nothing.
        if (t == T_HASH) hash::make_at(b->data2, c.get(), n);
        if (t == T_MAP) map::make_at(b->data2, c.get(), n / 2);
        c->data1 = at;
        // Placed before the children are read, so that a path inside them can already step through
        // this cell, even when the block contains itself.
        Place placed = put(s, c.cell, h.nl);
        SeriesRef child(T_BLOCK, b->data2);
        values(child, n);
        // Indexing has to wait until now because the cells did not exist when the table was made.
        if (t == T_HASH) hashtable::rebuild(c->data3, int32_t(n));
        if (t == T_MAP) hashtable::index_values(c->data3, 0, 2);
        return placed;
    }

    // Strings, binary!, bitset!.
    // image!: the size (compact: width and height; records: width | height << 16), then the
    // 32-bit pixel words.
    Place image_value(Sink& s, Hdr& h) {
        uint32_t at = head(h);
        if (h.shared) {
            Cell d = reference();
            if (!d.is(T_IMAGE)) corrupt();
            // A shared image keeps the same node and size; just the index is its own.
            d.data1 = at;
            return put(s, d, h.nl);
        }
        uint32_t w, ht;
        if (rec) {
            uint32_t size = u32();
            w = size & 0xFFFF, ht = size >> 16;
        } else {
            w = varint(), ht = varint();
            if (w > 65535 || ht > 65535) corrupt();
        }
        // The product is taken in 64 bits: 65535 * 65535 * 4 is 17179344900, which does not fit in
        // 32.
        uint64_t bytes = uint64_t(w) * ht * 4;
        if (bytes > uint64_t(end - p)) corrupt();
        const uint8_t* words = data(size_t(bytes));
        size_t offset = size_t(words - base);
        Root c;
        // An image without area has no pixel record. Its node stays 0, and the size alone is kept
        // in the cell, height in the upper 16 bits and width in the lower.
        if (w == 0 || ht == 0) {
            *c = Cell{T_IMAGE, 0, 0, ht << 16 | w};
        } else {
            // The bytes are copied aside before the image's record is allocated.
            std::vector<uint8_t> copy(base + offset, base + offset + bytes);
            image::from_words(w, ht, copy.data(), c.get());
        }
        // An index past the last pixel is brought back to the end. With both sides at most 65535
        // the product is below 2^32, so it cannot wrap here.
        c->data1 = std::min<uint32_t>(at, w * ht);
        return put(s, c.cell, h.nl);
    }

    Place byte_series(Sink& s, Hdr& h) {
        uint32_t t = h.type;
        // A bitset has no index; its compact flag says that it is complemented instead.
        uint32_t at = t == T_BITSET ? 0 : head(h);
        bool complemented = t == T_BITSET && (rec ? (h.bits & R_COMPLEMENT) : h.f);
        if (h.shared) {
            Cell d = reference();
            uint32_t dt = d.type();
            // The string kinds may share one series under different types, for example a file!
            // over the text of a string!. A binary! or bitset! has to match exactly.
            bool ok = type_classes::any_string(t) ? type_classes::any_string(dt) : dt == t;
            if (!ok) corrupt();
            Cell c = d;
            if (t != T_BITSET) c = cells::make_series(t, d.data2, at);
            return put(s, c, h.nl);
        }
        uint32_t n, unit = 1;
        if (type_classes::any_string(t)) {
            if (rec) {
                unit = (h.bits >> 8) & 0xFF;
                n = count();
            } else {
                uint32_t v = varint();
                // The low two bits are the base-2 logarithm of the character size and the rest is
                // the length. 41 is 10 << 2 | 1: ten characters of 2 bytes each. The value 3 would
                // mean 8 bytes and is refused.
                if ((v & 3) == 3) corrupt();
                unit = 1u << (v & 3);
                n = v >> 2;
            }
            if (unit != 1 && unit != 2 && unit != 4) corrupt();
        } else {
            n = count();
        }
        // Checked before anything is allocated, in 64 bits so that length times size cannot wrap.
        if (uint64_t(n) * unit > uint64_t(end - p)) corrupt();
        const uint8_t* bytes = data(size_t(n) * unit);
        size_t offset = size_t(bytes - base);
        Root c;
        if (t == T_BITSET) {
            bitset::make_at(c.get(), n, complemented);
        } else if (t == T_BINARY) {
            binary::make_at(c.get(), n);
        } else {
            string::make_at(c.get(), n, unit);
        }
        SeriesBuffer* b = buf(c->data2);
        // The bytes below are copied raw, so a buffer with another character size would give wrong
        // text or be overrun.
        if (b->unit() != unit) corrupt();
        std::memcpy(b->head_ptr(), base + offset, size_t(n) * unit);
        // memcpy does not move the tail, so the length is set by hand.
        b->tail = b->head + n * unit;
        // The same maker serves all string kinds, so the cell is rebuilt with the coded type and
        // index. A bitset keeps the cell it was made with.
        if (t != T_BITSET) c.cell = cells::make_series(t, c->data2, at);
        return put(s, c.cell, h.nl);
    }

    // vector!: the element type and size, the count, the elements.
    Place vector_series(Sink& s, Hdr& h) {
        uint32_t at = head(h);
        if (h.shared) {
            Cell d = reference();
            if (!d.is(T_VECTOR)) corrupt();
            d.data1 = at;
            return put(s, d, h.nl);
        }
        uint32_t type, width, n;
        if (rec) {
            width = (h.bits >> 8) & 0xFF;
            n = count();
            type = u32();
        } else {
            uint8_t k = byte();
            // One byte holds both: the low two bits are the base-2 logarithm of the element size
            // and the rest is the element type, so low bits of 2 mean 4-byte elements.
            type = k >> 2;
            width = 1u << (k & 3);
            n = varint();
        }
        // Refuses sizes the element type does not have, before the size is used to lay out the
        // buffer.
        if (!vector::width_fits_q(type, width)) corrupt();
        if (uint64_t(n) * width > uint64_t(end - p)) corrupt();
        const uint8_t* bytes = data(size_t(n) * width);
        size_t offset = size_t(bytes - base);
        Root c;
        vector::make_at(c.get(), type, width, n);
        SeriesBuffer* b = buf(c->data2);
        std::memcpy(b->head_ptr(), base + offset, size_t(n) * width);
        b->tail = b->head + n * width;
        c->data1 = at;
        return put(s, c.cell, h.nl);
    }

    // Words of the five kinds.
    Place word(Sink& s, Hdr& h) {
        // Three ways to find the context. A boot payload gives the index of an object among the
        // root values. In codec mode the first word of a context is followed by its owner in full,
        // and later words carry a path to it. Unbound words go to the global context in both
        // modes.
        uint32_t t = h.type;
        uint32_t index = count();
        uint32_t sym = symbol(index);
        bool bound = rec ? (codec ? !(h.bits & R_GLOBAL) : false) : h.f;
        Place placed{nullptr, 0};
        if (!codec) {
            int32_t root_index = -1, slot = -1;
            if (rec) {
                root_index = int32_t(u32());
                slot = int32_t(u32());
                bound = root_index != -1;
            } else if (bound) {
                root_index = int32_t(varint());
                slot = sint();
            }
            if (bound) {
                // Root indexes count from the first cell this decode added, so the object has to
                // be in the output before any word bound to it.
                uint32_t pos = out_start + uint32_t(root_index);
                if (root_index < 0 || pos >= out->total()) corrupt();
                Cell owner = *out->cell_at(pos);
                if (!owner.is(T_OBJECT)) corrupt();
                // Slot -1 asks for a lookup by name in the object; a name that is not there is
                // refused by the next test.
                if (slot == -1) slot = context::find_word(owner.data1, sym, true);
                if (slot < 0 || uint32_t(slot) >= context::word_count(owner.data1)) corrupt();
                placed = put(s, cells::make_word(t, owner.data1, sym, uint32_t(slot)), h.nl);
            } else {
                placed = global_word(s, t, index, h.nl);
            }
            // The definition is carried out once the word is placed, since define() needs its
            // context and slot.
            if (h.def) define(s, placed);
            return placed;
        }
        int32_t slot = -1;
        // Word records carry a slot even when global, so it must be read before the return below
        // or the next value would start four bytes early.
        if (rec) slot = sint();
        if (!bound) return global_word(s, t, index, h.nl);
        if (!rec) slot = sint();
        if (h.shared) {
            // The owner was written earlier; the path may lead to an object, function, error, op
            // or another word of the same context.
            Handle ctx = context_of(reference());
            check_slot(ctx, slot);
            return put(s, cells::make_word(t, ctx, sym, uint32_t(slot)), h.nl);
        }
        // The word is placed with an empty context first. Paths inside its owner go through this
        // very cell, so it must exist before the owner is read.
        placed = put(s, cells::make_word(t, 0, sym, uint32_t(slot)), h.nl);
        Hdr owner;
        if (rec) {
            owner.bits = u32();
            owner.type = owner.bits & 0xFF;
        } else {
            uint8_t b = byte();
            owner.f = b & 0x40;
            owner.type = b & 0x3F;
        }
        // The owner's values can contain words that bring owners of their own, so the outer
        // pending word is saved and restored around the read.
        const Place* saved = pending_word;
        pending_word = &placed;
        {
            DepthGuard guard(*this);
            // With no sink the owner is not placed as a value of its own; it lives on through its
            // context, which context_payload() stores in the word.
            if (owner.type == T_OBJECT) object(nullptr, owner);
            else if (owner.type == T_FUNCTION) function_value(nullptr, owner);
            else corrupt();
        }
        pending_word = saved;
        // Read through the place again, because reading the owner may have moved the block that
        // holds the word.
        Handle ctx = placed.cell()->data1;
        if (!ctx) corrupt();
        // The slot can be checked only now, when the owner's words are known.
        check_slot(ctx, slot);
        return placed;
    }
    void check_slot(Handle ctx, int32_t slot) {
        // -1 means no slot and is accepted; any other number must be below the word count.
        if (slot != -1 && (slot < 0 || uint32_t(slot) >= context::word_count(ctx))) corrupt();
    }
    // A word bound to the global context; `index` is its symbol's place in the table.
    Place global_word(Sink& s, uint32_t t, uint32_t index, bool nl) {
        // Takes the id straight from the cache, so symbol() must have been called for this index
        // before; word() does that first.
        uint32_t sym = sym_ids[index];
        int32_t& slot = global_slots[index];
        if (slot < 0) {
            Root w;
            word::make_at(sym, w.get());
            slot = int32_t(w->data3);
        }
        return put(s, cells::make_word(t, context::global, sym, uint32_t(slot)), nl);
    }
    // A definition: the next value becomes the word's value; neither stays in the output.
    void define(Sink& s, const Place& word_place) {
        // The word and its value are removed from the end of the block, which works only for a
        // sink that appends.
        if (s.pos >= 0) corrupt();
        // The value is appended right behind the word. Both cells are then copied into roots,
        // because the cut below drops them from the block.
        Place v = value(s);
        Root val(*v.cell()), w(*word_place.cell());
        Handle ctx = w->data1;
        Cell* target = context::value_cell(ctx, int32_t(w->data3));
        if (!target) corrupt();
        *target = val.cell;
        block::cut_at(s.blk->value(), word_place.index);
    }

    // A context payload: makes the context, gives it `owner` (placed in the sink when given),
    // reads its words and values. Answers the owner's place.
    Place context_payload(Sink* s, Cell owner, Hdr& h, Handle* made) {
        uint32_t flags;
        if (rec) {
            uint32_t w = h.bits;
            // Gathers the record's scattered bits into the compact flags byte, so the rest of the
            // method serves both forms. Kind 1 with values gives 1 | 16 = 17.
            flags = ((w >> R_KIND_SHIFT) & 3) | (w & R_ON_STACK ? X_ON_STACK : 0) |
                    (w & R_CTX_OBJECT ? X_CTX_OBJECT : 0) | (w & R_VALUES ? X_VALUES : 0);
        } else {
            flags = byte();
        }
        uint32_t n = fitting_count(1);
        bool on_stack = flags & X_ON_STACK;
        // Created with its final word count and kept in a root while the words and values are
        // read, since no cell may refer to it yet.
        RootContext ctx(context::create(n, on_stack, flags & X_CTX_OBJECT, nullptr, flags & 3));
        owner.data1 = ctx.handle();
        *context::owner(ctx.handle()) = owner;
        Place placed{nullptr, 0};
        // The owner goes into the sink before the values, which may hold paths or words that lead
        // back to it.
        if (s) placed = put(*s, owner, h.nl);
        // Hands the context to the waiting word as soon as it exists and clears the request at
        // once, so that contexts nested in the values do not overwrite it.
        if (pending_word) {
            pending_word->cell()->data1 = ctx.handle();
            pending_word = nullptr;
        }
        if (made) *made = ctx.handle();
        for (uint32_t i = 0; i < n; i++) {
            Cell w = cells::make_word(T_WORD, ctx.handle(), symbol(count()), i);
            // Word i must land in slot i. The values below and the slots stored in words rely on
            // that order, so any other answer is refused.
            if (context::add_word(ctx.handle(), &w) != int32_t(i)) corrupt();
        }
        // A stack context has nowhere to store values, and without the flag the cells stay as the
        // context was created.
        if ((flags & X_VALUES) && !on_stack && n) {
            SeriesRef vals(T_BLOCK, context::cell(ctx.handle())->data2);
            // The value cells exist already, so this sink writes over them from 0 to n - 1 instead
            // of appending.
            Sink vs{&vals, 0, n};
            for (uint32_t i = 0; i < n; i++) value(vs);
        }
        return placed;
    }

    Place object(Sink* s, Hdr& h) {
        if (h.shared) {
            Handle ctx = context_of(reference());
            // The cell comes from the context's owner entry, not from the designated value, which
            // may be just a word bound to it.
            Cell owner = *context::owner(ctx);
            if (owner.is(T_UNSET)) corrupt();
            return put(*s, owner, h.nl);
        }
        int32_t class_id = sint();
        bool on_set = rec ? (h.bits & R_ON_SET) : h.f;
        int32_t slots[2] = {-1, -1};
        // Slots of the two change handlers, -1 for one that is missing.
        if (on_set) slots[0] = sint(), slots[1] = sint();
        Hdr ch;
        if (rec) {
            ch.bits = u32();
            if ((ch.bits & 0xFF) != T_CONTEXT) corrupt();
        } else if ((byte() & 0x3F) != T_CONTEXT) {
            corrupt();
        }
        // The new-line flag belongs to the object, but it is context_payload() that places the
        // object, so it is passed on in the context's header.
        ch.nl = h.nl;
        Root events(cells::make_none());
        if (on_set) {
            block::make_at(events.get(), 2);
            for (int32_t slot : slots) {
                // A handler's slot is kept in the upper 16 bits, so slot 3 becomes 0x30000; the
                // encoder shifts it back down.
                uint32_t x = slot < 0 ? object::NO_HANDLER : uint32_t(slot) << 16;
                Cell pr{T_PAIR, 0, x, 0};
                block::append_value(events.get(), &pr);
            }
        }
        // The stored class id is kept for boot payloads only. In codec mode it is read to move the
        // cursor on and replaced by 0xFFFFFFFF.
        Cell obj{T_OBJECT, 0, codec ? 0xFFFFFFFFu : uint32_t(class_id),
                 on_set ? events->data2 : 0};
        return context_payload(s, obj, ch, nullptr);
    }

    Place function_value(Sink* s, Hdr& h) {
        if (h.shared) {
            Handle ctx = context_of(reference());
            Cell owner = *context::owner(ctx);
            if (!owner.is(T_FUNCTION)) corrupt();
            return put(*s, owner, h.nl);
        }
        // Both lengths come ahead of the context, while the cells come after it. This lets the
        // blocks be allocated, and the function placed, before anything inside them is read.
        uint32_t spec_n = fitting_count(1), body_n = fitting_count(1);
        Root spec, body, extra;
        block::make_at(spec.get(), int32_t(spec_n ? spec_n : 1));
        block::make_at(body.get(), int32_t(body_n ? body_n : 1));
        block::make_at(extra.get(), function::EXTRA_CELLS);
        // The first extra cell is the body; the others start as unset.
        block::append_value(extra.get(), body.get());
        Cell unset = cells::make_unset();
        for (uint32_t i = 1; i < function::EXTRA_CELLS; i++) block::append_value(extra.get(), &unset);
        Hdr ch;
        if (rec) {
            ch.bits = u32();
            if ((ch.bits & 0xFF) != T_CONTEXT) corrupt();
        } else if ((byte() & 0x3F) != T_CONTEXT) {
            corrupt();
        }
        ch.nl = h.nl;
        Cell fn{T_FUNCTION, 0, spec->data2, extra->data2};
        Handle made = 0;
        Place placed = context_payload(s, fn, ch, &made);
        RootContext ctx(made);
        // The spec and body are read last because their words may be bound to this function, whose
        // context and cell must be there for the paths to reach.
        for (int part = 0; part < 2; part++) {
            Handle node = function_block(part == 0 ? spec->data2 : body->data2);
            if (part == 0) {
                // If the spec is a shared block, its node is not the one allocated above. The
                // function's cell exists twice, as the context's owner and in the output, so both
                // copies are updated. The body is reached through the extra block that both share,
                // so one write is enough.
                context::owner(ctx.handle())->data2 = node;
                // There is no placed cell when the function was read as the owner of a word.
                if (placed.blk) placed.cell()->data2 = node;
            } else {
                *function::extra(context::owner(ctx.handle()), function::EXTRA_BODY) =
                    cells::make_series(T_BLOCK, node);
            }
        }
        return placed;
    }
    // The spec or body of a function: a block code, then a path or the cells. Answers the node
    // the function uses.
    Handle function_block(Handle made) {
        Hdr bh;
        if (rec) {
            uint32_t w;
            do w = u32();
            while ((w & 0xFF) == 0);
            if ((w & 0xFF) != T_BLOCK) corrupt();
            bh.shared = w & R_SHARED;
            // The index of a spec or body is read to stay in step but not used: the function works
            // with the whole series.
            u32();  // head
        } else {
            uint8_t b;
            for (;;) {
                b = byte();
                if (b == P_NEW_LINE) continue;
                if (b == P_SHARED) bh.shared = true;
                else break;
            }
            if ((b & 0x3F) != T_BLOCK || b >= 0x80) corrupt();
            if (b & 0x40) varint();
        }
        if (bh.shared) {
            Cell d = reference();
            // Only a block! may be designated, so a path to a function or native does not count
            // here, unlike in cells_series().
            if (!d.is(T_BLOCK)) corrupt();
            return cells::series_node(d);
        }
        uint32_t n = fitting_count(1);
        SeriesRef blk(T_BLOCK, made);
        values(blk, n);
        return blk.node();
    }

    Place native_value(Sink& s, Hdr& h) {
        uint32_t t = h.type;
        uint32_t index = count();
        if (index < 1 || (t == T_ACTION ? index > uint32_t(ACTION_COUNT)
                                        : index >= uint32_t(natives::TABLE_SIZE)))
            corrupt();
        Place placed = put(s, Cell{t, index, 0, 0}, h.nl);
        Root spec;
        if (codec) {
            // In codec mode the spec goes into a temporary block on the stack, which is released
            // at the end of this scope, so that it does not show up as an extra value in the
            // result.
            stack::Scratch snap;
            SeriesRef tmp(*block::push_new(1));
            Sink ts{&tmp};
            value(ts);
            if (tmp.total() != 1) corrupt();
            spec.cell = *tmp.cell_at(0);
        } else {
            Place sp = value(s);
            spec.cell = *sp.cell();
        }
        if (!spec->is(T_BLOCK)) corrupt();
        // Back to the head, so that the context is made from the whole spec.
        spec->data1 = 0;
        RootContext ctx(context::make(spec.get(), true, false, context::KIND_FUNCTION));
        Root extra;
        block::make_at(extra.get(), 2);
        Cell ctx_cell = *context::cell(ctx.handle());
        block::append_value(extra.get(), &ctx_cell);
        Cell none = cells::make_none();
        block::append_value(extra.get(), &none);
        // Fetched only after all allocations; a pointer taken when the native was placed could be
        // out of date by now.
        Cell* c = placed.cell();
        c->data2 = spec->data2;
        c->data3 = extra->data2;
        return placed;
    }

    Place op_value(Sink& s, Hdr& h) {
        // The source is read as an ordinary native, action or function and then turned into an op!
        // in the same cell, so no second cell is placed.
        Place src = value(s);
        if (!src.blk) corrupt();
        Cell* c = src.cell();
        uint32_t kind = c->type();
        // Records name the source type in the header as well, and the two must agree.
        if (rec && ((h.bits >> 16) & 0xFF) != kind) corrupt();
        if (kind != T_NATIVE && kind != T_ACTION && kind != T_FUNCTION) corrupt();
        Cell f = *c;
        // `f` is a copy taken before the cell changes type, so the function's extra block keeps
        // the plain function next to the op! made from it.
        if (kind == T_FUNCTION && cell_count(f.data3) >= 4) {
            *function::extra(&f, function::EXTRA_OP) = f;
            c = src.cell();
        }
        // Rebuilds the header: an existing new-line flag is kept, the source type goes to its own
        // bits, and the old type gives way to T_OP.
        c->header = (c->header & CELL_NEW_LINE) | (kind << native::OP_SOURCE_SHIFT) | T_OP;
        if (h.nl) c->header |= CELL_NEW_LINE;
        return src;
    }

    Place error_value(Sink& s, Hdr& h) {
        int32_t code = int32_t(count());
        Handle cat = code < 0 ? 0 : error_catalogue::category(code / 100);
        // The hundreds choose the category and the remainder the message, which starts after two
        // other fields: code 305 is category 3, field 7. A code outside the catalogue is refused
        // before error::make() sees it.
        if (!cat || uint32_t(code % 100 + 2) >= error_catalogue::field_count(cat)) corrupt();
        Root e;
        {
            // error::make() answers a cell that is copied at once, since the scratch scope takes
            // the stack back to where it was.
            stack::Scratch snap;
            Cell spec = cells::make_integer(code);
            e.cell = *error::make(nullptr, &spec, T_ERROR);
        }
        Place placed = put(s, e.cell, h.nl);
        SeriesRef vals(T_BLOCK, context::cell(e->data1)->data2);
        // Covers the fields from F_ARG1 to F_STACK, six in all. They replace what error::make()
        // put there.
        Sink vs{&vals, error::F_ARG1, error::F_STACK + 1};
        for (int i = 0; i < 6; i++) value(vs);
        return placed;
    }

    // ---- the body ----

    void body(bool symbols) {
        if (rec) {
            if (end - p < 8) stack::raise_error("script", "invalid-data");
            // The first number, written as 1 by the encoders, is skipped. The byte length decides
            // how many values are read.
            u32();
        } else {
            varint();
        }
        // The length of the body comes before the symbol table, although the body itself comes
        // after it, so it is held here until the table has been passed.
        uint32_t bytes = count();
        if (symbols) {
            uint32_t n = count(), s = count();
            if (rec && (int32_t(n) < 0 || int32_t(s) < 0)) corrupt();
            // Checked before the two tables below are sized from the same count.
            if (uint64_t(n) * 4 > uint64_t(end - p)) corrupt();
            offsets = take(size_t(n) * 4);
            if (s > uint64_t(end - p)) corrupt();
            area = take(s);
            // The last name has to end with a zero inside the area.
            if (s > 0 && area[s - 1] != 0) corrupt();
            n_syms = n;
            area_size = s;
            sym_ids.assign(n, 0);
            global_slots.assign(n, -1);
        }
        if ((rec && int32_t(bytes) < 0) || bytes > uint64_t(end - p)) corrupt();
        // From here on the body's declared length is the limit, and bytes behind it are ignored.
        // Values are read until the cursor reaches this point exactly.
        end = p + bytes;
        Sink s{out};
        while (p < end) value(s);
    }
};

// A damaged start-up payload: the report, then a failing exit status (the program cannot run
// without its boot library, so ending "successfully" would hide the damage).
constexpr int BOOT_FAILURE_STATUS = 2;
[[noreturn]] void boot_failure(const char* message) {
    std::fprintf(stdout, "%s\n", message);
    runtime::exit_process(BOOT_FAILURE_STATUS);
}

}  // namespace

void decode(const uint8_t* data, size_t length, const Cell* out_block, bool raise_errors,
            const Cell* culprit, Input input_kind) {
    Root arg(culprit ? *culprit : cells::make_none());
    // Bytes inside a series buffer may move while values are made: they are read from a copy.
    std::vector<uint8_t> copy;
    if (input_kind == Input::movable) copy.assign(data, data + length);
    const uint8_t* input = input_kind == Input::movable ? copy.data() : data;
    // Ensures that the flags byte can be read and that length - 8 does not wrap.
    if (length < 8 || std::memcmp(input, MAGIC, 6) != 0) {
        if (!raise_errors) boot_failure("Error: Not a Kovbin file!");
        stack::raise_error("script", "invalid-data", {arg.get()});
    }
    uint8_t flags = input[7];
    std::vector<uint8_t> unpacked;
    const uint8_t* start = input;
    const uint8_t* body = start + 8;
    const uint8_t* end = start + length;
    if (flags & FLAG_COMPRESSED) {
        if (!lz::decompress(body, length - 8, unpacked)) {
            if (!raise_errors) boot_failure("Error: Kovbin compressed data corrupted!");
            stack::raise_error("script", "invalid-data", {arg.get()});
        }
        // The unpacked bytes hold no file header, so the body starts at their first byte and error
        // positions count from there.
        start = body = unpacked.data();
        end = body + unpacked.size();
    }
    SeriesRef out(*out_block);
    // Taken before the first value is added; it becomes both the origin of root indexes and the
    // literal base of a boot decode.
    uint32_t before = out.total();
    Decoder d;
    d.base = start;
    d.p = body;
    d.end = end;
    d.rec = !(flags & FLAG_COMPACT);
    d.codec = codec_q;
    d.out_start = before;
    d.out = &out;
    d.body(flags & FLAG_SYMBOLS);
    // Set after the whole payload was read, and just for decodes that end the process on a bad
    // header instead of raising.
    if (!raise_errors) literal_base = before;
}

void decode_boot(const uint8_t* payload, size_t length, bool keep_table) {
    codec_q = false;
    uint32_t saved = literal_base;
    {
        // No collection runs while the library is loaded; the scope ends before the literal base
        // is restored.
        collector::CollectorOff off;
        Cell root = cells::make_series(T_BLOCK, boot::root_block);
        decode(payload, length, &root, false);
    }
    if (keep_table) literal_base = saved;
}

void codec_decode(const Cell* data, Cell* out) {
    Root arg(*data);
    if (!arg->is(T_BINARY) || binary::ks_length(arg.get()) <= 10)
        stack::raise_error("script", "invalid-data", {arg.get()});
    codec_q = true;
    // The bytes are taken from the binary's current index and copied into a vector, which no
    // allocation of a series can move.
    std::vector<uint8_t> bytes(binary::ks_head(arg.get()),
                               binary::ks_head(arg.get()) + binary::ks_length(arg.get()));
    Root blk;
    block::make_at(blk.get(), 1);
    decode(bytes.data(), bytes.size(), blk.get(), true, arg.get());
    // A single value is answered as itself; none or several come back as the block that holds
    // them.
    if (block::ks_length_q(blk.get()) == 1) *out = *memory::buffer_of(blk->data2)->head_cell();
    else *out = blk.cell;
}

// ============================================================================================
// Encoders
// ============================================================================================

namespace {

// Walks a value once and fills three buffers: the body, the symbol names and their offsets.
// run_encoder() joins them afterwards, because the table stands ahead of the body but is complete
// only at the end. Containers are remembered by node with the path where they were first written,
// so a second meeting writes just the path; this also ends cycles.
class Encoder {
public:
    bool rec;
    std::vector<uint8_t> out;
    // Symbols in order of first use.
    std::vector<uint32_t> syms;
    std::unordered_map<uint32_t, uint32_t> sym_index;
    std::vector<uint8_t> names;
    std::vector<uint32_t> name_offsets;
    // Containers written so far: their key (series or context node) and path.
    std::unordered_map<Handle, std::vector<uint32_t>> refs;
    // The path of the container being written, one number per open level.
    std::vector<uint32_t> levels;
    // Number the next child will get in the current container. value() advances it, and the
    // decoder must place children in the same order.
    uint32_t counter = 0;
    uint32_t depth = 0;

    // ---- primitives ----
    void byte(uint8_t b) { out.push_back(b); }
    void varint(uint32_t v) {
        while (v >= 0x80) {
            // The low seven bits go out with the continuation bit set: 300 is written as AC 02.
            out.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        out.push_back(uint8_t(v));
    }
    // Shifting right by 31 gives all ones for a negative number. For -2 it is 0xFFFFFFFC xor
    // 0xFFFFFFFF, which is 3, the value sint() turns back into -2.
    void zigzag(int32_t v) { varint((uint32_t(v) << 1) ^ uint32_t(v >> 31)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
    }
    void raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void count(uint32_t v) { rec ? u32(v) : varint(v); }
    void sint(int32_t v) { rec ? u32(uint32_t(v)) : zigzag(v); }
    void data(const void* p, size_t n) {
        raw(p, n);
        if (rec) out.insert(out.end(), (4 - n % 4) % 4, 0);
    }
    void f64_hi_lo(double d) {
        uint64_t bits = std::bit_cast<uint64_t>(d);
        u32(uint32_t(bits >> 32));
        u32(uint32_t(bits));
    }
    void f64_le(double d) {
        uint64_t bits = std::bit_cast<uint64_t>(d);
        raw(&bits, 8);
    }

    uint32_t symbol(uint32_t id) {
        auto it = sym_index.find(id);
        if (it != sym_index.end()) return it->second;
        uint32_t i = uint32_t(syms.size());
        syms.push_back(id);
        sym_index.emplace(id, i);
        name_offsets.push_back(uint32_t(names.size()));
        std::string_view name = symbol::spelling(id);
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        // Record names are filled up with zeros to a multiple of 8, so a three-letter name with
        // its closing zero takes 8 bytes. The offsets are taken after the filling and stay
        // correct.
        if (rec)
            while (names.size() % 8) names.push_back(0);
        return i;
    }

    // The start of a value: the compact prefixes and code, or the record header.
    void code(uint32_t type, bool f, bool nl, bool shared, uint32_t bits = 0) {
        // Callers pass the same fact twice: `f` is what the compact form shows and `bits` what the
        // record shows. The one not in use is dropped.
        if (rec) {
            u32(type | bits | (nl ? R_NEW_LINE : 0) | (shared ? R_SHARED : 0));
            return;
        }
        if (nl) byte(P_NEW_LINE);
        if (shared) byte(P_SHARED);
        uint8_t fb = f ? 0x40 : 0;
        if (type < 63) {
            byte(uint8_t(type | fb));
        } else {
            byte(uint8_t(63 | fb));
            varint(type);
        }
    }
    void path(const std::vector<uint32_t>& path) {
        if (rec) u32(R_REFERENCE);
        count(uint32_t(path.size()));
        for (uint32_t i : path) count(i);
    }
    // A container's key: answers the stored path when it was written before; otherwise enters
    // it and opens its level.
    const std::vector<uint32_t>* enter(Handle key) {
        // The path is stored before the contents are written, so a container inside itself finds
        // its own entry. In a first value [a b [c]] the outer block has path 0 and the inner one
        // 0, 2. A level is opened only when null is answered, so close() must be called in that
        // case and not after writing a reference.
        auto it = refs.find(key);
        if (it != refs.end()) return &it->second;
        std::vector<uint32_t> p = levels;
        p.push_back(counter);
        refs.emplace(key, std::move(p));
        open();
        return nullptr;
    }
    void open() {
        // Entering child 2 stores 2 and starts again at 0; close() brings back 2, and value() then
        // moves on to 3.
        levels.push_back(counter);
        counter = 0;
    }
    void close() {
        counter = levels.back();
        levels.pop_back();
    }

    struct DepthGuard {
        Encoder& e;
        explicit DepthGuard(Encoder& x) : e(x) {
            if (++e.depth > MAX_DEPTH) {
                e.depth--;
                raise_too_deep();
            }
        }
        ~DepthGuard() { e.depth--; }
    };

    // ---- values ----

    void value(const Cell& v) {
        // Use this for anything that takes a place of its own in its container. write() is for
        // parts that share their parent's place, such as a native's spec.
        write(v);
        counter++;
    }

    void write(const Cell& v) {
        DepthGuard guard(*this);
        uint32_t t = v.type();
        bool nl = v.header & CELL_NEW_LINE;
        switch (t) {
        case T_UNSET: case T_NONE: code(t, false, nl, false); return;
        case T_DATATYPE: code(t, false, nl, false); count(cells::datatype(v)); return;
        case T_LOGIC:
            if (rec) {
                code(t, false, nl, false);
                u32(cells::logic(v) ? 1 : 0);
            } else {
                if (nl) byte(P_NEW_LINE);
                byte(cells::logic(v) ? C_TRUE : C_FALSE);
            }
            return;
        case T_CHAR: code(t, false, nl, false); count(v.data2); return;
        case T_INTEGER: {
            int32_t n = cells::integer(v);
            // The numbers 0 to 63 fit in the code byte itself: 5 is written as 0x85.
            if (!rec && n >= 0 && n <= 63) {
                if (nl) byte(P_NEW_LINE);
                byte(uint8_t(0x80 + n));
                return;
            }
            code(t, false, nl, false);
            sint(n);
            return;
        }
        case T_FLOAT: case T_PERCENT: case T_TIME: return number(v, t, nl);
        case T_PAIR:
            code(t, false, nl, false);
            sint(int32_t(v.data2));
            sint(int32_t(v.data3));
            return;
        case T_POINT2D: case T_POINT3D:
            code(t, false, nl, false);
            u32(v.data1);
            u32(v.data2);
            if (t == T_POINT3D) u32(v.data3);
            return;
        case T_DATE: {
            bool timed = v.data1 & 0x10000;
            code(t, timed, nl, false);
            u32(v.data1);
            if (rec) f64_hi_lo(v.get_float());
            else if (timed) f64_le(v.get_float());
            return;
        }
        case T_TYPESET: {
            uint8_t bytes[12];
            std::memcpy(bytes, &v.data1, 12);
            code(t, false, nl, false);
            if (rec) {
                raw(bytes, 12);
            } else {
                // Trailing zero bytes are dropped and the number of bytes kept is written first;
                // an empty set takes just the count 0.
                uint8_t n = 12;
                while (n && !bytes[n - 1]) n--;
                byte(n);
                raw(bytes, n);
            }
            return;
        }
        case T_TUPLE: {
            uint32_t n = (v.header & tuple::COUNT_MASK) >> tuple::COUNT_SHIFT;
            uint8_t bytes[12];
            std::memcpy(bytes, &v.data1, 12);
            if (rec) {
                code(t, false, nl, false, n << 8);
                raw(bytes, 12);
            } else {
                code(t, n != 3, nl, false);
                if (n != 3) byte(uint8_t(n));
                raw(bytes, n);
            }
            return;
        }
        case T_MONEY: {
            bool negative = v.header & 0x4000;
            code(t, negative, nl, false, negative ? R_MONEY_NEG : 0);
            raw(&v.data1, 12);
            return;
        }
        case T_ISSUE: code(t, false, nl, false); count(symbol(cells::word_symbol(v))); return;
        case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT:
            return word(v, nl);
        case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
        case T_HASH:
            return block_value(v, t, nl);
        case T_MAP: return map_value(v, nl);
        case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
        case T_BINARY:
            return text_value(v, t, nl);
        case T_BITSET: return bitset_value(v, nl);
        case T_OBJECT: return object_value(v, nl, false);
        case T_FUNCTION: return function_value(v, nl, false);
        case T_NATIVE: case T_ACTION:
            code(t, false, nl, false);
            count(v.data1);
            // Written with write(), so the spec has the same path as the native. The decoder
            // allows for this by taking a native for its spec block.
            write(cells::make_series(T_BLOCK, v.data2));
            return;
        case T_OP: {
            uint32_t src = native::op_source(&v);
            // A routine has no stored form, so an op! made from one has none either.
            if (src == T_ROUTINE) raise_no_codec(T_OP);
            code(t, false, nl, false, src << 16);
            Cell f = v;
            // The new header leaves nothing but the source type: the new-line flag was already
            // written with the op! and the op's own bits must not reach the source.
            f.header = src;
            write(f);
            return;
        }
        case T_ERROR: return error_value(v, nl);
        case T_VECTOR: return vector_value(v, nl);
        case T_IMAGE: return image_value(v, nl);
        default: raise_no_codec(t);
        }
    }

    void number(const Cell& v, uint32_t t, bool nl) {
        double d = v.get_float();
        bool small = false;
        int32_t n = 0;
        // Negative zero is written as a full float, since an integer would lose its sign.
        if (!rec && !(d == 0 && std::signbit(d))) {
            if (t == T_PERCENT) {
                // Times 100 this bound is 2147483600, still inside a 32-bit integer.
                if (d >= -21474836.0 && d <= 21474836.0) {
                    double e = std::round(d * 100);
                    // The short form is used only if dividing gives back exactly the same float.
                    // 0.25 becomes 25 and passes; 0.125 rounds to 13, fails and is written in
                    // full.
                    if (e / 100 == d) small = true, n = int32_t(e);
                }
            } else if (d >= -2147483000.0 && d <= 2147483000.0 && d == std::trunc(d)) {
                small = true;
                n = int32_t(d);
            }
        }
        // Zero words bring the record to an 8-byte boundary; value() of the decoder skips them
        // because their low byte is no type.
        if (rec) {
            while (out.size() % 8) u32(0);
            code(t, false, nl, false);
            f64_hi_lo(d);
            return;
        }
        code(t, small, nl, false);
        if (small) zigzag(n);
        else f64_le(d);
    }

    void block_value(const Cell& v, uint32_t t, bool nl) {
        uint32_t at = cells::series_index(v);
        Handle node = cells::series_node(v);
        // Asked before the header is written, as the header must already say whether a path
        // follows. The key is the node, so two values at different indexes of one series share its
        // contents.
        const std::vector<uint32_t>* ref = enter(node);
        code(t, at != 0, nl, ref != nullptr);
        if (rec || at) count(at);
        if (ref) return path(*ref);
        // The whole series is written from its head, also when the value's index is further on, so
        // that other values into it can refer to the same copy.
        uint32_t n = cell_count(node);
        count(n);
        for (uint32_t i = 0; i < n; i++) value(buf(node)->head_cell()[i]);
        close();
    }

    void map_value(const Cell& v, bool nl) {
        Handle node = cells::series_node(v);
        const std::vector<uint32_t>* ref = enter(node);
        code(T_MAP, false, nl, ref != nullptr);
        if (ref) return path(*ref);
        uint32_t n = cell_count(node), live = 0;
        // A zero header in the value cell marks a removed entry. Such pairs are skipped, and as
        // the counter moves only with written cells, the paths match the compact series that the
        // decoder builds.
        for (uint32_t i = 0; i + 1 < n; i += 2)
            if (buf(node)->head_cell()[i + 1].header) live++;
        count(live * 2);
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            if (!buf(node)->head_cell()[i + 1].header) continue;
            value(buf(node)->head_cell()[i]);
            value(buf(node)->head_cell()[i + 1]);
        }
        close();
    }

    void text_value(const Cell& v, uint32_t t, bool nl) {
        uint32_t at = cells::series_index(v);
        Handle node = cells::series_node(v);
        const std::vector<uint32_t>* ref = enter(node);
        SeriesBuffer* b = buf(node);
        // A binary! counts in bytes even if its series is shared with text.
        uint32_t unit = t == T_BINARY ? 1 : b->unit();
        code(t, at != 0, nl, ref != nullptr, unit << 8);
        if (rec || at) count(at);
        if (ref) return path(*ref);
        uint32_t n = b->length();
        if (t == T_BINARY || rec) count(n);
        else varint((n << 2) | uint32_t(b->shift()));
        data(b->head_ptr(), size_t(n) * unit);
        // Text has no children, but enter() opened a level for it, which must be closed to get the
        // counter back.
        close();
    }

    void vector_value(const Cell& v, bool nl) {
        uint32_t at = cells::series_index(v);
        Handle node = cells::series_node(v);
        const std::vector<uint32_t>* ref = enter(node);
        SeriesBuffer* b = buf(node);
        uint32_t unit = b->unit();
        code(T_VECTOR, at != 0, nl, ref != nullptr, unit << 8);
        if (rec || at) count(at);
        if (ref) return path(*ref);
        uint32_t n = b->length();
        if (rec) {
            count(n);
            u32(v.data3);
        } else {
            byte(uint8_t((v.data3 << 2) | uint32_t(b->shift())));
            varint(n);
        }
        data(b->head_ptr(), size_t(n) * unit);
        close();
    }

    void image_value(const Cell& v, bool nl) {
        uint32_t at = cells::series_index(v);
        Handle node = cells::series_node(v);
        const std::vector<uint32_t>* ref = nullptr;
        // An image without a node has nothing to share, so it gets no key; a level is opened all
        // the same to match the close() at the end.
        if (node) ref = enter(node);
        else open();
        code(T_IMAGE, at != 0, nl, ref != nullptr);
        if (rec || at) count(at);
        if (ref) return path(*ref);
        image_codec::Bitmap* b = image::bitmap(&v);
        uint32_t w = image::width(&v), h = image::height(&v);
        if (!b && w && h) w = h = 0;  // no pixels to write
        if (rec) {
            u32(h << 16 | w);
        } else {
            varint(w);
            varint(h);
        }
        if (b) data(b->pixels, size_t(uint64_t(w) * h * 4));
        close();
    }

    void bitset_value(const Cell& v, bool nl) {
        Handle node = cells::series_node(v);
        const std::vector<uint32_t>* ref = enter(node);
        bool complemented = buf(node)->flags & bitset::SER_COMPLEMENT;
        code(T_BITSET, complemented, nl, ref != nullptr, complemented ? R_COMPLEMENT : 0);
        if (ref) return path(*ref);
        uint32_t n = buf(node)->used();
        count(n);
        data(buf(node)->head_ptr(), n);
        close();
    }

    // A context: its words and, unless they live on the stack, its values when any is set.
    void context(Handle ctx) {
        Cell* cc = context::cell(ctx);
        bool on_stack = context::on_stack_q(cc);
        uint32_t n = context::word_count(ctx);
        // If all values are unset, the flag stays off and none are written.
        bool values = false;
        if (!on_stack && cc->data2) {
            SeriesBuffer* vb = buf(cc->data2);
            for (uint32_t i = 0; i < vb->used() / 16; i++)
                if (!vb->head_cell()[i].is(T_UNSET)) values = true;
        }
        uint32_t kind = context::kind_of(cc);
        bool obj = cc->header & context::CTX_OBJECT;
        if (rec) {
            u32(T_CONTEXT | (kind << R_KIND_SHIFT) | (obj ? R_CTX_OBJECT : 0) |
                (on_stack ? R_ON_STACK : 0) | (values ? R_VALUES : 0));
        } else {
            byte(T_CONTEXT);
            byte(uint8_t(kind | (on_stack ? X_ON_STACK : 0) | (obj ? X_CTX_OBJECT : 0) |
                         (values ? X_VALUES : 0)));
        }
        // The names go out in slot order, ahead of the values, so the decoder can rebuild each
        // slot by position.
        count(n);
        for (uint32_t i = 0; i < n; i++)
            count(symbol(cells::word_symbol(*context::word_cell_at(ctx, int32_t(i)))));
        if (!values) return;
        for (uint32_t i = 0; i < n; i++) {
            SeriesBuffer* vb = buf(context::cell(ctx)->data2);
            // A context can have fewer value cells than words; the missing ones are written as
            // unset so that the count matches.
            Cell c = i < vb->used() / 16 ? vb->head_cell()[i] : cells::make_unset();
            value(c);
        }
    }

    // An object!; `owned`: written in full after its first word (its key is already entered).
    void object_value(const Cell& v, bool nl, bool owned) {
        Handle ctx = v.data1;
        // An owned object follows a word that has entered the context already; asking again would
        // find that entry and write a path to itself.
        const std::vector<uint32_t>* ref = owned ? nullptr : enter(ctx);
        int32_t slots[2] = {-1, -1};
        bool on_set = false;
        if (v.data3 && !ref) {
            SeriesBuffer* eb = buf(v.data3);
            for (int i = 0; i < 2 && uint32_t(i) < eb->used() / 16; i++) {
                uint32_t x = eb->head_cell()[i].data2;
                // A slot sits in the upper 16 bits: 0x30000 gives 3. One handler is enough to set
                // the flag, and both slots are then written, the missing one as -1.
                if (x != object::NO_HANDLER) slots[i] = int32_t(x >> 16), on_set = true;
            }
        }
        code(T_OBJECT, on_set, nl, ref != nullptr, on_set ? R_ON_SET : 0);
        if (ref) return path(*ref);
        sint(int32_t(v.data2));
        if (on_set) sint(slots[0]), sint(slots[1]);
        context(ctx);
        if (!owned) close();
    }

    void function_value(const Cell& v, bool nl, bool owned) {
        Handle ctx = v.data1;
        const std::vector<uint32_t>* ref = owned ? nullptr : enter(ctx);
        code(T_FUNCTION, false, nl, ref != nullptr);
        if (ref) return path(*ref);
        Cell body = *function::extra(&v, function::EXTRA_BODY);
        uint32_t body_n = 0;
        if (body.is(T_BLOCK)) {
            int32_t k = block::ks_length_q(&body);
            body_n = k > 0 ? uint32_t(k) : 0;
        }
        count(cell_count(v.data2));
        count(body_n);
        // The context of a function comes before its spec and body, and as it lives on the stack
        // it writes no numbered values. The spec is therefore child 0 and the body child 1, as
        // function_part() expects.
        context(ctx);
        value(cells::make_series(T_BLOCK, v.data2));
        if (body.is(T_BLOCK)) {
            value(body);
        } else {
            // Without a body block an empty one is written, since the decoder reads two blocks in
            // any case. It does not pass through value(), so the counter is moved by hand.
            code(T_BLOCK, false, false, false);
            if (rec) u32(0);
            count(0);
            counter++;
        }
        if (!owned) close();
    }

    void word(const Cell& v, bool nl) {
        uint32_t t = v.type();
        Handle ctx = cells::word_context(v);
        uint32_t sym = symbol(cells::word_symbol(v));
        bool global = !ctx || ctx == context::global;
        Cell owner{};
        if (!global) {
            // A binding is kept only when the context belongs to an object, function or error.
            // With any other owner the word is written as global and is bound to the global
            // context when read.
            owner = *context::owner(ctx);
            uint32_t ot = owner.type();
            if (ot == T_NONE || ot == T_UNSET || ot == T_BLOCK) global = true;
            else if (ot != T_OBJECT && ot != T_FUNCTION && ot != T_ERROR) global = true;
        }
        if (global) {
            code(t, false, nl, false, R_GLOBAL);
            count(sym);
            // The record decoder reads a slot for every word, so a global word must carry one too.
            if (rec) u32(cells::NO_INDEX);
            return;
        }
        // Objects, functions and words use the same key, so whichever comes first holds the
        // context in full and the others refer to it.
        const std::vector<uint32_t>* ref = enter(ctx);
        code(t, true, nl, ref != nullptr);
        count(sym);
        sint(int32_t(cells::word_index(v)));
        if (ref) return path(*ref);
        // The owner is written without its new-line flag and without entering or closing a level;
        // both were or will be done here.
        if (owner.is(T_FUNCTION)) function_value(owner, false, true);
        else object_value(owner.is(T_ERROR) ? Cell{T_OBJECT, ctx, 0xFFFFFFFFu, 0} : owner, false, true);
        close();
    }

    void error_value(const Cell& v, bool nl) {
        code(T_ERROR, false, nl, false);
        count(uint32_t(error::code(&v)));
        Handle ctx = cells::error_context(v);
        // An error is written in full each time it is met, so enter() is not used. Its context
        // gets a path only if it has none yet, so that words bound to it later can refer to it.
        if (refs.find(ctx) == refs.end()) {
            std::vector<uint32_t> p = levels;
            p.push_back(counter);
            refs.emplace(ctx, std::move(p));
        }
        // The six fields are children 0 to 5 of the error, the numbers step_into() accepts.
        open();
        for (int f = error::F_ARG1; f <= error::F_STACK; f++) value(*error::field(&v, f));
        close();
    }
};

void run_encoder(const Cell* value, Cell* out, bool compact) {
    codec_q = true;
    Root v(*value);
    Encoder e;
    e.rec = !compact;
    {
        // The path table is keyed by node handles, so no node may be freed and used again while
        // the value is being walked.
        collector::CollectorOff off;
        e.value(v.cell);
    }
    bool symbols = !e.syms.empty();
    std::vector<uint8_t> r;
    auto put32 = [&](uint32_t x) {
        for (int i = 0; i < 4; i++) r.push_back(uint8_t(x >> (8 * i)));
    };
    auto putvar = [&](uint32_t x) {
        while (x >= 0x80) r.push_back(uint8_t(x | 0x80)), x >>= 7;
        r.push_back(uint8_t(x));
    };
    r.insert(r.end(), MAGIC, MAGIC + 6);
    r.push_back(VERSION);
    r.push_back(uint8_t((compact ? FLAG_COMPACT : 0) | (symbols ? FLAG_SYMBOLS : 0)));
    if (compact) {
        // The number of root values: one, as a single value is encoded.
        putvar(1);
        putvar(uint32_t(e.out.size()));
        if (symbols) {
            putvar(uint32_t(e.syms.size()));
            putvar(uint32_t(e.names.size()));
        }
    } else {
        put32(1);
        put32(uint32_t(e.out.size()));
        if (symbols) {
            put32(uint32_t(e.syms.size()));
            put32(uint32_t(e.names.size()));
        }
    }
    if (symbols) {
        // The offsets are 32 bits wide in the compact form too, so that the decoder can go
        // straight to entry i.
        for (uint32_t o : e.name_offsets) put32(o);
        r.insert(r.end(), e.names.begin(), e.names.end());
    }
    r.insert(r.end(), e.out.begin(), e.out.end());
    // An encoding larger than a series can hold cannot be the answer.
    if (r.size() > capture_limit::SERIES_BYTES) stack::raise_error("internal", "no-memory");
    binary::make_at(out, uint32_t(r.size()));
    SeriesBuffer* b = memory::buffer_of(out->data2);
    std::memcpy(b->head_ptr(), r.data(), r.size());
    // The bytes were copied in directly, so the tail is set to match.
    b->tail = b->head + uint32_t(r.size());
}

}  // namespace

void encode(const Cell* value, Cell* out) { run_encoder(value, out, false); }
void encode_compact(const Cell* value, Cell* out) { run_encoder(value, out, true); }

}  // namespace kov::kovbin
