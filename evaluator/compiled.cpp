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
// step's position, so the frames, pushes, errors and near are theirs.
#include "evaluator/compiled.hpp"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/stack.hpp"
#include "datatypes/function.hpp"
#include "datatypes/native.hpp"
#include "evaluator/compiler.hpp"
#include "evaluator/invocation.hpp"
#include "evaluator/natives.hpp"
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

std::vector<Unit*> table{nullptr};  // by number; 0 is never a unit's
std::vector<uint32_t> free_numbers;
std::unordered_map<uint64_t, uint32_t> by_block;
Stats counters;
bool hook_set = false;

// A block is compiled anew after a check failed at most this many times; then it is left to
// the interpreter.
constexpr uint32_t MAX_RECOMPILES = 4;

inline uint64_t key(Handle node, uint32_t index) { return uint64_t(node) << 32 | index; }

inline uint32_t threshold() { return mode == Mode::first ? 1 : 2; }

// Takes a unit out of the registry; it is freed now, or when its last run ends.
void forget(Unit* u) {
    auto it = by_block.find(key(u->node, u->index));
    if (it != by_block.end() && it->second == u->id) by_block.erase(it);
    table[u->id] = nullptr;
    free_numbers.push_back(u->id);
    counters.live--;
    if (u->running) u->dead = true;
    else delete u;
}

// The collector's prune step: units of blocks that died, or whose node moved, are forgotten; the
// function context a unit reads through is followed where it moved.
void prune() {
    for (Unit* u : table) {
        if (!u) continue;
        Handle now = collector::forwarded(u->node);
        if (now != u->node || !(memory::buffer_of(now)->flags & SER_MARK)) {
            forget(u);
            continue;
        }
        if (u->fn_ctx) {
            Handle ctx = collector::forwarded(u->fn_ctx);
            u->fn_ctx = memory::buffer_of(ctx)->flags & SER_MARK ? ctx : 0;
        }
    }
}

// The unit of a block, compiled anew when it went stale (within the budget); null when the
// block is left to the interpreter.
Unit* fresh(Unit* u, const Cell& block, Handle fn_ctx) {
    if (!u->stale) return u;
    if (u->recompiles >= MAX_RECOMPILES) return nullptr;
    uint32_t recompiles = u->recompiles + 1;
    counters.stale++;
    forget(u);
    Unit* made = build(block, fn_ctx);
    made->recompiles = recompiles;
    return made;
}

}  // namespace

Unit* registered(Handle node, uint32_t index) {
    auto it = by_block.find(key(node, index));
    return it == by_block.end() ? nullptr : table[it->second];
}

void enroll(Unit* u) {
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
        if (old && old != u) {
            table[old->id] = nullptr;
            free_numbers.push_back(old->id);
            counters.live--;
            if (old->running) old->dead = true;
            else delete old;
        }
    }
    counters.compiled++;
    counters.live++;
}

void init() {
    const char* v = std::getenv("KOV_COMPILE");
    std::string_view m = v ? v : "";
    mode = m == "never" ? Mode::never : m == "first" ? Mode::first : Mode::second;
    hint_count = 0;
    if (!hook_set) {
        collector::prune_compiled = prune;
        hook_set = true;
    }
}

void release(Unit* u) { delete u; }

bool enabled() { return mode != Mode::never && !tracing::active; }

Stats stats() { return counters; }

Cell* locals_of(const Unit* u) {
    if (!u->fn_ctx) return nullptr;
    const Cell* c = context::cached_cell(u->fn_ctx);
    if (!context::on_stack_q(c) || !c->data2) return nullptr;
    return stack::begin + (c->data2 - 1);
}

Unit* for_function(const Cell* fn) {
    if (!enabled()) return nullptr;
    const Cell body = *invocation::extra_cell(fn, function::EXTRA_BODY);
    const Cell* entry = invocation::extra_cell(fn, function::EXTRA_CODE);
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
            calls = threshold();  // the entry names another block's unit: this body is known
        } else {
            calls = uint32_t(-n) + 1;
        }
    }
    if (calls < threshold()) {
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

Unit* take_hint_slow(const Cell* block) {
    Unit* found = nullptr;
    if (!tracing::active) {
        for (uint32_t i = 0; i < hint_count; i++) {
            const Hint& h = hints[i];
            if (h.node != block->data2 || h.index != block->data1) continue;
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

namespace steps {

namespace {

using invocation::ArgEntry;
using invocation::ArgListHead;

inline const Node& kid(const Node& n, const Run& r, uint32_t i) {
    return r.unit.nodes[r.unit.kids[n.first + i]];
}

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

// Writes a value as the expression's result, as the interpreter's deliver does.
inline void deliver(const Cell& v, bool arg_mode) {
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

// The end of an expression: the infix rule after it, unless the step is an operator's right
// operand.
inline Step after(const Node& n, Run& r, uint32_t pos, Cell* start_top) {
    if (n.no_infix) return {pos, Status::normal};
    return interpreter::infix_tail(r.code, pos, start_top, n.arg_mode);
}

// Stores a set-word's value: in the running function's frame for its own words, else as the
// interpreter's set-word does.
inline bool store_quick(const Run& r, const Cell* word, const Cell* value) {
    if (r.locals && word->data1 == r.unit.fn_ctx) {
        r.locals[word->data3] = *value;
        return true;
    }
    return context::store_in_place(word->data1, word->data3, value) != nullptr;
}

// The hints of a native's literal blocks of code, taken up when it evaluates them.
inline void give_hints(const Node& n) {
    uint32_t k = 0;
    for (uint32_t id : n.subs) {
        if (!id || id >= table.size() || !table[id]) continue;
        const Unit* u = table[id];
        hints[k++] = Hint{u->node, u->index, id};
    }
    hint_count = k;
}

// Argument `i` of a call whose previous argument ended at `pos`: its child when it starts there
// (and is still inside the block), else the interpreter's fetch; then the type check.
[[gnu::always_inline]] inline Step argument(const Node& n, Run& r, uint32_t i, uint32_t pos, const Cell* name,
                                            const Cell* slot) {
    const ArgEntry e = invocation::entries_of(slot)[i];
    const Node& k = kid(n, r, i);
    if (pos == k.pos && pos < r.code.tail()) [[likely]] {
        Step s = k.exec(k, r);
        if (s.status == Status::normal) invocation::check_type(name, stack::top - 1, e);
        return s;
    }
    return invocation::fetch_argument(&r.code, pos, name, slot, i, e);
}

// The native or action a call step names, when the word at its position still holds one of the
// kind and argument-list shape it was compiled for; null otherwise.
inline const Cell* callee(const Node& n, Run& r, const Cell*& word) {
    SeriesBuffer* b = r.code.buffer();
    if (n.pos >= r.code.tail_in(b)) return nullptr;
    word = b->head_cell() + n.pos;
    if (!word->is(T_WORD)) return nullptr;
    const Cell* v = invocation::word_value(word);
    if (!v || v->type() != n.type || !invocation::list_ready(v)) return nullptr;
    if (reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v))->shape != n.shape) return nullptr;
    return v;
}

// if, unless and either (call_conditional): a pure condition with its branches written in
// place is decided without a frame, and a pure branch to run gives its value at once; else the
// native runs in its frame, with the unit of a branch block hinted.
Step conditional(const Node& n, Run& r, const Cell* v, const Cell* word) {
    const ArgListHead* head = reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v));
    uint32_t branches = head->branches;
    const ArgEntry condition = invocation::entries_of(v)[0];
    uint32_t pos = n.pos + 1;
    Cell* start_top = stack::top;
    Cell known;
    uint32_t known_end = 0;
    {
        SeriesBuffer* b = r.code.buffer();
        uint32_t tail = r.code.tail_in(b);
        const Cell* cells = b->head_cell();
        uint32_t a = pos < tail ? invocation::pure_expression(cells, pos, tail, known) : 0;
        uint32_t last = a + branches - 1;
        if (a && last < tail && condition.admits(known.type())) {
            bool blocks = true;
            for (uint32_t i = a; i <= last; i++) blocks = blocks && cells[i].is(T_BLOCK);
            if (blocks && !(last + 1 < tail && invocation::holds_operator(cells + last + 1))) {
                bool truth = cells::truthy(known);
                Cell result = cells::make_none();
                bool run = branches == 2 || truth == (v->data1 == natives::NATIVE_IF);
                if (!run || invocation::pure_block(cells + (branches == 2 && !truth ? last : a), result)) {
                    deliver(result, n.arg_mode);
                    return after(n, r, last + 1, start_top);
                }
                known_end = a;
            }
        }
    }
    uint32_t start = pos;
    Cell* slot = stack::push(v);
    Root name(*word);
    stack::mark(name.get(), FRAME_INTERP_NATIVE);
    uint32_t first = 1;
    if (known_end) {
        stack::push(&known);
        for (uint32_t i = 0; i < branches; i++) stack::push(r.code.buffer()->head_cell() + known_end + i);
        pos = known_end + branches;
        first = branches + 1;
    } else {
        Step s = argument(n, r, 0, pos, name.get(), slot);
        pos = s.pos;
        if (s.status != Status::normal) return s;
    }
    for (uint32_t i = first; i <= branches; i++) {
        SeriesBuffer* b = r.code.buffer();
        uint32_t tail = r.code.tail_in(b);
        const Cell* c = b->head_cell() + pos;
        if (pos < tail && c->is(T_BLOCK) && (pos + 1 >= tail || !invocation::holds_operator(c + 1))) {
            stack::push(c);
            pos++;
            continue;
        }
        Step s = argument(n, r, i, pos, name.get(), slot);
        pos = s.pos;
        if (s.status != Status::normal) return s;
    }
    give_hints(n);
    Status st = natives::table[slot->data1 - 1](nullptr);
    hint_count = 0;
    if (st != Status::normal) return {pos, st};
    close(n.arg_mode);
    Step f = invocation::end_call(slot, &r.code, pos, start, n.arg_mode);
    return after(n, r, f.pos, start_top);
}

// `return` written as a statement of a function's body (call_return): its value becomes the
// body's, and the statements after it are left.
Step body_return(const Node& n, Run& r, const Cell* v, const Cell* word) {
    const ArgEntry value = invocation::entries_of(v)[0];
    (void)value;
    Cell* slot = stack::push(v);
    Root name(*word);
    stack::mark(name.get(), FRAME_INTERP_NATIVE);
    Step s = argument(n, r, 0, n.pos + 1, name.get(), slot);
    if (s.status != Status::normal) return s;
    stack::unwind_last();
    stack::top = stack::arguments + 1;
    return {r.code.tail(), Status::normal};
}

}  // namespace

Step generic(const Node& n, Run& r) { return interpret(r, n.pos, n.arg_mode, n.no_infix); }

Step pure(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    Cell v;
    uint32_t end = 0;
    if (n.pos < tail) {
        const Cell* cells = b->head_cell();
        if (n.no_infix) end = invocation::pure_operand(cells + n.pos, v) ? n.pos + 1 : 0;
        else end = invocation::pure_expression(cells, n.pos, tail, v);
    }
    if (!end) [[unlikely]] return interpret(r, n.pos, n.arg_mode, n.no_infix);
    deliver(v, n.arg_mode);
    return {end, Status::normal};
}

Step set_pure(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    uint32_t tail = r.code.tail_in(b);
    const Cell* cells = b->head_cell();
    const Cell* c = cells + n.pos;
    if (n.pos + 1 >= tail || !c->is(T_SET_WORD) || !c->data1 || int32_t(c->data3) < 0) [[unlikely]]
        return misfit(n, r);
    Cell v;
    uint32_t end = invocation::pure_expression(cells, n.pos + 1, tail, v);
    if (!end || !store_quick(r, c, &v)) [[unlikely]] return interpret(r, n.pos, n.arg_mode, n.no_infix);
    deliver(v, n.arg_mode);
    return {end, Status::normal};
}

Step set(const Node& n, Run& r) {
    SeriesBuffer* b = r.code.buffer();
    const Cell* c = b->head_cell() + n.pos;
    if (n.pos + 1 >= r.code.tail_in(b) || !c->is(T_SET_WORD) || !c->data1 || int32_t(c->data3) < 0) [[unlikely]]
        return misfit(n, r);
    Cell* start_top = stack::top;
    Cell word = *c;
    stack::mark(&word, FRAME_INTERP_NATIVE);
    stack::push(&word);
    const Node& k = kid(n, r, 0);
    Step s = k.exec(k, r);
    if (s.status != Status::normal) return s;
    Cell* result = stack::arguments + 1;
    if (result->is(T_UNSET)) stack::raise_error("script", "need-value", {stack::arguments});
    Cell* word_cell = stack::arguments;
    if (!store_quick(r, word_cell, result)) context::set(word_cell, result);
    *stack::arguments = *result;
    stack::top = stack::arguments + 1;
    close(n.arg_mode);
    return after(n, r, s.pos, start_top);
}

Step call(const Node& n, Run& r) {
    const Cell* word;
    const Cell* v = callee(n, r, word);
    if (!v) [[unlikely]] return misfit(n, r);
    if (n.number) {
        if (n.number == natives::NATIVE_RETURN && !n.arg_mode && r.code.function_body &&
            reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v))->returns)
            return body_return(n, r, v, word);
        if (reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v))->branches && v->data1 == n.number)
            return conditional(n, r, v, word);
    }
    uint32_t refinements = reinterpret_cast<const ArgListHead*>(invocation::list_bytes(v))->refinements;
    uint32_t start = n.pos + 1;
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    Root name(*word);
    stack::mark(name.get(), FRAME_INTERP_NATIVE);
    int32_t refs[32];
    for (uint32_t i = 0; i < refinements; i++) refs[i] = -1;
    uint32_t pos = start;
    for (uint32_t i = 0; i < n.count; i++) {
        Step s = argument(n, r, i, pos, name.get(), slot);
        pos = s.pos;
        if (s.status != Status::normal) return s;
    }
    NativeFn routine = nullptr;
    uint32_t number = slot->data1;
    if (slot->is(T_NATIVE) && number >= 1 && number <= uint32_t(natives::TABLE_SIZE)) routine = natives::table[number - 1];
    if (!routine) routine = native::routine(slot);
    give_hints(n);
    Status st = routine(refs);
    hint_count = 0;
    if (st != Status::normal) return {pos, st};
    close(n.arg_mode);
    Step f = invocation::end_call(slot, &r.code, pos, start, n.arg_mode);
    return after(n, r, f.pos, start_top);
}

Step call_function(const Node& n, Run& r) {
    const Cell* word;
    const Cell* v = callee(n, r, word);
    if (!v) [[unlikely]] return misfit(n, r);
    uint32_t start = n.pos + 1;
    Cell* start_top = stack::top;
    Cell* slot = stack::push(v);
    Root name(*word);
    stack::mark_func(name.get(), slot->data1);
    stack::set_interp_flag();
    uint32_t pos = start;
    for (uint32_t i = 0; i < n.count; i++) {
        Step s = argument(n, r, i, pos, name.get(), slot);
        pos = s.pos;
        if (s.status != Status::normal) return s;
    }
    const uint8_t* pads = r.unit.pad_cells.data() + n.pads;
    for (uint32_t i = 0; i < n.pad_count; i++) {
        Cell c = pads[i] ? cells::make_logic(false) : cells::make_none();
        stack::push(&c);
    }
    Status st = interpreter::exec_function(slot, 0, nullptr);
    if (st != Status::normal) return {pos, st};
    if (n.arg_mode) stack::unwind_func();
    else stack::unwind_func_last();
    Step f = invocation::end_call(slot, &r.code, pos, start, n.arg_mode);
    return after(n, r, f.pos, start_top);
}

Step infix(const Node& n, Run& r) {
    Cell* start_top = stack::top;
    const Node& left = kid(n, r, 0);
    Step s = left.exec(left, r);
    if (s.status != Status::normal) return s;
    uint32_t pos = s.pos;
    for (uint32_t j = 1; j < n.count; j++) {
        const Node& right = kid(n, r, j);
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
    return interpreter::infix_tail(r.code, pos, start_top, n.arg_mode);
}

Step paren(const Node& n, Run& r) {
    const Cell* c = r.code.at(n.pos);
    if (!c->is(T_PAREN)) [[unlikely]] return misfit(n, r);
    Cell* start_top = stack::top;
    Cell value;
    if (invocation::pure_paren_value(c, value)) {
        deliver(value, n.arg_mode);
    } else {
        value = *c;
        Unit* u = n.subs[0] < table.size() ? table[n.subs[0]] : nullptr;
        if (u && (u->node != value.data2 || u->index != value.data1 || u->stale)) u = nullptr;
        Status st = n.arg_mode ? interpreter::eval_unit(&value, false, u) : interpreter::eval_here_unit(&value, u);
        if (st != Status::normal) return {n.pos + 1, st};
    }
    return after(n, r, n.pos + 1, start_top);
}

Step set_path(const Node& n, Run& r) {
    Step s = interpreter::set_path_quick(r.code, n.pos);
    if (s.pos) return s;
    return interpret(r, n.pos, n.arg_mode, n.no_infix);
}

}  // namespace steps

}  // namespace kov::compiled
