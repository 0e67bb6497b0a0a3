// The natives table: the entry routine of every native by its 1-based number. A native! value
// names its entry by that number (core/value cells hold no machine addresses).
//
// Every native is one row of `rows()` (evaluator/natives.cpp): its number, its name as the boot
// library spells it, and its entry, defined beside the natives of its group (natives_*.cpp,
// parse.cpp, transcode.cpp, checksum.cpp). Start-up fills `table` from the rows, and once the
// boot library has made its natives checks the rows against the specs it made them from
// (`name: make native! [[spec] number]`): a missing, doubled or misnamed row ends start-up
// with an internal error naming it. An empty slot is never called (datatypes/native.hpp
// refuses it with internal error not-done).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "core/value.hpp"

namespace kov::natives {

constexpr int TABLE_SIZE = 120;

// The numbers of the conditionals, which the interpreter calls on a road of their own, of
// return, which a function's body ends on one, and of break and continue, which a compiled
// conditional delivers itself when they are its whole branch.
constexpr uint32_t NATIVE_IF = 1, NATIVE_UNLESS = 2, NATIVE_EITHER = 3, NATIVE_RETURN = 80;
constexpr uint32_t NATIVE_BREAK = 77, NATIVE_CONTINUE = 78;

// A native's entry as a function type: `NativeEntry if_, unless;` declares two entries.
using NativeEntry = Status(const int32_t* refs);

// One native. A null entry is one the boot layer supplies (see supply).
struct Row {
    int number;
    const char* name;
    NativeFn entry;
};

// One native as a boot source makes it.
struct Spec {
    int number;
    std::string name;
};

// Entry n - 1 holds native number n; null while it is not registered.
inline NativeFn table[TABLE_SIZE] = {};

// Every native, in the order of its number.
std::span<const Row> rows();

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
PureSignature pure_signature(uint32_t type, uint32_t number);

// The series whose pick by an integer the compiled road computes in place: blocks, parens, texts
// and binaries; and those among them that a path's integer selector picks from as pick does (a
// file's or a url's path makes a longer file or url).
constexpr uint64_t PICKABLE = uint64_t(1) << T_BLOCK | uint64_t(1) << T_PAREN | uint64_t(1) << T_STRING |
                              uint64_t(1) << T_BINARY | uint64_t(1) << T_FILE | uint64_t(1) << T_URL |
                              uint64_t(1) << T_TAG | uint64_t(1) << T_EMAIL;
constexpr uint64_t PATH_PICKABLE = PICKABLE & ~(uint64_t(1) << T_FILE | uint64_t(1) << T_URL);
inline bool path_picks(uint32_t t) { return t < 64 && (PATH_PICKABLE >> t & 1); }

// Empties the table, then enters the entry of every row (start-up).
void init();

// Enters the entry of a row that names no entry of its own (the boot layer's natives, which the
// evaluator cannot name). Fatal internal error for a name with no such row.
void supply(std::string_view name, NativeFn entry);

// Appends to `specs` the natives that a loaded boot source block makes, in its order.
void collect_specs(const Cell* block, std::vector<Spec>& specs);

// The first disagreement between the rows and the specs, as a sentence, or "" when every spec
// has one row of its number and name, every row a spec, and every row an entry in `entries`
// (the table the rows were entered in).
std::string disagreement(std::span<const Row> rows, std::span<const Spec> specs,
                         std::span<const NativeFn> entries);

// Start-up: reports the disagreement of rows(), the specs and the table as an internal error
// and ends the process; does nothing when they agree.
void check(std::span<const Spec> specs);

}  // namespace kov::natives
