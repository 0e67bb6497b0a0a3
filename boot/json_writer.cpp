// The JSON writer's fast road (see json_writer.hpp). It follows `kov-to-json-value` of the writer
// object case for case: none, logic!, integer!, float! and percent! (formed as float!), the text
// kinds (formed first unless string!) as escaped JSON strings, blocks and the other block kinds
// (converted to block!) as arrays, maps and objects as objects whose members are their
// `words-of` with the value that `select/case` finds, and anything else molded into a string.
// Layout and escapes are those of the Kov writer: "," between elements, ":" or ": " between key
// and value, with /pretty a line feed and the indentation of the level before each element and
// before the closing bracket of a non-empty container.
//
// Rooting: the output and every value being written are on the argument stack; the output's
// buffer is reread after anything that allocates.
#include "boot/json_writer.hpp"

#include <cmath>
#include <cstring>

#include "core/cells.hpp"
#include "core/buffer.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"

namespace kov::json_writer {

namespace {

using collector::Root;

constexpr int32_t NO_LIMIT = 0x7FFFFFFF;

// Thrown inside the writer when the Kov writer must write the value.
struct GiveUp {};

class Writer {
public:
    Writer(Cell* output, Cell* scratch, const Cell& indent, bool ascii)
        : out_(output), scratch_(scratch), indent_(indent), ascii_(ascii) {}

    void value(const Cell& v_in, uint32_t depth) {
        stack::check_interrupt();
        if (depth > MAX_DEPTH) throw GiveUp{};
        // An unset! value (an object's field that holds none) is left to the Kov writer.
        if (v_in.is(T_UNSET)) throw GiveUp{};
        Cell* v = stack::push(&v_in);
        uint32_t t = v->type();
        switch (t) {
        case T_NONE: ascii("null"); break;
        case T_LOGIC: ascii(cells::logic(*v) ? "true" : "false"); break;
        case T_INTEGER: form(v); break;
        case T_FLOAT: case T_PERCENT: {
            double d = v->get_float();
            if (std::isnan(d) || std::fabs(d) > 1.7976931348623157e308) throw GiveUp{};
            *v = cells::make_float(d);
            form(v);
            break;
        }
        default:
            if (type_classes::any_string(t)) {
                if (t == T_STRING) {
                    text(v);
                } else {
                    string::reset(scratch_);
                    dispatch::form(v, scratch_, false, NO_LIMIT);
                    text(scratch_);
                }
            } else if (type_classes::any_block(t) || t == T_MAP || t == T_OBJECT) {
                container(v, depth);
            } else {
                string::reset(scratch_);
                dispatch::mold(v, scratch_, false, false, false, false, NO_LIMIT, 0);
                text(scratch_);
            }
        }
        stack::top = v;
    }

private:
    Cell* out_;        // the output string, on the argument stack
    Cell* scratch_;    // a string reused for what is formed or molded, on the argument stack
    Cell indent_;      // none! or a string! (held by the routine's arguments)
    bool ascii_;
    uint32_t level_ = 0;  // indent-level

    // ---- the output ----

    // Room for `units` more units of a unit that holds `widest`, without any allocation after.
    SeriesBuffer* room(uint64_t units, uint32_t widest) {
        SeriesBuffer* b = memory::buffer_of(out_->data2);
        uint32_t need = widest < 0x80 ? 1 : widest < 0x10000 ? 2 : 4;
        if (need > b->unit()) b = string::widen_to(b, b->unit(), need);
        uint64_t bytes = units * b->unit();
        if (bytes > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
        if (uint64_t(b->tail) + bytes > uint64_t(uint32_t(b->size))) {
            // Doubling while small, half as much again once large: a long text is then not
            // given up to twice the room it needs.
            uint64_t want = uint64_t(b->used()) + bytes;
            want += want < (uint64_t(1) << 20) ? want : want / 2;
            if (want > 0x7FFF0000u) want = uint64_t(b->used()) + bytes;
            if (want > 0x7FFF0000u) stack::raise_error("internal", "no-memory");
            b = buffer::expand_copy(b, int64_t(want));
        }
        return b;
    }
    static void put(SeriesBuffer* b, uint32_t c) {
        switch (b->unit()) {
        case 1: b->data()[b->tail] = uint8_t(c); break;
        case 2: { uint16_t v = uint16_t(c); std::memcpy(b->data() + b->tail, &v, 2); break; }
        default: std::memcpy(b->data() + b->tail, &c, 4); break;
        }
        b->tail += b->unit();
    }
    void ascii(const char* s) {
        uint32_t n = uint32_t(std::strlen(s));
        SeriesBuffer* b = room(n, 0);
        for (uint32_t i = 0; i < n; i++) put(b, uint8_t(s[i]));
    }
    void form(const Cell* v) { dispatch::form(v, out_, false, NO_LIMIT); }
    void line() {
        ascii("\n");
        for (uint32_t i = 0; i < level_; i++) dispatch::form(&indent_, out_, false, NO_LIMIT);
    }

    // ---- strings ----

    bool normal(uint32_t c) const {
        if (ascii_) return c == 32 || c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 127);
        return c > 31 && c != 34 && c != 92;
    }
    // A JSON string of the text from its head: the normal characters as they are, the others
    // escaped.
    void text(const Cell* s) {
        SeriesBuffer* sb = memory::buffer_of(s->data2);
        uint32_t unit = sb->unit();
        uint32_t n = sb->length(), head = std::min(s->data1, n);
        uint32_t widest = 0;
        for (uint32_t i = head; i < n; i++) {
            uint32_t c = string::get_char(sb->head_ptr() + size_t(i) * unit, unit);
            if (normal(c) && c > widest) widest = c;
        }
        // At most twelve units a character (a surrogate pair of escapes), and the quotes.
        SeriesBuffer* b = room(12 * uint64_t(n - head) + 2, widest);
        sb = memory::buffer_of(s->data2);
        const uint8_t* p = sb->head_ptr();
        put(b, '"');
        for (uint32_t i = head; i < n; i++) {
            uint32_t c = string::get_char(p + size_t(i) * unit, unit);
            if (normal(c)) {
                put(b, c);
                continue;
            }
            const char* e = nullptr;
            switch (c) {
            case '"': e = "\\\""; break;
            case '\\': e = "\\\\"; break;
            case 0x08: e = "\\b"; break;
            case 0x0C: e = "\\f"; break;
            case 0x0A: e = "\\n"; break;
            case 0x0D: e = "\\r"; break;
            case 0x09: e = "\\t"; break;
            default: break;
            }
            if (e) {
                for (; *e; e++) put(b, uint8_t(*e));
            } else if (c < 0x10000) {
                escape(b, c);
            } else {
                escape(b, 0xD800 + ((c - 0x10000) >> 10));
                escape(b, 0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        put(b, '"');
    }
    static void escape(SeriesBuffer* b, uint32_t code) {
        static const char digits[] = "0123456789ABCDEF";
        put(b, '\\');
        put(b, 'u');
        for (int shift = 12; shift >= 0; shift -= 4) put(b, uint8_t(digits[(code >> shift) & 15]));
    }

    // ---- containers ----

    // The members of a map or object, as words-of lists them: a map's keys in order (removed
    // pairs skipped, set-words as words), an object's words bound to it.
    static uint32_t member_count(const Cell* v) {
        if (v->is(T_OBJECT)) return memory::buffer_of(context::word_block(v->data1))->length();
        SeriesBuffer* b = memory::buffer_of(v->data2);
        uint32_t n = 0;
        for (uint32_t i = 0; i + 1 < b->length(); i += 2)
            if (b->head_cell()[i + 1].header != 0) n++;
        return n;
    }
    // The key of member `i` (in the order above) from position `at` on; moves `at` past it.
    static Cell member_key(const Cell* v, uint32_t& at) {
        if (v->is(T_OBJECT)) {
            Cell w = memory::buffer_of(context::word_block(v->data1))->head_cell()[at];
            Cell key{T_WORD, v->data1, w.data2, at};
            at++;
            return key;
        }
        const Cell* pairs = memory::buffer_of(v->data2)->head_cell();
        while (pairs[at + 1].header == 0) at += 2;
        Cell key = pairs[at];
        if (key.is(T_SET_WORD)) key.header = (key.header & ~0xFFu) | T_WORD;
        key.header &= ~CELL_NEW_LINE;
        at += 2;
        return key;
    }

    void container(Cell* v, uint32_t depth) {
        bool members = v->is(T_MAP) || v->is(T_OBJECT);
        Cell* items = stack::push_slot();
        uint32_t count;
        if (members) {
            count = member_count(v);
        } else {
            if (v->is(T_BLOCK)) {
                *items = *v;
            } else {
                stack::Scratch scratch;
                Cell proto = cells::make_datatype(T_BLOCK);
                Cell* converted = type_registry::table(T_BLOCK).to(&proto, v, T_BLOCK);
                *items = *converted;
            }
            uint32_t n = memory::buffer_of(items->data2)->length();
            count = items->data1 < n ? n - items->data1 : 0;
        }
        ascii(members ? "{" : "[");
        if (count) {
            const char* sep = ":";
            if (!indent_.is(T_NONE)) {
                sep = ": ";
                level_++;
                line();
            }
            uint32_t at = members ? 0 : items->data1;
            for (uint32_t k = 0;; k++) {
                if (members) {
                    if (k >= count) break;
                } else if (at >= memory::buffer_of(items->data2)->length()) {
                    break;
                }
                if (k > 0) {
                    ascii(",");
                    if (!indent_.is(T_NONE)) line();
                }
                if (members) {
                    member(v, member_key(v, at), sep, depth);
                } else {
                    value(memory::buffer_of(items->data2)->head_cell()[at], depth + 1);
                    at++;
                }
            }
            if (!indent_.is(T_NONE)) {
                level_--;
                line();
            }
        }
        ascii(members ? "}" : "]");
    }

    // emit-key-value: the key as a JSON string (a word formed, any other key but a string
    // molded), the separator, then the value that select/case finds.
    void member(const Cell* map, const Cell& key_in, const char* sep, uint32_t depth) {
        Cell* key = stack::push(&key_in);
        Cell* found = stack::push_slot();
        {
            stack::Scratch scratch;
            FindArgs args;
            args.case_sensitive = true;
            Cell series = *map;
            Cell* v = type_registry::table(map->type()).select(&series, key, args);
            *found = *v;
        }
        if (key->is(T_STRING)) {
            text(key);
        } else {
            string::reset(scratch_);
            if (key->is(T_WORD)) dispatch::form(key, scratch_, false, NO_LIMIT);
            else dispatch::mold(key, scratch_, false, false, false, false, NO_LIMIT, 0);
            text(scratch_);
        }
        ascii(sep);
        value(*found, depth + 1);
        stack::top = key;
    }
};

}  // namespace

void write() {
    Root output(*routine_frame::arg(1)), data(*routine_frame::arg(2)), indent(*routine_frame::arg(3));
    bool ascii = cells::truthy(*routine_frame::arg(4));
    bool written = false;
    {
        stack::Snapshot saved;
        Cell* out = stack::push(output.get());
        Cell* scratch = stack::push_slot();
        string::make_at(scratch, 64);
        stack::mark_try(nullptr);
        Status s = stack::receive(THROW_ERROR, [&] {
            try {
                Writer w(out, scratch, *indent, ascii);
                w.value(*data, 0);
                written = true;
            } catch (const GiveUp&) {
            }
            return Status::normal;
        });
        if (s != Status::normal) written = false;
    }
    routine_frame::result(written ? *output : none_value);
}

}  // namespace kov::json_writer
