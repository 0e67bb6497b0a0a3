// The action front-ends: the 62 entries that read a call frame and dispatch by the datatype of
// the first argument. The typed dispatch that runtime code calls directly (handler lookup,
// form, mold, copy and the other typed entries, the comparisons) is core/dispatch.hpp.
//
// A front-end reads its arguments from the current frame (arguments[0], [1] ... the action's
// mandatory arguments, then the arguments of the refinements that were used), finds the handler
// for the datatype of the first argument and writes the result slot (arguments[0]). Direct
// front-ends (the math and navigation actions) leave the frame to the handler; dispatching
// front-ends turn the refinement parameters into the handler's typed arguments (an absent
// refinement argument is nullptr, a flag is `refs[k] >= 0`) and then store the result by the
// action's shape: the returned cell is copied into the result slot (a null answer leaves the
// slot as the handler left it: the target, or what the handler wrote there); even? and odd?
// answer logic!, length? an integer! or none! for -1.
//
// The handler signatures and result shapes are those of core/action_table.hpp.
#pragma once

#include <cstdint>

#include "core/runtime.hpp"
#include "core/dispatch.hpp"
#include "core/type_registry.hpp"
#include "core/value.hpp"

namespace kov::actions {

// The front-end of every action by its 1-based id (entry id - 1). Entry 8 (set-path) stays
// empty: set-paths go through eval-path; calling it raises internal error not-done (through
// datatypes/native.hpp). Null until init.
extern NativeFn front_ends[ACTION_COUNT];

// The road of the series and I/O actions (append and above, but open?) whose first argument
// is a port!: the action's slot and refinement parameters (port::forward, set by init).
extern Status (*port_action)(int slot, const int32_t* refs);

// Fills front_ends; run at start-up after every datatype has registered.
void init();

// The eval-path handler of the value's datatype. Without one: script error bad-path-type2
// (element, datatype) when `path` is null; else bad-path-type (path, datatype, the path cut to
// its first element_index + 1 values). Allocates only to raise.
PathFn get_path_handler(const Cell* value, const Cell* path, const Cell* element,
                        int32_t element_index);

// The index argument of pick and poke: the frame's second argument as integer! or char! (its
// value), logic! (true 1, false 2), anything else 0.
int32_t index_arg();

}  // namespace kov::actions
