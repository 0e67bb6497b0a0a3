// The natives table: the entry routine of every native by its 1-based number. A native! value
// names its entry by that number (core/value cells hold no machine addresses).
//
// Every native is one row (evaluator/natives_rows.hpp) holding all that the evaluator knows of
// it: its number, its name as the boot library spells it, its entry (defined beside the natives
// of its group: natives_*.cpp, parse.cpp, transcode.cpp, checksum.cpp), its arguments and
// refinements as its spec names them (with the blocks of code among its arguments), whether the
// compiled form may compute it in place, and whether it is a conditional or an exit that the
// evaluator takes on a road of its own. Start-up fills `table` from the rows and, once the boot
// library has made its natives, checks the rows against the specs it made them from
// (`name: make native! [[spec] number]`): a missing, doubled, misnamed or differently shaped row
// ends start-up with an internal error naming it. A native! made later must have its row's
// arguments and refinements, of the datatypes of the one the boot library made (its argument
// list is made and checked when it is made: evaluator/invocation.cpp); an empty slot is never
// called (datatypes/native.hpp refuses it with internal error not-done).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.hpp"
#include "core/runtime.hpp"
#include "core/value.hpp"

namespace kov::natives {

constexpr int TABLE_SIZE = 120;

// A native's entry as a function type: `NativeEntry if_, unless;` declares two entries.
using NativeEntry = Status(const int32_t* refs);

// A native or action that, called without refinements on arguments of the datatypes given
// (bit t: datatype t), gives its value having raised nothing, allocated nothing and run no Kov
// code: compiled code computes such calls in place. `arity` 0: the function is not one.
// `unary`, where set: the native's value is a float! of that function of its one argument (an
// integer!, float! or percent!) taken as a double; nothing else it does shows.
struct PureSignature {
    uint32_t arity = 0;
    uint64_t types[2] = {0, 0};
    double (*unary)(double) = nullptr;
};

// A conditional: if, unless and either. Its condition is argument 0 and its branches, blocks of
// code, the arguments after it. Their entries, the interpreter's quick call, the compiled form
// and the kernels (which take them on roads of their own) all learn here which branch a
// condition runs. Four bytes, which the quick call keeps in one register.
struct Conditional {
    static constexpr uint32_t CONDITION = 0;
    static constexpr int8_t NO_BRANCH = -1;  // the conditional's value is none
    uint8_t branches = 0;          // 1 (if, unless) or 2 (either); 0: the native is no conditional
    int8_t on_true = NO_BRANCH;    // the branch (0-based) that a truthy condition runs
    int8_t on_false = NO_BRANCH;   // the branch that a falsy condition runs
    bool strict = false;           // an unset! condition raises no-return (else it counts as truthy)

    explicit constexpr operator bool() const { return branches != 0; }
    // The argument of branch k (0-based).
    static constexpr uint32_t branch_argument(uint32_t k) { return 1 + k; }
    // The branch that a condition of this truth runs, or NO_BRANCH.
    constexpr int32_t selects(bool truth) const { return truth ? on_true : on_false; }
    // The same for the condition's value (no-return for unset! when strict).
    int32_t selects(const Cell& condition) const {
        if (strict && condition.is(T_UNSET)) [[unlikely]] raise_no_return();
        return selects(cells::truthy(condition));
    }

private:
    [[noreturn, gnu::cold]] static void raise_no_return();
};
static_assert(sizeof(Conditional) == 4);
inline constexpr Conditional IF{.branches = 1, .on_true = 0},
    UNLESS{.branches = 1, .on_false = 0},
    EITHER{.branches = 2, .on_true = 0, .on_false = 1, .strict = true};

// The natives that leave the code they are called from (the compiled form delivers them itself
// where they are a conditional's whole branch, and a function's body ends on return).
enum class Exit : uint8_t { none, break_, continue_, return_ };

// The kinds of the words of a row's spec text, numbered as invocation::ArgKind numbers them.
enum SpecKind : uint8_t { SPEC_EVAL = 0, SPEC_GET = 1, SPEC_LIT = 2, SPEC_REFINEMENT = 4 };

// One word of a row's spec text.
struct SpecWord {
    std::string_view name;  // without its ' : / or brackets
    uint8_t kind = SPEC_EVAL;
    bool code = false;  // an argument written in brackets: a block of code the native evaluates
};

// The words of a row's spec text one by one (see Row::spec).
struct SpecText {
    std::string_view rest;
    constexpr bool next(SpecWord& w) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) return false;
        size_t n = rest.find(' ');
        std::string_view t = rest.substr(0, n);
        rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
        w = {};
        if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
            w.code = true;
            t = t.substr(1, t.size() - 2);
        }
        if (t.front() == '\'') w.kind = SPEC_LIT;
        else if (t.front() == ':') w.kind = SPEC_GET;
        else if (t.front() == '/') w.kind = SPEC_REFINEMENT;
        w.name = w.kind == SPEC_EVAL ? t : t.substr(1);
        return true;
    }
};

// One native.
struct Row {
    int number;
    const char* name;
    NativeFn entry;  // null: one a floor above supplies (see supply)
    // Its arguments and refinements as its spec in the boot library names them, in order, without
    // datatypes, doc strings or return: ("'word series [body]", "value /part limit"). An
    // argument in brackets is a block of code that the native evaluates: the compiled form
    // compiles it with the call and hands the native its unit.
    const char* spec;
    PureSignature pure = {};
    Conditional conditional = {};
    Exit exit = Exit::none;

    // The arguments before the first refinement.
    constexpr uint32_t arity() const {
        SpecText t{spec};
        uint32_t n = 0;
        for (SpecWord w; t.next(w) && w.kind != SPEC_REFINEMENT;) n++;
        return n;
    }
    // The blocks of code among those (bit i: argument i).
    constexpr uint32_t code_arguments() const {
        SpecText t{spec};
        uint32_t bits = 0, i = 0;
        for (SpecWord w; t.next(w) && w.kind != SPEC_REFINEMENT; i++)
            if (w.code) bits |= 1u << i;
        return bits;
    }
    // The 0-based place of the refinement among the refinements, or -1.
    constexpr int32_t refinement(std::string_view refinement_name) const {
        SpecText t{spec};
        int32_t k = 0;
        for (SpecWord w; t.next(w);) {
            if (w.kind != SPEC_REFINEMENT) continue;
            if (w.name == refinement_name) return k;
            k++;
        }
        return -1;
    }
};

// One native as a boot source makes it: its number, the word it is set to, and its spec's
// arguments and refinements written as a row writes them, without the brackets.
struct Spec {
    int number;
    std::string name;
    std::string words;
};

// Entry n - 1 holds native number n; null while it is not registered.
inline NativeFn table[TABLE_SIZE] = {};

// The entry of native `number`, or null (outside the table, or an empty slot).
inline NativeFn entry(uint32_t number) { return number - 1 < uint32_t(TABLE_SIZE) ? table[number - 1] : nullptr; }

// Every native, in the order of its number (evaluator/natives_rows.hpp).
std::span<const Row> rows();

// The pure signature of a native or action (PureSignature; a native's is in its row).
PureSignature pure_signature(uint32_t type, uint32_t number);

// The series whose pick by an integer the compiled road computes in place: blocks, parens, texts
// and binaries; and those among them that a path's integer selector picks from as pick does (a
// file's or a url's path makes a longer file or url).
constexpr uint64_t PICKABLE = uint64_t(1) << T_BLOCK | uint64_t(1) << T_PAREN | uint64_t(1) << T_STRING |
                              uint64_t(1) << T_BINARY | uint64_t(1) << T_FILE | uint64_t(1) << T_URL |
                              uint64_t(1) << T_TAG | uint64_t(1) << T_EMAIL;
constexpr uint64_t PATH_PICKABLE = PICKABLE & ~(uint64_t(1) << T_FILE | uint64_t(1) << T_URL);
inline bool path_picks(uint32_t t) { return t < 64 && (PATH_PICKABLE >> t & 1); }

// Empties the table, then enters the entry of every row, and makes the (empty) block that keeps
// the native! values the boot library makes (start-up).
void init();

// Enters the entry of a row that names no entry of its own (the natives of the platform services
// and the boot layer's, which the evaluator cannot name). Fatal internal error for a name with no such row.
void supply(std::string_view name, NativeFn entry);

// Appends to `specs` the natives that a loaded boot source block makes, in its order.
void collect_specs(const Cell* block, std::vector<Spec>& specs);

// The first disagreement between the rows and the specs, as a sentence, or "" when every spec
// has one row of its number, name and spec words, every row a spec, and every row an entry in
// `entries` (the table the rows were entered in).
std::string disagreement(std::span<const Row> rows, std::span<const Spec> specs,
                         std::span<const NativeFn> entries);

// Start-up: reports the disagreement of rows(), the specs and the table as an internal error
// and ends the process; does nothing when they agree.
void check(std::span<const Spec> specs);
// The same for each spec and the row of its number alone (before a boot source makes them).
void check_each(std::span<const Spec> specs);

// The native! value that the boot library made for that number (the row's own spec), into
// `out`; false while there is none.
bool boot_value(uint32_t number, Cell& out);

// Keeps a native! value the boot library makes (while the library loads) as its number's own.
void keep_boot_value(const Cell* value);

}  // namespace kov::natives
