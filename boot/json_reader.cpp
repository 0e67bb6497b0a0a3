// The JSON reader's fast road (see json_reader.hpp). It walks the grammar of the reader object in
// boot/json.kov rule for rule: the same alternatives in the same order, the same characters
// accepted, the same values built (blocks for arrays, maps made from their key and value blocks
// for objects, keys made words through `to word!` when they spell one, strings copied from the
// text and unescaped, numbers loaded as the lexer loads them) and the same fields set. Whenever
// the grammar would fail, raise or nest deeper than MAX_DEPTH, the reader gives up and the grammar
// reads the text instead, so that errors come from the one place that has always made them.
//
// Rooting: the text is reread from its rooted cell after anything that allocates; the values under
// construction live on the argument stack, which never moves.
#include "boot/json_reader.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/map.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "evaluator/lexer.hpp"
#include "evaluator/loaders.hpp"

namespace kov::json_reader {

namespace {

using collector::Root;

// Thrown inside the reader when the grammar must read the text.
struct GiveUp {};

// Characters of the grammar's charsets.
bool not_word_char(uint32_t c) {
    switch (c) {
    case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{':
    case '}': case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n':
    case 0xA0: case ' ': case '\t': case '\r': case '<': case '>':
        return true;
    default:
        return false;
    }
}
bool word_first(uint32_t c) { return !not_word_char(c) && !(c >= '0' && c <= '9') && c != '\''; }
bool hex_char(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
uint32_t hex_value(uint32_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool digit(uint32_t c) { return c >= '0' && c <= '9'; }

class Reader {
public:
    explicit Reader(const Cell& text) : input_(text) {
        load();
        pos_ = std::min(input_->data1, end_);
    }

    // Reads the whole text into `out` (an argument-stack cell); GiveUp when it is not taken.
    void run(Cell* out) {
        value(out, 0);
        if (pos_ != end_) throw GiveUp{};
    }

    // The final state of the grammar's fields, as json-read answers them.
    void state(Cell* out_block, const Cell& value) {
        Root blk;
        block::make_at(blk.get(), 8);
        Root item(value);
        block::append_value(blk.get(), item.get());
        // _tmp: the last block opened or the copy of the last number's text.
        if (tmp_number_) {
            number_text(tmp_from_, tmp_to_, item.get());
        } else {
            item.cell = tmp_block_.cell;
        }
        block::append_value(blk.get(), item.get());
        // _str: the last string read; a key that became a word left only its place behind.
        if (str_is_key_word_) {
            decode_string(str_from_, str_to_, str_escapes_, item.get());
        } else {
            item.cell = last_str_.cell;
        }
        block::append_value(blk.get(), item.get());
        for (int64_t at : {s_at_, e_at_, mark_at_}) {
            item.cell = at < 0 ? none_value : position(uint32_t(at));
            block::append_value(blk.get(), item.get());
        }
        item.cell = cells::make_integer(int32_t(lines_));
        block::append_value(blk.get(), item.get());
        item.cell = last_lf_at_ < 0 ? none_value : position(uint32_t(last_lf_at_));
        block::append_value(blk.get(), item.get());
        *out_block = blk.cell;
    }

private:
    Root input_;
    const uint8_t* p_ = nullptr;  // the buffer's first unit (reread after any allocation)
    uint32_t unit_ = 1;
    uint32_t pos_ = 0, end_ = 0;

    // The fields' final values.
    uint32_t tmp_serial_ = 0;  // counts the containers opened and the numbers read
    Root tmp_block_{none_value};
    bool tmp_number_ = false;
    uint32_t tmp_from_ = 0, tmp_to_ = 0;
    Root last_str_{none_value};
    bool str_is_key_word_ = false;
    uint32_t str_from_ = 0, str_to_ = 0;
    bool str_escapes_ = false;
    int64_t s_at_ = -1, e_at_ = -1, mark_at_ = -1, last_lf_at_ = -1;
    uint32_t lines_ = 1;

    // Keys already made words (or found not to be words), by their text.
    std::unordered_map<std::u32string, Cell> keys_;

    void load() {
        SeriesBuffer* b = memory::buffer_of(input_->data2);
        p_ = b->data() + b->head;
        unit_ = b->unit();
        end_ = b->length();
    }
    uint32_t at(uint32_t i) const {
        if (i >= end_) return 0xFFFFFFFFu;
        switch (unit_) {
        case 1: return p_[i];
        case 2: { uint16_t v; std::memcpy(&v, p_ + 2 * size_t(i), 2); return v; }
        default: { uint32_t v; std::memcpy(&v, p_ + 4 * size_t(i), 4); return v; }
        }
    }
    Cell position(uint32_t i) const {
        Cell c = input_.cell;
        c.data1 = i;
        c.header &= ~CELL_NEW_LINE;
        return c;
    }

    // Appends to a container on the argument stack (the text may move meanwhile).
    void append(Cell* blk, const Cell* item) {
        block::append_value(blk, item);
        load();
    }

    // ws*: spaces, tabs and carriage returns, and line feeds, each counted as a line, moving
    // last-lf and mark past it.
    void whitespace() {
        for (;;) {
            uint32_t c = at(pos_);
            if (c == ' ' || c == '\t' || c == '\r') {
                pos_++;
            } else if (c == '\n') {
                pos_++;
                lines_++;
                last_lf_at_ = mark_at_ = pos_;
            } else {
                return;
            }
        }
    }

    bool literal(const char* word) {
        uint32_t n = uint32_t(std::strlen(word));
        for (uint32_t i = 0; i < n; i++)
            if (at(pos_ + i) != uint8_t(word[i])) return false;
        pos_ += n;
        return true;
    }

    // json-value into `out` (an argument-stack cell).
    void value(Cell* out, uint32_t depth) {
        stack::check_interrupt();
        whitespace();
        uint32_t c = at(pos_);
        if (c == 't' && literal("true")) {
            *out = true_value;
        } else if (c == 'f' && literal("false")) {
            *out = false_value;
        } else if (c == 'n' && literal("null")) {
            *out = none_value;
        } else if (c == '{') {
            object(out, depth + 1);
        } else if (c == '[') {
            array(out, depth + 1);
        } else if (c == '"') {
            string_value(out);
        } else {
            number(out);
        }
        mark_at_ = pos_;
        whitespace();
    }

    // A container opened: the grammar makes its block here and keeps it as _tmp. The block is
    // made once its values are known (see Gathered); the serial tells whether it is still the
    // last _tmp then.
    uint32_t open(uint32_t depth) {
        if (depth > MAX_DEPTH) throw GiveUp{};
        pos_++;
        tmp_number_ = false;
        return ++tmp_serial_;
    }

    // The values of a container being read: on the argument stack while they are few, so that
    // the block is made once at its final size; moved into a growing block when there are many.
    struct Gathered {
        Reader& r;
        Cell* blk;     // the block once made (an argument-stack cell)
        Cell* first;   // the first value gathered on the stack
        bool spilled = false;
        explicit Gathered(Reader& reader) : r(reader) {
            blk = stack::push_slot();
            first = stack::top;
        }
        uint32_t count() const { return uint32_t(stack::top - first); }
        // Takes the value just read at the stack top.
        void took() {
            if (spilled) {
                Cell* item = stack::top - 1;
                r.append(blk, item);
                stack::top = item;
            } else if (count() == SPILL_CELLS) {
                make(2 * SPILL_CELLS);
                spilled = true;
            }
        }
        // The block of every value gathered (at its final size when they stayed on the stack).
        Cell* finish() {
            if (!spilled) make(count());
            return blk;
        }
        void make(uint32_t capacity) {
            uint32_t n = count();
            block::make_at(blk, int32_t(capacity));
            r.load();
            SeriesBuffer* b = memory::buffer_of(blk->data2);
            std::memcpy(b->head_ptr(), first, size_t(n) * sizeof(Cell));
            b->tail = b->head + n * uint32_t(sizeof(Cell));
            stack::top = first;
        }
    };
    static constexpr uint32_t SPILL_CELLS = 256;

    void array(Cell* out, uint32_t depth) {
        uint32_t serial = open(depth);
        Gathered items(*this);
        whitespace();
        if (at(pos_) != ']') {
            for (;;) {
                value(stack::push_slot(), depth);
                items.took();
                if (at(pos_) != ',') break;
                pos_++;
                whitespace();
            }
            if (at(pos_) != ']') throw GiveUp{};
        }
        pos_++;
        *out = *items.finish();
        if (tmp_serial_ == serial) tmp_block_.cell = *out;
        stack::top = items.blk;
    }

    void object(Cell* out, uint32_t depth) {
        uint32_t serial = open(depth);
        Gathered pairs(*this);
        whitespace();
        if (at(pos_) != '}') {
            for (;;) {
                Cell* item = stack::push_slot();
                // json-name: ws* string-literal ws* ":" mark:, then the key, a word when it
                // spells one
                whitespace();
                if (at(pos_) != '"') throw GiveUp{};
                uint32_t from, to;
                bool escapes = string_span(from, to);
                whitespace();
                if (at(pos_) != ':') throw GiveUp{};
                pos_++;
                mark_at_ = pos_;
                if (to > from && key_word(from, to, escapes, item)) {
                    str_is_key_word_ = true;
                } else {
                    decode_string(from, to, escapes, item);
                    last_str_.cell = *item;
                }
                pairs.took();
                value(stack::push_slot(), depth);
                pairs.took();
                if (at(pos_) != ',') break;
                pos_++;
                whitespace();
            }
            if (at(pos_) != '}') throw GiveUp{};
        }
        pos_++;
        Cell* blk = pairs.finish();
        if (tmp_serial_ == serial) {
            // The block stays the grammar's _tmp: the map is made from a copy of it, as
            // `make map!` does.
            tmp_block_.cell = *blk;
            stack::Scratch scratch;
            Cell* made = type_registry::table(T_MAP).make(nullptr, blk, T_MAP);
            *out = *made;
        } else {
            uint32_t n = memory::buffer_of(blk->data2)->length();
            map::make_at(blk->data2, out, std::max<uint32_t>(n, 2));
        }
        load();
        stack::top = pairs.blk;
    }

    // string-literal: moves past the quoted text and answers whether it holds escapes, with its
    // span (the grammar's _s and _e); GiveUp for what the grammar refuses.
    bool string_span(uint32_t& from, uint32_t& to) {
        pos_++;
        from = pos_;
        bool escapes = false;
        for (;;) {
            uint32_t c = at(pos_);
            if (c == '"') break;
            if (c == '\\') {
                uint32_t e = at(pos_ + 1);
                if (e == 'u') {
                    for (uint32_t i = 2; i < 6; i++)
                        if (!hex_char(at(pos_ + i))) throw GiveUp{};
                    pos_ += 6;
                } else if (e == '"' || e == 't' || e == '\\' || e == '/' || e == 'n' || e == 'r' ||
                           e == 'b' || e == 'f') {
                    pos_ += 2;
                } else {
                    throw GiveUp{};
                }
                escapes = true;
            } else if (c < 0x20 || c == 0xFFFFFFFFu) {
                throw GiveUp{};
            } else {
                pos_++;
            }
        }
        to = pos_;
        pos_++;
        s_at_ = from;
        e_at_ = to;
        str_from_ = from;
        str_to_ = to;
        str_escapes_ = escapes;
        str_is_key_word_ = false;
        return escapes;
    }

    // A string value into `out`.
    void string_value(Cell* out) {
        uint32_t from, to;
        bool escapes = string_span(from, to);
        decode_string(from, to, escapes, out);
        last_str_.cell = *out;
    }

    // The characters of a text's span with its escapes decoded; GiveUp for an escape that the
    // unescaping routine refuses (a high surrogate without its low one).
    void decode_chars(uint32_t from, uint32_t to, bool escapes, std::u32string& chars) const {
        chars.clear();
        for (uint32_t i = from; i < to; i++) {
            uint32_t c = at(i);
            if (!escapes || c != '\\') {
                chars.push_back(c);
                continue;
            }
            uint32_t e = at(++i);
            switch (e) {
            case 'b': chars.push_back(0x08); break;
            case 'f': chars.push_back(0x0C); break;
            case 'n': chars.push_back(0x0A); break;
            case 'r': chars.push_back(0x0D); break;
            case 't': chars.push_back(0x09); break;
            case 'u': {
                uint32_t code = 0;
                for (uint32_t k = 1; k <= 4; k++) code = code * 16 + hex_value(at(i + k));
                i += 4;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // The escape of a low surrogate must follow, within the text (as unescape
                    // asks for at least six more characters).
                    if (i + 6 >= to || at(i + 1) != '\\' || at(i + 2) != 'u') throw GiveUp{};
                    uint32_t low = 0;
                    for (uint32_t k = 3; k <= 6; k++) {
                        if (!hex_char(at(i + k))) throw GiveUp{};
                        low = low * 16 + hex_value(at(i + k));
                    }
                    if (low < 0xDC00 || low > 0xDFFF) throw GiveUp{};
                    i += 6;
                    code = 0x10000 + (code - 0xD800) * 1024 + (low - 0xDC00);
                }
                chars.push_back(code);
                break;
            }
            default: chars.push_back(e); break;  // the quote, the backslash and the slash
            }
        }
    }

    // A new string of the span (empty: `make string! 0`), at least as wide as the text.
    void decode_string(uint32_t from, uint32_t to, bool escapes, Cell* out) {
        if (to == from) {
            string::make_at(out, 0);
            load();
            return;
        }
        uint32_t unit = unit_;
        uint32_t n = to - from;
        if (!escapes) {
            string::make_at_unit(out, n, unit);
            load();
            SeriesBuffer* b = memory::buffer_of(out->data2);
            std::memcpy(b->head_ptr(), p_ + size_t(from) * unit, size_t(n) * unit);
            b->tail = b->head + n * unit;
            return;
        }
        std::u32string chars;
        decode_chars(from, to, escapes, chars);
        for (uint32_t c : chars) {
            if (c > 0xFFFF) unit = 4;
            else if (c > 0xFF && unit < 2) unit = 2;
        }
        n = uint32_t(chars.size());
        string::make_at_unit(out, n, unit);
        load();
        SeriesBuffer* b = memory::buffer_of(out->data2);
        uint8_t* q = b->head_ptr();
        for (uint32_t i = 0; i < n; i++) {
            uint32_t c = chars[i];
            if (unit == 1) {
                q[i] = uint8_t(c);
            } else if (unit == 2) {
                uint16_t v = uint16_t(c);
                std::memcpy(q + 2 * size_t(i), &v, 2);
            } else {
                std::memcpy(q + 4 * size_t(i), &c, 4);
            }
        }
        b->tail = b->head + n * unit;
    }

    // A key that spells a word (a word-1st character, then word characters) and that `to word!`
    // takes: the word into `out`. The answer for each text is kept for the rest of the read.
    bool key_word(uint32_t from, uint32_t to, bool escapes, Cell* out) {
        std::u32string chars;
        decode_chars(from, to, escapes, chars);
        auto known = keys_.find(chars);
        if (known != keys_.end()) {
            if (known->second.is(T_NONE)) return false;
            *out = known->second;
            return true;
        }
        bool spells = word_first(chars[0]);
        for (size_t i = 1; spells && i < chars.size(); i++) spells = !not_word_char(chars[i]);
        Cell word = none_value;
        if (spells) {
            Root text;
            decode_string(from, to, escapes, text.get());
            stack::Snapshot saved;
            stack::mark_try(nullptr);
            Status s = stack::receive(THROW_ERROR, [&] {
                Cell* made = type_registry::table(T_WORD).to(nullptr, text.get(), T_WORD);
                word = *made;
                return Status::normal;
            });
            if (s != Status::normal) word = none_value;
            load();
        }
        keys_.emplace(std::move(chars), word);
        if (word.is(T_NONE)) return false;
        *out = word;
        return true;
    }

    // The copy of a number's text that the grammar's `copy _tmp` makes.
    void number_text(uint32_t from, uint32_t to, Cell* out) {
        string::make_at_unit(out, to - from, unit_);
        load();
        SeriesBuffer* b = memory::buffer_of(out->data2);
        std::memcpy(b->head_ptr(), p_ + size_t(from) * unit_, size_t(to - from) * unit_);
        b->tail = b->head + (to - from) * unit_;
    }

    // numeric-literal: [opt "-" int opt frac opt exp], loaded as transcode/one loads its text.
    void number(Cell* out) {
        uint32_t from = pos_;
        uint32_t i = pos_;
        if (at(i) == '-') i++;
        if (at(i) >= '1' && at(i) <= '9') {
            while (digit(at(i))) i++;
        } else if (at(i) == '0') {
            i++;
        } else {
            throw GiveUp{};
        }
        uint32_t int_end = i;
        bool fraction = false, exponent = false;
        if (at(i) == '.' && digit(at(i + 1))) {
            i++;
            while (digit(at(i))) i++;
            fraction = true;
        }
        if (at(i) == 'e' || at(i) == 'E') {
            uint32_t k = i + 1;
            if (at(k) == '+' || at(k) == '-') k++;
            if (digit(at(k))) {
                while (digit(at(k))) k++;
                i = k;
                exponent = true;
            }
        }
        pos_ = i;
        tmp_serial_++;
        tmp_number_ = true;
        tmp_from_ = from;
        tmp_to_ = i;
        uint32_t n = i - from;
        uint32_t digits = int_end - from - (at(from) == '-' ? 1 : 0);
        if (!fraction && !exponent && digits <= 9) {
            // Nine digits or fewer always load as an integer!.
            int32_t v = 0;
            for (uint32_t k = from + (at(from) == '-' ? 1 : 0); k < int_end; k++) v = v * 10 + int32_t(at(k) - '0');
            *out = cells::make_integer(at(from) == '-' ? -v : v);
            return;
        }
        char text[48];
        if (fraction && !exponent && n < sizeof text) {
            // A decimal fraction loads as the lexer loads a float! token.
            for (uint32_t k = 0; k < n; k++) text[k] = char(at(from + k));
            const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
            double d;
            if (lexer::float_syntax_q(t, t + n) && lexer::decimal_to_double(t, t + n, 0, d)) {
                *out = cells::make_float(d);
                return;
            }
        }
        // Anything else: the lexer itself, on the copy of the text.
        Root copy;
        number_text(from, i, copy.get());
        std::string utf8;
        for (uint32_t k = from; k < i; k++) utf8.push_back(char(at(k)));
        lexer::ScanOptions o;
        o.one_value = true;
        o.input = copy.get();
        Root result;
        stack::Snapshot saved;
        stack::mark_try(nullptr);
        Status s = stack::receive(THROW_ERROR, [&] {
            lexer::scan(result.get(), utf8, o);
            return Status::normal;
        });
        if (s != Status::normal) throw GiveUp{};
        load();
        *out = *result;
    }
};

}  // namespace

void read() {
    Root text(*routine_frame::arg(1));
    Root value, state;
    bool taken = false;
    {
        stack::Snapshot saved;
        Cell* slot = stack::push_slot();
        try {
            Reader reader(*text);
            reader.run(slot);
            value.cell = *slot;
            reader.state(state.get(), *value);
            taken = true;
        } catch (const GiveUp&) {
        }
    }
    routine_frame::result(taken ? state.cell : none_value);
}

}  // namespace kov::json_reader
