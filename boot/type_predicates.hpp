// The type predicates as routines (boot/type_predicates.cpp), made into routine! values by
// system-routine at start-up.
#pragma once

#include <string_view>

#include "evaluator/routines.hpp"

namespace kov::type_predicates {

// The predicate routine of that name, or null.
routines::Fn find(std::string_view name);

}  // namespace kov::type_predicates
