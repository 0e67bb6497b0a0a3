// The JSON writer's fast road: the routine `json-write`, which writes a value as JSON text in one
// pass of C++, exactly as the writer object's `kov-to-json-value` (boot/json.kov) writes it. It
// answers none, having written what nobody keeps, for what it does not take whole: a NaN or
// infinite number (which the Kov writer reports with an error), nesting deeper than MAX_DEPTH (a
// block that holds itself among them), or any error met on the way. to-json then runs the Kov
// writer, which gives the text or the error as before.
#pragma once

#include "boot/routine_frame.hpp"

namespace kov::json_writer {

constexpr uint32_t MAX_DEPTH = 400;

// json-write output data indent ascii: `output` (a new string!) with the JSON text of `data`
// appended, laid out with `indent` per level when it is a string (none: compact), every character
// outside printable ASCII escaped when `ascii` is true; or none.
void write();

}  // namespace kov::json_writer
