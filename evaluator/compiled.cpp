// The registry of compiled units and the steps that run them (see evaluator/compiled.hpp).
//
// The registry keeps every unit by number (a function's compiled-body entry holds it) and by its
// block (node and index). It forgets a unit when its block dies or its node moves (an explicit
// collection), through the collector's prune step; a unit still running is freed when its run
// ends.
//
// The steps mirror the interpreter's quick roads (evaluator/interpreter.cpp, statement_front,
// set_word_front, eval_paren_front; evaluator/invocation.cpp, call_plain, call_function_plain,
// call_conditional, call_return, call_operator) with what those roads find out at every run
// (which function a word names, how many arguments it takes, where each argument starts) known
// from the unit. What a step cannot vouch for goes to the interpreter's own routines at the
// step's position, so the frames, pushes, errors and near are theirs. A call of a function whose
// body is one pure expression of values and words, with pure arguments that pass their type
// checks, gives the body's value with no frame marked (frameless_call): nothing in it could
// raise or be seen in a frame, and the frame's road would leave nothing else behind.
#include "evaluator/compiled.hpp"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/cell_layout.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "datatypes/function.hpp"
#include "datatypes/native.hpp"
#include "datatypes/series.hpp"
#include "evaluator/compiler.hpp"
#include "evaluator/invocation.hpp"
#include "evaluator/natives_rows.hpp"
#include "evaluator/routines.hpp"
#include "evaluator/tracing.hpp"

namespace kov::compiled {

Mode mode = Mode::second;
Hint hints[2];
uint32_t hint_count = 0;

using collector::Root;
using interpreter::Code;
using interpreter::Step;

namespace {

// ---- the registry ----

// The global context's values block, as found in one memory generation (its words are read by
// slot; it may grow in place meanwhile, so its length is read at each access).
struct Globals {
    SeriesBuffer* values = nullptr;
    uint64_t generation = ~uint64_t(0);
};
Globals globals;



std::vector<Unit*> table{nullptr};  // by number; 0 is never a unit's
std::vector<uint32_t> free_numbers;
std::vector<Unit*> zombies;  // forgotten while running
std::unordered_map<uint64_t, uint32_t> by_block;
// Runs of blocks not compiled yet that for_block counts, from one collection to the next (a
// count left by a block that died meanwhile only makes a later block on its node compile early).
std::unordered_map<uint64_t, uint32_t> block_runs;
Stats counters;
bool hook_set = false;

// A block is compiled anew after a check failed at most this many times; then it is left to
// the interpreter.
constexpr uint32_t MAX_RECOMPILES = 4;

inline uint64_t key(Handle node, uint32_t index) { return uint64_t(node) << 32 | index; }

inline uint32_t threshold() { return mode == Mode::first ? 1 : 2; }
// A function's body by default at its 8th call: a function made afresh with each object (a
// face's handlers, copied with the face) is called a few times before it is dropped, and compiling
// its body costs about what those calls save (measured on layouts of 40 faces).
constexpr uint32_t FUNCTION_CALLS = 8;
inline uint32_t function_threshold() { return mode == Mode::first ? 1 : FUNCTION_CALLS; }

// Takes a unit out of the registry; it is freed now, or when its last run ends.
void forget(Unit* u) {
    auto it = by_block.find(key(u->node, u->index));
    if (it != by_block.end() && it->second == u->id) by_block.erase(it);
    table[u->id] = nullptr;
    free_numbers.push_back(u->id);
    counters.live--;
    if (u->running) {
        u->dead = true;
        zombies.push_back(u);
    } else {
        delete u;
    }
}

inline bool marked(Handle node) { return memory::buffer_of(node)->flags & SER_MARK; }

// The node references of a cell, followed where the running collection moved them.
void forward_cell(Cell& c) {
    cell_layout::each_node(c, [](Handle& ref) { ref = collector::forwarded(ref); });
}

inline void forward(Handle& h) {
    if (h) h = collector::forwarded(h);
}

// A unit's references kept outside the value world: its function context, the bindings and
// names its steps check follow their nodes; the function values its calls expect are dropped
// when they died, so that a value made later on their nodes is never taken for them.
void tend(Unit* u, bool moving, bool live) {
    if (u->kernel) {
        if (live) kernel::tend(u, moving);
        else kernel::drop(u);
    }
    if (u->fn_ctx) {
        Handle ctx = collector::forwarded(u->fn_ctx);
        u->fn_ctx = live && marked(ctx) ? ctx : 0;
    }
    for (PureCall& c : u->calls)
        if (c.fn.header && (!live || !marked(collector::forwarded(c.fn.data3)))) c.fn.header = 0;
    for (Node& n : u->nodes) {
        if (n.fn.header && (!live || !marked(collector::forwarded(n.fn.data3)))) n.fn.header = 0;
        if (!moving) continue;
        if (n.fn.header) forward_cell(n.fn);
        forward_cell(n.name);
        if (n.path.header) forward_cell(n.path);
        forward(n.word.ctx);
        forward(n.follow.ctx);
    }
    if (!moving) return;
    for (Pure& p : u->pures) {
        forward(p.first.word.ctx);
        forward(p.follow.ctx);
    }
    for (Operation& o : u->operations) {
        forward(o.word.ctx);
        forward(o.right.word.ctx);
    }
    for (PureCall& c : u->calls) {
        for (Operand& a : c.args) forward(a.word.ctx);
        forward(c.follow.ctx);
        if (c.fn.header) forward_cell(c.fn);
    }
    for (FieldPath& f : u->fields) {
        forward_cell(f.path);
        forward(f.object.ctx);
    }
}

// The collector's prune step: units of blocks that died, or whose node moved, are forgotten.
void prune() {
    bool moving = collector::moving_nodes();
    block_runs.clear();  // counts are kept between two collections only
    for (Unit* u : table) {
        if (!u) continue;
        Handle now = collector::forwarded(u->node);
        if (now != u->node || !marked(now)) {
            forget(u);
            continue;
        }
        tend(u, moving, true);
    }
    for (Unit* u : zombies) tend(u, moving, false);
}

}  // namespace

Unit::~Unit() {
    kernel::drop(this);
    memory::outside_given(held);
}

namespace {
// A table's block in the C heap, with the allocator's word of overhead.
template <class T> uint64_t table_bytes(const std::vector<T>& v) {
    return v.capacity() ? v.capacity() * sizeof(T) + 16 : 0;
}
}  // namespace

void count_held(Unit* u) {
    // The unit with its allocator overhead and its entries in the registry's tables.
    uint64_t bytes = sizeof(Unit) + 16 + 64 + table_bytes(u->stmt) + table_bytes(u->nodes) +
                     table_bytes(u->kids) + table_bytes(u->kid_nodes) + table_bytes(u->pad_cells) +
                     table_bytes(u->pures) + table_bytes(u->operations) + table_bytes(u->calls) +
                     table_bytes(u->fields) + table_bytes(u->masks) + table_bytes(u->path_refs) +
                     table_bytes(u->arg_entries);
    memory::outside_given(u->held);
    u->held = bytes;
    memory::outside_taken(bytes);
}

Unit* fresh(Unit* u, const Cell& block, Handle fn_ctx) {
    if (!u->stale) return u;
    if (u->recompiles >= MAX_RECOMPILES) return nullptr;
    uint32_t recompiles = u->recompiles + (u->stale_for_block ? 0 : 1);
    counters.stale++;
    forget(u);
    Unit* made = build(block, fn_ctx);
    made->recompiles = recompiles;
    return made;
}

Unit* registered(Handle node, uint32_t index) {
    auto it = by_block.find(key(node, index));
    return it == by_block.end() ? nullptr : table[it->second];
}

void enroll(Unit* u) {
    static uint64_t serials = 0;
    u->serial = ++serials;
    if (free_numbers.empty()) {
        u->id = uint32_t(table.size());
        table.push_back(u);
    } else {
        u->id = free_numbers.back();
        free_numbers.pop_back();
        table[u->id] = u;
    }
    auto [it, added] = by_block.emplace(key(u->node, u->index), u->id);
    if (!added) {
        // The block had a unit: the new one takes its place.
        Unit* old = table[it->second];
        it->second = u->id;
        if (old && old != u) forget(old);
    }
    counters.compiled++;
    counters.live++;
}

void init() {
    const char* v = std::getenv("KOV_COMPILE");
    std::string_view m = v ? v : "";
    mode = m == "never" ? Mode::never : m == "first" ? Mode::first : Mode::second;
    hint_count = 0;
    // The units of an earlier run of the runtime name nodes that are gone.
    for (Unit* u : table) delete u;
    for (Unit* u : zombies) delete u;
    table.assign(1, nullptr);
    free_numbers.clear();
    zombies.clear();
    by_block.clear();
    block_runs.clear();
    globals = Globals{};
    counters = Stats{};
    if (!hook_set) {
        collector::prune_compiled = prune;
        hook_set = true;
    }
}

void release(Unit* u) {
    for (size_t i = 0; i < zombies.size(); i++)
        if (zombies[i] == u) {
            zombies[i] = zombies.back();
            zombies.pop_back();
            break;
        }
    delete u;
}

bool enabled() { return mode != Mode::never && !tracing::active; }

Stats stats() { return counters; }

Cell* locals_of(const Unit* u) {
    if (!u->fn_ctx) return nullptr;
    const Cell* c = context::cached_cell(u->fn_ctx);
    if (!context::on_stack_q(c) || !c->data2) return nullptr;
    return stack::begin + (c->data2 - 1);
}

Unit* for_function(const Cell* fn, const Cell* extra) {
    if (!enabled()) return nullptr;
    const Cell body = extra[function::EXTRA_BODY];
    const Cell* entry = extra + function::EXTRA_CODE;
    uint32_t calls = 1;
    if (entry->is(T_INTEGER)) {
        int32_t n = cells::integer(*entry);
        if (n == 0) return nullptr;  // left to the interpreter
        if (n > 0) {
            Unit* u = uint32_t(n) < table.size() ? table[uint32_t(n)] : nullptr;
            if (u && u->node == body.data2 && u->index == body.data1) [[likely]] {
                if (!u->stale) [[likely]] return u;
                Unit* made = fresh(u, body, fn->data1);
                *function::extra(fn, function::EXTRA_CODE) = cells::make_integer(made ? int32_t(made->id) : 0);
                return made;
            }
            calls = function_threshold();  // the entry names another block's unit: this body is known
        } else {
            calls = uint32_t(-n) + 1;
        }
    }
    if (calls < function_threshold()) {
        *function::extra(fn, function::EXTRA_CODE) = cells::make_integer(-int32_t(calls));
        return nullptr;
    }
    Unit* u = registered(body.data2, body.data1);
    u = u ? fresh(u, body, fn->data1) : build(body, fn->data1);
    *function::extra(fn, function::EXTRA_CODE) = cells::make_integer(u ? int32_t(u->id) : 0);
    return u;
}

Unit* for_loop(const Cell* block, uint32_t runs) {
    if (!enabled()) return nullptr;
    if (Unit* u = registered(block->data2, block->data1)) return fresh(u, *block, u->fn_ctx);
    if (runs < threshold()) return nullptr;
    return build(*block, 0);
}

Unit* for_block(const Cell* block) {
    if (!enabled()) return nullptr;
    if (Unit* u = registered(block->data2, block->data1)) return fresh(u, *block, u->fn_ctx);
    // At its second run in either mode: a script's block, done once, is left to the
    // interpreter, and so are the blocks it holds until they run (they are compiled then,
    // with the words they read set).
    uint64_t k = key(block->data2, block->data1);
    if (++block_runs[k] < 2) return nullptr;
    block_runs.erase(k);
    return build(*block, 0);
}

// The unit of a block that a step of `from` hands on and that was left to be compiled later:
// its registered unit, else one compiled at the block's second run by the step (`runs` the
// step's count). Once the block has one, `from` is compiled anew at its next entry to take it up.
static Unit* later(const Cell& block, Unit& from, uint8_t& runs) {
    Unit* u = registered(block.data2, block.data1);
    if (u) {
        u = fresh(u, block, u->fn_ctx);
    } else {
        if (runs < 1) {
            runs++;
            return nullptr;
        }
        u = build(block, from.fn_ctx);
    }
    if (!from.stale) {
        from.stale = true;
        from.stale_for_block = true;
    }
    return u;
}

Unit* take_hint_slow(const Cell* block) {
    Unit* found = nullptr;
    if (!tracing::active) {
        for (uint32_t i = 0; i < hint_count; i++) {
            const Hint& h = hints[i];
            if (h.node != block->data2 || h.index != block->data1) continue;
            if (h.id == LATER) {
                found = later(*block, *h.from, *h.runs);
                break;
            }
            Unit* u = h.id < table.size() ? table[h.id] : nullptr;
            if (!u || u->node != h.node || u->index != h.index) u = registered(h.node, h.index);
            if (u) found = fresh(u, *block, u->fn_ctx);
            break;
        }
    }
    hint_count = 0;
    return found;
}

// ---- the steps ----

namespace {

[[gnu::noinline]] void find_globals() {
    globals.values = context::values(context::global);
    globals.generation = memory::generation;
}

// The value cell of a global word's slot, or null.
[[gnu::always_inline]] inline Cell* global_cell(uint32_t slot) {
    if (globals.generation != memory::generation) [[unlikely]] find_globals();
    SeriesBuffer* b = globals.values;
    return b && slot < (b->used() >> 4) ? b->head_cell() + slot : nullptr;
}

// The value cell of a word that matched its Bound, read where the step knows it lives; null
// where the interpreter would take its general road.
[[gnu::always_inline]] inline Cell* bound_cell(const Bound& b, Cell* locals) {
    if (b.where == IN_FRAME) [[likely]] {
        if (locals) return locals + b.slot;
    } else if (b.where == IN_GLOBAL) {
        return global_cell(b.slot);
    }
    if (!b.ctx || int32_t(b.slot) < 0) return nullptr;
    return context::value_cell(b.ctx, b.slot);
}

// Whether the word cell `c` holds an op!: read where `follow` (the word compiled there) lives
// while the cell is still that word, else as the interpreter reads it.
[[gnu::always_inline]] inline bool holds_op(const Bound& follow, const Cell* c, Cell* locals) {
    const Cell* v = follow.matches(c) ? bound_cell(follow, locals) : nullptr;
    if (!v) v = invocation::word_value(c);
    return v && v->is(T_OP);
}

inline bool same(const Cell* a, const Cell& b) {
    uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, &b, 16);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

}  // namespace

namespace steps {

namespace {

using invocation::ArgEntry;
using invocation::ArgListHead;

// The expression at `pos` by the interpreter's rule, in the step's mode.
Step interpret(Run& r, uint32_t pos, bool arg_mode, bool no_infix) {
    if (!arg_mode) return interpreter::eval_statement(r.code, pos);
    if (no_infix) return interpreter::eval_expression(r.code, pos, true, true, false);
    Step s = invocation::eval_argument(r.code, pos);
    if (!s.pos) s = interpreter::eval_rest(r.code, pos);
    return s;
}

// A step whose check failed: the unit is compiled anew at its next entry, and the interpreter
// takes the expression.
[[gnu::noinline, gnu::cold]] Step misfit(const Node& n, Run& r) {
    r.unit.stale = true;
    return interpret(r, n.pos, n.arg_mode, n.no_infix);
}

// A step that declined a value it does not compute (the interpreter's rule gives it).
[[gnu::noinline]] Step decline(const Node& n, Run& r) { return interpret(r, n.pos, n.arg_mode, n.no_infix); }

// Writes a value as the expression's result, as the interpreter's deliver does.
[[gnu::always_inline]] inline void deliver(const Cell& v, bool arg_mode) {
    if (arg_mode) {
        stack::push(&v);
    } else {
        *stack::arguments = v;
        stack::top = stack::arguments + 1;
    }
}

inline void close(bool arg_mode) {
    if (arg_mode) stack::unwind(); else stack::unwind_last();
}

// The infix rule at the word after an expression, out of the steps' line.
[[gnu::noinline]] Step after_word(const Node& n, Run& r, uint32_t pos, Cell* start_top) {
    if (!holds_op(n.follow, r.code.buffer()->head_cell() + pos, r.locals)) return {pos, Status::normal};
    return interpreter::infix_tail(r.code, pos, start_top, n.arg_mode);
}
// The end of an expression: the infix rule after it, unless the step is an operator's right
// operand.
[[gnu::always_inline]] inline Step after(const Node& n, Run& r, uint32_t pos, Cell* start_top) {
    if (n.no_infix) return {pos, Status::normal};
    SeriesBuffer* b = r.code.buffer();
    if (pos >= r.code.tail_in(b) || !b->head_cell()[pos].is(T_WORD)) return {pos, Status::normal};
    return after_word(n, r, pos, start_top);
}

// After a call's frame is unwound: its result in place of the function cell (argument mode) or
// in the caller's result slot (finish_plain, which no trace run reaches here).
inline void end_call(Cell* slot, bool arg_mode) {
    if (arg_mode) {
        *slot = *(stack::top - 1);
        stack::top = slot + 1;
    } else {
        stack::top = stack::arguments + 1;
    }
}

bool call_operand(const Operand& o, Cell* locals, const Cell* cells, uint32_t tail, Cell& out);
bool live_operand(const Operand& o, Cell* locals, const Cell* cells, uint32_t tail, Cell& out);

// The two elements of a path as compiled (`c` its cell in the code now): the path cell, its length
// and its first word as compiled; null otherwise.
[[gnu::always_inline]] inline const Cell* path_pair(const FieldPath& f, const Cell* c) {
    if (!same(c, f.path)) return nullptr;
    SeriesBuffer* pb = memory::buffer_of(c->data2);
    if (c->data1 + 2 != pb->used() >> 4) return nullptr;
    const Cell* e = pb->head_cell() + c->data1;
    return f.object.matches(e) ? e : nullptr;
}

// The value of a path `word/integer` as compiled (`c` its cell in the code now), where the path's
// general road would pick it from the block, paren, string or binary its word holds (as pick
// does) and answer it as it is: the path cell and its word as compiled, an integer! second
// element. A value the general road would treat otherwise (a function, which it calls; an
// unset!) or that the pure road leaves alone (a word, a path...) declines.
[[gnu::always_inline]] inline bool picked_operand(const FieldPath& f, Cell* locals, const Cell* c, Cell& out) {
    const Cell* e = path_pair(f, c);
    if (!e || !e[1].is(T_INTEGER)) return false;
    const Cell* s = bound_cell(f.object, locals);
    if (!s || !natives::path_picks(s->type())) return false;
    const Cell* v = series::picked(s, cells::integer(e[1]));
    if (!interpreter::simple_value(v->type())) return false;
    out = *v;
    return true;
}

// The field of an object path as compiled (`c` its cell in the code now): the path cell and its
// first word as compiled, that word holding an object, the field word bound to a slot of that
// object (as the path's first walk binds it); its value cell, and the object's value into
// `object`. Null where the direct road of object paths is to be asked (it finds the same field
// whenever this does).
[[gnu::always_inline]] inline Cell* field_cell(const FieldPath& f, Cell* locals, const Cell* c, const Cell*& object,
                                               uint32_t& slot) {
    const Cell* e = path_pair(f, c);
    if (!e) return nullptr;
    const Cell* o = bound_cell(f.object, locals);
    if (!o || !o->is(T_OBJECT)) return nullptr;
    Handle ctx = o->data1;
    if (!e[1].is(T_WORD) || e[1].data1 != ctx || int32_t(e[1].data3) < 0) return nullptr;
    object = o;
    slot = e[1].data3;
    return context::value_cell(ctx, slot);
}

// One operand of a pure expression into `out`; false where the pure road does not take it.
[[gnu::always_inline]] inline bool operand(const Operand& o, Cell* locals, const Cell* cells, uint32_t tail,
                                           Cell& out) {
    const Cell* c = cells + o.pos;
    if (o.kind == LITERAL) {
        if (c->header != o.word.header) return false;
        out = *c;
        return true;
    }
    if (o.kind == WORD) {
        if (!o.word.matches(c)) return false;
        const Cell* v = bound_cell(o.word, locals);
        if (!v || !interpreter::simple_value(v->type())) return false;
        out = *v;
        return true;
    }
    if (o.kind == FIELD) {
        // As the direct road reads a path that is not a get-path: not unset!, not a function.
        const Cell* object;
        uint32_t slot;
        if (const Cell* v = field_cell(*o.field, locals, c, object, slot)) {
            uint32_t t = v->type();
            if (t == T_UNSET || t == T_NATIVE || t == T_ACTION || t == T_FUNCTION || t == T_ROUTINE) return false;
            out = *v;
            return true;
        }
    }
    return live_operand(o, locals, cells, tail, out);
}

// The other operands, out of the line of the common ones: a native call, or a value read as the
// interpreter reads it.
[[gnu::noinline]] bool live_operand(const Operand& o, Cell* locals, const Cell* cells, uint32_t tail, Cell& out) {
    if (o.kind == CALL) return call_operand(o, locals, cells, tail, out);
    if (o.kind == PICKED) return picked_operand(*o.field, locals, cells + o.pos, out);
    return invocation::pure_operand(cells + o.pos, out);
}

// A call as an operand (its word and arguments matched as compiled, each argument of a
// datatype it computes in place): its routine run on scratch cells above the stack's top, where
// its frame would have held the arguments. Nothing it does raises, allocates or reads the frame.
// The call is declined where the interpreter's road would overflow a stack in marking the frame
// or pushing the cells, so that the overflow is raised there as it would be.
[[gnu::noinline]] bool call_operand(const Operand& o, Cell* locals, const Cell* cells, uint32_t tail, Cell& out) {
    const PureCall& pc = *o.call;
    uint32_t after = o.pos + 1 + pc.width;
    if (after > tail || !o.word.matches(cells + o.pos)) return false;
    const Cell* f = bound_cell(o.word, locals);
    if (!f) return false;
    if (pc.routine_fn) {
        if (!pc.fn.header || !same(f, pc.fn)) return false;
    } else if ((f->header & 0xFFFFFF) != pc.fn_header || f->data1 != pc.number) {
        return false;
    }
    Cell args[2];
    for (uint32_t i = 0; i < pc.arity; i++) {
        const Operand& ao = pc.args[i];
        const Cell* a = cells + ao.pos;
        if (ao.kind == LITERAL) {
            if (a->header != ao.word.header) return false;
            args[i] = *a;
        } else if (ao.kind == CALL) {
            if (!call_operand(ao, locals, cells, tail, args[i])) return false;
        } else {
            if (!ao.word.matches(a)) return false;
            const Cell* v = bound_cell(ao.word, locals);
            if (!v || !interpreter::simple_value(v->type())) return false;
            args[i] = *v;
        }
        uint32_t t = args[i].type();
        if (t >= 64 || !(pc.types[i] >> t & 1)) return false;
    }
    if (after < tail && cells[after].is(T_WORD) && holds_op(pc.follow, cells + after, locals)) return false;
    if (stack::frame_top + pc.frames > stack::frame_end || runtime::machine_stack_low() ||
        stack::top + pc.cells >= stack::end)
        return false;
    if (pc.unary) {
        // A function of one number: its value as the routine would compute it, with no frame.
        double x = args[0].is(T_INTEGER) ? double(cells::integer(args[0])) : args[0].get_float();
        out = cells::make_float(pc.unary(x));
        return true;
    }
    if (pc.picks) {
        // pick of a series by an integer, as the action's series handler picks (see PICKABLE).
        out = *series::picked(&args[0], cells::integer(args[1]));
        return !out.is(T_UNSET);
    }
    Cell* saved_arguments = stack::arguments;
    Cell* saved_top = stack::top;
    Cell* frame = stack::top + 1;  // above the cell the function's value would take
    for (uint32_t i = 0; i < pc.arity; i++) frame[i] = args[i];
    stack::arguments = frame;
    stack::top = frame + pc.arity;
    if (pc.routine_fn) {
        pc.routine_fn();
    } else {
        int32_t refs[32];
        for (uint32_t i = 0; i < pc.refinements; i++) refs[i] = -1;  // every refinement left out
        // A pure call raises nothing and runs no Kov code (natives::pure_signature), so it
        // delivers no transfer: its status is normal.
        if (pc.routine(refs) != Status::normal) runtime::runtime_error(FATAL_ASSERTION, 0);
    }
    out = *frame;
    stack::arguments = saved_arguments;
    stack::top = saved_top;
    // An unset! value (a block may hold one) is left to the interpreter's call, which runs the
    // routine again (it changes nothing) and then meets the value as the interpreter does.
    return !out.is(T_UNSET);
}

}  // namespace

// A pure expression's value into `out` (`infix`: the infix rule ends where it ends); false when
// the pure road would not take it whole.
[[gnu::always_inline]] inline bool pure_value(const Pure& p, Cell* locals, const Cell* cells, uint32_t tail, bool infix,
                                              Cell& out) {
    if (p.end > tail || !operand(p.first, locals, cells, tail, out)) return false;
    const Operation* o = p.ops;
    for (uint32_t i = 0; i < p.op_count; i++, o++) {
        if (!o->word.matches(cells + o->pos)) return false;
        const Cell* op = bound_cell(o->word, locals);
        if (!op || (op->header & 0xFFFFFF) != o->op_header || op->data1 != o->op_number) return false;
        Cell right, result;
        if (!operand(o->right, locals, cells, tail, right) || !invocation::quick_numbers(o->which, &out, &right, result))
            return false;
        out = result;
    }
    if (infix && p.end < tail && cells[p.end].is(T_WORD) && holds_op(p.follow, cells + p.end, locals)) return false;
    return true;
}

namespace {

}  // namespace

// Stores a set-word's value (the word matched its Bound): in the running function's frame for
// its own words, in the global context, or as the interpreter's quick road does; false where
// that road would take the general set.
[[gnu::always_inline]] inline bool store_quick(const Bound& b, Cell* locals, const Cell* value) {
    if (b.where == IN_FRAME && locals) {
        locals[b.slot] = *value;
        return true;
    }
    if (b.where == IN_GLOBAL) {
        if (Cell* target = global_cell(b.slot)) {
            *target = *value;
            return true;
        }
    }
    return context::store_in_place(b.ctx, b.slot, value) != nullptr;
}

namespace {

// The unit of a block a step hands on: its own when still current, else none (interpreted).
// A unit gone stale since the step was compiled makes the step's own unit stale: compiled anew
// at its next entry, it takes the block's new unit (and its shape) then.
inline Unit* sub_unit(const Node& n, uint32_t k, const Cell& block, Run& r) {
    uint32_t id = n.subs[k];
    if (id == LATER) [[unlikely]] return later(block, r.unit, n.sub_runs[k]);
    Unit* u = id < table.size() ? table[id] : nullptr;
    if (!u || u->node != block.data2 || u->index != block.data1) return nullptr;
    if (!u->stale) [[likely]] return u;
    if (!r.unit.stale) {
        r.unit.stale = true;
        r.unit.stale_for_block = true;
    }
    return nullptr;
}

// The values a unit handed on reads its function's words in: the run's when they share it.
inline Cell* sub_locals(const Unit* u, const Run& r) {
    if (!u) return nullptr;
    return u->fn_ctx == r.unit.fn_ctx ? r.locals : locals_of(u);
}

// The hints of a native's literal blocks of code, taken up when it evaluates them.
inline void give_hints(const Node& n, Run& r) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t id = n.subs[i];
        if (id == LATER) {
            const Cell* c = r.code.at(n.sub_pos[i]);
            if (c->is(T_BLOCK)) hints[k++] = Hint{c->data2, c->data1, LATER, &r.unit, &n.sub_runs[i]};
            continue;
        }
        if (!id || id >= table.size() || !table[id]) continue;
        const Unit* u = table[id];
        hints[k++] = Hint{u->node, u->index, id, nullptr, nullptr};
    }
    hint_count = k;
}

// The value of a block that is one pure expression, by its unit: false when it is not (or not
// any more).
inline bool single_value(const Unit* u, const Run& r, const Cell& block, Cell& out) {
    if (!u || !u->single || u->single_return) return false;
    SeriesBuffer* b = memory::buffer_of(block.data2);
    if (b->used() != u->used) return false;
    uint32_t tail = b->used() >> 4;
    return u->single->end == tail && pure_value(*u->single, sub_locals(u, r), b->head_cell(), tail, true, out);
}

// The value of a conditional's branch k (`block`) that was one pure expression when compiled,
// by its unit: false when it is not (or not any more).
[[gnu::noinline]] bool branch_value(const Node& n, Run& r, uint32_t k, const Cell& block, Cell& out) {
    return single_value(sub_unit(n, k, block, r), r, block, out);
}

// The value of a conditional's branch k (`block`) that was one set-word of a pure expression
// when compiled, by its unit, the word set: false when it is not (or not any more), nothing set.
// Nothing in it can raise or run Kov code, so it needs neither the native's frame nor the
// block's scope.
[[gnu::noinline]] bool branch_set(const Node& n, Run& r, uint32_t k, const Cell& block, Cell& out) {
    const Unit* u = sub_unit(n, k, block, r);
    if (!u || !u->single_set) return false;
    SeriesBuffer* b = memory::buffer_of(block.data2);
    if (b->used() != u->used) return false;
    const Node& s = *u->single_set;
    uint32_t tail = b->used() >> 4;
    const Cell* cells = b->head_cell();
    Cell* locals = sub_locals(u, r);
    Cell v;
    if (s.pos != block.data1 || s.pure->end != tail || s.pos + 1 >= tail || !s.word.matches(cells + s.pos) ||
        !pure_value(*s.pure, locals, cells, tail, true, v) || !store_quick(s.word, locals, &v))
        return false;
    out = v;
    return true;
}

// A branch that leaves at once: a plain `break` or `continue` alone, or `return` of a pure
// expression (its words holding those natives), delivered as the native would deliver it from
// the frames the conditional's road would mark. False for another branch, or when no loop or
// function receives it (that road raises the error then).
[[gnu::noinline]] bool branch_leaves(const Cell& block, Status& status) {
    SeriesBuffer* b = memory::buffer_of(block.data2);
    uint32_t pos = block.data1, tail = b->used() >> 4;
    if (pos >= tail) return false;
    const Cell* head = b->head_cell();
    if (!head[pos].is(T_WORD)) return false;
    const Cell* v = invocation::word_value(head + pos);
    if (!v || !v->is(T_NATIVE)) return false;
    natives::Exit exit = natives::exit_of(v->data1);
    if (exit == natives::Exit::break_ || exit == natives::Exit::continue_) {
        return pos + 1 == tail && stack::deliver_break_from_here(exit == natives::Exit::continue_, status);
    }
    Cell value;
    return exit == natives::Exit::return_ && pos + 1 < tail &&
           invocation::pure_expression(head, pos + 1, tail, value) == tail &&
           stack::deliver_return_from_here(value, status);
}

// The type check of a call's argument i: by the masks copied when the step was compiled (the
// callee is the very value compiled for), else by its live entry. A step compiled before its
// callee's list was made (it has no masks) makes its unit stale: compiled anew at the next
// entry, with the list made now.
[[gnu::always_inline]] inline void check_argument(const Node& n, Run& r, uint32_t i, uint32_t entry, const Cell* slot,
                                                  bool known) {
    uint32_t t = (stack::top - 1)->type();
    if (known) {
        if (n.masks) {
            if (t < 64 && (n.masks[i] >> t & 1)) [[likely]] return;
        } else {
            r.unit.stale = true;
        }
    }
    invocation::check_type(&n.name, stack::top - 1, invocation::entries_of(slot)[entry]);
}

// Argument `i` of a call whose previous argument ended at `pos`: its child when it starts there
// (and is still inside the block), else the interpreter's fetch; then the type check.
[[gnu::always_inline]] inline Step argument_at(const Node& n, Run& r, uint32_t i, uint32_t entry, uint32_t pos,
                                               const Cell* slot, bool known) {
    const Node& k = *n.kids[i];
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    if (pos == k.pos && pos < tail) [[likely]] {
        Cell v;
        if (k.exec == steps::pure && pure_value(*k.pure, r.locals, b->head_cell(), tail, !k.no_infix, v)) {
            // A pure argument, computed here.
            stack::push(&v);
            check_argument(n, r, i, entry, slot, known);
            return {k.pure->end, Status::normal};
        }
        Step s = k.exec(k, r);
        if (s.status == Status::normal) check_argument(n, r, i, entry, slot, known);
        return s;
    }
    const ArgEntry e = invocation::entries_of(slot)[entry];
    return invocation::fetch_argument(&r.code, pos, &n.name, slot, entry, e);
}

// The same for a call whose children are its list's first entries, in order.
[[gnu::always_inline]] inline Step argument(const Node& n, Run& r, uint32_t i, uint32_t pos, const Cell* slot,
                                            bool known) {
    return argument_at(n, r, i, i, pos, slot, known);
}

// All of a call's arguments, from the position after its word: the step where they ended.
[[gnu::always_inline]] inline Step arguments(const Node& n, Run& r, const Cell* slot, bool known) {
    uint32_t pos = n.pos + 1;
    for (uint32_t i = 0; i < n.count; i++) {
        Step s = argument(n, r, i, pos, slot, known);
        pos = s.pos;
        if (s.status != Status::normal) [[unlikely]] return s;
    }
    return {pos, Status::normal};
}

// Pushes a function call's pads from `from` to `to`: false for a refinement (and /local), none
// for any other cell.
inline void push_pads(const Node& n, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; i++) {
        Cell c = n.pads[i] ? cells::make_logic(false) : cells::make_none();
        stack::push(&c);
    }
}

// The function value a call step names, with `known` true when it is the very value the step
// was compiled for, else one of the same kind and argument-list shape; null when the word holds
// neither.
[[gnu::always_inline]] inline const Cell* callee(const Node& n, Run& r, bool& known) {
    SeriesBuffer* b = r.code.buffer();
    if (n.pos >= r.code.tail_in(b)) return nullptr;
    const Cell* word = b->head_cell() + n.pos;
    if (!same(word, n.name)) return nullptr;
    const Cell* v = bound_cell(n.word, r.locals);
    if (!v) return nullptr;
    known = same(v, n.fn);
    if (known) [[likely]] return v;
    if (v->type() != n.type || !invocation::list_ready(v)) return nullptr;
    if (reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v))->shape != n.shape) return nullptr;
    return v;
}

// The frame's road of a conditional (below).
Step conditional_frame(const Node& n, Run& r, const Cell& value, bool known, const Cell& cond, uint32_t cond_end);

// What the pure road of a conditional found: its value and the position after its last branch
// (`end`); or, where the native's frame is needed (end 0), the condition's value and the position
// after it when it was computed (`cond_end`, else 0), with the branch that is to run.
struct PureRoad {
    uint32_t end = 0;
    uint32_t cond_end = 0;
    uint32_t chosen = 0, k = 0;
    Cell cond, value;
};

// The pure road of a conditional step (`v` its native, `known`: the very value compiled for): a
// pure condition with its branches written in place, decided without a frame; the branch to run
// gives its value at once when it is one pure expression, or one set-word of one (the word set).
[[gnu::always_inline]] inline void pure_road(const Node& n, Run& r, const Cell* v, bool known, PureRoad& p) {
    uint32_t branches = n.conditional.branches;
    const Node& ck = *n.kids[0];
    if (ck.exec != steps::pure || ck.no_infix || ck.pos != n.pos + 1) return;
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    const Cell* cells = b->head_cell();
    uint32_t a = ck.pure->end;
    uint32_t last = a + branches - 1;
    if (!(last < tail && cells[a].is(T_BLOCK) && cells[last].is(T_BLOCK) &&
          pure_value(*ck.pure, r.locals, cells, tail, true, p.cond) &&
          (known && n.masks ? p.cond.type() < 64 && (n.masks[0] >> p.cond.type() & 1)
                            : invocation::entries_of(v)[0].admits(p.cond.type())) &&
          !(last + 1 < tail && cells[last + 1].is(T_WORD) && holds_op(n.follow, cells + last + 1, r.locals))))
        return;
    // The check above found no operator after the last branch: the infix rule ends there.
    int32_t selected = n.conditional.selects(cells::truthy(p.cond));  // (a pure value is never unset!)
    p.value = cells::make_none();
    if (selected == natives::Conditional::NO_BRANCH) {
        p.end = last + 1;
        return;
    }
    // The branch's value on the pure road, unless its unit was no single pure expression when
    // compiled (the frame's road gives the same value then).
    uint32_t k = uint32_t(selected);
    uint32_t chosen = a + k;
    bool own = n.subs[k] && n.kids[1 + k]->pos == chosen;
    bool single = own && (n.single_subs >> k & 1);
    bool plain = single && (n.plain_subs >> k & 1);  // the interpreter's pure road reads it
    if (((!own || plain) && invocation::pure_block(cells + chosen, p.value)) ||
        (single && branch_value(n, r, k, cells[chosen], p.value)) ||
        (own && (n.set_subs >> k & 1) && branch_set(n, r, k, cells[chosen], p.value))) {
        p.end = last + 1;
        return;
    }
    p.cond_end = a;
    p.chosen = chosen;
    p.k = k;
}

// if, unless and either (call_conditional): by the pure road; else a branch that leaves at once
// (break, continue, return) delivered; else the native's frame, its arguments, and the branch
// run by its unit in it.
[[gnu::always_inline]] inline Step conditional(const Node& n, Run& r, const Cell* v_in, bool known) {
    const Cell value = *v_in;  // the list read below may be made, which allocates
    PureRoad p;
    pure_road(n, r, &value, known, p);
    if (p.end) {
        deliver(p.value, n.arg_mode);
        return {p.end, Status::normal};
    }
    if (p.cond_end && (n.leaving_subs >> p.k & 1)) {
        Status st;
        if (branch_leaves(r.code.buffer()->head_cell()[p.chosen], st))
            return {p.cond_end + n.conditional.branches, st};
    }
    return conditional_frame(n, r, value, known, p.cond, p.cond_end);
}

}  // namespace

// The value of a block that is one conditional (unit.single_cond) on its pure road, in a frame
// that is already the block's: false where the road declines (the block is then run).
bool cond_value(const Unit* u, const Cell& block, Cell* locals, Cell& out) {
    const Node& n = *u->single_cond;
    interpreter::Code code(block);
    Run r{code, const_cast<Unit&>(*u), locals};
    SeriesBuffer* b = code.buffer();
    if (b->used() != u->used) return false;
    uint32_t tail = b->used() >> 4;
    if (n.pos >= tail || !same(b->head_cell() + n.pos, n.name) || (!n.masks && n.count)) return false;
    const Cell* v = bound_cell(n.word, locals);
    if (!v || !same(v, n.fn)) return false;
    PureRoad p;
    pure_road(n, r, v, true, p);
    if (p.end != tail) return false;
    out = p.value;
    return true;
}

namespace {

// The frame's road of a conditional, from the condition's value when the pure road computed it
// (cond_end, the position after it, not 0).
[[gnu::noinline]] Step conditional_frame(const Node& n, Run& r, const Cell& value, bool known, const Cell& cond,
                                         uint32_t cond_end) {
    const Cell* v = &value;
    uint32_t branches = n.conditional.branches;
    uint32_t pos = n.pos + 1;
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    stack::mark(&n.name, FRAME_INTERP_NATIVE);
    uint32_t first = 1;
    uint32_t block_pos[2] = {NONE, NONE};
    if (cond_end) {
        stack::push(&cond);
        for (uint32_t i = 0; i < branches; i++) {
            stack::push(r.code.buffer()->head_cell() + cond_end + i);
            block_pos[i] = cond_end + i;
        }
        pos = cond_end + branches;
        first = branches + 1;
    } else {
        Step s = argument(n, r, 0, pos, slot, known);
        pos = s.pos;
        if (s.status != Status::normal) return s;
    }
    for (uint32_t i = first; i <= branches; i++) {
        SeriesBuffer* b = r.code.buffer();
        uint32_t tail = r.code.tail_in(b);
        const Cell* c = b->head_cell() + pos;
        if (pos < tail && c->is(T_BLOCK) && (pos + 1 >= tail || !invocation::holds_operator(c + 1))) {
            block_pos[i - 1] = pos;
            stack::push(c);
            pos++;
            continue;
        }
        Step s = argument(n, r, i, pos, slot, known);
        pos = s.pos;
        if (s.status != Status::normal) return s;
    }
    // The native's own work (if_, unless, either), with the branch's unit.
    Cell* a = stack::arguments;
    Status st = Status::normal;
    int32_t k = n.conditional.selects(a[natives::Conditional::CONDITION]);
    if (k == natives::Conditional::NO_BRANCH) {
        *stack::arguments = cells::make_none();
        stack::top = stack::arguments + 1;
    } else {
        uint32_t which = natives::Conditional::branch_argument(uint32_t(k));
        Cell body = a[which];
        Unit* sub = nullptr;
        if (body.is(T_BLOCK) && block_pos[k] != NONE && n.kids[which]->pos == block_pos[k])
            sub = sub_unit(n, k, body, r);
        st = run_here(body, sub, sub_locals(sub, r));
    }
    if (st != Status::normal) return {pos, st};
    close(n.arg_mode);
    end_call(slot, n.arg_mode);
    return after(n, r, pos, start_top);
}

// `return` written as a statement of a function's body (call_return): its value becomes the
// body's, and the statements after it are left.
Step body_return(const Node& n, Run& r, const Cell* v, bool known) {
    Cell* slot = stack::push(v);
    stack::mark(&n.name, FRAME_INTERP_NATIVE);
    Step s = argument(n, r, 0, n.pos + 1, slot, known);
    if (s.status != Status::normal) return s;
    stack::unwind_last();
    stack::top = stack::arguments + 1;
    return {r.code.tail(), Status::normal};
}

}  // namespace

Step generic(const Node& n, Run& r) { return interpret(r, n.pos, n.arg_mode, n.no_infix); }

Step quote_lit(const Node& n, Run& r) {
    const Cell* c = r.code.at(n.pos);
    uint32_t t = c->type();
    if (t == T_PAREN || t == T_GET_WORD || t == T_GET_PATH) [[unlikely]] {
        uint32_t pos = n.pos;
        Status st = invocation::push_literal(r.code, pos);
        return {pos, st};
    }
    stack::push(c);
    return {n.pos + 1, Status::normal};
}

Step quote_get(const Node& n, Run& r) {
    stack::push(r.code.at(n.pos));
    return {n.pos + 1, Status::normal};
}

Step pure(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    Cell v;
    if (!pure_value(*n.pure, r.locals, b->head_cell(), tail, !n.no_infix, v)) [[unlikely]] return decline(n, r);
    deliver(v, n.arg_mode);
    return {n.pure->end, Status::normal};
}

Step set_pure(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    const Cell* cells = b->head_cell();
    if (n.pos + 1 >= tail || !n.word.matches(cells + n.pos)) [[unlikely]] return misfit(n, r);
    Cell v;
    if (!pure_value(*n.pure, r.locals, cells, tail, true, v) || !store_quick(n.word, r.locals, &v)) [[unlikely]]
        return decline(n, r);
    deliver(v, n.arg_mode);
    return {n.pure->end, Status::normal};
}

namespace {
[[gnu::always_inline]] inline const Cell* compiled_callee(const Node& n, Run& r);
}  // namespace

Step set(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    const Cell* c = b->head_cell() + n.pos;
    if (n.pos + 1 >= r.code.tail_in(b) || !n.word.matches(c)) [[unlikely]] return misfit(n, r);
    Cell* start_top = stack::top;
    Cell word = *c;
    const Node& k = *n.kids[0];
    PureRoad p;
    if (n.cond_kid) {
        // A conditional whose branches were pure: its value by its pure road (the very native
        // compiled for), the word set in place; nothing in it can raise or run Kov code, so the
        // set-word's frame is not marked. Its road found no operator after it.
        const Cell* v = k.masks ? compiled_callee(k, r) : nullptr;
        if (v) pure_road(k, r, v, true, p);
        if (p.end && store_quick(n.word, r.locals, &p.value)) {
            deliver(p.value, n.arg_mode);
            return {p.end, Status::normal};
        }
    }
    stack::mark(&word, FRAME_INTERP_NATIVE);
    stack::push(&word);
    Step s{p.end, Status::normal};
    if (p.end) {
        stack::push(&p.value);  // computed above, set by the general rule below
    } else {
        s = k.exec(k, r);
        if (s.status != Status::normal) return s;
    }
    Cell* result = stack::arguments + 1;
    if (result->is(T_UNSET)) stack::raise_error("script", "need-value", {stack::arguments});
    Cell* word_cell = stack::arguments;
    if (!n.word.matches(word_cell) || !store_quick(n.word, r.locals, result)) context::set(word_cell, result);
    *stack::arguments = *result;
    stack::top = stack::arguments + 1;
    close(n.arg_mode);
    return after(n, r, s.pos, start_top);
}

namespace {

// A call step compiled before its callee's argument list was made lacks what the list tells
// (the arguments' typesets, whether a native is return or a conditional with its own spec): the
// unit is then compiled anew at its next entry, when the list is there.
inline bool complete(const Node& n) {
    return n.masks || n.count == 0;
}

// A call whose word holds another value than the one compiled for (of the same kind and shape),
// or a native the step was made for (if, unless, either, return).
[[gnu::noinline]] Step call_other(const Node& n, Run& r) {
    bool known = false;
    const Cell* found = callee(n, r, known);
    if (!found) [[unlikely]] return misfit(n, r);
    // The value is copied out of its context: making its list below allocates, which may move it.
    const Cell value = *found;
    const Cell* v = &value;
    const ArgListHead* head = reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v));
    uint32_t refinements = head->refinements;
    if (known && !complete(n)) r.unit.stale = true;  // compiled before the callee's list was made
    if (n.number == natives::RETURN) {
        if (!n.arg_mode && r.code.function_body && head->returns) return body_return(n, r, v, known);
    } else if (n.number && v->is(T_NATIVE) && v->data1 == n.number && head->conditional) {
        return conditional(n, r, v, known);
    }
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    stack::mark(&n.name, FRAME_INTERP_NATIVE);
    int32_t refs[32];
    for (uint32_t i = 0; i < refinements; i++) refs[i] = -1;
    Step args = arguments(n, r, slot, known);
    if (args.status != Status::normal) return args;
    uint32_t pos = args.pos;
    NativeFn routine = slot->is(T_NATIVE) ? natives::entry(slot->data1) : nullptr;
    if (!routine) routine = native::routine(slot);
    give_hints(n, r);
    Status st = routine(refs);
    hint_count = 0;
    if (st != Status::normal) return {pos, st};
    close(n.arg_mode);
    end_call(slot, n.arg_mode);
    return after(n, r, pos, start_top);
}

// The value a call step's word holds when it is the very value compiled for; null otherwise.
[[gnu::always_inline]] inline const Cell* compiled_callee(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    if (n.pos >= r.code.tail_in(b) || !same(b->head_cell() + n.pos, n.name)) return nullptr;
    const Cell* v = bound_cell(n.word, r.locals);
    return v && same(v, n.fn) ? v : nullptr;
}

}  // namespace

Step branch(const Node& n, Run& r) {
    // The very native compiled for: its road (call_conditional's); else as any call.
    if (const Cell* v = compiled_callee(n, r)) [[likely]] return conditional(n, r, v, true);
    return call_other(n, r);
}

Step call(const Node& n, Run& r) {
    const Cell* v = compiled_callee(n, r);
    if (v && n.returns && !n.arg_mode && r.code.function_body) {
        // The very return native compiled for: its road (call_return's).
        return body_return(n, r, v, true);
    }
    if (!v || n.number || !n.routine) [[unlikely]] return call_other(n, r);
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    stack::mark(&n.name, FRAME_INTERP_NATIVE);
    int32_t refs[32];
    std::memset(refs, 0xFF, sizeof refs);  // every refinement left out (-1)
    Step args = arguments(n, r, slot, true);
    if (args.status != Status::normal) [[unlikely]] return args;
    uint32_t pos = args.pos;
    if (n.subs[0]) give_hints(n, r);
    Status st = n.routine(refs);
    hint_count = 0;
    if (st != Status::normal) [[unlikely]] return {pos, st};
    close(n.arg_mode);
    end_call(slot, n.arg_mode);
    return after(n, r, pos, start_top);
}

namespace {

// Notes the unit the callee's body ran by (when a call took exec_function's road), for the
// next calls of the same value to enter it directly.
[[gnu::noinline]] void note_callee(const Node& n, const Cell* fn) {
    const Cell* extra = invocation::extra_cell(fn, 0);
    const Cell& body = extra[function::EXTRA_BODY];
    const Cell& entry = extra[function::EXTRA_CODE];
    if (!body.is(T_BLOCK) || !entry.is(T_INTEGER) || cells::integer(entry) <= 0) return;
    uint32_t id = uint32_t(cells::integer(entry));
    const Unit* u = id < table.size() ? table[id] : nullptr;
    if (!u || u->node != body.data2 || u->index != body.data1) return;
    n.callee_unit = id;
    n.callee_serial = u->serial;
    n.callee_plain = u->single_plain;
    n.body_header = body.header;
    n.body_data3 = body.data3;
}

// The body of the very function value a call step was compiled for (`fn` its slot, the
// arguments and pads pushed): by the unit noted for it when that unit is still the body's and
// current, as exec_function runs it (a unit keeps its block, so its serial names the body);
// else by exec_function, noting the unit it ran by.
[[gnu::always_inline]] inline Status enter(const Node& n, Cell* fn) {
    uint32_t id = n.callee_unit;
    Unit* u = id < table.size() ? table[id] : nullptr;
    if (!u || u->serial != n.callee_serial) [[unlikely]] {
        Status st = interpreter::exec_function(fn, 0, nullptr);
        if (st == Status::normal) note_callee(n, fn);
        return st;
    }
    if (u->stale || !enabled()) [[unlikely]] return interpreter::exec_function(fn, 0, nullptr);
    Cell* values = open_frame(fn);
    return run_function(fn, Cell{n.body_header, u->index, u->node, n.body_data3}, u, values);
}

// The most arguments and pads a call computed without a frame passes, and the room it leaves on
// the stacks: the frame's road, taken near their ends, raises the overflow where it would.
constexpr uint32_t INLINE_VALUES = 8;
constexpr uint32_t INLINE_FRAMES = 8, INLINE_CELLS = 64;

// A call of the very function value compiled for whose body, by the unit noted for it, is one
// pure expression of values and words (or `return` of one), with pure arguments: the body's
// value computed from the arguments in place, no frame marked. Nothing in it raises, runs Kov
// code or reads a frame, and the frame's road would leave nothing else behind (its frame gives
// the function's context its values back). False, with nothing done, where the frame's road is
// to be taken: an argument that is not pure here or that its type check refuses, a body that
// declines, an interrupt request (raised by the function's frame), stacks near their ends.
[[gnu::always_inline]] inline bool frameless_call(const Node& n, Run& r, Cell& out, uint32_t& end) {
    if (!n.callee_plain) return false;
    uint32_t id = n.callee_unit;
    const Unit* u = id < table.size() ? table[id] : nullptr;
    if (!u || u->serial != n.callee_serial || u->stale || !u->single_plain || !n.masks || !enabled()) return false;
    uint32_t count = n.count, values = n.count + n.pad_count;
    if (values > INLINE_VALUES || stack::interrupt_requested || stack::frame_top + INLINE_FRAMES > stack::frame_end ||
        stack::top + INLINE_CELLS >= stack::end || runtime::machine_stack_low())
        return false;
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    const Cell* cells = b->head_cell();
    Cell locals[INLINE_VALUES];
    uint32_t pos = n.pos + 1;
    for (uint32_t i = 0; i < count; i++) {
        const Node& k = *n.kids[i];
        if (k.pos != pos || pos >= tail || k.exec != steps::pure ||
            !pure_value(*k.pure, r.locals, cells, tail, !k.no_infix, locals[i]))
            return false;
        uint32_t t = locals[i].type();
        if (t >= 64 || !(n.masks[i] >> t & 1)) return false;
        pos = k.pure->end;
    }
    for (uint32_t j = 0; j < n.pad_count; j++)
        locals[count + j] = n.pads[j] ? cells::make_logic(false) : cells::make_none();
    if (!single_body(u, Cell{n.body_header, u->index, u->node, n.body_data3}, locals, out)) return false;
    end = pos;
    return true;
}

}  // namespace

Step call_function(const Node& n, Run& r) {
    bool known = true;
    const Cell* v = compiled_callee(n, r);
    if (!v) [[unlikely]] {
        v = callee(n, r, known);
        if (!v) return misfit(n, r);
    }
    else if (!complete(n)) [[unlikely]] r.unit.stale = true;
    Cell* start_top = stack::top;
    if (known) {
        Cell value;
        uint32_t end;
        if (frameless_call(n, r, value, end)) {
            deliver(value, n.arg_mode);
            return after(n, r, end, start_top);
        }
    }
    Cell* slot = stack::push(v);
    stack::mark_func(&n.name, slot->data1);
    stack::set_interp_flag();
    Step args = arguments(n, r, slot, known);
    if (args.status != Status::normal) [[unlikely]] return args;
    uint32_t pos = args.pos;
    push_pads(n, 0, n.pad_count);
    Status st = known ? enter(n, slot) : interpreter::exec_function(slot, 0, nullptr);
    if (st != Status::normal) [[unlikely]] return {pos, st};
    if (n.arg_mode) stack::unwind_func();
    else stack::unwind_func_last();
    end_call(slot, n.arg_mode);
    return after(n, r, pos, start_top);
}

Step call_routine(const Node& n, Run& r) {
    const Cell* v = compiled_callee(n, r);
    if (!v) [[unlikely]] return misfit(n, r);
    if (!complete(n)) [[unlikely]] r.unit.stale = true;
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    stack::mark(&n.name, FRAME_INTERP_NATIVE);
    Step args = arguments(n, r, slot, true);
    if (args.status != Status::normal) [[unlikely]] return args;
    uint32_t pos = args.pos;
    push_pads(n, 0, n.pad_count);
    routines::Fn fn = routines::at(cells::integer(*invocation::extra_cell(slot, function::EXTRA_CODE)));
    if (!fn) [[unlikely]] stack::raise_error("internal", "not-done");
    fn();
    close(n.arg_mode);
    end_call(slot, n.arg_mode);
    return after(n, r, pos, start_top);
}

namespace {

// The function value a path-call step's path names when the path and the value are those
// compiled for (the path cell, its length, its words, the value its first word holds); null
// otherwise.
[[gnu::always_inline]] inline const Cell* path_callee(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    if (n.pos >= r.code.tail_in(b)) return nullptr;
    const Cell* c = b->head_cell() + n.pos;
    if (!same(c, n.path)) return nullptr;
    SeriesBuffer* pb = memory::buffer_of(c->data2);
    if (pb->used() != n.path_used) return nullptr;
    const Cell* e = pb->head_cell() + c->data1;
    if (!same(e, n.name)) return nullptr;
    for (uint32_t i = 0; i < n.ref_count; i++)
        if (e[1 + i].header != n.path_refs[i].header || e[1 + i].data2 != n.path_refs[i].symbol) return nullptr;
    const Cell* v = bound_cell(n.word, r.locals);
    return v && same(v, n.fn) ? v : nullptr;
}

}  // namespace

Step call_path(const Node& n, Run& r) {
    const Cell* v = path_callee(n, r);
    if (!v) [[unlikely]] return misfit(n, r);
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    bool is_fn = n.type == T_FUNCTION;
    if (is_fn) {
        stack::mark_func(&n.name, slot->data1);
        stack::set_interp_flag();
    } else {
        stack::mark(&n.name, FRAME_INTERP_NATIVE);
    }
    int32_t refs[32];
    for (uint32_t i = 0; i < n.refinements && i < 32; i++) refs[i] = -1;
    // The mandatory arguments (collect), then false and none for the refinements of a function
    // and their arguments.
    uint32_t pos = n.pos + 1;
    uint32_t k = 0;
    for (; k < n.arity; k++) {
        Step s = argument_at(n, r, k, n.entries[k], pos, slot, true);
        pos = s.pos;
        if (s.status != Status::normal) [[unlikely]] return s;
    }
    push_pads(n, 0, n.entry_pads);
    // The refinements in path order (refine): each marked, then its arguments.
    for (uint32_t i = 0; i < n.ref_count; i++) {
        const PathRefinement& pr = n.path_refs[i];
        if (is_fn) stack::arguments[pr.target] = cells::make_logic(true);
        else refs[pr.target] = int32_t(stack::top - stack::arguments);
        for (uint32_t j = 0; j < pr.args; j++, k++) {
            Step s = argument_at(n, r, k, n.entries[k], pos, slot, true);
            pos = s.pos;
            if (s.status != Status::normal) [[unlikely]] return s;
            if (is_fn) {
                stack::arguments[invocation::entries_of(slot)[n.entries[k]].slot] = *(stack::top - 1);
                stack::pop(1);
            }
        }
    }
    if (is_fn) {
        push_pads(n, n.entry_pads, n.pad_count);
        Status st = interpreter::exec_function(slot, 0, nullptr);
        if (st != Status::normal) [[unlikely]] return {pos, st};
        if (n.arg_mode) stack::unwind_func();
        else stack::unwind_func_last();
    } else {
        if (n.subs[0]) give_hints(n, r);
        Status st = n.routine(refs);
        hint_count = 0;
        if (st != Status::normal) [[unlikely]] return {pos, st};
        close(n.arg_mode);
    }
    end_call(slot, n.arg_mode);
    return after(n, r, pos, start_top);
}

Step infix(const Node& n, Run& r) {
    Cell* start_top = stack::top;
    const Node& left = *n.kids[0];
    Step s = left.exec(left, r);
    if (s.status != Status::normal) return s;
    uint32_t pos = s.pos;
    for (uint32_t j = 1; j < n.count; j++) {
        const Node& right = *n.kids[j];
        if (pos + 1 != right.pos) return interpreter::infix_tail(r.code, pos, start_top, n.arg_mode);
        SeriesBuffer* b = r.code.buffer();
        uint32_t tail = r.code.tail_in(b);
        if (pos >= tail) return {pos, Status::normal};
        const Cell* w = b->head_cell() + pos;
        const Cell* op = w->is(T_WORD) ? invocation::word_value(w) : nullptr;
        if (!op || !op->is(T_OP)) return {pos, Status::normal};  // the infix rule stops here
        // call_operator, with the right operand by its child.
        uint32_t src = native::op_source(op);
        int which = invocation::quick_op(op);
        if ((src == T_NATIVE || src == T_ACTION) && which >= 0 && pos + 1 < tail &&
            (start_top->is(T_INTEGER) || start_top->is(T_FLOAT))) {
            Cell target = *op;
            target.header = src;
            stack::top = start_top + 1;
            Step rs = right.exec(right, r);
            if (rs.status != Status::normal) return rs;
            Cell result;
            if (invocation::quick_numbers(which, start_top, start_top + 1, result)) {
                *start_top = result;
                stack::top = start_top + 1;
                pos = rs.pos;
            } else {
                Step g = invocation::operator_call(&target, r.code, pos, start_top, n.arg_mode, rs.pos);
                if (g.status != Status::normal) return g;
                pos = g.pos;
            }
        } else {
            stack::top = start_top;  // the left operand becomes the first cell of the operator's frame
            Step g = invocation::call_operator(op, r.code, pos, start_top, n.arg_mode);
            if (g.status != Status::normal) return g;
            pos = g.pos;
        }
    }
    if (pos >= r.code.tail()) return {pos, Status::normal};  // nothing follows to take it further
    return interpreter::infix_tail(r.code, pos, start_top, n.arg_mode);
}

Step paren(const Node& n, Run& r) {
    const Cell* c = r.code.at(n.pos);
    if (!c->is(T_PAREN)) [[unlikely]] return misfit(n, r);
    Cell* start_top = stack::top;
    Cell value = *c;
    Unit* u = sub_unit(n, 0, value, r);
    Cell v;
    if (u ? single_value(u, r, value, v) : invocation::pure_paren_value(c, v)) {
        deliver(v, n.arg_mode);
    } else {
        Cell* locals = sub_locals(u, r);
        Status st = n.arg_mode ? run_arg(value, u, locals) : run_here(value, u, locals);
        if (st != Status::normal) return {n.pos + 1, st};
    }
    return after(n, r, n.pos + 1, start_top);
}

namespace {

// Writes an object path's field as the direct road does (an object without a change handler:
// the value written in place, the field's word marked assigned); false where that road is to be
// asked.
[[gnu::always_inline]] inline bool field_store(const FieldPath& f, Cell* locals, const Cell* c, const Cell& v) {
    const Cell* object;
    uint32_t slot;
    Cell* target = field_cell(f, locals, c, object, slot);
    if (!target || object->data3) return false;
    const Cell* ctx_cell = context::cached_cell(object->data1);
    if (!context::on_stack_q(ctx_cell) && context::kind_of(ctx_cell) == context::KIND_OBJECT)
        context::mark_assigned(ctx_cell, slot);
    *target = v;
    return true;
}

}  // namespace

Step set_path(const Node& n, Run& r) {
    // An object field written by the direct road with a pure value (no frame: nothing in it can
    // raise or run Kov code), as the general rule's set-path gives it.
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    const Cell* cells = b->head_cell();
    Cell v;
    if (n.pos + 1 < tail && cells[n.pos].is(T_SET_PATH) && pure_value(*n.pure, r.locals, cells, tail, true, v) &&
        (field_store(*n.field, r.locals, cells + n.pos, v) || interpreter::path_field_store(cells + n.pos, &v))) {
        *stack::arguments = v;
        stack::top = stack::arguments + 1;
        return {n.pure->end, Status::normal};
    }
    return interpret(r, n.pos, n.arg_mode, n.no_infix);
}

}  // namespace steps

namespace {

// The statements by the unit (run, and a loop's turn with it in line).
[[gnu::always_inline]] inline Status run_in(Code& code, Unit* unit, Cell* locals, Cell* near) {
    uint32_t pos = code.block->data1;
    SeriesBuffer* b = code.buffer();
    uint32_t tail = code.tail_in(b);
    if (pos >= tail) {
        *stack::arguments = cells::make_unset();
        stack::top = stack::arguments + 1;
        return Status::normal;
    }
    bool user = !(b->flags & SER_LIBRARY);
    if (user) {
        near->header = code.block.cell.header;
        near->data3 = code.block.cell.data3;
        stack::user_depth = uint32_t(stack::frame_top - stack::frame_begin);
    }
    Run r{code, *unit, locals};
    const Node* n = unit->first_step;
    while (true) {
        if (user) {
            near->data1 = pos;
            near->data2 = code.node();
        }
        if (!n || n->pos != pos) [[unlikely]] n = unit->step_at(pos);
        Step s;
        if (!n) [[unlikely]] {
            s = interpreter::eval_statement(code, pos);
            if (unit->awaits_lists) unit->stale = true;
        } else if (n->kind == K_PURE) {
            // A pure statement (steps::pure in statement mode), in line.
            Cell v;
            if (!steps::pure_value(*n->pure, locals, b->head_cell(), tail, true, v)) [[unlikely]] {
                s = interpreter::eval_statement(code, pos);
            } else {
                *stack::arguments = v;
                stack::top = stack::arguments + 1;
                s = {n->pure->end, Status::normal};
            }
            n = n->next;
        } else if (n->kind == K_SET_PURE) {
            // A set-word of a pure expression (steps::set_pure in statement mode), in line.
            const Cell* cells = b->head_cell();
            Cell v;
            if (pos + 1 < tail && n->word.matches(cells + pos) &&
                steps::pure_value(*n->pure, locals, cells, tail, true, v) && steps::store_quick(n->word, locals, &v)) [[likely]] {
                *stack::arguments = v;
                stack::top = stack::arguments + 1;
                s = {n->pure->end, Status::normal};
            } else {
                s = n->exec(*n, r);
            }
            n = n->next;
        } else {
            s = n->exec(*n, r);
            n = n->next;
        }
        if (s.status != Status::normal) [[unlikely]] return s.status;
        pos = s.pos;
        b = code.buffer();
        tail = code.tail_in(b);
        if (pos >= tail) break;
        stack::top = stack::arguments;
    }
    return Status::normal;
}

// A block's code and interpreter/near, kept and put back as eval's guard does, in one place.
struct Scope {
    Code code;
    Cell* near;
    collector::Root saved;
    uint32_t depth;
    Scope(const Cell& b, Cell* n) : code(b), near(n), saved(*n), depth(stack::user_depth) {}
    ~Scope() {
        *near = saved.cell;
        stack::user_depth = depth;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace

Status run(Code& code, Unit* unit, Cell* locals, Cell* near) { return run_in(code, unit, locals, near); }

Status run_here(const Cell& block, Unit* unit, Cell* locals) {
    if (!unit || memory::buffer_of(block.data2)->used() != unit->used) [[unlikely]] {
        if (unit) unit->stale = true;  // compiled anew at its next entry
        return interpreter::eval_here_unit(&block, nullptr, nullptr);
    }
    Scope scope(block, interpreter::near());
    Pin pin(unit);
    stack::top = stack::arguments;
    return run_in(scope.code, unit, locals, scope.near);
}

[[gnu::noinline]] Status run_arg(const Cell& block, Unit* unit, Cell* locals) {
    if (!unit || memory::buffer_of(block.data2)->used() != unit->used) [[unlikely]] {
        if (unit) unit->stale = true;
        return interpreter::eval_unit(&block, false, nullptr, nullptr);
    }
    Scope scope(block, interpreter::near());
    Pin pin(unit);
    stack::mark(&runtime_words::words::body, FRAME_EVAL);
    Status s = run_in(scope.code, unit, locals, scope.near);
    if (s == Status::normal) [[likely]] stack::unwind();
    return s;
}

Status run_body(const Cell& body, Unit* unit, Cell* values) {
    if (memory::buffer_of(body.data2)->used() != unit->used) [[unlikely]] {
        unit->stale = true;  // compiled anew at the next call
        return interpreter::eval_function_body(&body);
    }
    Scope scope(body, interpreter::near());
    scope.code.function_body = true;
    Pin pin(unit);
    stack::top = stack::arguments;
    return run_in(scope.code, unit, values, scope.near);
}

Step run_statement(Code& code, Unit* unit, Cell* locals, uint32_t pos) {
    stack::top = stack::arguments;
    const Node* n = unit->step_at(pos);
    if (!n) [[unlikely]] {
        Step s = interpreter::eval_statement(code, pos);
        if (unit->awaits_lists) unit->stale = true;
        return s;
    }
    Run r{code, *unit, locals};
    return n->exec(*n, r);
}

Status run_turn(interpreter::Body& body, Cell* near) {
    struct Restore {
        const interpreter::Body& body;
        Cell* near;
        ~Restore() {
            *near = body.saved_near.cell;
            stack::user_depth = body.saved_depth;
        }
    } restore{body, near};  // on every way out, as eval's guard
    return run_in(body.code, body.unit, body.locals, near);
}

bool single_body(const Unit* u, const Cell& body, Cell* locals, Cell& out) {
    if (u->single_cond) return steps::cond_value(u, body, locals, out);
    if (!u->single) return false;
    SeriesBuffer* b = memory::buffer_of(body.data2);
    if (b->used() != u->used) return false;
    uint32_t tail = b->used() >> 4;
    if (const Node* n = u->single_return) {
        // `return` of the expression: its word must still hold the very return native.
        const Cell* v = same(b->head_cell() + n->pos, n->name) ? bound_cell(n->word, locals) : nullptr;
        if (!v || !same(v, n->fn)) return false;
    }
    return u->single->end == tail && steps::pure_value(*u->single, locals, b->head_cell(), tail, true, out);
}

}  // namespace kov::compiled
