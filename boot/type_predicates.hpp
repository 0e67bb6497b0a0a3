// The type predicates as routines (boot/type_predicates.cpp), made into routine! values by
// system-routine at start-up.
#pragma once

#include <string_view>

#include "evaluator/routines.hpp"

namespace kov::type_predicates {

// The predicate routine of that name, or null.
routines::Fn find(std::string_view name);

// Whether a routine is one of the predicates: each computes a logic! from its argument's
// datatype alone (and a typeset predicate from the typeset its global word holds), so that
// compiled code may run it in place (routines::add).
bool pure(routines::Fn fn);

}  // namespace kov::type_predicates
