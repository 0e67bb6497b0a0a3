// The JSON reader's direct road (see json_decoder.hpp): a recursive descent over the input
// string's units that builds blocks, maps, strings and scalars as it goes, each block and each
// map's pairs made once at its exact size.
//
// Rooting: the input, the scratch block on which open containers gather their values, and every
// value under construction are in rooted cells. The input's units
// are read through `base`, which is fetched anew after anything that may allocate (making a
// value, calling the key function), since a collection may move the input's buffer.
#include "boot/json_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/type_classes.hpp"
#include "datatypes/block.hpp"
#include "datatypes/map.hpp"
#include "datatypes/string.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"

namespace kov::json_decoder {

namespace {

using collector::Root;

// The reader's character classes: its whitespace, and the characters that no word holds.
bool ws(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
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
bool digit(uint32_t c) { return c - '0' < 10u; }
// The characters that stand after a backslash by themselves (u, with its digits, aside).
bool escape_char(uint32_t c) {
    switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    default: return false;
    }
}
int hex(uint32_t c) {
    if (digit(c)) return int(c - '0');
    if (c - 'A' < 6u) return int(c - 'A' + 10);
    if (c - 'a' < 6u) return int(c - 'a' + 10);
    return -1;
}

struct Reader {
    Root text;                 // the input string
    Root key_word;             // the function that makes a key word
    Root scratch;              // a block on which the open containers gather their values
    const uint8_t* base = nullptr;
    uint32_t unit = 1;
    uint32_t at = 0, end = 0;  // unit positions from the buffer's first element
    uint32_t depth = 0;
    std::u32string chars;      // a string's decoded characters
    std::string key;           // a key's text, as the cache's key
    std::unordered_map<std::string, Cell> keys;  // key text -> its word, or none! (a string)

    Reader(const Cell& input, const Cell& fn) : text(input), key_word(fn) {
        block::make_at(scratch.get(), 64);
        end = memory::buffer_of(text->data2)->length();
        refresh();
        at = cells::series_index(*text);
    }

    // After anything that may allocate or run Kov code: the input's units where they are now,
    // and never past its tail (the key function could shorten the text).
    void refresh() {
        SeriesBuffer* b = memory::buffer_of(text->data2);
        base = b->head_ptr();
        unit = b->unit();
        end = std::min(end, b->length());
    }
    uint32_t cp(uint32_t i) const { return string::unit_at(base, unit, i); }
    // The character at the reading position, or 0x110000 past the end.
    uint32_t peek() const { return at < end ? cp(at) : 0x110000u; }
    void skip_ws() {
        while (at < end && ws(cp(at))) at++;
    }
    bool expect(uint32_t c) {
        if (peek() != c) return false;
        at++;
        return true;
    }

    bool value(Cell* out) {
        skip_ws();
        uint32_t c = peek();
        bool ok;
        switch (c) {
        case '{': ok = object(out); break;
        case '[': ok = array(out); break;
        case '"': ok = string(out); break;
        case 't': ok = word("true", cells::make_logic(true), out); break;
        case 'f': ok = word("false", cells::make_logic(false), out); break;
        case 'n': ok = word("null", cells::make_none(), out); break;
        default: ok = c == '-' || digit(c) ? number(out) : false; break;
        }
        if (!ok) return false;
        skip_ws();
        return true;
    }

    bool word(const char* spelling, const Cell& v, Cell* out) {
        for (const char* s = spelling; *s; s++)
            if (!expect(uint32_t(uint8_t(*s)))) return false;
        *out = v;
        return true;
    }

    // The cells pushed on the scratch block since `base`, as a new block! of exactly that many
    // cells in `out` (rooted); the scratch is cut back to `base`. Containers gather their values
    // there, so that no buffer is grown (and left behind) per container, and none keeps slack.
    uint32_t pushed() const { return memory::buffer_of(scratch.cell.data2)->length(); }
    void push(const Cell* v) {
        block::append_value(scratch.get(), v);
        refresh();
    }
    void take(uint32_t base, Cell* out) {
        uint32_t n = pushed() - base;
        block::make_at(out, int32_t(std::max(n, 1u)));
        refresh();
        SeriesBuffer* from = memory::buffer_of(scratch->data2);
        SeriesBuffer* to = memory::buffer_of(out->data2);
        std::memcpy(to->tail_ptr(), from->head_ptr() + size_t(base) * sizeof(Cell), size_t(n) * sizeof(Cell));
        to->tail += n * uint32_t(sizeof(Cell));
        from->tail = from->head + base * uint32_t(sizeof(Cell));
    }

    bool array(Cell* out) {
        if (++depth > MAX_DEPTH) return false;
        stack::check_interrupt();
        at++;  // [
        uint32_t base = pushed();
        skip_ws();
        if (!expect(']')) {
            Root v;
            for (;;) {
                if (!value(v.get())) return false;
                push(v.get());
                if (expect(']')) break;
                if (!expect(',')) return false;
            }
        }
        take(base, out);
        depth--;
        return true;
    }

    bool object(Cell* out) {
        if (++depth > MAX_DEPTH) return false;
        stack::check_interrupt();
        at++;  // {
        uint32_t base = pushed();
        skip_ws();
        if (!expect('}')) {
            Root k, v;
            for (;;) {
                skip_ws();
                if (peek() != '"' || !key_value(k.get())) return false;
                skip_ws();
                if (!expect(':')) return false;
                push(k.get());
                if (!value(v.get())) return false;
                push(v.get());
                if (expect('}')) break;
                if (!expect(',')) return false;
            }
        }
        // The table is sized for the keys it holds (make map! sizes it for twice as many).
        uint32_t n = (pushed() - base) / 2;
        Root pairs;
        take(base, pairs.get());
        map::make_at(pairs->data2, out, std::max(n, 2u));
        refresh();
        depth--;
        return true;
    }

    // Reads a string's characters after its opening quote into `chars`, escapes decoded, and
    // moves past its closing quote. False for anything the grammar would not take, and for a
    // high surrogate escape without its low one (which the grammar leaves to the unescaping
    // routine's error).
    bool string_chars() {
        at++;  // "
        chars.clear();
        bool escaped = false;
        for (;;) {
            if (at >= end) return false;
            uint32_t c = cp(at++);
            if (c == '"') break;
            if (c < 0x20) return false;
            chars.push_back(c);
            if (c != '\\') continue;
            // The grammar's escapes: one of its escape characters, or u and 4 hexadecimal digits.
            if (at >= end) return false;
            uint32_t e = cp(at++);
            chars.push_back(e);
            escaped = true;
            if (e == 'u') {
                if (at + 4 > end) return false;
                for (uint32_t i = 0; i < 4; i++) {
                    uint32_t h = cp(at++);
                    if (hex(h) < 0) return false;
                    chars.push_back(h);
                }
            } else if (!escape_char(e)) {
                return false;
            }
        }
        return !escaped || unescape(chars);
    }

    // A new string! of `chars`, in the narrowest unit that holds them.
    void make_string(Cell* out) {
        uint32_t top = 0;
        for (char32_t c : chars) top = std::max<uint32_t>(top, c);
        uint32_t u = top < 0x80 ? 1 : top < 0x10000 ? 2 : 4;
        string::make_at(out, uint32_t(chars.size()), u);
        SeriesBuffer* b = memory::buffer_of(out->data2);
        for (char32_t c : chars) b = string::append_char(b, c);
        refresh();
    }

    bool string(Cell* out) {
        if (!string_chars()) return false;
        make_string(out);
        return true;
    }

    // An object's key: a word when it spells one and the key function makes one, else the
    // string.
    bool key_value(Cell* out) {
        if (!string_chars()) return false;
        bool shaped = !chars.empty() && chars[0] != '\'' && !digit(chars[0]) && !not_word_char(chars[0]) &&
                      std::none_of(chars.begin() + 1, chars.end(), [](char32_t c) { return not_word_char(c); });
        if (shaped) {
            key.assign(reinterpret_cast<const char*>(chars.data()), chars.size() * sizeof(char32_t));
            auto found = keys.find(key);
            if (found != keys.end()) {
                if (found->second.is(T_NONE)) {
                    make_string(out);
                } else {
                    *out = found->second;
                }
                return true;
            }
        }
        make_string(out);
        if (!shaped) return true;
        Root w;
        const Cell* args[1] = {out};
        Status s = interpreter::call_with(key_word.get(), args, 1, w.get());
        stack::raise_if_pending(s);
        refresh();
        // `any [all [... word] text]`: a result that is neither none! nor false is the key.
        bool taken = cells::truthy(*w);
        if (w->is(T_WORD) || !taken) keys.emplace(key, taken ? *w : cells::make_none());
        if (taken) *out = *w;
        return true;
    }

    // A number of the grammar's form: optional minus, an integer part without leading zeros, an
    // optional fraction and exponent. Small integers are made here; the rest by the lexer, as
    // transcode/one makes them.
    bool number(Cell* out) {
        uint32_t start = at;
        bool minus = peek() == '-';
        if (minus) at++;
        if (!digit(peek())) return false;
        if (peek() == '0') {
            at++;
        } else {
            while (digit(peek())) at++;
        }
        bool plain = true;
        if (peek() == '.') {
            at++;
            if (!digit(peek())) return false;
            while (digit(peek())) at++;
            plain = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            at++;
            if (peek() == '+' || peek() == '-') at++;
            if (!digit(peek())) return false;
            while (digit(peek())) at++;
            plain = false;
        }
        uint32_t digits = at - start - (minus ? 1 : 0);
        if (plain && digits <= 9) {
            int32_t n = 0;
            for (uint32_t i = start + (minus ? 1 : 0); i < at; i++) n = n * 10 + int32_t(cp(i) - '0');
            *out = cells::make_integer(minus ? -n : n);
            return true;
        }
        std::string token;
        for (uint32_t i = start; i < at; i++) token.push_back(char(cp(i)));
        lexer::ScanOptions o;
        o.one_value = true;
        int32_t consumed = 0;
        lexer::scan(out, token, o, &consumed);
        refresh();
        return out->is(T_INTEGER) || out->is(T_FLOAT);
    }
};

}  // namespace

bool unescape(std::u32string& text) {
    auto hex4 = [&](size_t at, uint32_t& code) {
        if (at + 4 > text.size()) return false;
        code = 0;
        for (size_t i = at; i < at + 4; i++) {
            int d = hex(text[i]);
            if (d < 0) return false;
            code = code * 16 + uint32_t(d);
        }
        return true;
    };
    size_t n = text.size(), out = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = text[i];
        if (c != '\\') {
            text[out++] = c;
            continue;
        }
        if (++i >= n) {
            text[out++] = '\\';
            break;
        }
        switch (text[i]) {
        case '"': case '\\': case '/': text[out++] = text[i]; break;
        case 'b': text[out++] = 0x08; break;
        case 'f': text[out++] = 0x0C; break;
        case 'n': text[out++] = 0x0A; break;
        case 'r': text[out++] = 0x0D; break;
        case 't': text[out++] = 0x09; break;
        case 'u': {
            uint32_t code, low;
            if (!hex4(i + 1, code)) return false;
            i += 4;
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (i + 6 >= n || text[i + 1] != '\\' || text[i + 2] != 'u' || !hex4(i + 3, low) ||
                    low < 0xDC00 || low > 0xDFFF)
                    return false;
                i += 6;
                code = 0x10000 + (code - 0xD800) * 1024 + (low - 0xDC00);
            }
            text[out++] = code;
            break;
        }
        default: text[out++] = '\\'; break;
        }
    }
    text.resize(out);
    return true;
}

bool decode(const Cell* input, const Cell* key_word, Cell* out) {
    Reader r(*input, *key_word);
    if (r.at > r.end) return false;
    Root v;
    if (!r.value(v.get()) || r.at != r.end) return false;
    *out = *v;
    return true;
}

}  // namespace kov::json_decoder
