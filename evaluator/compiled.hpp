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
// Modes: KOV_COMPILE=never (the interpreter only), KOV_COMPILE=first (compile at the first run,
// a unit with the blocks of code it holds), and by default: a loop's body and a block done again
// at their second run, a function's body at its 8th call, and the blocks of code a unit holds
// each at its own second run (LATER). Compiling pays only for code that runs again: the handlers
// copied fresh with each face of a layout are called a few times and dropped.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/value.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/kernel.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/routines.hpp"

namespace kov::compiled {

enum class Mode : uint8_t { never, first, second };
extern Mode mode;

struct Unit;
struct Run;
struct Node;
using Exec = interpreter::Step (*)(const Node& n, Run& r);

// How a word is read: in the running function's frame, in the global context, through its
// binding (another context), or not a word the step reads.
enum Where : uint8_t { IN_FRAME, IN_GLOBAL, IN_CONTEXT, NOT_WORD };

// A word cell as compiled: a step checks the cell it meets against these (its datatype and flags,
// and its binding), then reads the word's value where it knows it lives.
struct Bound {
    uint32_t header = 0;
    Handle ctx = 0;
    uint32_t slot = 0;
    uint8_t where = NOT_WORD;
    static_assert(sizeof(Handle) == 4 && offsetof(Cell, data1) == 4);
    // The header and the binding compared as one 64-bit word (they lie side by side in both).
    bool matches(const Cell* c) const {
        uint64_t a, b;
        std::memcpy(&a, &c->header, 8);
        std::memcpy(&b, &header, 8);
        return a == b && c->data3 == slot;
    }
};

// An operand of a pure expression: a literal (its header checked), a word read where it is
// bound, another pure operand read as the interpreter reads it (an object path, a paren), or a
// call of a native or action computed in place (natives::pure_signature), its word and its
// arguments' cells, the last operand of its expression (an operator after its last argument
// would make that operator's expression the argument), an object path's field, or a path
// `word/integer` that picks from a block or a text (PICKED, kept in unit.fields as an object path
// is).
enum OperandKind : uint8_t { LITERAL, WORD, LIVE, CALL, FIELD, PICKED };
struct PureCall;
// An object path `word/field` (an operand, a set-path statement) as compiled: the path cell and
// its first word, which held an object. The field word's slot is read from the path's own
// element, bound there by the path's first walk. A picking path `word/integer` (PICKED) is kept
// the same way, its first word holding the series.
struct FieldPath {
    Cell path{};
    Bound object;
};
struct Operand {
    uint8_t kind = LIVE;
    uint32_t pos = 0;
    Bound word;  // WORD, CALL: the word; LITERAL: the literal's header in word.header
    uint32_t call_at = 0;            // CALL: the call in unit.calls
    uint32_t call_width = 0;         // CALL: its arguments' cells
    const PureCall* call = nullptr;  // set once the unit is built
    uint32_t field_at = 0;           // FIELD, PICKED: the path in unit.fields
    const FieldPath* field = nullptr;  // set once the unit is built
    uint32_t width() const;
};
// A call as an operand: the native or action its word held (header and number), its routine,
// the datatypes of each argument it computes in place (those its spec admits among them) and
// its arguments, each a value written in place, a word, or another such call (nested up to
// MAX_CALL_NESTING deep: `zero? length? s`); or a pure routine! (routines::pure), the very value
// its word held (cleared when that value dies) and its C++ routine.
constexpr uint32_t MAX_CALL_NESTING = 3;
struct PureCall {
    uint32_t fn_header = 0, number = 0;
    uint32_t arity = 0, refinements = 0;
    uint32_t width = 0;             // the cells of its arguments (a call among them counts whole)
    Bound follow;                   // the word after its last argument when compiled (see Node)
    uint32_t frames = 1, cells = 0;  // the frames and stack cells its calls would take, at most
    NativeFn routine = nullptr;
    double (*unary)(double) = nullptr;  // natives::PureSignature::unary
    bool picks = false;                 // pick, computed by series::picked
    routines::Fn routine_fn = nullptr;  // a routine!'s
    Cell fn{};                          // a routine!'s value
    uint64_t types[2] = {0, 0};
    Operand args[2];
};
inline uint32_t Operand::width() const { return kind == CALL ? 1 + call_width : 1; }
// An operator of a pure expression: its word, the op! that word held (its header and number)
// and the operation that op! stands for, then its right operand.
struct Operation {
    uint32_t pos;
    Bound word;
    int32_t which;  // invocation::quick_op
    uint32_t op_header, op_number;
    Operand right;
};
// A pure expression: an operand and operators, ending at `end`.
struct Pure {
    Operand first;
    uint32_t op_first = 0, op_count = 0;
    uint32_t end = 0;
    Bound follow;  // the word at `end` when compiled (see Node)
    const Operation* ops = nullptr;  // set once the unit is built
};

constexpr uint32_t NONE = ~uint32_t(0);
// A literal block of code that a step hands on, not compiled with its unit: in the default mode
// the blocks a unit holds are compiled on their own second run (most branches of a big body run
// seldom or never), and the unit is compiled anew then to take up the block's unit.
constexpr uint32_t LATER = ~uint32_t(0);

// A refinement of a path call as compiled: its word in the path (header and symbol), where it
// goes (a native's refinement ordinal, a function's frame slot) and how many arguments follow it.
struct PathRefinement {
    uint32_t header, symbol;
    int32_t target;
    uint32_t args;
};

// One step. Its children (argument expressions, operands) are `count` nodes; what the other
// fields mean depends on the step's kind. Indexes into the unit's tables are turned into
// pointers once the unit is built (the tables never change afterwards).
// The steps the runner takes in line.
enum Kind : uint8_t { K_OTHER, K_PURE, K_SET_PURE };

struct Node {
    Exec exec;
    uint8_t kind = K_OTHER;
    uint32_t pos;        // the position where the expression starts
    uint32_t end;        // where it ended when compiled
    uint32_t first = 0, count = 0;
    uint32_t pure_at = NONE;   // pure steps: the expression in unit.pures
    uint32_t field_at = NONE;  // set-path steps: the path in unit.fields
    uint32_t shape = 0;  // calls: the argument list's shape (invocation::ArgListHead::shape)
    uint32_t number = 0; // native calls: the native's number when the step is made for it
    uint32_t refinements = 0;  // calls: the refinements of the function compiled for
    uint32_t masks_at = NONE;  // calls: the arguments' typesets in unit.masks (none: read live)
    uint32_t pads_at = 0, pad_count = 0;  // function calls: cells pushed after the arguments
    // Units of literal blocks handed to the called native (0: none; LATER: compiled once the
    // block has run twice, see steps' sub_unit), and where those blocks stand in the step's block.
    uint32_t subs[2] = {0, 0};
    uint32_t sub_pos[2] = {0, 0};
    mutable uint8_t sub_runs[2] = {0, 0};  // LATER subs: the block's runs by this step so far
    uint8_t single_subs = 0;    // bit k: unit subs[k] was one pure expression when compiled
    uint8_t plain_subs = 0;     // bit k: and its operands were values and words only
    uint8_t leaving_subs = 0;   // bit k: block k began with break, continue or return
    uint8_t set_subs = 0;       // bit k: unit subs[k] was one set-word of a pure expression
    uint8_t type = 0;    // calls: the datatype of the function value
    natives::Conditional conditional;  // if, unless and either, as compiled for
    bool returns = false;  // return, as compiled for (call_return's road at a body's top level)
    bool cond_kid = false;  // set-words: the value is a conditional whose branches were all pure
    NativeFn routine = nullptr;  // native and action calls: the routine of the value compiled for
    bool arg_mode = false;
    bool no_infix = false;
    Bound word;          // calls, set-words: the step's own word
    // The word that followed the expression when compiled: whether it holds an operator (the
    // infix rule going on past the expression) is read where that word lives while the cell
    // there is still that word.
    Bound follow;
    Cell name{};         // calls: that word's cell (the frame's name; kept current by the prune step)
    Cell fn{};           // calls: the function value compiled for (dropped by the prune step when
                         // it dies, so that no value made later on its nodes passes for it)
    // Path calls: the path cell and its buffer's length in bytes, the mandatory arguments'
    // count (the children before the refinements' arguments), the refinements in path order,
    // the list entry of each child, and how many of the pads precede the refinements' run.
    Cell path{};
    uint32_t path_used = 0;
    uint32_t arity = 0;
    uint32_t refs_at = 0, ref_count = 0;
    uint32_t entries_at = 0;
    uint32_t entry_pads = 0;
    const Node* const* kids = nullptr;
    const Node* next = nullptr;  // statements: the step of the statement compiled to follow
    const Pure* pure = nullptr;
    const FieldPath* field = nullptr;
    const uint64_t* masks = nullptr;
    const uint8_t* pads = nullptr;
    const PathRefinement* path_refs = nullptr;
    const uint32_t* entries = nullptr;
    // Function calls: the unit of the callee's body as last met (its number and serial), and its
    // body cell's header and third word (the unit gives the rest); a serial of 0 is none yet.
    mutable uint32_t callee_unit = 0, body_header = 0, body_data3 = 0;
    mutable uint64_t callee_serial = 0;
    mutable bool callee_plain = false;  // that unit's block is one plain pure expression (Unit::single_plain)
};

struct Unit {
    // The step of the statement at `pos`, or null.
    const Node* step_at(uint32_t pos) const {
        uint32_t i = pos - index;
        return i < stmt.size() && stmt[i] >= 0 ? &nodes[uint32_t(stmt[i])] : nullptr;
    }
    Handle node = 0;     // the block's node
    uint32_t index = 0;  // the position compiled from
    uint32_t used = 0;   // the block's length in bytes when compiled
    uint32_t id = 0;
    uint64_t serial = 0;  // never given twice (ids are)
    Handle fn_ctx = 0;   // the function context whose words the running function's frame holds
    int32_t running = 0;     // runs under way (a unit is never freed while it runs)
    bool dead = false;       // left by the registry; freed when its last run ends
    bool stale = false;      // a check failed: compile anew at the next entry
    // Stale only to take up the new unit of a block it hands on (compiling anew for that is not
    // counted against the budget: each such time uses up one of that block's own).
    bool stale_for_block = false;
    // A statement was left uncompiled for want of a callee's argument list (made when it is
    // first called): once such a statement has run, the unit is compiled anew.
    bool awaits_lists = false;
    uint32_t recompiles = 0;
    const Pure* single = nullptr;  // the block is one pure expression: it
    uint32_t single_at = NONE;
    bool single_plain = false;  // and its operands are values written in place and words only
    // A function's body that is `return` of one pure expression: the return step (`single` is
    // its argument). Only a function's body gives that expression's value as its own.
    const Node* single_return = nullptr;
    uint32_t single_return_at = NONE;
    // The block is one set-word of a pure expression (K_SET_PURE): its step.
    const Node* single_set = nullptr;
    // The block is one if, unless or either statement (steps::branch): its step. Its pure road
    // may give the block's value at once (single_body).
    const Node* single_cond = nullptr;
    // A function's body: its kernel (evaluator/kernel.hpp), made on the first entry, and whether
    // that was tried (kernel::run keeps both).
    kernel::Kernel* kernel = nullptr;
    uint8_t kernel_state = 0;
    uint64_t held = 0;  // the C heap bytes its tables take, as counted (memory::outside_taken)
    ~Unit();
    std::vector<int32_t> stmt;       // per position from `index`: the statement's node, or -1
    const Node* first_step = nullptr;  // the step of the statement at `index`
    std::vector<Node> nodes;
    std::vector<uint32_t> kids;
    std::vector<const Node*> kid_nodes;
    std::vector<uint8_t> pad_cells;  // 1 false, 0 none! (function calls' refinements and locals)
    std::vector<Pure> pures;
    std::vector<Operation> operations;
    std::vector<PureCall> calls;     // native calls that are operands of pure expressions
    std::vector<FieldPath> fields;   // object paths read or written
    std::vector<uint64_t> masks;     // typesets of call arguments (bit t: datatype t admitted)
    std::vector<PathRefinement> path_refs;
    std::vector<uint32_t> arg_entries;  // path calls: the list entry of each argument
};

// One statement's run: the code, the unit and the running function's values.
struct Run {
    interpreter::Code& code;
    Unit& unit;
    Cell* locals;  // the values of unit.fn_ctx in the running frame, or null
};

// Reads KOV_COMPILE and installs the collector's step that forgets the units of dead blocks.
void init();

// The statements of the code's block from its index by its unit (a statement it did not compile
// by the interpreter's rule), each into the current frame's result slot, as the interpreter's
// walk does; `near` is interpreter/near, kept at the statement under way in the user's code. No
// trace run is under way while a unit runs, so no event is fired.
Status run(interpreter::Code& code, Unit* unit, Cell* locals, Cell* near);

// A block (a branch, a paren) by its unit in the current frame, as interpreter::eval_here_unit
// runs it; by the interpreter when there is no unit or the block's length changed since.
Status run_here(const Cell& block, Unit* unit, Cell* locals);

// A block (a paren given as an argument) by its unit in a frame of its own, its value left as the
// argument as interpreter::eval_unit leaves it; by eval_unit when there is no unit or the block's
// length changed since.
Status run_arg(const Cell& block, Unit* unit, Cell* locals);

// A function's body by its unit, in place of interpreter::eval_function_body (exec_function
// moved the frame's base past `values`, the arguments and locals); by the interpreter when the
// body's length changed since it was compiled.
Status run_body(const Cell& body, Unit* unit, Cell* values);

// The one statement at `pos` by the unit (current and of the block's length), its value into the
// current frame's result slot as a statement's; near and the user depth are left as they are
// (any and all take their expressions so).
interpreter::Step run_statement(interpreter::Code& code, Unit* unit, Cell* locals, uint32_t pos);

// One turn of a loop's body by its unit (body.unit, current and of the block's length), with
// interpreter/near (`near`) and the user depth put back after it as Body::run does.
Status run_turn(interpreter::Body& body, Cell* near);

// The values of the unit's function context in the current activation (null: none).
Cell* locals_of(const Unit* u);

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

// The unit of a function's body (`fn` a stable cell, `extra` its extra block's cells as just
// read): counts the calls of a function not yet compiled in its compiled-body entry, compiles at
// the mode's threshold, and answers null while the body is to be interpreted.
Unit* for_function(const Cell* fn, const Cell* extra);

// The value of a function's body that its unit knows to be one pure expression, or one
// conditional whose pure road gives it (nothing in it can raise or run Kov code; a branch that
// is one set-word of a pure expression sets its word), read with the frame's values `locals`;
// false when the body is not one, or does not give its value on the pure road now.
bool single_body(const Unit* u, const Cell& body, Cell* locals, Cell& out);

// Opens a function's frame, marked and filled, for its body (exec_function and compiled calls
// alike): an interrupt request stops a recursion as it stops a loop, and the function's context
// reads its words from this frame's values, whose first cell is answered.
[[gnu::always_inline]] inline Cell* open_frame(const Cell* fn) {
    stack::check_interrupt();
    Cell* values = stack::arguments;
    context::cached_cell(fn->data1)->data2 = stack::index_of(values) + 1;
    stack::set_in_func_flag(true);
    return values;
}

// A function's body in its open frame (`values` its first cell; `fn` the function). A body that
// its unit knows to be one pure expression gives its value at once; one with a kernel gives it by
// the kernel (evaluator/kernel.hpp). Else the body runs on a result cell past the arguments and
// locals, by its unit or walked (unit null): the frame's base moves there for the body's span
// (the frame keeps the caller's base, which every unwinding gives back, and the frames marked
// meanwhile keep the moved one). A return or exit leaves its value on the moved base too. The
// result then goes into the first cell, as the unwinding of a frame of the body's own would put
// it.
[[gnu::always_inline]] inline Status run_function(const Cell* fn, const Cell& body, Unit* unit, Cell* values) {
    if (unit && (unit->single || unit->single_cond)) {
        Cell v;
        if (single_body(unit, body, values, v)) {
            *values = v;
            stack::top = values + 1;
            return Status::normal;
        }
    }
    kernel::Result by_kernel = kernel::Result::declined;
    if (unit && unit->kernel_state != kernel::NONE) {
        Cell v;
        by_kernel = kernel::run(unit, fn, body, values, v);
        if (by_kernel == kernel::Result::done) {
            *values = v;
            stack::top = values + 1;
            return Status::normal;
        }
    }
    // A body that its kernel gave up runs with kernels off, the calls it makes included.
    kernel::Off kernels_off(by_kernel == kernel::Result::gave_up);
    stack::arguments = stack::top;
    Status s = stack::receive(THROW_RETURN, [&] {
        return unit ? run_body(body, unit, values) : interpreter::eval_function_body(&body);
    });
    if (s != Status::normal && s != Status::ret && s != Status::exit) return s;
    *values = *stack::arguments;
    stack::top = stack::arguments + 1;
    stack::arguments = values;
    return Status::normal;
}

// The unit of a loop's body about to run for the `runs`-th time (1 on the first), or null.
Unit* for_loop(const Cell* block, uint32_t runs);

// The unit of a block that a native evaluates again and again from its own code (do of a block
// held by a word), or null: its runs are counted by the registry, and it
// is compiled at its second run in either compiling mode.
Unit* for_block(const Cell* block);

// Hints: the units of the literal blocks that a compiled step hands to the native it calls.
struct Hint {
    Handle node;
    uint32_t index;
    uint32_t id;    // LATER: none yet
    // LATER: the unit of the step that hands the block on (running, so held) and the step's
    // count of the block's runs.
    Unit* from;
    uint8_t* runs;
};
extern Hint hints[2];
extern uint32_t hint_count;
Unit* take_hint_slow(const Cell* block);
// The hinted unit of a block about to be evaluated, or null.
inline Unit* hinted(const Cell* block) {
    if (!hint_count) [[likely]] return nullptr;
    return take_hint_slow(block);
}

// The hinted unit of a block about to be evaluated when it is current, or null: a unit compiled
// for another length of the block is marked stale (compiled anew at its next hint).
inline Unit* hinted_current(const Cell* block) {
    Unit* u = hinted(block);
    if (u && memory::buffer_of(block->data2)->used() != u->used) u->stale = true;
    return u && !u->stale ? u : nullptr;
}

// Counters of what the registry did (for the tests): units compiled, dropped as stale.
struct Stats {
    uint64_t compiled = 0;
    uint64_t stale = 0;
    uint64_t live = 0;
};
Stats stats();

}  // namespace kov::compiled
