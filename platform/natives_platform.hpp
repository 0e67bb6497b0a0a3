// The natives of the platform services: call (the front-end of call.hpp), compress and
// decompress (front-ends of deflate.hpp). Their rows in the natives table name no entry (the
// evaluator sits below this floor): start-up supplies them with `init`.
#pragma once

#include "evaluator/natives.hpp"

namespace kov::natives::platform_natives {

// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry call_native, compress, decompress;

// Supplies the entries to the natives table (after natives::init).
void init();

}  // namespace kov::natives::platform_natives
