// Helpers for the lexer's tests: scanning a text and showing the loaded values in a compact
// notation of their own (independent of the datatypes' mold), or the syntax error raised.
#pragma once

#include <charconv>
#include <cstring>
#include <string>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "datatypes/date.hpp"
#include "datatypes/error.hpp"
#include "datatypes/money.hpp"
#include "datatypes/string.hpp"
#include "datatypes/tuple.hpp"
#include "evaluator/lexer.hpp"
#include "tests/core/runtime_fixture.hpp"

namespace kov::testing {

// Turns cells into short text and runs scans whose outcome, loaded values or raised error, ends up
// as such text, so that a test can compare plain strings. scan_text calls the lexer and passes its
// result to show, or the error on the stack to show_error; loaded trims what scan_text gives. show
// and show_series call each other for nested series, which is why show is declared before its
// definition.
inline std::string show(const Cell& c);

// Datatype names by id, for the types whose modules may not be registered yet.
inline std::string type_name(uint32_t id) {
    // The position in the list is the type id, so the order has to follow the ids: 5 gives block!
    // and 11 gives integer!. An id past the last name, such as 55, gives "type55".
    static const char* const names[] = {
        "", "datatype!", "unset!", "none!", "logic!", "block!", "paren!", "string!", "file!",
        "url!", "char!", "integer!", "float!", "symbol!", "context!", "word!", "set-word!",
        "lit-word!", "get-word!", "refinement!", "issue!", "native!", "action!", "op!",
        "function!", "path!", "lit-path!", "set-path!", "get-path!", "routine!", "bitset!",
        "triple!", "object!", "typeset!", "error!", "vector!", "hash!", "pair!", "percent!",
        "tuple!", "map!", "binary!", "series!", "time!", "tag!", "email!", "handle!", "date!",
        "port!", "money!", "ref!", "point2D!", "point3D!", "image!", "event!"};
    return id < sizeof names / sizeof names[0] ? names[id] : "type" + std::to_string(id);
}

inline std::string show_number(double d) {
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // so 5400.0 becomes 5400; the prefixes in show tell such a value from an integer. No
    // terminating zero is written, hence the end taken from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

inline std::string show_series(const Cell& c, const char* open, const char* close, const char* sep) {
    std::string out = open;
    SeriesBuffer* b = memory::buffer_of(cells::series_node(c));
    uint32_t n = b->length();
    // Starts at the cell's own index, so a series positioned past its head shows only what
    // remains, and one at its tail shows just the brackets.
    for (uint32_t i = cells::series_index(c); i < n; i++) {
        if (i > cells::series_index(c)) out += sep;
        // The buffer is looked up again for each element, so the loop does not rely on b staying
        // valid across the nested show.
        out += show(memory::buffer_of(cells::series_node(c))->head_cell()[i]);
    }
    return out + close;
}

inline std::string show(const Cell& c) {
    // A lambda, so that the symbol is looked up only in the word cases; other types do not hold
    // one.
    auto spelling = [&] { return std::string(symbol::spelling(cells::word_symbol(c))); };
    switch (c.type()) {
    case T_INTEGER: return std::to_string(cells::integer(c));
    case T_FLOAT: return "f:" + show_number(c.get_float());
    case T_PERCENT: return "p:" + show_number(c.get_float());
    case T_TIME: return "t:" + show_number(c.get_float());
    case T_WORD: return spelling();
    case T_SET_WORD: return spelling() + ":";
    case T_GET_WORD: return ":" + spelling();
    case T_LIT_WORD: return "'" + spelling();
    case T_REFINEMENT: return "/" + spelling();
    case T_ISSUE: return "#" + spelling();
    case T_STRING: return "\"" + string::to_utf8(&c) + "\"";
    case T_FILE: return "%" + string::to_utf8(&c);
    case T_URL: return "url:" + string::to_utf8(&c);
    case T_EMAIL: return "email:" + string::to_utf8(&c);
    case T_TAG: return "<" + string::to_utf8(&c) + ">";
    case T_REF: return "@" + string::to_utf8(&c);
    // A char is shown as the decimal number in data2, not as its glyph.
    case T_CHAR: return "#\"" + std::to_string(c.data2) + "\"";
    case T_BLOCK: return show_series(c, "[", "]", " ");
    case T_PAREN: return show_series(c, "(", ")", " ");
    case T_PATH: return show_series(c, "", "", "/");
    case T_LIT_PATH: return show_series(c, "'", "", "/");
    case T_GET_PATH: return show_series(c, ":", "", "/");
    case T_SET_PATH: return show_series(c, "", ":", "/");
    // The casts make both halves print as signed numbers, as in -1x2.
    case T_PAIR: return std::to_string(int32_t(c.data2)) + "x" + std::to_string(int32_t(c.data3));
    case T_TUPLE: {
        tuple::Bytes b = tuple::bytes(&c);
        std::string out;
        for (uint32_t i = 0; i < tuple::count(&c); i++) out += (i ? "." : "") + std::to_string(b.b[i]);
        return out;
    }
    case T_POINT2D: case T_POINT3D: {
        float f[3];
        // Copies three floats starting at data1; the third is used for a 3D point only.
        // show_number takes a double, so a coordinate of 1.5 prints as 1.5, but 0.1 prints with
        // the digits of the widened float, 0.10000000149011612.
        std::memcpy(f, &c.data1, sizeof f);
        std::string out = "(" + show_number(f[0]) + ", " + show_number(f[1]);
        if (c.is(T_POINT3D)) out += ", " + show_number(f[2]);
        return out + ")";
    }
    case T_BINARY: {
        SeriesBuffer* b = memory::buffer_of(cells::series_node(c));
        std::string out = "#{";
        for (uint32_t i = 0; i < b->length(); i++) out += string::byte_to_hex(b->head_ptr()[i]);
        return out + "}";
    }
    case T_LOGIC: return cells::logic(c) ? "true" : "false";
    case T_NONE: return "none";
    case T_UNSET: return "unset";
    case T_DATATYPE: return type_name(cells::datatype(c));
    case T_DATE: return "d:" + date::text(&c);
    case T_MONEY: return "m:" + money::text(&c, false, true);
    // A type with no case above shows its id, so a failed comparison tells which one it was.
    default: return "?" + std::to_string(c.type());
    }
}

// The text of an error argument: strings as they are, datatypes by name.
inline std::string show_arg(const Cell* c) {
    if (c->is(T_STRING)) return string::to_utf8(c);
    return show(*c);
}

// "id | arg1 | arg2 ..." of the error on top of the stack.
inline std::string show_error(const Cell* e) {
    std::string out = error::category_word(e) + "/" + error::id_word(e);
    for (int f = error::F_ARG1; f <= error::F_ARG3; f++) {
        const Cell* a = error::field(e, f);
        // Arguments that are none are left out and leave no gap, so the text does not tell which
        // field an argument came from.
        if (a->is(T_NONE)) continue;
        out += " | " + show_arg(a);
    }
    return out;
}

struct Scanned {
    std::string shown;  // the values, or the error
    // Stays 0 when the scan raises, since the assignment is then never reached.
    int32_t type = 0;   // what the scan answered
    int32_t consumed = 0;
};

inline Scanned scan_text(std::string_view text, const lexer::ScanOptions& o = {}) {
    Scanned r;
    stack::Snapshot saved;
    stack::mark_try(nullptr);
    collector::Root out;
    try {
        r.type = lexer::scan(out.get(), text, o, &r.consumed);
        r.shown = show(*out);
    } catch (const Unwind&) {
        // The error lies on top of the stack and has to be turned into text here, before saved
        // goes out of scope.
        r.shown = show_error(stack::top_value());
    }
    return r;
}

// The values of a whole text, shown without the outer brackets; or its error.
inline std::string loaded(std::string_view text) {
    std::string s = scan_text(text).shown;
    size_t n = s.size();
    // A scanned text comes back as one block, so "1 2" is shown as [1 2] and becomes 1 2, while
    // "[1]" keeps its own brackets. An error starts with its category and passes through
    // unchanged.
    if (n >= 2 && s[0] == '[' && s[n - 1] == ']') {
        s.pop_back();
        s.erase(0, 1);
    }
    return s;
}

}  // namespace kov::testing
