// Kernels of self-recursive arithmetic functions (see evaluator/kernel.hpp): how one is made from
// a body's cells, guarded at entry, evaluated, and tended by the collector.
#include "evaluator/kernel.hpp"

#include <cstring>
#include <vector>

#include "core/cell_layout.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "datatypes/native.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/invocation.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::kernel {

bool off = false;

namespace {

// The most arguments a kernel's function may take, and the most steps a kernel may hold.
constexpr uint32_t MAX_ARITY = 4;
constexpr uint32_t MAX_STEPS = 256;
// A kernel that gave up this many times is dropped.
constexpr uint32_t MAX_GIVE_UPS = 8;
// The machine stack one level of the recursion may take when its body is run by its unit, at
// most (the kernel's own levels take far less): the depth a kernel may reach is bounded by the
// stack left over this, as it is by the frames and cells left.
constexpr uintptr_t LEVEL_STACK = 64 << 10;

enum Kind : uint8_t { CONST, ARG, OP, COND, SELF };

struct Step {
    Kind kind;
    int16_t which = 0;  // OP: invocation::quick_op
    uint32_t a = 0, b = 0, c = 0;  // children (COND: the condition, then the branches; SELF: the
                                   // first argument's step in `args`)
    Cell value{};  // CONST
    natives::Conditional cond{};  // COND: if, unless or either
};

// A word the kernel read and the value it held.
struct Guard {
    Cell word;
    Cell value;
};

// A block (or paren) the kernel was made from: its node, index and length in bytes, and where
// its cells' copy starts in Kernel::cells.
struct Snap {
    Handle node;
    uint32_t index, used, at;
};

}  // namespace

struct Kernel {
    Cell fn{};
    uint32_t arity = 0;
    uint64_t masks[MAX_ARITY] = {};
    std::vector<Step> steps;
    std::vector<uint32_t> args;
    uint32_t root = 0;
    std::vector<Guard> guards;
    std::vector<Snap> snaps;
    std::vector<Cell> cells;
    uint32_t level_frames = 0, level_cells = 0;  // what one level takes by its unit, at most
    uint32_t give_ups = 0;
};

namespace {

inline bool same(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

// ---- making ----

struct Maker {
    Kernel& k;
    const Cell& fn;
    bool self_called = false;
    uint32_t exprs = 0;  // the expressions read (a bound on the steps and on this recursion)

    int32_t add(const Step& s) {
        if (k.steps.size() >= MAX_STEPS) return -1;
        k.steps.push_back(s);
        return int32_t(k.steps.size() - 1);
    }

    // Notes that word cell `w` held `v`.
    void guard(const Cell& w, const Cell& v) {
        for (const Guard& g : k.guards)
            if (g.word.data1 == w.data1 && g.word.data3 == w.data3) return;
        k.guards.push_back({w, v});
    }

    // The value of the word cell `w` (bound to a context with values), or null.
    static const Cell* value_of(const Cell& w) { return invocation::word_value(&w); }

    // An expression that ends at `pos`: nothing follows, or a word that holds no operator (noted:
    // the expression would go on if it came to hold one).
    bool ends_at(const Cell* cells, uint32_t pos, uint32_t tail) {
        if (pos >= tail || !cells[pos].is(T_WORD)) return true;
        if (cells[pos].data1 == fn.data1) return true;  // an argument: never an operator here
        const Cell* v = value_of(cells[pos]);
        if (!v || v->is(T_OP)) return false;
        guard(cells[pos], *v);
        return true;
    }

    // The one expression of a block or paren, which must end at its tail.
    int32_t block(const Cell& b) {
        Handle node = b.data2;
        SeriesBuffer* buf = memory::buffer_of(node);
        uint32_t tail = buf->used() >> 4;
        uint32_t pos = b.data1;
        if (pos >= tail || k.snaps.size() >= 32) return -1;
        const Cell* cells = buf->head_cell();
        k.snaps.push_back({node, pos, buf->used(), uint32_t(k.cells.size())});
        k.cells.insert(k.cells.end(), cells + pos, cells + tail);
        int32_t e = expr(cells, pos, tail);
        return e >= 0 && pos == tail ? e : -1;
    }

    // An expression from `pos`: an operand and the operators after it.
    int32_t expr(const Cell* cells, uint32_t& pos, uint32_t tail) {
        if (++exprs > MAX_STEPS) return -1;
        int32_t left = operand(cells, pos, tail);
        while (left >= 0 && pos < tail && cells[pos].is(T_WORD) && cells[pos].data1 != fn.data1) {
            const Cell* v = value_of(cells[pos]);
            if (!v || !v->is(T_OP)) break;
            uint32_t src = native::op_source(v);
            int which = invocation::quick_op(v);
            if (which < 0 || (src != T_NATIVE && src != T_ACTION) || pos + 1 >= tail) return -1;
            guard(cells[pos], *v);
            pos++;
            int32_t right = operand(cells, pos, tail);
            if (right < 0) return -1;
            left = add({OP, int16_t(which), uint32_t(left), uint32_t(right)});
        }
        return left >= 0 && ends_at(cells, pos, tail) ? left : -1;
    }

    // One operand from `pos` (the infix rule not applied after it).
    int32_t operand(const Cell* cells, uint32_t& pos, uint32_t tail) {
        const Cell& c = cells[pos];
        switch (c.type()) {
        case T_INTEGER:
        case T_FLOAT: {
            Step s{CONST};
            s.value = c;
            s.value.header = c.type();  // the new-line flag is no part of the value
            pos++;
            return add(s);
        }
        case T_PAREN: {
            pos++;
            return block(c);
        }
        case T_WORD:
            break;
        default:
            return -1;
        }
        if (c.data1 == fn.data1) {
            // One of the function's own words: an argument.
            if (int32_t(c.data3) < 0 || c.data3 >= k.arity) return -1;
            pos++;
            return add({ARG, 0, c.data3});
        }
        const Cell* v = value_of(c);
        if (!v) return -1;
        Cell held = *v;
        if (same(held, fn)) {
            guard(c, held);
            self_called = true;
            pos++;
            std::vector<uint32_t> given;
            for (uint32_t i = 0; i < k.arity; i++) {
                if (pos >= tail) return -1;
                int32_t a = expr(cells, pos, tail);
                if (a < 0) return -1;
                given.push_back(uint32_t(a));
            }
            Step s{SELF};
            s.a = uint32_t(k.args.size());
            k.args.insert(k.args.end(), given.begin(), given.end());
            return add(s);
        }
        if (!held.is(T_NATIVE)) return -1;
        // A conditional: its list (made, so it fits the native's row) has the condition, then
        // the branches.
        natives::Conditional cond = natives::conditional(held.data1);
        if (!cond || !invocation::list_ready(&held)) return -1;
        uint32_t branches = cond.branches;
        const invocation::ArgEntry* e = invocation::entries_of(&held);
        if (!e[natives::Conditional::CONDITION].admits(T_LOGIC)) return -1;
        for (uint32_t k = 0; k < branches; k++)
            if (!e[natives::Conditional::branch_argument(k)].admits(T_BLOCK)) return -1;
        guard(c, held);
        pos++;
        if (pos >= tail) return -1;
        int32_t condition = expr(cells, pos, tail);
        if (condition < 0) return -1;
        int32_t b[2] = {0, 0};
        for (uint32_t i = 0; i < branches; i++) {
            // A literal block; an operator after the last would make its expression the argument.
            if (pos >= tail || !cells[pos].is(T_BLOCK)) return -1;
            const Cell& blk = cells[pos];
            pos++;
            b[i] = block(blk);
            if (b[i] < 0) return -1;
        }
        if (pos < tail && cells[pos].is(T_WORD)) {
            const Cell* after = cells[pos].data1 == fn.data1 ? nullptr : value_of(cells[pos]);
            if (after && after->is(T_OP)) return -1;
        }
        Step s{COND, 0, uint32_t(condition), uint32_t(b[0]), uint32_t(b[1])};
        s.cond = cond;
        return add(s);
    }
};

// The kernel of a function's body, or null.
Kernel* make(const Cell* fn, const Cell& body) {
    if (!fn->is(T_FUNCTION) || !invocation::list_ready(fn)) return nullptr;
    const invocation::ArgListHead* head = invocation::head_of(fn);
    if (head->locals || head->count > MAX_ARITY) return nullptr;
    auto* k = new Kernel;
    k->fn = *fn;
    k->arity = head->count;
    const invocation::ArgEntry* e = invocation::entries_of(fn);
    for (uint32_t i = 0; i < k->arity; i++) {
        // Plain arguments only, each in the slot of its place.
        if (e[i].kind != invocation::ARG_EVAL || e[i].slot != int32_t(i)) {
            delete k;
            return nullptr;
        }
        k->masks[i] = uint64_t(e[i].types[0]) | uint64_t(e[i].types[1]) << 32;
    }
    Maker m{*k, *fn};
    int32_t root = m.block(body);
    if (root < 0 || !m.self_called) {
        delete k;
        return nullptr;
    }
    k->root = uint32_t(root);
    // Every step may mark a frame and push a few cells when the body runs by its unit (the call
    // its own, the conditionals theirs), and the call's frame takes its arguments, pads and result.
    uint32_t n = uint32_t(k->steps.size());
    k->level_frames = 2 + 2 * n;
    k->level_cells = 16 + 8 * n + k->arity;
    return k;
}

// ---- running ----

struct Eval {
    const Kernel& k;
    uint32_t depth, limit;
};

// Whether argument j may be given `v`: a number (so that an argument's word never holds an
// operator) that the function's type check admits.
inline bool admitted(const Kernel& k, uint32_t j, const Cell& v) {
    uint32_t t = v.type();
    return (t == T_INTEGER || t == T_FLOAT) && (k.masks[j] >> t & 1);
}

bool eval(Eval& e, uint32_t i, const Cell* args, Cell& out);

// A step's value: an argument or a number in line, any other by eval.
[[gnu::always_inline]] inline bool value(Eval& e, uint32_t i, const Cell* args, Cell& out) {
    const Step& s = e.k.steps[i];
    if (s.kind == ARG) {
        out = args[s.a];
        return true;
    }
    if (s.kind == CONST) {
        out = s.value;
        return true;
    }
    return eval(e, i, args, out);
}

bool eval(Eval& e, uint32_t i, const Cell* args, Cell& out) {
    const Step& s = e.k.steps[i];
    switch (s.kind) {
    case CONST:
    case ARG:
        return value(e, i, args, out);
    case OP: {
        Cell l, r;
        return value(e, s.a, args, l) && value(e, s.b, args, r) && invocation::quick_numbers(s.which, &l, &r, out);
    }
    case COND: {
        Cell c;
        if (!value(e, s.a, args, c) || !c.is(T_LOGIC)) return false;
        int32_t k = s.cond.selects(c.data1 != 0);
        if (k == natives::Conditional::NO_BRANCH) {
            out = cells::make_none();
            return true;
        }
        return value(e, k ? s.c : s.b, args, out);
    }
    case SELF: {
        if (++e.depth > e.limit || stack::interrupt_requested) return false;
        Cell given[MAX_ARITY];
        for (uint32_t j = 0; j < e.k.arity; j++) {
            if (!value(e, e.k.args[s.a + j], args, given[j])) return false;
            if (!admitted(e.k, j, given[j])) return false;
        }
        bool done = eval(e, e.k.root, given, out);
        e.depth--;
        return done;
    }
    }
    return false;
}

// Whether the kernel's blocks and words are still those it was made from.
bool guards_hold(const Kernel& k) {
    for (const Snap& s : k.snaps) {
        SeriesBuffer* b = memory::buffer_of(s.node);
        if (b->used() != s.used) return false;
        uint32_t count = (s.used >> 4) - s.index;
        if (std::memcmp(b->head_cell() + s.index, k.cells.data() + s.at, count * sizeof(Cell)) != 0) return false;
    }
    for (const Guard& g : k.guards) {
        const Cell* v = invocation::word_value(&g.word);
        if (!v || !same(*v, g.value)) return false;
    }
    return true;
}

// The depth the recursion may reach: what its body run by its unit could reach with the frames,
// cells and machine stack left, at least.
uint32_t depth_limit(const Kernel& k) {
    uint32_t frames = uint32_t(stack::frame_end - stack::frame_top) / k.level_frames;
    uint32_t cells = uint32_t(stack::end - stack::top) / k.level_cells;
    uint32_t limit = frames < cells ? frames : cells;
    if (runtime::stack_limit) {
        uintptr_t sp = uintptr_t(__builtin_frame_address(0));
        uintptr_t room = sp > runtime::stack_limit ? (sp - runtime::stack_limit) / LEVEL_STACK : 0;
        if (room < limit) limit = uint32_t(room);
    }
    return limit;
}

}  // namespace

Result run(compiled::Unit* unit, const Cell* fn, const Cell& body, const Cell* values, Cell& out) {
    if (unit->kernel_state == NONE || off) return Result::declined;
    if (unit->kernel_state == UNTRIED) {
        unit->kernel = make(fn, body);
        unit->kernel_state = unit->kernel ? MADE : NONE;
        if (!unit->kernel) return Result::declined;
    }
    Kernel& k = *unit->kernel;
    if (!same(*fn, k.fn) || !guards_hold(k)) return Result::declined;
    for (uint32_t j = 0; j < k.arity; j++)
        if (!admitted(k, j, values[j])) return Result::declined;
    Eval e{k, 0, depth_limit(k)};
    Cell given[MAX_ARITY];
    std::memcpy(given, values, k.arity * sizeof(Cell));
    if (eval(e, k.root, given, out)) return Result::done;
    if (++k.give_ups >= MAX_GIVE_UPS) drop(unit);
    return Result::gave_up;
}

namespace {

// Whether every node the cell refers to survived the collection; with `moving`, its references
// are followed to where the nodes went.
bool tend_cell(Cell& c, bool moving) {
    bool live = true;
    cell_layout::each_node(c, [&](Handle& ref) {
        Handle now = collector::forwarded(ref);
        if (!(memory::buffer_of(now)->flags & SER_MARK)) live = false;
        else if (moving) ref = now;
    });
    return live;
}

}  // namespace

void tend(compiled::Unit* unit, bool moving) {
    Kernel* k = unit->kernel;
    if (!k) return;
    bool live = tend_cell(k->fn, moving);
    for (Guard& g : k->guards) live = live && tend_cell(g.word, moving) && tend_cell(g.value, moving);
    for (Cell& c : k->cells) live = live && tend_cell(c, moving);
    for (Snap& s : k->snaps) {
        Handle now = collector::forwarded(s.node);
        live = live && (memory::buffer_of(now)->flags & SER_MARK);
        if (moving) s.node = now;
    }
    if (!live) drop(unit);
}

void drop(compiled::Unit* unit) {
    delete unit->kernel;
    unit->kernel = nullptr;
    unit->kernel_state = NONE;
}

}  // namespace kov::kernel
