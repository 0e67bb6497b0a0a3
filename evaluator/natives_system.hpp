// The system natives: wait, now, get-env, set-env, list-env, to-local-file, size?, browse, stats
// and recycle.
#pragma once

#include "evaluator/natives.hpp"

namespace kov::natives::system_natives {
// The natives' entries (each in its row of the natives table, evaluator/natives_rows.hpp).
NativeEntry stats, to_local_file, wait, set_env, get_env, list_env, now, size_q, browse, recycle;
}  // namespace kov::natives::system_natives
