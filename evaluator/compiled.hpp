// Compiled blocks: a function's body, a loop's body and the blocks of code they hand to the
// conditionals and loops, turned on their first runs into steps of our own that the interpreter
// runs in place of its walk (evaluator/interpreter.cpp, run_statements).
//
// The form. A unit is the compiled form of one block from one index: for each position where a
// statement starts, a tree of steps (`Node`) that knows what the statement is (a call of a
// native, action or function with its arguments' steps, a set-word, an infix chain, a paren, a
// pure expression ...). The steps reference the block's cells by position and the functions
// they call by the shape of their argument lists; they hold no address of anything the
// collector may move or free.
//
// The guards. Every step reads the cells and the word values it acts on when it runs, as the
// interpreter does, and checks what it was compiled for: the datatype of the cell, the kind and
// the argument-list shape of the function a word holds, that an operator word still holds an
// op!, that its child starts where its previous child ended. A step whose check fails hands its
// expression to the interpreter at its position (and marks the unit stale: it is compiled anew
// at its next entry, a few times at most, then left to the interpreter); a parent whose child
// ended elsewhere goes on by the interpreter's rule from there. A block whose length changed is
// run by the interpreter and compiled anew. So a compiled unit has the interpreter's semantics
// by construction: the same frames are marked in the same order, the same values pushed, the
// same errors raised with the same near and where.
//
// Where units run. A function's body (its compiled-body entry in the extra block holds the
// unit's number), a loop's body (interpreter::Body), and the blocks that compiled steps hand to
// natives (the branches of if, either, unless, loop bodies, try, catch, do): the step names the
// units of its literal blocks in a hint that the native's evaluation of that block takes up.
// Trace runs (trace, debug, profile) take the interpreter throughout.
//
// Modes: KOV_COMPILE=never (the interpreter only), KOV_COMPILE=first (compile at the first run),
// and by default at the second run (a block run once is not worth compiling).
#pragma once

#include <cstdint>
#include <vector>

#include "core/value.hpp"
#include "evaluator/interpreter.hpp"

namespace kov::compiled {

enum class Mode : uint8_t { never, first, second };
extern Mode mode;

struct Unit;
struct Run;
struct Node;
using Exec = interpreter::Step (*)(const Node& n, Run& r);

// One step. Its children (argument expressions, operands) are `count` nodes listed from
// unit.kids[first]; what the other fields mean depends on the step's kind.
struct Node {
    Exec exec;
    uint32_t pos;        // the position where the expression starts
    uint32_t end;        // where it ended when compiled
    uint32_t first = 0, count = 0;
    uint32_t shape = 0;  // calls: the argument list's shape (invocation::ArgListHead::shape)
    uint32_t number = 0; // native calls: the native's number when the step is made for it
    uint32_t pads = 0, pad_count = 0;  // function calls: cells pushed after the arguments
    uint32_t subs[2] = {0, 0};  // units of literal blocks handed to the called native (0: none)
    uint8_t type = 0;    // calls: the datatype of the function value
    bool arg_mode = false;
    bool no_infix = false;
};

struct Unit {
    Handle node = 0;     // the block's node
    uint32_t index = 0;  // the position compiled from
    uint32_t used = 0;   // the block's length in bytes when compiled
    uint32_t id = 0;
    Handle fn_ctx = 0;   // the function context whose words the running function's frame holds
    int32_t running = 0;     // runs under way (a unit is never freed while it runs)
    bool dead = false;       // left by the registry; freed when its last run ends
    bool stale = false;      // a check failed: compile anew at the next entry
    uint32_t recompiles = 0;
    std::vector<int32_t> stmt;       // per position from `index`: the statement's node, or -1
    std::vector<Node> nodes;
    std::vector<uint32_t> kids;
    std::vector<uint8_t> pad_cells;  // 1 false, 0 none! (function calls' refinements and locals)
};

// One statement's run: the code, the unit and the running function's values.
struct Run {
    interpreter::Code& code;
    Unit& unit;
    Cell* locals;  // the values of unit.fn_ctx in the running frame, or null
};

// Reads KOV_COMPILE and installs the collector's step that forgets the units of dead blocks.
void init();

// The values of the unit's function context in the current activation (null: none).
Cell* locals_of(const Unit* u);

// The statement at `pos` by its compiled step; position 0 when the unit has none there.
inline interpreter::Step statement(Unit* u, interpreter::Code& code, uint32_t pos, Cell* locals) {
    uint32_t i = pos - u->index;
    if (i >= u->stmt.size()) return {0, Status::normal};
    int32_t k = u->stmt[i];
    if (k < 0) return {0, Status::normal};
    Run r{code, *u, locals};
    const Node& n = u->nodes[uint32_t(k)];
    return n.exec(n, r);
}

// Keeps a unit from being freed while it is used (a run, a loop's body): a unit that the
// registry left meanwhile is freed when its last hold ends.
void release(Unit* u);
inline void pin(Unit* u) {
    if (u) u->running++;
}
inline void unpin(Unit* u) {
    if (u && --u->running == 0 && u->dead) [[unlikely]] release(u);
}
struct Pin {
    Unit* unit;
    explicit Pin(Unit* u) : unit(u) { pin(u); }
    ~Pin() { unpin(unit); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
};

// True when units may run now: compiling is on and no trace run is under way.
bool enabled();

// The unit of a function's body (`fn` a stable cell): counts the calls of a function not yet
// compiled in its compiled-body entry, compiles at the mode's threshold, and answers null while
// the body is to be interpreted.
Unit* for_function(const Cell* fn);

// The unit of a loop's body about to run for the `runs`-th time (1 on the first), or null.
Unit* for_loop(const Cell* block, uint32_t runs);

// Hints: the units of the literal blocks that a compiled step hands to the native it calls.
struct Hint {
    Handle node;
    uint32_t index;
    uint32_t id;
};
extern Hint hints[2];
extern uint32_t hint_count;
Unit* take_hint_slow(const Cell* block);
// The hinted unit of a block about to be evaluated, or null.
inline Unit* hinted(const Cell* block) {
    if (!hint_count) [[likely]] return nullptr;
    return take_hint_slow(block);
}

// Counters of what the registry did (for the tests): units compiled, dropped as stale.
struct Stats {
    uint64_t compiled = 0;
    uint64_t stale = 0;
    uint64_t live = 0;
};
Stats stats();

}  // namespace kov::compiled
