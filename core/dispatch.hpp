// Typed dispatch by datatype: the handler lookup with its errors, the entries through which
// runtime code forms, molds, copies, searches, picks, pokes and measures any value, and the
// generic comparisons. Everything here reads only the type registry's tables and the core; the
// action front-ends that read a call frame are in evaluator/actions.hpp.
//
// The handler signatures and result shapes are those of core/action_table.hpp.
#pragma once

#include <cstdint>

#include "core/type_registry.hpp"
#include "core/value.hpp"

namespace kov::dispatch {

// The handlers of a value's datatype.
inline const ActionTable& handlers_of(const Cell* value) { return type_registry::table(value->type()); }

// Script error cannot-use naming the value's datatype.
[[noreturn]] void cannot_use(const Cell* value);
// Script error expect-arg naming the nearest frame, the datatype and the parameter word `param`
// (from 0).
[[noreturn]] void raise_expect_arg(uint32_t type, int32_t param);

// The handlers of datatype `type`, checked to support action `slot` for `value`: a datatype
// without the handler raises script error expect-arg (the nearest frame's name, the datatype,
// the first parameter word).
// Inline: where the slot is a constant (every action front-end) the check is one field's test.
[[gnu::always_inline]] inline const ActionTable& get_handler(uint32_t type, const Cell*, int slot) {
    if (!type_registry::supports(type, slot)) [[unlikely]] raise_expect_arg(type, 0);
    return type_registry::table(type);
}
[[gnu::always_inline]] inline const ActionTable& get_handler(const Cell* value, int slot) {
    return get_handler(value->type(), value, slot);
}
// The same for the first argument of the current frame.
const ActionTable& get_handler_first_arg(int slot);

// ---- typed dispatch for runtime code ----

// Forms or molds a value into the string `out`; returns the limit less what was written. A
// datatype without the handler raises cannot-use.
int32_t form(const Cell* value, Cell* out, bool part, int32_t limit);
int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent);
// Writes a copy of the value into `result` (which must not move: an argument-stack cell or a
// rooted one) and answers the cell the handler answered.
Cell* copy(const Cell* value, Cell* result, const Cell* part, bool deep, const Cell* types);
// The series at the found position, or none!.
Cell* find(Cell* series, const Cell* value, const FindArgs& args);
Cell* select(Cell* series, const Cell* value, const FindArgs& args);
Cell* pick(Cell* series, int32_t index, const Cell* index_value);
Cell* poke(Cell* series, int32_t index, const Cell* value);
// -1 when the datatype answers none.
int32_t length(const Cell* value);

// ---- comparisons ----

// 1 when the relation `op` holds, else 0. Values that cannot be compared are unequal under the
// equality ops (0, 1, 2, 9 to 12) and raise script error invalid-compare under the ordering ops;
// a datatype without a compare handler raises expect-arg. Any other op is fatal runtime error 101.
int32_t compare(const Cell* a, const Cell* b, int32_t op);
// Three-way comparison (sorting): -1, 0 or 1, or NOT_COMPARABLE from the handler. logic! by the
// difference of the truths; native!, action! and op! by the identity of their routine; function!
// and routine! by the identity of their extra block. expect-arg for a datatype without a handler.
int32_t compare_values(const Cell* a, const Cell* b, int32_t op);
// Compares the frame's first two arguments and writes the truth as logic! into arguments[0];
// answers the truth.
bool compare_to_logic(int32_t op);

}  // namespace kov::dispatch
