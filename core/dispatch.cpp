// Typed dispatch by datatype: handler lookup, the typed entries and the generic comparisons.
#include "core/dispatch.hpp"

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"

namespace kov::dispatch {

namespace {

using collector::Root;

// The identity of a native!, action! or op!: its kind and table number, or for an op! made from
// a function its extra block.
struct Identity {
    uint32_t kind, id;
};
Identity identity(const Cell* v) {
    // An op! takes the kind of the routine it was made from, so the test below can tell
    // function-based ops, identified by data3, from those numbered in data1.
    uint32_t kind = v->is(T_OP) ? cells::op_source(*v) : v->type();
    if (kind == T_FUNCTION || kind == T_ROUTINE) return {kind, v->data3};
    return {kind, v->data1};
}

// Compares instead of subtracting because the operands are unsigned: 1 - 0xFFFFFFFF wraps to 2,
// while this answers -1.
inline int32_t order(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

// ---- lookup ----

void cannot_use(const Cell* value) {
    Cell t = cells::make_datatype(value->type());
    stack::raise_error("script", "cannot-use", {&t});
}

void raise_expect_arg(uint32_t type, int32_t param) {
    // Only `dt` is ready here; the two calls below fill `name` and `word` from the stack before
    // the error reads them.
    Cell name, word, dt = cells::make_datatype(type);
    stack::frame_name(&name);
    stack::param_word(param, &word);
    stack::raise_error("script", "expect-arg", {&name, &dt, &word});
}

const ActionTable& get_handler_first_arg(int slot) { return get_handler(stack::arg(0), slot); }

// ---- typed dispatch ----

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    const auto& handler = handlers_of(value).form;
    // form and mold test the handler themselves instead of going through get_handler, so a missing
    // one raises cannot-use about the value, not expect-arg about a frame's parameter.
    if (!handler) cannot_use(value);
    return handler(value, out, part, limit);
}

int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent) {
    const auto& handler = handlers_of(value).mold;
    if (!handler) cannot_use(value);
    return handler(value, out, only, all, flat, part, limit, indent);
}

Cell* copy(const Cell* value, Cell* result, const Cell* part, bool deep, const Cell* types) {
    // get_handler raises when the slot is unsupported, so the handler called here is present. The
    // entries below rely on the same check.
    return get_handler(value, A_COPY).copy(value, result, part, deep, types);
}

Cell* find(Cell* series, const Cell* value, const FindArgs& args) {
    return get_handler(series, A_FIND).find(series, value, args);
}

Cell* select(Cell* series, const Cell* value, const FindArgs& args) {
    return get_handler(series, A_SELECT).select(series, value, args);
}

Cell* pick(Cell* series, int32_t index, const Cell* index_value) {
    return get_handler(series, A_PICK).pick(series, index, index_value);
}

Cell* poke(Cell* series, int32_t index, const Cell* value) {
    return get_handler(series, A_POKE).poke(series, index, value);
}

int32_t length(const Cell* value) { return get_handler(value, A_LENGTH_Q).length_q(value); }

// ---- comparisons ----

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    // The datatype of `a` alone picks the handler, and `r` is its three-way answer, not yet a
    // truth.
    int32_t r = get_handler(a, A_COMPARE).compare(a, b, op);
    if (r == NOT_COMPARABLE) {
        // Equality ops pass through with `r` unchanged and come out unequal below, which needs
        // NOT_COMPARABLE to be nonzero. Ordering ops have no meaningful answer and raise.
        switch (op) {
        case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME:
        case COMP_FIND_EXACT: case COMP_FIND_NOCASE: case COMP_FIND:
            break;
        default: {
            // Both operands are copied into roots so that they stay valid while the error is
            // raised, even if that allocates.
            Root x(*a), y(*b);
            stack::raise_error("script", "invalid-compare", {x.get(), y.get()});
        }
        }
    }
    // Turns the three-way answer into the truth of the relation: with r = -1, COMP_LESSER_EQUAL
    // gives 1 and COMP_GREATER gives 0.
    switch (op) {
    case COMP_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_FIND_EXACT:
    case COMP_FIND_NOCASE: case COMP_FIND:
        return r == 0;
    case COMP_NOT_EQUAL: return r != 0;
    case COMP_LESSER: return r < 0;
    case COMP_LESSER_EQUAL: return r <= 0;
    case COMP_GREATER: return r > 0;
    case COMP_GREATER_EQUAL: return r >= 0;
    default: runtime::runtime_error(FATAL_NO_SWITCH, 0);
    }
}

int32_t compare_values(const Cell* a, const Cell* b, int32_t op) {
    // Looked up before the shortcuts below, so a datatype without a compare handler raises
    // expect-arg even where the handler would not be called.
    const ActionTable& t = get_handler(a, A_COMPARE);
    if (a->type() == b->type()) {
        switch (a->type()) {
        case T_LOGIC:
            // True against false gives 1 - 0 = 1, so false sorts before true.
            return int32_t(cells::logic(*a)) - int32_t(cells::logic(*b));
        case T_NATIVE: case T_ACTION: case T_OP: {
            // Kinds are compared first because routines of different kinds may carry the same
            // number; the ids decide only within one kind.
            Identity x = identity(a), y = identity(b);
            return x.kind != y.kind ? order(x.kind, y.kind) : order(x.id, y.id);
        }
        case T_FUNCTION: case T_ROUTINE:
            return order(a->data3, b->data3);
        default: break;
        }
    }
    // The handler's answer goes back as it is, NOT_COMPARABLE included, so the caller has to deal
    // with that value; compare, by contrast, resolves it.
    return t.compare(a, b, op);
}

bool compare_to_logic(int32_t op) {
    // The truth is taken before the next line overwrites arguments[0], which holds the first
    // operand.
    bool r = compare(stack::arg(0), stack::arg(1), op) != 0;
    *stack::arguments = cells::make_logic(r);
    return r;
}

}  // namespace kov::dispatch
