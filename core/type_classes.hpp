// The type classes: the fixed sets of datatype ids that the runtime's own code tests a value
// against (the word kinds, the block and string kinds, the series, the function kinds ...), one
// named predicate per set, with the members that the language's typesets of the same name hold at
// start-up. Every module asks these instead of keeping its own list of ids; a module that needs a
// narrower set builds it from these and says why.
//
// Each set is a 64-bit mask over the datatype ids (all below 64), so that a test is one shift
// and one mask; ids of 64 and above belong to no set.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/value.hpp"

namespace kov::type_classes {

constexpr uint64_t mask_of(std::initializer_list<uint32_t> ids) {
    uint64_t m = 0;
    for (uint32_t id : ids) m |= uint64_t(1) << id;
    return m;
}

// word! set-word! lit-word! get-word!
inline constexpr uint64_t ANY_WORD = mask_of({T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
// the word kinds and refinement! issue!
inline constexpr uint64_t ALL_WORD = ANY_WORD | mask_of({T_REFINEMENT, T_ISSUE});
// block! paren! hash!
inline constexpr uint64_t ANY_LIST = mask_of({T_BLOCK, T_PAREN, T_HASH});
// path! lit-path! set-path! get-path!
inline constexpr uint64_t ANY_PATH = mask_of({T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
// the lists and the paths: every datatype whose value is a series of cells
inline constexpr uint64_t ANY_BLOCK = ANY_LIST | ANY_PATH;
// string! file! url! tag! email! ref!: the text datatypes, which share one storage
inline constexpr uint64_t ANY_STRING = mask_of({T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
// the block and string kinds and binary! image! vector!
inline constexpr uint64_t SERIES = ANY_BLOCK | ANY_STRING | mask_of({T_BINARY, T_IMAGE, T_VECTOR});
// native! action! op! function! routine!
inline constexpr uint64_t ANY_FUNCTION = mask_of({T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
// object! error! port!
inline constexpr uint64_t ANY_OBJECT = mask_of({T_OBJECT, T_ERROR, T_PORT});
// integer! float! percent!
inline constexpr uint64_t NUMBER = mask_of({T_INTEGER, T_FLOAT, T_PERCENT});
// point2D! point3D!
inline constexpr uint64_t ANY_POINT = mask_of({T_POINT2D, T_POINT3D});
// pair! point2D!
inline constexpr uint64_t PLANAR = mask_of({T_PAIR, T_POINT2D});
// the numbers, the points and money! char! pair! tuple! time! date!
inline constexpr uint64_t SCALAR =
    NUMBER | ANY_POINT | mask_of({T_MONEY, T_CHAR, T_PAIR, T_TUPLE, T_TIME, T_DATE});
// the scalars, every word kind and none! logic! datatype! typeset! handle! date!
inline constexpr uint64_t IMMEDIATE =
    SCALAR | ALL_WORD | mask_of({T_NONE, T_LOGIC, T_DATATYPE, T_TYPESET, T_HANDLE, T_DATE});

constexpr bool member(uint64_t set, uint32_t type) { return type < 64 && (set >> type & 1); }

constexpr bool any_word(uint32_t type) { return member(ANY_WORD, type); }
constexpr bool all_word(uint32_t type) { return member(ALL_WORD, type); }
constexpr bool any_list(uint32_t type) { return member(ANY_LIST, type); }
constexpr bool any_path(uint32_t type) { return member(ANY_PATH, type); }
constexpr bool any_block(uint32_t type) { return member(ANY_BLOCK, type); }
constexpr bool any_string(uint32_t type) { return member(ANY_STRING, type); }
constexpr bool series(uint32_t type) { return member(SERIES, type); }
constexpr bool any_function(uint32_t type) { return member(ANY_FUNCTION, type); }
constexpr bool any_object(uint32_t type) { return member(ANY_OBJECT, type); }
constexpr bool number(uint32_t type) { return member(NUMBER, type); }
constexpr bool any_point(uint32_t type) { return member(ANY_POINT, type); }
constexpr bool planar(uint32_t type) { return member(PLANAR, type); }
constexpr bool scalar(uint32_t type) { return member(SCALAR, type); }
constexpr bool immediate(uint32_t type) { return member(IMMEDIATE, type); }

static_assert(TYPE_COUNT_MAX < 64, "every datatype id fits a class mask");

}  // namespace kov::type_classes
