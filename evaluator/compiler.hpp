// The compiler of units (evaluator/compiler.cpp) and what it shares with the registry and the
// steps (evaluator/compiled.cpp): the steps it puts in its nodes and the registry's bookkeeping.
// Only these two modules include it; the rest of the evaluator sees evaluator/compiled.hpp.
#pragma once

#include <cstdint>

#include "core/value.hpp"
#include "evaluator/compiled.hpp"

namespace kov::compiled {

// The steps (evaluator/compiled.cpp). Each runs the expression of its node at the node's
// position in the node's mode and answers the position after it.
namespace steps {
// A pure expression (invocation::pure_expression), or with no_infix a pure operand.
interpreter::Step pure(const Node& n, Run& r);
// set-word then a pure expression: stored with no frame.
interpreter::Step set_pure(const Node& n, Run& r);
// set-word then the expression of child 0, in the set-word's frame.
interpreter::Step set(const Node& n, Run& r);
// A native or action named by a word, whose evaluated arguments are the children.
interpreter::Step call(const Node& n, Run& r);
// if, unless or either named by a word (call_conditional's road), its condition and branches
// the children.
interpreter::Step branch(const Node& n, Run& r);
// A function! named by a word, whose evaluated arguments are the children; `pads` lists the
// refinement, refinement-argument and local cells pushed after them.
interpreter::Step call_function(const Node& n, Run& r);
// A routine! named by a word, whose evaluated arguments are the children; `pads` lists the
// refinement and refinement-argument cells pushed after them.
interpreter::Step call_routine(const Node& n, Run& r);
// A native, action or function named by the first word of a path whose other words name its
// refinements: the mandatory arguments, then each refinement's in path order, are the children.
interpreter::Step call_path(const Node& n, Run& r);
// An operand (child 0) and operators, each with its right operand as a child (the operator word
// just before it).
interpreter::Step infix(const Node& n, Run& r);
// A paren (its own unit in subs[0]).
interpreter::Step paren(const Node& n, Run& r);
// A set-path whose value is pure (interpreter::set_path_quick).
interpreter::Step set_path(const Node& n, Run& r);
// The argument of a lit-word parameter: the cell pushed as it is (a paren, get-word or get-path
// found there evaluated, invocation::push_literal).
interpreter::Step quote_lit(const Node& n, Run& r);
// The argument of a get-word parameter: the cell pushed as it is.
interpreter::Step quote_get(const Node& n, Run& r);
// Any other expression: the interpreter's rule at the node's position.
interpreter::Step generic(const Node& n, Run& r);
}  // namespace steps

// The unit of the block (node, index) in the registry, or null.
Unit* registered(Handle node, uint32_t index);
// The unit of a block, compiled anew when it went stale (within the budget); null when the
// block is left to the interpreter.
Unit* fresh(Unit* u, const Cell& block, Handle fn_ctx);
// Puts a unit built just now in the registry (a unit registered for its block before is left).
void enroll(Unit* u);
// Counts the C heap bytes of a unit's finished tables as memory held outside the arena (given
// back when the unit is freed): they bring the next collection nearer.
void count_held(Unit* u);

// Builds the unit of a block (and of the blocks of code it hands to natives, unless they have
// one). Nothing in it allocates in the value arena, raises or runs Kov code; it reads the values
// words hold now to learn which functions are called and how many arguments they take.
Unit* build(const Cell& block, Handle fn_ctx);

}  // namespace kov::compiled
