// url! and file!: molding, percent-encoding and decoding, url composition, path joining, local
// paths, the current directory, the I/O actions and the two registrations.
#include "datatypes/file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "core/unicode.hpp"
#include "datatypes/function.hpp"
#include "datatypes/object.hpp"
#include "datatypes/port.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"
#include "datatypes/word.hpp"

namespace kov::io {
// Gives url! and file! their text handling and their I/O: url! is registered as a child of
// string!, and file! as a child of url!. Text goes through UTF-8 bytes for percent-encoding and
// decoding, with tables deciding which bytes stay plain. I/O reaches the system through the hooks
// in this table, and a missing hook raises not-done. Urls that start with "http" go to the request
// hook, while other schemes are taken apart by the boot library's parser and served by a port.
// Values are copied into roots before calls that may allocate, and results are filled in on the
// stack.
Services services;
}

namespace kov::url {

using collector::Root;
using memory::buffer_of;

namespace {

constexpr int32_t NO_LIMIT = INT32_MAX;

[[noreturn]] void raise_not_done() { stack::raise_error("internal", "not-done"); }

[[noreturn]] void raise_invalid_arg(const Cell* value) {
    Root v(*value);
    stack::raise_error("script", "invalid-arg", {v.get()});
}

// Plain-byte tables for code points 0..127, built from the characters each writes plain.
struct Table {
    // Letters and digits are plain in both tables; the constructor adds the extra characters. The
    // array has 128 entries, so a byte from 0x80 up must be turned away before the lookup.
    bool plain[128] = {};
    constexpr explicit Table(const char* extra) {
        for (int c = 0; c < 128; c++)
            plain[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (const char* p = extra; *p; p++) plain[uint8_t(*p)] = true;
    }
};
// "%" is not in the list, so a percent sign in the text is written as %25 and cannot be taken for
// the start of an escape when decoded.
constexpr Table URL_TABLE("!#$&'()*+,-./:=?@_~");
constexpr Table STRICT_TABLE("-._~");

// Accepts both cases, so %2f and %2F decode alike, and answers -1 for anything else.
int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char HEX[] = "0123456789ABCDEF";

// A new text of the type and unit in `out` (rooted), head 0.
void make_text(Cell* out, uint32_t n, uint32_t unit, uint32_t type) {
    string::make_at_unit(out, n, unit);
    cell::set_type(out, type);
}

// Appends the code points one by one (the buffer widens as they need).
void append_chars(Cell* out, const std::u32string& chars) {
    // Each append answers the buffer to go on with, which may be another one after it has grown or
    // widened.
    SeriesBuffer* b = buffer_of(out->data2);
    for (char32_t c : chars) b = string::append_char(b, uint32_t(c));
}

// The formed text of a value, appended to `out` (rooted).
void form_into(const Cell* value, Cell* out) {
    // The copy keeps the value alive while the form action allocates into `out`.
    Root v(*value);
    dispatch::form(v.get(), out, false, NO_LIMIT);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Percent-encoding.

bool plain_byte_q(int mode, uint8_t byte) {
    // This test comes first because the tables end at 127; bytes of multi-byte characters are
    // therefore escaped in both modes.
    if (byte >= 0x80) return false;
    return (mode == ENCODE_STRICT ? STRICT_TABLE : URL_TABLE).plain[byte];
}

// Needs all three characters and writes `out` only on success: "%41" gives 4 * 16 + 1 = 65, while
// "%4" and "%4G" are refused.
bool decode_escape(const uint8_t* p, const uint8_t* end, uint8_t& out) {
    if (end - p < 3 || p[0] != '%') return false;
    int hi = hex_digit(p[1]), lo = hex_digit(p[2]);
    if (hi < 0 || lo < 0) return false;
    out = uint8_t(hi * 16 + lo);
    return true;
}

void decode_bytes(const uint8_t* p, size_t n, std::u32string& out) {
    const uint8_t* end = p + n;
    while (p < end) {
        uint8_t byte;
        if (decode_escape(p, end, byte)) {
            // An escaped byte from 0xC0 up may start a UTF-8 sequence whose other bytes must be
            // escaped as well. Bytes below that, and lead bytes without a valid size, count as one
            // character each.
            int size = byte >= 0xC0 ? unicode::utf8_char_size_q(byte) : 0;
            if (size < 2) {
                // The byte value becomes the code point: %20 gives a space and a lone %80 gives
                // U+0080.
                out.push_back(byte);
                p += 3;
                continue;
            }
            uint8_t seq[4] = {byte, 0, 0, 0};
            bool escapes = true;
            // The next escapes lie three characters apart: "%C3%A9" has size 2, so the second is
            // read at p + 3.
            for (int k = 1; k < size && escapes; k++)
                escapes = decode_escape(p + 3 * k, end, seq[k]);
            if (escapes) {
                // Passed in as the bytes available and given back as the bytes used; the sequence
                // counts only when both agree. C3 A9 gives U+00E9 and moves on by 6 characters.
                int32_t count = size;
                int32_t cp = unicode::decode_utf8_status(seq, count);
                if (cp >= 0 && count == size) {
                    out.push_back(char32_t(cp));
                    p += 3 * size;
                    continue;
                }
            }
            out.push_back(U'%');  // not a decodable escape: the "%" is text
            // Only the "%" is passed, so the rest is looked at again: "%C3x" comes out unchanged,
            // character by character.
            p++;
            continue;
        }
        if (*p < 0x80) {
            out.push_back(*p++);
            continue;
        }
        int32_t count = int32_t(end - p);
        int32_t cp = unicode::decode_utf8_status(p, count);
        if (cp < 0) {
            // An invalid raw byte is kept as the code point of the same number instead of being
            // dropped or raising an error.
            out.push_back(*p++);
            continue;
        }
        out.push_back(char32_t(cp));
        p += count;
    }
}

void decode(const Cell* text, Cell* out) {
    // Works on a copy of the bytes, so raw non-ASCII characters and escaped ones take the same
    // route, and the source is no longer needed once appending begins. `out` must already hold a
    // text.
    std::string bytes = string::to_utf8(text);
    std::u32string chars;
    decode_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), chars);
    append_chars(out, chars);
}

const char* encode_byte(int mode, uint8_t byte, int& count) {
    // One buffer serves all calls: the caller has to copy the characters before the next call
    // overwrites them.
    static char buffer[4];
    if (plain_byte_q(mode, byte)) {
        buffer[0] = char(byte);
        buffer[1] = 0;
        count = 1;
    } else {
        buffer[0] = '%';
        // High half first, in upper case: byte 0x2F becomes "%2F".
        buffer[1] = HEX[byte >> 4];
        buffer[2] = HEX[byte & 15];
        buffer[3] = 0;
        count = 3;
    }
    return buffer;
}

std::string encode(const Cell* text, int mode) {
    std::string bytes = string::to_utf8(text);
    std::string out;
    // Enough when all bytes are plain; each escaped byte takes three, so the text may still grow.
    out.reserve(bytes.size());
    for (char b : bytes) {
        int count;
        const char* e = encode_byte(mode, uint8_t(b), count);
        out.append(e, size_t(count));
    }
    return out;
}

void encode_into(const Cell* text, Cell* out, int mode) {
    string::concatenate_cstring(out, encode(text, mode));
}

// ---------------------------------------------------------------------------------------------
// make, to.

void compose(const Cell* block_in, Cell* out) {
    collector::SeriesRef blk(*block_in);
    uint32_t first = blk.index(), total = blk.total();
    uint32_t n = first < total ? total - first : 0;
    if (n == 0) {
        Root b(*block_in);
        Cell t = cells::make_datatype(T_URL);
        stack::raise_error("script", "bad-to-arg", {&t, b.get()});
    }
    string::ks_make_at(out, 32);
    // Copies the cell out through the ref, so that no pointer into the block is held while forming
    // allocates.
    auto element = [&](uint32_t k) { return *blk.cell_at(first + k); };
    Root v(element(0));
    form_into(v.get(), out);
    string::concatenate_cstring(out, "://", 3);
    uint32_t k = 1;
    if (k < n) {
        *v = element(k++);
        form_into(v.get(), out);
    }
    // An integer counts as the port only right after the host; further on it is an ordinary path
    // part.
    if (k < n && element(k).is(T_INTEGER)) {
        *v = element(k++);
        string::concatenate_cstring(out, ":", 1);
        form_into(v.get(), out);
    }
    if (k < n) {
        string::concatenate_cstring(out, "/", 1);
        for (; k < n; k++) {
            *v = element(k);
            form_into(v.get(), out);
            // The separator depends on the part that follows: an issue is joined with "#",
            // anything else with "/". The first path part gets its "/" above, even when it is an
            // issue.
            if (k + 1 < n) string::concatenate_cstring(out, element(k + 1).is(T_ISSUE) ? "#" : "/", 1);
        }
    }
    cell::set_type(out, T_URL);
    // Forming appended behind the head, so the finished url starts at position 0.
    out->data1 = 0;
}

Cell* to(const Cell* proto, const Cell* spec, uint32_t type) {
    uint32_t t = spec->type();
    if (type == T_URL && (t == T_BLOCK || t == T_PAREN || t == T_HASH)) {
        // Composed in a root of its own, so the spec is read to the end before the first argument
        // slot is overwritten.
        Root out;
        compose(spec, out.get());
        *stack::arguments = *out;
        return stack::arguments;
    }
    return string::to(proto, spec, type);
}

Cell* make(const Cell* proto, const Cell* spec, uint32_t type) {
    uint32_t t = spec->type();
    if (type == T_URL && (t == T_BLOCK || t == T_PAREN || t == T_HASH)) return to(proto, spec, type);
    return string::make(proto, spec, type);
}

// ---------------------------------------------------------------------------------------------
// mold.

// The bytes that urls escape, and the parentheses too: they end a url token, so that molded
// text with a plain parenthesis would not read back as the same url.
int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    std::string bytes = string::to_utf8(value);
    std::string text;
    text.reserve(bytes.size());
    int64_t written = 0;
    for (char b : bytes) {
        // Tested before a byte and never inside an escape, so the output can pass the limit: with
        // limit 2, "a b" stops after "a%20" and the result is 2 - 4 = -2.
        if (part && written >= limit) break;
        int count;
        const char* e = encode_byte(ENCODE_URL, uint8_t(b), count);
        if (b == '(' || b == ')') e = b == '(' ? "%28" : "%29", count = 3;
        text.append(e, size_t(count));
        written += count;
    }
    string::concatenate_cstring(out, text);
    // Computed in 64 bits and held at INT32_MIN, because a long text with a small limit could
    // leave the int32_t range.
    return int32_t(std::max<int64_t>(int64_t(limit) - written, INT32_MIN));
}

// ---------------------------------------------------------------------------------------------
// eval-path.

Cell* eval_path(const PathStep& step) {
    // A path into a url can only be read; setting one raises bad-path-set.
    if (step.set_value) {
        Root p(step.path ? *step.path : none_value), e(*step.element);
        stack::raise_error("script", "bad-path-set", {p.get(), e.get()});
    }
    // Joins the base and the formed element with exactly one slash between them where they meet:
    // "a" and "b", "a/" and "b", "a" and "/b", and "a/" and "/b" all give "a/b". An empty base has
    // no slash at its end, so "b" gives "/b".
    Root base(*step.value);
    Root element(*step.element);
    if (element->is(T_GET_WORD)) {
        // The word's value (no-value when it has none), pushed by word::get and taken off again.
        *element = *word::get(element.get());
        // The value has already been copied into the root, so the stack goes back to the height it
        // had before the lookup.
        stack::pop(1);
    }
    Root formed;
    string::ks_make_at(formed.get(), 16);
    form_into(element.get(), formed.get());
    uint32_t base_len = string::length(base.get());
    uint32_t formed_len = string::length(formed.get());
    // Counted from the position in data1, not from the head, since the base may be a text moved
    // forward in its series.
    bool ends = base_len > 0 && string::char_at(base.get(), base->data1 + base_len - 1) == '/';
    bool starts = formed_len > 0 && string::char_at(formed.get(), formed->data1) == '/';
    Root result;
    // The result takes the base's type, so a child type keeps its own, and the extra 1 leaves room
    // for the slash. The base itself is not changed.
    make_text(result.get(), base_len + formed_len + 1, buffer_of(base->data2)->unit(),
              base->type());
    string::concatenate(result.get(), base.get(), -1, 0, true, string::CONCAT_APPEND);
    if (!ends && !starts) string::concatenate_cstring(result.get(), "/", 1);
    // Moves the start of the temporary text past its slash; the element is untouched.
    if (ends && starts) formed->data1++;
    string::concatenate(result.get(), formed.get(), -1, 0, true, string::CONCAT_APPEND);
    return stack::push(result.get());
}

// ---------------------------------------------------------------------------------------------
// I/O.

namespace {

// A prefix test, so https urls take the request route too.
bool http_q(const Cell* value) { return string::starts_with_cstring_q(value, "http"); }

// access error no-connect: the url and the reason the request service gave.
void no_connect(const Cell* value, const Cell* reason) {
    Root v(*value), r(*reason);
    // Raising does not return, so the callers reach their own return only when the request
    // succeeded.
    stack::raise_error("access", "no-connect", {v.get(), r.get()});
}

// A port is made from the object into which the boot library's url parser takes the url
// apart; a url the parser refuses raises invalid-arg. The port is pushed.
Cell* url_port(const Cell* value) {
    Root url(*value);
    // The parser is looked up at run time: the word url-parser must hold an object with a function
    // parse-url. Anything else means that the library is not there and raises not-done.
    Root parser_word(*word::load("url-parser"));
    Root parser(*context::get(parser_word.get()));
    if (!parser->is(T_OBJECT)) raise_not_done();
    Root parse_word(*word::load("parse-url"));
    Root parse_url(*object::select_word(parser.get(), parse_word.get()));
    if (!parse_url->is(T_FUNCTION)) raise_not_done();
    const Cell* args[1] = {url.get()};
    Root spec;
    if (!function::services.call_with) raise_not_done();
    // An error raised inside the parser comes back as pending and is raised here, before the
    // result is looked at.
    stack::raise_if_pending(function::services.call_with(parse_url.get(), args, 1, spec.get()));
    if (!spec->is(T_OBJECT)) raise_invalid_arg(url.get());
    Root dt(cells::make_datatype(T_PORT));
    return port::make(dt.get(), spec.get(), T_PORT);
}

}  // namespace

Cell* open(Cell* source, bool new_, bool read, bool write, bool seek, const Cell* allow) {
    // Copied first, because url_port runs the parser and may allocate before the access value is
    // used.
    Root access(allow ? *allow : none_value);
    Root p(*url_port(source));
    Cell* out = stack::push(&none_value);
    port::open(p.get(), new_, read, write, seek, allow ? access.get() : nullptr, out);
    return out;
}

Cell* read(Cell* source, const Cell* part, const Cell* seek, bool binary, bool lines, bool info,
           const Cell* as) {
    if (!http_q(source)) {
        // other schemes go through a port
        Root p(*url_port(source));
        // A none is pushed and then filled in place, so the result is rooted while the port works.
        Cell* out = stack::push(&none_value);
        port::read(p.get(), out);
        return out;
    }
    // The request hook takes no part, seek or type, so an http read that asks for one is refused
    // instead of ignoring it.
    if (part || seek || as) raise_not_done();
    if (!io::services.http_request) raise_not_done();
    Root url(*source);
    Root method(*word::load("get"));
    Cell* out = stack::push(&none_value);
    if (!io::services.http_request(method.get(), url.get(), nullptr, nullptr, binary, lines, info,
                                   out))
        no_connect(url.get(), out);
    return out;
}

Cell* write(Cell* target, const Cell* data_in, bool binary, bool lines, bool info, bool,
            const Cell*, const Cell* seek, const Cell* allow, const Cell* as) {
    // Both arguments are rooted before url_port runs the parser.
    Root url(*target);
    Root data(*data_in);
    if (!http_q(target)) {
        // other schemes go through a port
        Root p(*url_port(url.get()));
        Cell* out = stack::push(&none_value);
        port::write(p.get(), data.get(), out);
        return out;
    }
    if (seek || allow || as) raise_not_done();
    Root method(*word::load("post"));
    Root headers(none_value);
    // A block describes the request as [method headers body], the last two optional: [put [] "hi"]
    // sends "hi" by put, and [put] sends no body. Other data is itself the body of a post, and an
    // empty block makes a get.
    if (data->is(T_BLOCK)) {
        collector::SeriesRef blk(*data);
        uint32_t n = blk.length(), first = blk.index();
        if (n == 0) {
            *method = *word::load("get");
            *data = none_value;
        } else {
            Root m(*blk.cell_at(first));
            if (!m->is(T_WORD)) raise_invalid_arg(m.get());
            *method = *m;
            Cell body = none_value;
            if (n > 1) {
                Root h(*blk.cell_at(first + 1));
                if (!h->is(T_BLOCK)) raise_invalid_arg(h.get());
                *headers = *h;
            }
            // Stored in data after the block has been read; without a third element the body is
            // none, which reaches the hook as null.
            if (n > 2) body = *blk.cell_at(first + 2);
            *data = body;
        }
    }
    uint32_t t = data->type();
    // Checked after the block was taken apart, so a body found inside it must pass the same test.
    if (t != T_NONE && t != T_BLOCK && t != T_STRING && t != T_BINARY) raise_invalid_arg(data.get());
    if (!io::services.http_request) raise_not_done();
    Cell* out = stack::push(&none_value);
    if (!io::services.http_request(method.get(), url.get(),
                                   headers->is(T_NONE) ? nullptr : headers.get(),
                                   data->is(T_NONE) ? nullptr : data.get(), binary, lines, info,
                                   out))
        no_connect(url.get(), out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Registration.

void init() {
    // The actions that string! has but urls must not take over are named as unsupported instead of
    // being left out.
    type_registry::register_child(T_URL, T_STRING, "url!", {
        .make = make, .random = unsupported, .reflect = unsupported, .to = to, .mold = mold,
        .eval_path = eval_path, .sort = unsupported, .trim = unsupported, .open = open,
        .read = read, .write = write});
}

}  // namespace kov::url

namespace kov::file {

using collector::Root;
using memory::buffer_of;

namespace {

[[noreturn]] void raise_not_done() { stack::raise_error("internal", "not-done"); }

// True for a character that makes a molded file! go between double quotes: a character below
// 127 that urls escape, or one that ends a file token when the loader reads it plain (the
// parentheses, ":" and "@").
bool needs_quotes(uint32_t c) {
    if (c == '(' || c == ')' || c == ':' || c == '@') return true;
    // The bound comes before the cast to a byte: U+0120 would otherwise be cut to 0x20 and be
    // quoted like a space. Characters from 127 up do not ask for quotes by themselves.
    return c < 127 && !url::plain_byte_q(url::ENCODE_URL, uint8_t(c));
}

// Appends the character as it goes between the double quotes of a molded file!, so that the
// loader reads it back: the caret and the control codes take their caret escapes, the double
// quote (which would end the token even after a caret) its code.
void quoted_char(std::u32string& o, uint32_t c) {
    // Indexed by the control code: 1 gives ^A, tab (9) gives ^- and newline (10) gives ^/.
    static constexpr char CONTROL[] = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";
    if (c == '^') {
        o += U"^^";
    } else if (c == '"') {
        // Written as its hexadecimal code point, so no quote character appears inside the token.
        o += U"^(22)";
    } else if (c == 30) {
        // Taken before the table because its entry there is a caret, and "^^" already stands for
        // the caret itself.
        o += U"^(1E)";
    } else if (c < 32) {
        o += U'^';
        o += char32_t(CONTROL[c]);
    } else if (c == 127) {
        o += U"^~";
    } else {
        o += char32_t(c);
    }
}

}  // namespace

Cell* push(const Cell* file) { return stack::push(file); }

std::string current_dir() {
    std::vector<char> buf(256);
    while (!::getcwd(buf.data(), buf.size())) {
        // ERANGE means that the buffer is too small, so it doubles from 256 and tries again. Any
        // other failure, such as a removed directory, answers the root.
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    std::string dir(buf.data());
    // The final slash lets to_local append a relative path directly; for the root it is already
    // there and is not doubled.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void get_current_dir(Cell* out) {
    std::string dir = current_dir();
    string::load(reinterpret_cast<const uint8_t*>(dir.data()), uint32_t(dir.size()), out,
                 string::ENCODING_UTF8);
}

void to_local(const Cell* file, Cell* out, bool full) {
    Root f(*file);
    // The length is tested first because an empty path has no first character; it counts as
    // relative, so a full conversion gives the current directory itself.
    bool relative = string::length(f.get()) == 0 || string::char_at(f.get(), f->data1) != '/';
    if (full && relative) {
        Root dir;
        get_current_dir(dir.get());
        // A plain join that resolves nothing: "../x" under "/home/" becomes "/home/../x".
        string::concatenate(out, dir.get(), -1, 0, true, string::CONCAT_APPEND);
    }
    string::concatenate(out, f.get(), -1, 0, true, string::CONCAT_APPEND);
}

std::string to_os_path(const Cell* file) {
    std::string path = string::to_utf8(file);
    // The system ends a path at the first zero byte, so "a", a zero and "b" would name the file
    // "a"; such a path raises invalid-arg.
    if (path.find('\0') != std::string::npos) {
        Root v(*file);
        stack::raise_error("script", "invalid-arg", {v.get()});
    }
    return path;
}

// ---------------------------------------------------------------------------------------------
// mold.

int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    uint32_t n = string::length(value);
    // Taken before the limit trims n, so only a really empty path is written as %"", not one cut
    // to nothing.
    bool empty = n == 0;
    // Trims the source characters, not the written ones, so an escape is never split. A negative
    // limit becomes 0, since cast to unsigned it would let everything through.
    if (part) n = limit < 0 ? 0 : std::min(n, uint32_t(limit));
    std::u32string chars;
    chars.reserve(n);
    uint32_t from = value->data1;
    bool quotes = false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = string::char_at(value, from + i);
        chars += char32_t(c);
        // One such character puts the whole name in quotes: the space in "my file" gives %"my
        // file". Only the characters kept by the limit are looked at.
        quotes = quotes || needs_quotes(c);
    }
    std::u32string o = U"%";
    if (empty) {
        o += U"\"\"";
    } else if (quotes) {
        o += U'"';
        for (char32_t c : chars) quoted_char(o, uint32_t(c));
        o += U'"';
    } else {
        o += chars;
    }
    SeriesBuffer* b = buffer_of(out->data2);
    for (char32_t c : o) b = string::append_char(b, uint32_t(c));
    return int32_t(std::max<int64_t>(int64_t(limit) - n - 1, INT32_MIN));
}

// ---------------------------------------------------------------------------------------------
// I/O.

Cell* delete_(Cell* file) {
    if (!io::services.remove) raise_not_done();
    Root f(*file);
    // The hook's answer becomes the result, so a failed removal gives false unless the hook itself
    // raises.
    return stack::push(io::services.remove(f.get()) ? &true_value : &false_value);
}

Cell* query(Cell* file) {
    if (!io::services.query) raise_not_done();
    Root f(*file);
    // Pushed before the call, so the cell is rooted while the hook fills it.
    Cell* out = stack::push(&none_value);
    io::services.query(f.get(), out);
    return out;
}

Cell* rename(Cell* from, Cell* to) {
    if (!io::services.rename) raise_not_done();
    // Both names are copied first, since a hook that allocates must still find both alive.
    Root a(*from), b(*to);
    return stack::push(io::services.rename(a.get(), b.get()) ? &true_value : &false_value);
}

Cell* read(Cell* source, const Cell* part, const Cell* seek, bool binary, bool lines, bool,
           const Cell* as) {
    // A requested type is refused even when the hook exists; part and seek are handed on as given.
    if (as || !io::services.read) raise_not_done();
    Root f(*source);
    Cell* out = stack::push(&none_value);
    io::services.read(f.get(), part, seek, binary, lines, out);
    return out;
}

Cell* write(Cell* target, const Cell* data, bool binary, bool lines, bool, bool append,
            const Cell* part, const Cell* seek, const Cell* allow, const Cell* as) {
    if (allow || as || !io::services.write) raise_not_done();
    Root f(*target);
    io::services.write(f.get(), data, part, seek, binary, append, lines);
    // Answers the target cell it was given and pushes nothing, unlike read and query.
    return target;
}

// ---------------------------------------------------------------------------------------------
// Registration.

void init() {
    // open is named as unsupported because the parent url! has an open of its own, which works on
    // ports.
    type_registry::register_child(T_FILE, T_URL, "file!", {
        .mold = mold, .delete_ = delete_, .open = unsupported, .query = query, .read = read,
        .rename = rename, .write = write});
}

}  // namespace kov::file
