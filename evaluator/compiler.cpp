// The compiler of units: reads a block statement by statement as the interpreter would parse it
// with the values its words hold now (which words name functions and how many arguments those
// take, which words hold operators), and gives each expression the step that runs it
// (evaluator/compiled.cpp). What it does not accelerate becomes a step that hands the expression
// to the interpreter; an expression whose extent it cannot tell ends the compiling of the block
// (the statements after it are interpreted).
//
// Nothing here allocates in the value arena, raises or runs Kov code: argument lists that are not
// made yet are read from the specs (invocation::peek_list), object fields through the word
// tables' lookups.
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/function.hpp"
#include "datatypes/native.hpp"
#include "datatypes/series.hpp"
#include "evaluator/compiler.hpp"
#include "evaluator/invocation.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::compiled {

namespace {

using invocation::ArgListHead;
using invocation::word_value;

// Blocks of code nested in a unit (and compiled with it) at most this deep.
constexpr uint32_t MAX_DEPTH = 12;
// Expressions nested in one another (a call's arguments, an operator's right operand) at most this
// deep: a deeper one is left to the interpreter, which raises stack-overflow where the machine
// stack runs short.
constexpr uint32_t MAX_NESTING = 1000;
uint32_t depth = 0;

// The arguments of a native that it evaluates as blocks of code (bit i: argument i): those its
// row writes in brackets.
uint32_t code_arguments(uint32_t number) {
    const natives::ParsedSpec* spec = natives::parsed_spec(number);
    return spec ? spec->code_arguments : 0;
}

// The routine of a native! or action! value (none for an empty table slot: the step then calls
// the value's routine when it runs, which refuses it as the interpreter does).
NativeFn routine_of(const Cell* v) {
    if (v->is(T_NATIVE)) return natives::entry(v->data1);
    int32_t i = int32_t(v->data1);
    return i >= 1 && i <= native::action_table.size ? native::action_table.entries[i - 1] : nullptr;
}

inline bool function_kind(uint32_t t) {
    return t == T_NATIVE || t == T_ACTION || t == T_FUNCTION || t == T_ROUTINE;
}

// A compiled expression: its node (-1: none), where it ends (0: not known).
struct Made {
    int32_t node;
    uint32_t end;
};
constexpr Made UNKNOWN{-1, 0};

struct Builder {
    Unit& u;
    Handle node;
    uint32_t tail;
    uint32_t nesting = 0;  // the expressions under way (expr)

    const Cell* head() const { return memory::buffer_of(node)->head_cell(); }
    const Cell* cell(uint32_t pos) const { return head() + pos; }

    int32_t add(Exec exec, uint32_t pos, uint32_t end, bool arg_mode, bool no_infix) {
        Node n{};
        n.exec = exec;
        n.pos = pos;
        n.end = end;
        n.arg_mode = arg_mode;
        n.no_infix = no_infix;
        u.nodes.push_back(n);
        return int32_t(u.nodes.size() - 1);
    }
    void set_kids(int32_t at, const std::vector<int32_t>& kids) {
        Node& n = u.nodes[uint32_t(at)];
        n.first = uint32_t(u.kids.size());
        n.count = uint32_t(kids.size());
        for (int32_t k : kids) u.kids.push_back(uint32_t(k));
    }
    Made generic(uint32_t pos, uint32_t end, bool arg_mode, bool no_infix) {
        return {add(steps::generic, pos, end, arg_mode, no_infix), end};
    }

    // A word cell as the steps check it, with how it is read: in the frame of the unit's
    // function, in the global context, or through its binding.
    Bound bound_of(const Cell* w) const {
        Bound b;
        b.header = w->header;
        b.ctx = w->data1;
        b.slot = w->data3;
        b.where = u.fn_ctx && w->data1 == u.fn_ctx ? IN_FRAME : w->data1 == context::global ? IN_GLOBAL : IN_CONTEXT;
        return b;
    }

    Operand operand_of(uint32_t pos) {
        const Cell* c = cell(pos);
        Operand o;
        o.pos = pos;
        PureCall pc;
        if (call_operand_at(pos, &pc)) {
            o.kind = CALL;
            o.word = bound_of(c);
            o.call_width = pc.width;
            o.call_at = add_call(pos, 0);
        } else if (c->is(T_WORD)) {
            o.kind = WORD;
            o.word = bound_of(c);
        } else if (c->is(T_PATH) && field_path(c)) {
            o.kind = FIELD;
            o.field_at = add_field(c);
        } else if (c->is(T_PATH) && pick_path(c)) {
            o.kind = PICKED;
            o.field_at = add_field(c);
        } else if (c->is(T_PAREN) || c->is(T_PATH) || c->is(T_LIT_WORD) || c->is(T_GET_WORD)) {
            o.kind = LIVE;
        } else {
            o.kind = LITERAL;
            o.word.header = c->header;
        }
        return o;
    }

    // Adds the pure call at `pos` (call_operand_at said it is one, at this depth) to the unit,
    // the calls that are its arguments first: its index in unit.calls.
    uint32_t add_call(uint32_t pos, uint32_t depth) {
        PureCall pc;
        call_operand_at(pos, &pc, depth);
        for (uint32_t i = 0; i < pc.arity; i++)
            if (pc.args[i].kind == CALL) pc.args[i].call_at = add_call(pc.args[i].pos, depth + 1);
        u.calls.push_back(pc);
        return uint32_t(u.calls.size() - 1);
    }

    // The compiled form of the pure expression [pos, end) (pure_extent said it is one).
    uint32_t pure_program(uint32_t pos, uint32_t end) {
        Pure p;
        p.first = operand_of(pos);
        p.op_first = uint32_t(u.operations.size());
        for (uint32_t e = pos + p.first.width(); e < end;) {
            const Cell* w = cell(e);
            const Cell* op = word_value(w);
            Operation o{};
            o.pos = e;
            o.word = bound_of(w);
            o.which = invocation::quick_op(op);
            o.op_header = op->header & 0xFFFFFF;
            o.op_number = op->data1;
            o.right = operand_of(e + 1);
            u.operations.push_back(o);
            p.op_count++;
            e += 1 + o.right.width();
        }
        p.end = end;
        u.pures.push_back(p);
        return uint32_t(u.pures.size() - 1);
    }
    int32_t add_pure(uint32_t pos, uint32_t end, bool arg_mode, bool no_infix) {
        int32_t at = add(steps::pure, pos, end, arg_mode, no_infix);
        u.nodes[uint32_t(at)].pure_at = pure_program(pos, end);
        return at;
    }

    // The two elements of a path of a word then a value of datatype `second`, or null.
    static const Cell* word_pair(const Cell* path, uint32_t second) {
        SeriesBuffer* pb = memory::buffer_of(path->data2);
        if (path->data1 + 2 != pb->used() >> 4) return nullptr;
        const Cell* e = pb->head_cell() + path->data1;
        return e[0].is(T_WORD) && e[1].is(second) ? e : nullptr;
    }

    // A two-element path of words whose first word holds an object: the direct road of object
    // paths may read or write its field.
    static bool field_path(const Cell* path) {
        const Cell* e = word_pair(path, T_WORD);
        const Cell* o = e ? word_value(e) : nullptr;
        return o && o->is(T_OBJECT);
    }

    // A two-element path of a word then an integer!, the word holding a series that the pure
    // road picks from (natives::path_picks).
    static bool pick_path(const Cell* path) {
        const Cell* e = word_pair(path, T_INTEGER);
        const Cell* s = e ? word_value(e) : nullptr;
        return s && natives::path_picks(s->type());
    }

    // Such a path that the pure road reads: judged by the value it picks now.
    static bool pick_readable(const Cell* path) {
        if (!path->is(T_PATH) || !pick_path(path)) return false;
        const Cell* e = word_pair(path, T_INTEGER);
        return interpreter::simple_value(series::picked(word_value(e), cells::integer(e[1]))->type());
    }

    // An object path (field_path said it is one) or a picking path (pick_path) as its steps
    // check it.
    uint32_t add_field(const Cell* path) {
        FieldPath f;
        f.path = *path;
        f.object = bound_of(memory::buffer_of(path->data2)->head_cell() + path->data1);
        u.fields.push_back(f);
        return uint32_t(u.fields.size() - 1);
    }

    // A two-element object path that the pure road reads once its field's slot is known (by an
    // earlier walk of it, which a block compiled at its first run has not had yet): judged by the
    // field's value now, found without binding the path's field word (only a walk binds it).
    static bool field_readable(const Cell* path) {
        if (!path->is(T_PATH) || !field_path(path)) return false;
        const Cell* e = memory::buffer_of(path->data2)->head_cell() + path->data1;
        Handle ctx = word_value(e)->data1;
        int32_t slot = context::find_word(ctx, e[1].data2, true);
        if (slot < 0) return false;
        const Cell* f = context::value_cell(ctx, uint32_t(slot));
        return f && interpreter::simple_value(f->type());
    }

    // A word holding an op!.
    bool operator_at(uint32_t pos) const {
        if (pos >= tail || !cell(pos)->is(T_WORD)) return false;
        const Cell* v = word_value(cell(pos));
        return v && v->is(T_OP);
    }

    // An operand that the pure road takes (invocation::pure_operand), judged by the values held
    // now but not by their datatypes: a word holding any value that evaluates to itself.
    bool pure_operand_at(uint32_t pos) const {
        const Cell* c = cell(pos);
        Cell v;
        if (c->is(T_WORD)) {
            const Cell* w = word_value(c);
            return w && interpreter::simple_value(w->type());
        }
        return c->is(T_PATH) ? field_readable(c) || pick_readable(c) : invocation::pure_operand(c, v);
    }

    // A call that the pure road computes (natives::pure_signature) at `pos`, judged by the
    // values held now: its word holds such a native or action, whose list takes its arguments,
    // all evaluated, before any refinement; each argument is a value that evaluates to itself, a
    // word holding one or (up to MAX_CALL_NESTING levels below `depth` 0) another such call, and
    // no operator follows the last. `out` (when given) receives the call; the calls among its
    // arguments are left for add_call to enter.
    bool call_operand_at(uint32_t pos, PureCall* out = nullptr, uint32_t depth = 0) const {
        if (pos + 1 >= tail || !cell(pos)->is(T_WORD)) return false;
        const Cell* v = word_value(cell(pos));
        if (!v) return false;
        natives::PureSignature sig;
        routines::Fn rfn = nullptr;
        if (v->is(T_ROUTINE)) {
            // A pure routine (a type predicate): one argument of any datatype its spec admits.
            int32_t index = cells::integer(*invocation::extra_cell(v, function::EXTRA_CODE));
            if (!routines::pure(index) || !(rfn = routines::at(index))) return false;
            sig = {1, {~uint64_t(0), 0}};
        } else if (v->is(T_NATIVE) || v->is(T_ACTION)) {
            sig = natives::pure_signature(v->type(), v->data1);
        } else {
            return false;
        }
        if (!sig.arity || !invocation::list_ready(v) || pos + sig.arity >= tail) return false;
        const ArgListHead* h = invocation::head_of(v);
        const invocation::ArgEntry* entries = invocation::entries_of(v);
        uint32_t args = 0, at[2] = {0, 0};
        for (uint32_t i = 0; i < h->count; i++) {
            uint8_t k = entries[i].kind;
            if (k == invocation::ARG_REFINEMENT) break;
            if (k == invocation::ARG_RETURN) continue;
            if (k != invocation::ARG_EVAL || args == sig.arity) return false;
            at[args++] = i;
        }
        if (args != sig.arity || h->refinements > 32) return false;
        // Each argument: a value, a word holding one, or (a few levels deep) another such call.
        uint32_t arg_pos[2] = {0, 0}, frames = 1, cells_needed = 1 + sig.arity;
        bool nested[2] = {false, false};
        uint32_t p = pos + 1;
        for (uint32_t i = 0; i < sig.arity; i++) {
            if (p >= tail) return false;
            const Cell* a = cell(p);
            arg_pos[i] = p++;
            if (a->is(T_WORD)) {
                const Cell* av = word_value(a);
                if (!av) return false;
                if (!interpreter::simple_value(av->type())) {
                    PureCall inner;
                    if (depth >= MAX_CALL_NESTING || !call_operand_at(arg_pos[i], &inner, depth + 1)) return false;
                    nested[i] = true;
                    p += inner.width;
                    frames += inner.frames;
                    cells_needed += inner.cells;
                }
            } else if (!interpreter::simple_value(a->type())) {
                return false;
            }
        }
        if (operator_at(p)) return false;
        if (out) {
            out->fn_header = v->header & 0xFFFFFF;
            out->number = v->data1;
            out->arity = sig.arity;
            out->width = p - pos - 1;
            out->frames = frames;
            out->cells = cells_needed;
            if (p < tail && cell(p)->is(T_WORD)) out->follow = bound_of(cell(p));
            out->refinements = h->refinements;
            out->routine = rfn ? nullptr : native::routine(v);
            out->unary = sig.unary;
            out->picks = v->is(T_ACTION) && v->data1 == A_PICK;
            out->routine_fn = rfn;
            if (rfn) out->fn = *v;
            for (uint32_t i = 0; i < sig.arity; i++) {
                const invocation::ArgEntry& e = entries[at[i]];
                out->types[i] = sig.types[i] & (uint64_t(e.types[0]) | uint64_t(e.types[1]) << 32);
                const Cell* a = cell(arg_pos[i]);
                Operand& o = out->args[i];
                o.pos = arg_pos[i];
                if (nested[i]) {
                    o.kind = CALL;  // its call is added to the unit by add_call
                    o.word = bound_of(a);
                    o.call_width = uint32_t((i + 1 < sig.arity ? arg_pos[i + 1] : p) - arg_pos[i] - 1);
                } else if (a->is(T_WORD)) {
                    o.kind = WORD;
                    o.word = bound_of(a);
                } else {
                    o.kind = LITERAL;
                    o.word.header = a->header;
                }
            }
        }
        return true;
    }

    // The cells a pure call at `pos` covers (its word and its arguments), or 0 for none there.
    uint32_t call_extent(uint32_t pos) const {
        PureCall pc;
        return call_operand_at(pos, &pc) ? 1 + pc.width : 0;
    }

    // The end of a pure expression at `pos` (a pure operand, then operators of the quick road
    // whose right operands are numbers written in place or words; a native call the pure road
    // computes ends it), or 0.
    uint32_t pure_extent(uint32_t pos) const {
        if (uint32_t w = call_extent(pos)) return pos + w;
        if (pos >= tail || !pure_operand_at(pos)) return 0;
        if (cell(pos)->is(T_LIT_WORD)) return pos + 1;  // no quick operator takes a word
        uint32_t e = pos + 1;
        while (e < tail && cell(e)->is(T_WORD)) {
            const Cell* op = word_value(cell(e));
            if (!op || !op->is(T_OP)) break;
            if (invocation::quick_op(op) < 0 || e + 1 >= tail) return 0;
            const Cell* right = cell(e + 1);
            if (uint32_t w = call_extent(e + 1)) return e + 1 + w;
            if (right->is(T_WORD)) {
                const Cell* rv = word_value(right);
                if (!rv || !interpreter::simple_value(rv->type())) return 0;
            } else if (right->is(T_PATH)) {
                if (!field_readable(right) && !pick_readable(right)) return 0;
            } else if (!right->is(T_INTEGER) && !right->is(T_FLOAT)) {
                return 0;
            }
            e += 2;
        }
        return e;
    }

    // The end of the arguments a call takes from `pos` by the kinds of its list up to the first
    // refinement (the interpreter's general fetching), or 0.
    uint32_t arguments_extent(uint32_t pos, const std::vector<uint8_t>& kinds) {
        for (uint8_t k : kinds) {
            if (k == invocation::ARG_REFINEMENT) break;
            if (k == invocation::ARG_RETURN) continue;
            if (pos >= tail) return k == invocation::ARG_LIT ? pos : 0;
            if (k == invocation::ARG_EVAL) {
                Made m = expr(pos, true, false);
                if (!m.end) return 0;
                pos = m.end;
            } else {
                pos++;
            }
        }
        return pos;
    }

    // The unit of a block of code handed to a native: registered (compiled anew when stale), or
    // built now.
    // The unit of a literal block of code the unit hands on: its registered one; else, compiling
    // at the first run, one made now with this unit; else none yet (`later` set: the step
    // compiles it at the block's second run).
    const Unit* unit_of(const Cell& block, bool& later) {
        later = false;
        if (Unit* known = registered(block.data2, block.data1))
            return known->stale ? fresh(known, block, known->fn_ctx) : known;
        if (mode != Mode::first) {
            later = true;
            return nullptr;
        }
        if (depth >= MAX_DEPTH) return nullptr;
        return build(block, u.fn_ctx);
    }
    // The entry of subs for a literal block at `pos` (`sub` its unit as unit_of answered).
    static uint32_t sub_entry(const Unit* sub, bool later, uint32_t pos, Node& n, uint32_t k) {
        n.sub_pos[k] = pos;
        return sub ? sub->id : later ? LATER : 0;
    }

    // A pure expression whose operands are all values written in place and words (what the
    // interpreter's own pure road of a block computes).
    static bool plain(const Pure& p) {
        auto simple = [](const Operand& o) { return o.kind == LITERAL || o.kind == WORD; };
        if (!simple(p.first)) return false;
        for (uint32_t i = 0; i < p.op_count; i++)
            if (!simple(p.ops[i].right)) return false;
        return true;
    }

    // A conditional step whose every branch was one pure expression or one set-word of one (its
    // pure road gives its value whenever its condition is pure).
    static bool pure_branches(const Node& c) {
        if (c.exec != steps::branch) return false;
        uint8_t all = uint8_t((1u << c.conditional.branches) - 1);
        return ((c.single_subs | c.set_subs) & all) == all;
    }

    // A block that starts with a word holding break, continue or return: a branch that the
    // conditional's step may deliver itself (compiled::steps::branch_leaves checks it whole).
    static bool leaves(const Cell& block) {
        SeriesBuffer* b = memory::buffer_of(block.data2);
        if (block.data1 >= b->used() >> 4) return false;
        const Cell* w = b->head_cell() + block.data1;
        const Cell* v = w->is(T_WORD) ? invocation::word_value(w) : nullptr;
        return v && v->is(T_NATIVE) && natives::exit_of(v->data1) != natives::Exit::none;
    }

    // The units of the literal blocks of code among the first `count` arguments of the call
    // step `at` to native `number` (code_arguments), which the step hands to the native as hints.
    void hand_code_blocks(int32_t at, uint32_t number, const std::vector<int32_t>& kids, uint32_t count) {
        uint32_t blocks = code_arguments(number);
        uint32_t k = 0;
        for (uint32_t i = 0; blocks && i < count && k < 2; i++) {
            if (!(blocks >> i & 1)) continue;
            const Node& a = u.nodes[uint32_t(kids[i])];
            if (a.end != a.pos + 1 || !cell(a.pos)->is(T_BLOCK)) continue;
            Cell block = *cell(a.pos);
            bool later;
            const Unit* sub = unit_of(block, later);
            if (sub && sub->single && !sub->single_return) {
                u.nodes[uint32_t(at)].single_subs |= uint8_t(1u << k);
                if (plain(*sub->single)) u.nodes[uint32_t(at)].plain_subs |= uint8_t(1u << k);
            }
            if (leaves(block)) u.nodes[uint32_t(at)].leaving_subs |= uint8_t(1u << k);
            if (sub && sub->single_set) u.nodes[uint32_t(at)].set_subs |= uint8_t(1u << k);
            Node& n = u.nodes[uint32_t(at)];
            n.subs[k] = sub_entry(sub, later, a.pos, n, k);
            k++;
        }
    }

    // A call of the function value `v` named by the word at `pos`.
    Made call(uint32_t pos, const Cell* v, bool arg_mode) {
        ArgListHead h;
        std::vector<uint8_t> kinds;
        if (!invocation::peek_list(v, h, kinds)) return UNKNOWN;
        uint32_t type = v->type();
        uint32_t number = type == T_NATIVE ? v->data1 : 0;
        // The arguments are the list's first entries (evaluated, get-word or lit-word ones), up
        // to a refinement or a return:. Another list, or a return: written before an argument,
        // leaves the call to the interpreter.
        uint32_t arity = 0;
        while (arity < kinds.size() && kinds[arity] <= invocation::ARG_LIT) arity++;
        uint32_t after = arity;
        while (after < kinds.size() && kinds[after] == invocation::ARG_RETURN) after++;
        if (h.refinements > 32 || (after < kinds.size() && kinds[after] != invocation::ARG_REFINEMENT)) {
            uint32_t end = arguments_extent(pos + 1, kinds);
            if (!end) return UNKNOWN;
            return generic(pos, end, arg_mode, true);
        }
        std::vector<int32_t> kids;
        uint32_t p = pos + 1;
        for (uint32_t i = 0; i < arity; i++) {
            if (p >= tail) return UNKNOWN;  // no-arg (or an unset! literal) when it runs
            if (kinds[i] != invocation::ARG_EVAL) {
                // The cell itself (a lit-word parameter's paren or get-word is evaluated then).
                kids.push_back(add(kinds[i] == invocation::ARG_GET ? steps::quote_get : steps::quote_lit, p, p + 1,
                                   true, true));
                p++;
                continue;
            }
            Made m = expr(p, true, false);
            if (!m.end) return UNKNOWN;
            kids.push_back(m.node);
            p = m.end;
        }
        Exec exec = type == T_FUNCTION ? steps::call_function : type == T_ROUTINE ? steps::call_routine : steps::call;
        int32_t at = add(exec, pos, p, arg_mode, true);
        set_kids(at, kids);
        Node& n = u.nodes[uint32_t(at)];
        n.shape = h.shape;
        n.type = uint8_t(type);
        n.refinements = h.refinements;
        n.word = bound_of(cell(pos));
        n.name = *cell(pos);
        n.fn = *v;
        if (type == T_NATIVE || type == T_ACTION) n.routine = routine_of(v);
        if (invocation::list_ready(v)) {
            Handle list = memory::buffer_of(v->data3)->head_cell()[1].data2;
            n.masks_at = uint32_t(u.masks.size());
            for (uint32_t i = 0; i < arity; i++) {
                const invocation::ArgEntry& e = invocation::list_entries(list)[i];
                u.masks.push_back(uint64_t(e.types[0]) | uint64_t(e.types[1]) << 32);
            }
        }
        if (natives::conditional(number) || number == natives::RETURN) {
            // A conditional or return: their roads when the list is made (h then says so);
            // before, the step takes them at its run (call_other) once the list is there, by the
            // conditional's description kept here.
            n.number = number;
            n.conditional = natives::conditional(number);
            n.returns = h.returns;
            if (h.conditional) n.exec = steps::branch;
        }
        if (type == T_FUNCTION || type == T_ROUTINE) {
            // The cells after the arguments: false for each refinement and none for each of
            // their arguments, then a function's locals (a routine has none).
            std::vector<uint8_t> pads;
            for (uint32_t i = arity; i < kinds.size(); i++) {
                if (kinds[i] == invocation::ARG_REFINEMENT) pads.push_back(1);
                else if (kinds[i] <= invocation::ARG_LIT) pads.push_back(0);
            }
            if (type == T_FUNCTION)
                for (uint32_t i = 0; i < h.locals; i++) pads.push_back(i == 0 && h.has_local ? 1 : 0);
            Node& f = u.nodes[uint32_t(at)];
            f.pads_at = uint32_t(u.pad_cells.size());
            f.pad_count = uint32_t(pads.size());
            u.pad_cells.insert(u.pad_cells.end(), pads.begin(), pads.end());
        }
        hand_code_blocks(at, number, kids, uint32_t(kids.size()));
        return {at, p};
    }

    // The extent of a path at `pos` that calls the function it reaches (its remaining elements
    // being refinements), or that gives a value that cannot be a function; 0 when it cannot be
    // told.
    uint32_t path_extent(uint32_t pos) {
        const Cell* path = cell(pos);
        SeriesBuffer* pb = memory::buffer_of(path->data2);
        uint32_t n = pb->used() >> 4;
        if (path->data1 >= n) return pos + 1;  // empty-path when it runs
        const Cell* elems = pb->head_cell() + path->data1;
        uint32_t count = n - path->data1;
        if (!elems[0].is(T_WORD)) return pos + 1;  // word-first
        const Cell* v = word_value(elems);
        uint32_t i = 1;
        while (v && v->is(T_OBJECT) && i < count) {
            if (!elems[i].is(T_WORD)) return 0;
            int32_t slot = context::find_word(v->data1, elems[i].data2, true);
            if (slot < 0) return pos + 1;  // invalid-path when it runs
            v = context::value_cell(v->data1, uint32_t(slot));
            i++;
        }
        if (!v) return pos + 1;
        if (!function_kind(v->type())) return i == count ? pos + 1 : 0;
        if (!invocation::list_ready(v)) {
            u.awaits_lists = true;
            return 0;
        }
        // The mandatory arguments, then those of the refinements in path order.
        Handle list = memory::buffer_of(v->data3)->head_cell()[1].data2;
        const ArgListHead lh = *invocation::list_head(list);
        std::vector<invocation::ArgEntry> entries(invocation::list_entries(list), invocation::list_entries(list) + lh.count);
        std::vector<uint8_t> kinds;
        for (const auto& e : entries) kinds.push_back(e.kind);
        uint32_t p = arguments_extent(pos + 1, kinds);
        if (!p) return 0;
        for (; i < count; i++) {
            const Cell& el = memory::buffer_of(path->data2)->head_cell()[path->data1 + i];
            if (!el.is(T_WORD) && !el.is(T_GET_WORD)) return 0;
            uint32_t want = symbol::resolve(el.data2);
            uint32_t at = lh.count;
            for (uint32_t k = 0; k < lh.count; k++)
                if (entries[k].kind == invocation::ARG_REFINEMENT && symbol::resolve(entries[k].symbol) == want) {
                    at = k;
                    break;
                }
            if (at == lh.count) return 0;  // no-refine when it runs
            for (uint32_t k = at + 1; k < lh.count && entries[k].kind <= invocation::ARG_LIT; k++) {
                if (p >= tail) return 0;
                if (entries[k].kind == invocation::ARG_EVAL) {
                    Made m = expr(p, true, false);
                    if (!m.end) return 0;
                    p = m.end;
                } else {
                    p++;
                }
            }
        }
        return p;
    }

    // A path of words at `pos` whose first word names a native, action or function (its list
    // made, its arguments all evaluated ones) and whose other words name distinct refinements of
    // it: the call as a path-call step; UNKNOWN when the path is not one.
    Made path_call(uint32_t pos, bool arg_mode) {
        const Cell* path = cell(pos);
        SeriesBuffer* pb = memory::buffer_of(path->data2);
        uint32_t n = pb->used() >> 4;
        if (!path->is(T_PATH) || path->data1 + 2 > n) return UNKNOWN;
        const Cell* elems = pb->head_cell() + path->data1;
        uint32_t count = n - path->data1;
        if (!elems[0].is(T_WORD)) return UNKNOWN;
        const Cell* v = word_value(elems);
        if (!v || !(v->is(T_NATIVE) || v->is(T_ACTION) || v->is(T_FUNCTION))) return UNKNOWN;
        if (!invocation::list_ready(v)) {
            u.awaits_lists = true;  // compiled anew once the statement has run and made it
            return UNKNOWN;
        }
        Handle list = memory::buffer_of(v->data3)->head_cell()[1].data2;
        const ArgListHead h = *invocation::list_head(list);
        if (!h.plain) return UNKNOWN;
        std::vector<invocation::ArgEntry> entries(invocation::list_entries(list), invocation::list_entries(list) + h.count);
        bool is_fn = v->is(T_FUNCTION);
        // The refinements in path order: each once, with evaluated arguments only.
        std::vector<PathRefinement> refs;
        std::vector<uint32_t> ref_entry;
        for (uint32_t i = 1; i < count; i++) {
            if (!elems[i].is(T_WORD)) return UNKNOWN;
            uint32_t want = symbol::resolve(elems[i].data2);
            uint32_t at = h.count;
            for (uint32_t k = 0; k < h.count; k++)
                if (entries[k].kind == invocation::ARG_REFINEMENT && symbol::resolve(entries[k].symbol) == want) {
                    at = k;
                    break;
                }
            if (at == h.count) return UNKNOWN;  // no-refine when it runs
            for (uint32_t e : ref_entry)
                if (e == at) return UNKNOWN;  // dup-refine when it runs
            PathRefinement r{elems[i].header, elems[i].data2, is_fn ? entries[at].slot : entries[at].ordinal, 0};
            for (uint32_t k = at + 1; k < h.count && entries[k].kind <= invocation::ARG_LIT; k++) {
                if (entries[k].kind != invocation::ARG_EVAL) return UNKNOWN;
                r.args++;
            }
            if (r.target < 0) return UNKNOWN;
            refs.push_back(r);
            ref_entry.push_back(at);
        }
        Cell fn = *v;
        Cell name = elems[0];
        Cell path_cell = *path;
        uint32_t path_used = pb->used();
        // The arguments: the mandatory ones, then each refinement's.
        std::vector<int32_t> kids;
        std::vector<uint32_t> kid_entry;
        uint32_t p = pos + 1;
        auto argument = [&](uint32_t entry) {
            if (p >= tail) return false;  // no-arg when it runs
            Made m = expr(p, true, false);
            if (!m.end || m.node < 0) return false;
            kids.push_back(m.node);
            kid_entry.push_back(entry);
            p = m.end;
            return true;
        };
        // The mandatory arguments: the entries before the first refinement but a return:.
        uint32_t first_refinement = 0, arity = 0;
        for (; first_refinement < h.count && entries[first_refinement].kind != invocation::ARG_REFINEMENT; first_refinement++) {
            if (entries[first_refinement].kind == invocation::ARG_RETURN) continue;
            if (!argument(first_refinement)) return UNKNOWN;
            arity++;
        }
        for (size_t k = 0; k < refs.size(); k++)
            for (uint32_t j = 0; j < refs[k].args; j++)
                if (!argument(ref_entry[k] + 1 + j)) return UNKNOWN;
        int32_t at = add(steps::call_path, pos, p, arg_mode, true);
        set_kids(at, kids);
        Node& nd = u.nodes[uint32_t(at)];
        nd.type = uint8_t(fn.type());
        nd.refinements = h.refinements;
        nd.word = bound_of(&name);
        nd.name = name;
        nd.fn = fn;
        nd.path = path_cell;
        nd.path_used = path_used;
        nd.arity = arity;
        uint32_t number = fn.is(T_NATIVE) ? fn.data1 : 0;
        if (!is_fn) nd.routine = routine_of(&fn);
        nd.masks_at = uint32_t(u.masks.size());
        for (uint32_t e : kid_entry) u.masks.push_back(uint64_t(entries[e].types[0]) | uint64_t(entries[e].types[1]) << 32);
        nd.entries_at = uint32_t(u.arg_entries.size());
        u.arg_entries.insert(u.arg_entries.end(), kid_entry.begin(), kid_entry.end());
        nd.refs_at = uint32_t(u.path_refs.size());
        nd.ref_count = uint32_t(refs.size());
        u.path_refs.insert(u.path_refs.end(), refs.begin(), refs.end());
        if (is_fn) {
            // The frame as the interpreter collects it: after the mandatory arguments, false for
            // each refinement and none for each of their arguments; the locals after the
            // refinements have been taken.
            std::vector<uint8_t> pads;
            for (uint32_t i = first_refinement; i < h.count; i++) {
                if (entries[i].kind == invocation::ARG_REFINEMENT) pads.push_back(1);
                else if (entries[i].kind <= invocation::ARG_LIT) pads.push_back(0);
            }
            nd.entry_pads = uint32_t(pads.size());
            for (uint32_t i = 0; i < h.locals; i++) pads.push_back(i == 0 && h.has_local ? 1 : 0);
            nd.pads_at = uint32_t(u.pad_cells.size());
            nd.pad_count = uint32_t(pads.size());
            u.pad_cells.insert(u.pad_cells.end(), pads.begin(), pads.end());
        }
        // The literal blocks of code among the mandatory arguments (try/all, catch/name ...),
        // compiled last: compiling them adds nodes, which moves `nd`.
        hand_code_blocks(at, number, kids, arity);
        return {at, p};
    }

    // One operand at `pos` (no infix rule after it; expr adds it).
    Made operand(uint32_t pos, bool arg_mode) {
        const Cell* c = cell(pos);
        uint32_t t = c->type();
        switch (t) {
        case T_WORD: {
            const Cell* v = word_value(c);
            if (!v) return generic(pos, pos + 1, arg_mode, true);
            uint32_t vt = v->type();
            if (function_kind(vt)) {
                if (uint32_t w = call_extent(pos)) return {add_pure(pos, pos + w, arg_mode, true), pos + w};
                Cell fn = *v;
                return call(pos, &fn, arg_mode);
            }
            if (interpreter::simple_value(vt)) return {add_pure(pos, pos + 1, arg_mode, true), pos + 1};
            if (vt == T_OP) return generic(pos, tail, arg_mode, true);  // no-op-arg when it runs
            return generic(pos, pos + 1, arg_mode, true);
        }
        case T_SET_WORD: {
            if (pos + 1 >= tail) return generic(pos, tail, arg_mode, true);  // need-value when it runs
            bool bound = c->data1 && int32_t(c->data3) >= 0;
            if (bound) {
                if (uint32_t e = pure_extent(pos + 1)) {
                    int32_t at = add(steps::set_pure, pos, e, arg_mode, true);
                    u.nodes[uint32_t(at)].pure_at = pure_program(pos + 1, e);
                    u.nodes[uint32_t(at)].word = bound_of(c);
                    return {at, e};
                }
            }
            Made m = expr(pos + 1, true, false);
            if (!m.end) return UNKNOWN;
            if (!bound) return generic(pos, m.end, arg_mode, true);
            int32_t at = add(steps::set, pos, m.end, arg_mode, true);
            set_kids(at, {m.node});
            u.nodes[uint32_t(at)].word = bound_of(cell(pos));
            if (m.node >= 0 && pure_branches(u.nodes[uint32_t(m.node)])) u.nodes[uint32_t(at)].cond_kid = true;
            return {at, m.end};
        }
        case T_SET_PATH: {
            if (pos + 1 >= tail) return generic(pos, tail, arg_mode, true);
            if (!arg_mode && field_path(c)) {
                if (uint32_t e = pure_extent(pos + 1)) {
                    int32_t at = add(steps::set_path, pos, e, arg_mode, true);
                    u.nodes[uint32_t(at)].pure_at = pure_program(pos + 1, e);
                    u.nodes[uint32_t(at)].field_at = add_field(c);
                    return {at, e};
                }
            }
            Made m = expr(pos + 1, true, false);
            if (!m.end) return UNKNOWN;
            return generic(pos, m.end, arg_mode, true);
        }
        case T_PAREN: {
            int32_t at = add(steps::paren, pos, pos + 1, arg_mode, true);
            Cell paren = *c;
            bool later;
            const Unit* sub = unit_of(paren, later);
            Node& n = u.nodes[uint32_t(at)];
            n.subs[0] = sub_entry(sub, later, pos, n, 0);
            return {at, pos + 1};
        }
        case T_PATH: {
            if (field_readable(c) || pick_readable(c)) return {add_pure(pos, pos + 1, arg_mode, true), pos + 1};
            if (Made m = path_call(pos, arg_mode); m.end) return m;
            uint32_t e = path_extent(pos);
            if (!e) return UNKNOWN;
            return generic(pos, e, arg_mode, true);
        }
        case T_GET_WORD: case T_LIT_WORD:
            if (pure_operand_at(pos)) return {add_pure(pos, pos + 1, arg_mode, true), pos + 1};
            return generic(pos, pos + 1, arg_mode, true);
        case T_GET_PATH: case T_LIT_PATH: case T_ISSUE:
            return generic(pos, pos + 1, arg_mode, true);
        case T_OP:
            return generic(pos, tail, arg_mode, true);  // not-done when it runs
        case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_ROUTINE: {
            // Called with no calling word, by the interpreter.
            ArgListHead h;
            std::vector<uint8_t> kinds;
            Cell fn = *c;
            if (!invocation::peek_list(&fn, h, kinds)) return UNKNOWN;
            uint32_t end = arguments_extent(pos + 1, kinds);
            if (!end) return UNKNOWN;
            return generic(pos, end, arg_mode, true);
        }
        default:
            return {add_pure(pos, pos + 1, arg_mode, true), pos + 1};
        }
    }

    // One expression at `pos`: an operand and the operators after it (unless `no_infix`).
    Made expr(uint32_t pos, bool arg_mode, bool no_infix) {
        if (pos >= tail || nesting >= MAX_NESTING) return UNKNOWN;
        struct Nested {
            uint32_t& n;
            ~Nested() { n--; }
        } nested{++nesting};
        if (!no_infix) {
            if (uint32_t e = pure_extent(pos); e > pos + 1) return {add_pure(pos, e, arg_mode, false), e};
        }
        Made left = operand(pos, arg_mode);
        if (!left.end || no_infix) return left;
        std::vector<int32_t> rights;
        uint32_t e = left.end;
        while (operator_at(e)) {
            if (e + 1 >= tail) return UNKNOWN;  // no-arg when it runs
            Made r = expr(e + 1, true, true);
            if (!r.end) return UNKNOWN;
            rights.push_back(r.node);
            e = r.end;
        }
        if (rights.empty()) {
            u.nodes[uint32_t(left.node)].no_infix = false;
            return left;
        }
        std::vector<int32_t> kids{left.node};
        kids.insert(kids.end(), rights.begin(), rights.end());
        int32_t at = add(steps::infix, pos, e, arg_mode, false);
        set_kids(at, kids);
        return {at, e};
    }
};

}  // namespace

Unit* build(const Cell& block, Handle fn_ctx) {
    collector::NoAlloc quiet("compiling a block");
    Unit* u = new Unit;
    u->node = block.data2;
    u->index = block.data1;
    u->fn_ctx = fn_ctx;
    SeriesBuffer* b = memory::buffer_of(block.data2);
    u->used = b->used();
    uint32_t tail = b->used() >> 4;
    enroll(u);  // before its nested blocks: a block that holds itself finds it
    depth++;
    Builder builder{*u, block.data2, tail};
    if (block.data1 < tail) u->stmt.assign(tail - block.data1, -1);
    uint32_t pos = block.data1;
    while (pos < tail) {
        Made m = builder.expr(pos, false, false);
        if (!m.end || m.end <= pos) break;
        if (m.node >= 0 && u->nodes[uint32_t(m.node)].exec != steps::generic) u->stmt[pos - block.data1] = m.node;
        if (pos == block.data1 && m.end == tail && m.node >= 0 && u->nodes[uint32_t(m.node)].exec == steps::pure &&
            !u->nodes[uint32_t(m.node)].no_infix)
            u->single_at = u->nodes[uint32_t(m.node)].pure_at;
        if (pos == block.data1 && m.end == tail && m.node >= 0) {
            const Node& n = u->nodes[uint32_t(m.node)];
            if (n.exec == steps::call && n.returns && n.count == 1) {
                const Node& k = u->nodes[u->kids[n.first]];
                if (k.exec == steps::pure && !k.no_infix && k.pos == pos + 1) {
                    u->single_at = k.pure_at;
                    u->single_return_at = uint32_t(m.node);
                }
            }
        }
        pos = m.end;
    }
    depth--;
    // The tables are complete: they give back what their growth left over (a unit lives as long
    // as its block), then their indexes become pointers.
    u->stmt.shrink_to_fit();
    u->nodes.shrink_to_fit();
    u->kids.shrink_to_fit();
    u->pad_cells.shrink_to_fit();
    u->pures.shrink_to_fit();
    u->operations.shrink_to_fit();
    u->calls.shrink_to_fit();
    u->fields.shrink_to_fit();
    u->masks.shrink_to_fit();
    u->path_refs.shrink_to_fit();
    u->arg_entries.shrink_to_fit();
    u->kid_nodes.reserve(u->kids.size());
    for (uint32_t k : u->kids) u->kid_nodes.push_back(&u->nodes[k]);
    for (Pure& p : u->pures) p.ops = u->operations.data() + p.op_first;
    auto link = [&](Operand& o) {
        if (o.kind == CALL) o.call = &u->calls[o.call_at];
        if (o.kind == FIELD || o.kind == PICKED) o.field = &u->fields[o.field_at];
    };
    for (Pure& p : u->pures) link(p.first);
    for (Operation& o : u->operations) link(o.right);
    for (PureCall& c : u->calls)
        for (uint32_t i = 0; i < c.arity; i++) link(c.args[i]);
    for (Node& n : u->nodes) {
        n.kids = u->kid_nodes.data() + n.first;
        if (n.pure_at != NONE) n.pure = &u->pures[n.pure_at];
        if (n.field_at != NONE) n.field = &u->fields[n.field_at];
        if (n.masks_at != NONE) n.masks = u->masks.data() + n.masks_at;
        n.pads = u->pad_cells.data() + n.pads_at;
        n.path_refs = u->path_refs.data() + n.refs_at;
        n.entries = u->arg_entries.data() + n.entries_at;
    }
    auto follow = [&](uint32_t end) {
        return end < tail && builder.cell(end)->is(T_WORD) ? builder.bound_of(builder.cell(end)) : Bound{};
    };
    for (Node& n : u->nodes) n.follow = follow(n.end);
    for (Pure& p : u->pures) p.follow = follow(p.end);
    if (u->single_at != NONE) {
        u->single = &u->pures[u->single_at];
        u->single_plain = Builder::plain(*u->single);
    }
    if (u->single_return_at != NONE) u->single_return = &u->nodes[u->single_return_at];
    for (int32_t k : u->stmt)
        if (k >= 0) u->nodes[uint32_t(k)].next = u->step_at(u->nodes[uint32_t(k)].end);
    for (Node& n : u->nodes) {
        if (n.exec == steps::pure && !n.arg_mode && !n.no_infix) n.kind = K_PURE;
        if (n.exec == steps::set_pure && !n.arg_mode) n.kind = K_SET_PURE;
    }
    u->first_step = u->step_at(block.data1);
    if (u->first_step && u->first_step->kind == K_SET_PURE && u->first_step->end == tail) u->single_set = u->first_step;
    if (const Node* c = u->first_step; c && !c->arg_mode && c->end == tail && Builder::pure_branches(*c))
        u->single_cond = c;
    count_held(u);
    return u;
}

}  // namespace kov::compiled
