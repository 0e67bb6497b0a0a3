// The type predicates (block?, integer?, series? ...) as routines: a datatype predicate compares
// the argument's datatype id with its own; a typeset predicate reads, at each call, the typeset
// that its global word (series! for series? ...) holds now and tests the id's bit in it.
#include "boot/type_predicates.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "core/cells.hpp"
#include "core/context.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/typeset.hpp"

namespace kov::type_predicates {

namespace {

struct Predicate {
    const char* name;
    uint32_t type;         // the datatype tested, or 0 for a typeset predicate
    const char* typeset;   // the global word whose typeset is read
};

constexpr Predicate PREDICATES[] = {
    {"bitset?", T_BITSET, nullptr}, {"binary?", T_BINARY, nullptr}, {"block?", T_BLOCK, nullptr},
    {"char?", T_CHAR, nullptr}, {"email?", T_EMAIL, nullptr}, {"file?", T_FILE, nullptr},
    {"float?", T_FLOAT, nullptr}, {"get-path?", T_GET_PATH, nullptr},
    {"get-word?", T_GET_WORD, nullptr}, {"hash?", T_HASH, nullptr},
    {"integer?", T_INTEGER, nullptr}, {"issue?", T_ISSUE, nullptr},
    {"lit-path?", T_LIT_PATH, nullptr}, {"lit-word?", T_LIT_WORD, nullptr},
    {"logic?", T_LOGIC, nullptr}, {"map?", T_MAP, nullptr}, {"none?", T_NONE, nullptr},
    {"pair?", T_PAIR, nullptr}, {"paren?", T_PAREN, nullptr}, {"path?", T_PATH, nullptr},
    {"percent?", T_PERCENT, nullptr}, {"refinement?", T_REFINEMENT, nullptr},
    {"set-path?", T_SET_PATH, nullptr}, {"set-word?", T_SET_WORD, nullptr},
    {"string?", T_STRING, nullptr}, {"tag?", T_TAG, nullptr}, {"time?", T_TIME, nullptr},
    {"typeset?", T_TYPESET, nullptr}, {"tuple?", T_TUPLE, nullptr}, {"unset?", T_UNSET, nullptr},
    {"url?", T_URL, nullptr}, {"word?", T_WORD, nullptr}, {"image?", T_IMAGE, nullptr},
    {"date?", T_DATE, nullptr}, {"money?", T_MONEY, nullptr}, {"ref?", T_REF, nullptr},
    {"point2D?", T_POINT2D, nullptr}, {"point3D?", T_POINT3D, nullptr},
    {"handle?", T_HANDLE, nullptr}, {"error?", T_ERROR, nullptr}, {"action?", T_ACTION, nullptr},
    {"native?", T_NATIVE, nullptr}, {"datatype?", T_DATATYPE, nullptr},
    {"function?", T_FUNCTION, nullptr}, {"object?", T_OBJECT, nullptr}, {"op?", T_OP, nullptr},
    {"routine?", T_ROUTINE, nullptr}, {"vector?", T_VECTOR, nullptr}, {"port?", T_PORT, nullptr},
    {"any-list?", 0, "any-list!"}, {"any-block?", 0, "any-block!"},
    {"any-function?", 0, "any-function!"}, {"any-object?", 0, "any-object!"},
    {"any-path?", 0, "any-path!"}, {"any-string?", 0, "any-string!"},
    {"any-word?", 0, "any-word!"}, {"series?", 0, "series!"}, {"number?", 0, "number!"},
    {"immediate?", 0, "immediate!"}, {"scalar?", 0, "scalar!"}, {"all-word?", 0, "all-word!"},
    {"any-point?", 0, "any-point!"}, {"planar?", 0, "planar!"},
};
constexpr size_t COUNT = std::size(PREDICATES);

// The symbols of the typeset words, made once, and their slots in the global context (plus one;
// 0 until found), checked at each use against the word the slot holds.
std::array<uint32_t, COUNT> typeset_symbols{};
std::array<int32_t, COUNT> typeset_slots{};

// The value cell of typeset word i in the global context, or null.
const Cell* typeset_value(size_t i) {
    uint32_t sym = typeset_symbols[i];
    Handle g = context::global;
    int32_t slot = typeset_slots[i] - 1;
    if (slot < 0 || uint32_t(slot) >= context::word_count(g) || context::word_cell_at(g, slot)->data2 != sym) {
        slot = context::find_word(g, sym, true);
        if (slot < 0) return nullptr;
        typeset_slots[i] = slot + 1;
    }
    return context::value_cell(g, slot);
}

template <size_t I>
void test() {
    constexpr Predicate p = PREDICATES[I];
    uint32_t type = stack::arguments[0].type();
    bool yes;
    if constexpr (p.type != 0) {
        yes = type == p.type;
    } else {
        if (!typeset_symbols[I]) typeset_symbols[I] = symbol::make(p.typeset);
        const Cell* ts = typeset_value(I);
        yes = ts && ts->is(T_TYPESET) && typeset::has(ts, type);
    }
    stack::arguments[0] = cells::make_logic(yes);
}

template <size_t... I>
constexpr std::array<routines::Fn, COUNT> make_table(std::index_sequence<I...>) {
    return {test<I>...};
}
constexpr std::array<routines::Fn, COUNT> TESTS = make_table(std::make_index_sequence<COUNT>{});

}  // namespace

bool pure(routines::Fn fn) {
    for (routines::Fn t : TESTS)
        if (t == fn) return true;
    return false;
}

routines::Fn find(std::string_view name) {
    for (size_t i = 0; i < COUNT; i++)
        if (name == PREDICATES[i].name) return TESTS[i];
    return nullptr;
}

}  // namespace kov::type_predicates
