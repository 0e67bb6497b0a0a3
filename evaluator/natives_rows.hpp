// The rows of the natives table: one per native, holding all that the evaluator knows of it
// (evaluator/natives.hpp says what a row holds), and what the evaluator asks of them: the row of
// a number, the number of a kind of native, and a native's refinements by name.
//
// Adding a native: its spec in the boot library (boot/natives.kov), its entry beside its group,
// and its row here. Start-up checks the rows against the boot library's specs.
//
// A native's entry names its refinements through `Refinements`, which finds their places in its
// row's spec when it is compiled (a misspelt name does not compile):
//     const natives::Refinements<"call"> ref{refs};
//     if (ref.given<"wait">()) ...; const Cell* out = ref.arg<"output">();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/stack.hpp"
#include "evaluator/checksum.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/natives_compare.hpp"
#include "evaluator/natives_control.hpp"
#include "evaluator/natives_convert.hpp"
#include "evaluator/natives_loops.hpp"
#include "evaluator/natives_math.hpp"
#include "evaluator/natives_sets.hpp"
#include "evaluator/natives_system.hpp"
#include "evaluator/natives_words.hpp"
#include "evaluator/parse.hpp"
#include "evaluator/transcode.hpp"

namespace kov::natives {

namespace rows_of {

namespace cmp = compare;
namespace ctl = control;
namespace cnv = convert;
namespace m = math_natives;
namespace sys = system_natives;
namespace w = words;

constexpr uint64_t bit(uint32_t t) { return uint64_t(1) << t; }
constexpr uint64_t ANY = ~uint64_t(0);
constexpr uint64_t NUMBERS = bit(T_INTEGER) | bit(T_FLOAT) | bit(T_PERCENT);

inline constexpr Row ROWS[] = {
    {.number = 1, .name = "if", .entry = ctl::if_, .spec = "cond [then-blk]", .conditional = IF},
    {.number = 2, .name = "unless", .entry = ctl::unless, .spec = "cond [then-blk]", .conditional = UNLESS},
    {.number = 3, .name = "either", .entry = ctl::either, .spec = "cond [true-blk] [false-blk]", .conditional = EITHER},
    {4, "any", ctl::any, "[conds]"},
    {5, "all", ctl::all, "[conds]"},
    {6, "while", ctl::while_, "[cond] [body]"},
    {7, "until", ctl::until, "[body]"},
    {8, "loop", ctl::loop, "count [body]"},
    {9, "repeat", ctl::repeat, "'word value [body]"},
    {10, "forever", ctl::forever, "[body]"},
    {11, "foreach", loops::foreach, "'word series [body]"},
    {12, "forall", loops::forall, "'word [body]"},
    {13, "remove-each", loops::remove_each, "'word data [body]"},
    {14, "func", ctl::func, "spec body"},
    {15, "function", ctl::function_, "spec body /extern"},
    {16, "does", ctl::does, "body"},
    {17, "has", ctl::has, "vars body"},
    {18, "switch", ctl::switch_, "value cases /default case"},
    {19, "case", ctl::case_, "cases /all"},
    {20, "do", ctl::do_, "[value] /expand /args arg /next position /trace callback"},
    {21, "get", w::get, "word /any /case"},
    {22, "set", w::set, "word value /any /case /only /some"},
    {23, "print", ctl::print, "[value]"},
    {24, "prin", ctl::prin, "[value]"},
    {25, "equal?", cmp::equal_q, "value1 value2"},
    {26, "not-equal?", cmp::not_equal_q, "value1 value2"},
    {27, "strict-equal?", cmp::strict_equal_q, "value1 value2"},
    {28, "lesser?", cmp::lesser_q, "value1 value2"},
    {29, "greater?", cmp::greater_q, "value1 value2"},
    {30, "lesser-or-equal?", cmp::lesser_or_equal_q, "value1 value2"},
    {31, "greater-or-equal?", cmp::greater_or_equal_q, "value1 value2"},
    {32, "same?", cmp::same_q, "value1 value2"},
    {.number = 33, .name = "not", .entry = cmp::not_, .spec = "value", .pure = {1, {ANY, 0}}},
    {34, "type?", cmp::type_q, "value /word"},
    {35, "reduce", ctl::reduce, "[value] /into out"},
    {36, "compose", ctl::compose, "value /deep /only /into out"},
    {37, "stats", sys::stats, "/show /info"},
    {38, "bind", w::bind, "word context /copy"},
    {39, "in", w::in, "object word"},
    {40, "parse", parse::native, "input rules /case /part length /trace callback"},
    {41, "union", sets::union_, "set1 set2 /case /skip size"},
    {42, "intersect", sets::intersect, "set1 set2 /case /skip size"},
    {43, "unique", sets::unique, "set /case /skip size"},
    {44, "difference", sets::difference, "set1 set2 /case /skip size"},
    {45, "exclude", sets::exclude, "set1 set2 /case /skip size"},
    {46, "complement?", sets::complement_q, "bits"},
    {47, "dehex", cnv::dehex, "value"},
    {48, "enhex", cnv::enhex, "value"},
    {.number = 49, .name = "negative?", .entry = m::negative_q, .spec = "number", .pure = {1, {NUMBERS, 0}}},
    {.number = 50, .name = "positive?", .entry = m::positive_q, .spec = "number", .pure = {1, {NUMBERS, 0}}},
    {51, "max", m::max_, "value1 value2"},
    {52, "min", m::min_, "value1 value2"},
    {53, "shift", m::shift_, "data bits /left /logical"},
    {54, "to-hex", m::to_hex, "value /size length"},
    {55, "sine", m::sine, "angle /radians"},
    {56, "cosine", m::cosine, "angle /radians"},
    {57, "tangent", m::tangent, "angle /radians"},
    {58, "arcsine", m::arcsine, "sine /radians"},
    {59, "arccosine", m::arccosine, "cosine /radians"},
    {60, "arctangent", m::arctangent, "tangent /radians"},
    {61, "arctangent2", m::arctangent2, "y x /radians"},
    {.number = 62, .name = "NaN?", .entry = m::nan_q, .spec = "value", .pure = {1, {NUMBERS, 0}}},
    {.number = 63, .name = "log-2", .entry = m::log_2, .spec = "value", .pure = {1, {NUMBERS, 0}, m::log_2_of}},
    {.number = 64, .name = "log-10", .entry = m::log_10, .spec = "value", .pure = {1, {NUMBERS, 0}, m::log_10_of}},
    {.number = 65, .name = "log-e", .entry = m::log_e, .spec = "value", .pure = {1, {NUMBERS, 0}, m::log_e_of}},
    {.number = 66, .name = "exp", .entry = m::exp_, .spec = "value", .pure = {1, {NUMBERS, 0}, m::exp_of}},
    {.number = 67, .name = "square-root", .entry = m::square_root, .spec = "value", .pure = {1, {NUMBERS, 0}, m::square_root_of}},
    {68, "construct", w::construct, "block /with object /only"},
    {69, "value?", w::value_q, "value"},
    {70, "try", ctl::try_, "[block] /all /keep"},
    {71, "uppercase", cnv::uppercase, "string /part limit"},
    {72, "lowercase", cnv::lowercase, "string /part limit"},
    {73, "as-pair", cnv::as_pair, "x y"},
    {74, "as-point2D", cnv::as_point2d, "x y"},
    {75, "as-point3D", cnv::as_point3d, "x y z"},
    {76, "as-money", cnv::as_money, "currency amount"},
    {.number = 77, .name = "break", .entry = ctl::break_, .spec = "/return value", .exit = Exit::break_},
    {.number = 78, .name = "continue", .entry = ctl::continue_, .spec = "", .exit = Exit::continue_},
    {79, "exit", ctl::exit_, ""},
    {.number = 80, .name = "return", .entry = ctl::return_, .spec = "value", .exit = Exit::return_},
    {81, "throw", ctl::throw_, "value /name word"},
    {82, "catch", ctl::catch_, "[block] /name word"},
    {83, "extend", w::extend, "obj spec /case"},
    {84, "debase", cnv::debase, "value /base base-value"},
    {85, "to-local-file", sys::to_local_file, "path /full"},
    {86, "wait", sys::wait, "value /all"},
    {87, "checksum", checksum::native, "data method /with spec"},
    {88, "unset", w::unset, "word"},
    {89, "new-line", cnv::new_line, "position value /all /skip size"},
    {90, "new-line?", cnv::new_line_q, "position"},
    {91, "enbase", cnv::enbase, "value /base base-value"},
    {92, "context?", w::context_q, "word"},
    {93, "set-env", sys::set_env, "var value"},
    {94, "get-env", sys::get_env, "var"},
    {95, "list-env", sys::list_env, ""},
    {96, "now", sys::now, "/year /month /day /time /zone /date /weekday /yearday /precise /utc"},
    {97, "sign?", m::sign_q, "number"},
    {98, "as", cnv::as, "type spec"},
    // call, compress and decompress: the platform floor's (platform/natives_platform.cpp).
    {99, "call", nullptr, "cmd /wait /show /console /shell /input in /output out /error err"},
    {.number = 100, .name = "zero?", .entry = m::zero_q, .spec = "value", .pure = {1, {NUMBERS | bit(T_CHAR) | bit(T_PAIR), 0}}},
    {101, "size?", sys::size_q, "file"},
    {102, "browse", sys::browse, "url"},
    {103, "compress", nullptr, "data method"},
    {104, "decompress", nullptr, "data method /size sz"},
    {105, "recycle", sys::recycle, "/on /off"},
    {106, "transcode", transcode::native, "src /next /one /prescan /scan /part length /into dst /trace callback"},
    {107, "apply", loops::apply, "func args /all /safer"},
    // Boot-only: makes the routine! values of the system routines (boot/system_routines.cpp).
    {108, "system-routine", nullptr, "spec name"},
};

}  // namespace rows_of

using rows_of::ROWS;

// The row of native `number`, or null.
constexpr const Row* row_of(uint32_t number) { return number - 1 < std::size(ROWS) ? &ROWS[number - 1] : nullptr; }

// A row's spec text as read when compiled, for what the evaluator asks of it at run time: the
// kinds of its words in order, and the blocks of code among its arguments.
struct ParsedSpec {
    static constexpr uint32_t MAX_WORDS = 16;
    uint32_t code_arguments = 0;  // bit i: argument i (Row::code_arguments)
    uint32_t count = 0;           // the words
    uint8_t kinds[MAX_WORDS] = {};  // each one's SpecKind
};
inline constexpr auto PARSED_SPECS = [] {
    std::array<ParsedSpec, std::size(ROWS)> parsed{};
    for (size_t i = 0; i < std::size(ROWS); i++) {
        parsed[i].code_arguments = ROWS[i].code_arguments();
        SpecText t{ROWS[i].spec};
        for (SpecWord w; t.next(w);) {
            if (parsed[i].count == ParsedSpec::MAX_WORDS) throw "a row's spec has too many words";
            parsed[i].kinds[parsed[i].count++] = w.kind;
        }
    }
    return parsed;
}();

// The parsed spec of native `number`, or null.
constexpr const ParsedSpec* parsed_spec(uint32_t number) {
    return number - 1 < PARSED_SPECS.size() ? &PARSED_SPECS[number - 1] : nullptr;
}

// The conditional that native `number` is (false when it is none).
constexpr Conditional conditional(uint32_t number) {
    const Row* r = row_of(number);
    return r ? r->conditional : Conditional{};
}
// The exit that native `number` is (Exit::none when it is none).
constexpr Exit exit_of(uint32_t number) {
    const Row* r = row_of(number);
    return r ? r->exit : Exit::none;
}
// The number of the native that is that exit.
constexpr uint32_t number_of(Exit e) {
    for (const Row& r : ROWS)
        if (r.exit == e) return uint32_t(r.number);
    throw "no native is that exit";
}
constexpr uint32_t RETURN = number_of(Exit::return_);

// The place in ROWS of the row named `name` (at compile time).
constexpr size_t row_named(std::string_view name) {
    for (size_t i = 0; i < std::size(ROWS); i++)
        if (name == ROWS[i].name) return i;
    throw "no native has that name";
}

// Two natives with the same refinements in the same order (a routine that serves both reads
// either's refinements by the other's names).
constexpr bool same_refinements(std::string_view a, std::string_view b) {
    SpecText ta{ROWS[row_named(a)].spec}, tb{ROWS[row_named(b)].spec};
    SpecWord wa, wb;
    for (;;) {
        bool more_a = false, more_b = false;
        while ((more_a = ta.next(wa)) && wa.kind != SPEC_REFINEMENT) {}
        while ((more_b = tb.next(wb)) && wb.kind != SPEC_REFINEMENT) {}
        if (more_a != more_b) return false;
        if (!more_a) return true;
        if (wa.name != wb.name) return false;
    }
}

// A name given as a template argument: Refinements<"call">.
template <size_t N> struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) {
        for (size_t i = 0; i < N; i++) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The refinements of a call of the native named `native` as its entry receives them (natives.hpp:
// one parameter per refinement, -1 when the refinement was not used, else the frame index of its
// first argument), each named as its row names it.
template <Name native> struct Refinements {
    const int32_t* refs;

    template <Name refinement> static constexpr uint32_t place() {
        constexpr int32_t k = ROWS[row_named(native.view())].refinement(refinement.view());
        static_assert(k >= 0, "the native has no such refinement");
        return uint32_t(k);
    }
    // The refinement was used.
    template <Name refinement> bool given() const { return refs[place<refinement>()] >= 0; }
    // The refinement at that place (place<...>()) was used.
    bool given_at(uint32_t k) const { return refs[k] >= 0; }
    // The frame index of its first argument (-1 when it was not used).
    template <Name refinement> int32_t at() const { return refs[place<refinement>()]; }
    // Its first argument's cell (the refinement was used).
    template <Name refinement> Cell* arg() const { return stack::arguments + refs[place<refinement>()]; }
    // Its first argument's cell, or null when it was not used.
    template <Name refinement> Cell* arg_if_given() const {
        int32_t i = refs[place<refinement>()];
        return i >= 0 ? stack::arguments + i : nullptr;
    }
};

// What each row says of itself agrees (start-up checks the rows against the boot library).
consteval bool rows_agree() {
    for (size_t i = 0; i < std::size(ROWS); i++) {
        const Row& r = ROWS[i];
        if (r.number != int(i + 1)) return false;  // natives 1, 2, 3 and on, in order
        SpecText t{r.spec};
        uint32_t refinements = 0;
        bool code_after_refinement = false;
        for (SpecWord w; t.next(w);) {
            if (w.name.empty()) return false;
            if (w.kind == SPEC_REFINEMENT) refinements++;
            else if (w.code && refinements) code_after_refinement = true;
        }
        if (code_after_refinement || refinements > 32) return false;
        // A pure native is computed on its arguments alone, with no refinement.
        if (r.pure.arity && r.pure.arity != r.arity()) return false;
        // A conditional: its condition, then its branches, each a block of code.
        if (r.conditional) {
            uint32_t branches = r.conditional.branches;
            if (refinements || r.arity() != 1 + branches || r.code_arguments() != ((1u << branches) - 1) << 1)
                return false;
            if (branches > 2) return false;
            for (int32_t k : {r.conditional.selects(true), r.conditional.selects(false)})
                if (k != Conditional::NO_BRANCH && (k < 0 || uint32_t(k) >= branches)) return false;
        }
        if (r.exit == Exit::return_ && (refinements || r.arity() != 1)) return false;
        if ((r.exit == Exit::break_ || r.exit == Exit::continue_) && r.arity() != 0) return false;
    }
    return std::size(ROWS) <= size_t(TABLE_SIZE);
}
static_assert(rows_agree(), "a row of the natives table disagrees with itself");

}  // namespace kov::natives
