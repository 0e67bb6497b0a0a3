// function! and routine!: the spec dialect, the gathering of locals, building the values, make,
// reflection, form, mold and compare.
#include "datatypes/function.hpp"

#include <cstring>
#include <vector>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/cycles.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/word.hpp"

namespace kov::function {

Status (*exec_hook)(const Cell* fn, Handle owner) = nullptr;
Services services;

namespace {

using collector::Root;
namespace rw = runtime_words;

// A cell of a block by its position from the buffer start (a copy: read before anything
// allocates).
inline Cell cell_at(const Cell* blk, uint32_t i) { return memory::buffer_of(blk->data2)->head_cell()[i]; }
// Counts from the start of the buffer, not from the block's own position, at 16 bytes a cell.
// Loops therefore start at data1 and stop at this count: a block at position 2 with 80 bytes in
// use gives 5, so cells 2, 3 and 4 are visited.
inline uint32_t cell_count(const Cell* blk) { return memory::buffer_of(blk->data2)->used() / 16; }

inline uint32_t canon(const char* spelling) { return symbol::resolve(symbol::make(spelling)); }
inline uint32_t canon_of(const Cell& c) { return symbol::resolve(c.data2); }

// A set-word is left out, so return: takes no part in the search for duplicate names.
inline bool name_kind(uint32_t t) {
    return t == T_WORD || t == T_LIT_WORD || t == T_GET_WORD || t == T_REFINEMENT;
}

[[noreturn]] void not_done() { stack::raise_error("internal", "not-done"); }

// The spec node a value keeps: the spec's own when it stands at its head, else a copy of its
// cells from the head on.
Handle spec_node(Root& spec) {
    // A function cell stores only the node of its spec and no position, so a spec that stands past
    // its head can't be kept as it is. At the head the node is shared with the caller's block, not
    // copied.
    if (spec->data1 == 0) return spec->data2;
    Cell* c = block::clone(spec.get(), false, false);
    // The root takes over the clone before the stack lets go of it, so the new block is reachable
    // at each moment.
    spec.cell = Cell{T_BLOCK, 0, c->data2, 0};
    stack::pop(1);
    return spec->data2;
}

// Checks a type block: datatypes, typesets, or words whose value is one of those or a word.
void check_type_block(const Cell& blk_in) {
    Root blk(blk_in);
    for (uint32_t i = blk->data1; i < cell_count(blk.get()); i++) {
        Root c(cell_at(blk.get(), i));
        uint32_t t = c->type();
        if (t == T_DATATYPE || t == T_TYPESET) continue;
        if (t == T_WORD) {
            // A word without a context has nothing to look up, so it is refused before the lookup.
            if (!c->data1) stack::raise_error("script", "no-value", {c.get()});
            const Cell* v = context::get_word_checked(c.get());
            uint32_t vt = v->type();
            // One step only: a word whose value is itself a word is accepted without following the
            // second one.
            if (vt == T_DATATYPE || vt == T_TYPESET || vt == T_WORD) continue;
        }
        stack::raise_error("script", "invalid-type-spec", {c.get()});
    }
}

// Whether a list holds a word of the symbol (ignoring case).
bool listed(const Cell* list, uint32_t canonical) {
    SeriesBuffer* b = memory::buffer_of(list->data2);
    const Cell* c = b->head_cell();
    for (uint32_t i = list->data1, n = b->used() / 16; i < n; i++)
        if (type_classes::all_word(c[i].type()) && canon_of(c[i]) == canonical) return true;
    return false;
}

// Walks a body and gathers the words it sets. The ignore list starts as the names already in the
// spec and grows with each find, so it serves both to protect parameters and to drop repeats.
struct Gather {
    Cell* collected;  // argument-stack cells: they stay put
    Cell* ignore;
    uint32_t foreach_sym, remove_each_sym, repeat_sym;

    // The word enters both lists as a plain word! with its binding kept. For a body [a: 1 a: 2]
    // the first a goes into both, and the second is then found in the ignore list and dropped.
    void add(const Cell& w) {
        if (listed(ignore, canon_of(w))) return;
        Cell word = Cell{T_WORD, w.data1, w.data2, w.data3};
        block::append_value(collected, &word);
        block::append_value(ignore, &word);
    }

    void walk(const Cell& blk_in) {
        // A block that is already being walked is skipped. Without this test a block that contains
        // itself would recurse without end.
        if (cycles::find_q(blk_in.data2)) return;
        Root blk(blk_in);
        cycles::Guard guard(blk->data2);
        for (uint32_t i = blk->data1; i < cell_count(blk.get()); i++) {
            // A copy is needed, since add appends to blocks and may allocate while the cell is
            // still in use.
            Cell c = cell_at(blk.get(), i);
            uint32_t t = c.type();
            if (t == T_BLOCK || t == T_PAREN) {
                walk(c);
            } else if (t == T_SET_WORD) {
                add(c);
            } else if (t == T_WORD && i + 1 < cell_count(blk.get())) {
                uint32_t k = canon_of(c);
                Cell next = cell_at(blk.get(), i + 1);
                uint32_t nt = next.type();
                // Only the cell right after the loop word is looked at, and i does not skip it, so
                // it is visited again as ordinary content. For foreach [k v] data [x: k] this step
                // adds k and v, the second visit to [k v] adds nothing, and the last block adds x.
                if (k == foreach_sym || k == remove_each_sym) {
                    if (nt == T_BLOCK) {
                        Root words(next);
                        for (uint32_t j = words->data1; j < cell_count(words.get()); j++) {
                            Cell w = cell_at(words.get(), j);
                            uint32_t wt = w.type();
                            // Set-words are not taken here, because the later walk through this
                            // same block gathers them.
                            if (wt == T_WORD || wt == T_GET_WORD || wt == T_LIT_WORD) add(w);
                        }
                    } else if (nt == T_WORD || nt == T_SET_WORD) {
                        add(next);
                    }
                } else if (k == repeat_sym && (nt == T_WORD || nt == T_SET_WORD)) {
                    add(next);
                }
            }
        }
    }
};

// There is one such cell for all calls, so the next reflection that uses it overwrites the earlier
// answer.
Cell answer{T_NONE, 0, 0, 0};  // a result the front-end copies at once

}  // namespace

Cell* extra(const Cell* fn, Extra which) { return memory::buffer_of(fn->data3)->head_cell() + which; }

Status call(const Cell* fn, Handle owner) {
    if (!exec_hook) not_done();
    return exec_hook(fn, owner);
}

// Works in two passes: the first steps through the spec and checks the order of its parts, the
// second looks for repeated names. Flags come only from an attribute block at the front.
uint32_t validate(const Cell* spec_in) {
    Root spec(*spec_in);
    const uint32_t local_sym = canon_of(rw::words::local), return_sym = canon_of(rw::words::return_);
    const uint32_t trace_sym = symbol::resolve(rw::sym::trace);
    const uint32_t no_trace_sym = symbol::resolve(rw::sym::no_trace);
    // Raising does not return, so the code after each call may rely on the tested condition being
    // met.
    auto invalid = [&]() { stack::raise_error("script", "bad-func-def", {spec.get()}); };
    uint32_t flags = 0;
    uint32_t i = spec->data1;
    uint32_t n = cell_count(spec.get());
    if (i < n && cell_at(spec.get(), i).is(T_BLOCK)) {
        Cell attrs = cell_at(spec.get(), i);
        for (uint32_t j = attrs.data1; j < cell_count(&attrs); j++) {
            Cell a = cell_at(&attrs, j);
            if (!a.is(T_WORD)) invalid();
            uint32_t k = canon_of(a);
            // Attribute words other than these two are accepted and set no flag; a cell that isn't
            // a word! makes the spec invalid.
            if (k == trace_sym) flags |= FN_TRACE;
            else if (k == no_trace_sym) flags |= FN_NO_TRACE;
        }
        i++;
    }
    const uint32_t names_from = i;
    bool return_seen = false, local_seen = false;
    while (i < n) {
        Cell c = cell_at(spec.get(), i);
        uint32_t t = c.type();
        bool has_next = i + 1 < n;
        // At the last cell next is none!, so the type tests below fail without reading past the
        // end.
        Cell next = has_next ? cell_at(spec.get(), i + 1) : none_value;
        switch (t) {
        case T_WORD: case T_LIT_WORD: case T_GET_WORD:
            if (local_seen && t != T_WORD) invalid();
            // The type block has to come before the description: x [integer!] "text" passes, its
            // string being consumed by the next round, while x "text" [integer!] is refused.
            if (next.is(T_STRING) && i + 2 < n && cell_at(spec.get(), i + 2).is(T_BLOCK)) invalid();
            // Once return: has been seen, names are allowed only behind /local. In [a return:
            // [integer!] /local b] the refinement sets local_seen first, so b passes.
            if (return_seen && !local_seen) invalid();
            if (next.is(T_BLOCK)) {
                check_type_block(next);
                n = cell_count(spec.get());
                i += 2;
            } else {
                i += next.is(T_STRING) ? 2 : 1;
            }
            break;
        case T_STRING:
            i++;
            break;
        case T_SET_WORD: {
            // Of all set-words only return: is valid, once and ahead of /local. Its block must end
            // the spec or be followed by a refinement or a string.
            if (canon_of(c) != return_sym || return_seen || local_seen) invalid();
            if (!next.is(T_BLOCK)) invalid();
            if (i + 2 < n) {
                uint32_t after = cell_at(spec.get(), i + 2).type();
                if (after != T_REFINEMENT && after != T_STRING) invalid();
            }
            return_seen = true;
            i += 2;
            break;
        }
        case T_REFINEMENT:
            // /local may follow return:, other refinements may follow neither. A second /local
            // gets through here but is caught as a duplicate name below.
            if (canon_of(c) == local_sym) local_seen = true;
            else if (local_seen || return_seen) invalid();
            if (has_next) {
                uint32_t nt = next.type();
                if (nt != T_WORD && nt != T_GET_WORD && nt != T_LIT_WORD && nt != T_REFINEMENT &&
                    nt != T_SET_WORD && nt != T_STRING)
                    invalid();
            }
            i++;
            break;
        default:
            invalid();
        }
    }
    // Every name against every later one, ignoring case.
    std::vector<uint32_t> positions;
    // Parameters, refinements and locals share one set of names. For [a B /b] the positions are 0,
    // 1 and 2; B matches /b without regard to case, and dup-vars is raised with the later one, /b.
    for (uint32_t j = names_from; j < n; j++)
        if (name_kind(cell_at(spec.get(), j).type())) positions.push_back(j);
    for (size_t a = 0; a < positions.size(); a++) {
        uint32_t k = canon_of(cell_at(spec.get(), positions[a]));
        for (size_t b = a + 1; b < positions.size(); b++) {
            if (canon_of(cell_at(spec.get(), positions[b])) == k) {
                Root dup(cell_at(spec.get(), positions[b]));
                stack::raise_error("script", "dup-vars", {dup.get()});
            }
        }
    }
    return flags;
}

// The root copies the cell but not the block, so the edits below reach the caller's spec. Example:
// spec [a /extern x /local y] with body [x: 1 z: 2] is cut to [a], y is kept, x is ignored and z
// gathered, which gives [a /local y z] and the answer [y z].
Cell* collect_locals(Cell* spec_in, const Cell* body_in) {
    Root spec(*spec_in), body(*body_in);
    const uint32_t extern_sym = canon("extern"), local_sym = canon("local");
    Gather g{nullptr, nullptr, canon("foreach"), canon("remove-each"), canon("repeat")};
    // Pushed before the ignore list, so that popping one cell at the end leaves this block on top
    // as the result.
    Cell* collected = block::push_new(8);
    g.collected = collected;
    // The copy has to be made before /extern is cut off the spec: the words behind /extern stay in
    // it, and that is what keeps them from being gathered.
    g.ignore = block::clone(spec.get(), false, false);

    // /extern: the words after it are not gathered; the locals after them are kept.
    int32_t extern_at = -1;
    for (uint32_t i = spec->data1; i < cell_count(spec.get()); i++) {
        Cell c = cell_at(spec.get(), i);
        if (c.is(T_REFINEMENT) && canon_of(c) == extern_sym) {
            extern_at = int32_t(i);
            break;
        }
    }
    if (extern_at >= 0) {
        uint32_t i = uint32_t(extern_at) + 1;
        while (i < cell_count(spec.get()) && !cell_at(spec.get(), i).is(T_REFINEMENT)) i++;
        // The locals lie behind /extern and would be lost with the cut, so they are moved into the
        // collected block first.
        if (i < cell_count(spec.get()) && canon_of(cell_at(spec.get(), i)) == local_sym) {
            for (i++; i < cell_count(spec.get()); i++) {
                Cell c = cell_at(spec.get(), i);
                if (c.is(T_WORD)) block::append_value(collected, &c);
            }
        }
        block::cut_at(spec.get(), uint32_t(extern_at));
    }

    // The ignore list holds words (and the spec's blocks and strings).
    {
        SeriesBuffer* b = memory::buffer_of(g.ignore->data2);
        for (uint32_t i = 0, n = b->used() / 16; i < n; i++) {
            Cell& c = b->head_cell()[i];
            switch (c.type()) {
            case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT:
                // Only the type bits change; the other header bits and the symbol stay.
                c.header = (c.header & ~CELL_TYPE_MASK) | T_WORD;
                break;
            case T_WORD: case T_BLOCK: case T_STRING:
                break;
            default:
                // Cells of other types are an error only when the spec had an /extern; otherwise
                // they stay in the list, where the search passes over cells that aren't words.
                if (extern_at >= 0) {
                    Root bad(c);
                    stack::raise_error("script", "bad-func-extern", {bad.get()});
                }
            }
        }
    }

    g.walk(body.cell);

    // With nothing gathered the spec gets no /local at all.
    if (cell_count(collected) > collected->data1) {
        bool has_local = false;
        for (uint32_t i = spec->data1; i < cell_count(spec.get()); i++) {
            Cell c = cell_at(spec.get(), i);
            if (c.is(T_REFINEMENT) && canon_of(c) == local_sym) has_local = true;
        }
        // The refinement must go in ahead of the words, as those behind it are the locals. When
        // the spec already has /local, the gathered words simply join the end.
        if (!has_local) {
            Cell local{T_REFINEMENT, 0, symbol::make("local"), cells::NO_INDEX};
            block::append_value(spec.get(), &local);
        }
        {
            SeriesBuffer* b = memory::buffer_of(collected->data2);
            Cell* c = b->head_cell();
            uint32_t n = b->used() / 16;
            for (uint32_t i = 0; i < n; i++) {
                // A body that sets a word named local would put that name in the spec twice, as
                // /local and as a word, which validate refuses. The cells above close the gap:
                // with n = 4 and i = 1, two cells, 32 bytes, move down.
                if (c[i].is(T_WORD) && canon_of(c[i]) == local_sym) {
                    std::memmove(c + i, c + i + 1, size_t(n - i - 1) * 16);
                    b->tail -= 16;
                    break;
                }
            }
        }
        block::append_cells(spec.get(), collected);
    }
    stack::pop(1);  // the ignore list
    return collected;
}

// Gathers the parts in roots (spec at its head, context, body copy, extra block) and writes the
// function cell last, when all their nodes are known. The same cell is then stored as the owner of
// the context.
Handle push(const Cell* spec_in, const Cell* body_in, Handle ctx_in, int32_t code, int32_t owner,
            uint32_t flags) {
    Root spec(*spec_in), body(body_in ? *body_in : none_value);
    // The result's place is taken first. Each later clone is popped again, so the finished
    // function ends on top of the stack, where make looks for it.
    Cell* result = stack::push(&unset_value);  // the argument stack never moves
    spec_node(spec);
    collector::RootContext ctx(ctx_in ? ctx_in
                                      : context::make(spec.get(), true, false, context::KIND_FUNCTION));
    Root body_copy(none_value);
    if (body->is(T_BLOCK)) {
        // The deep copy keeps binding from touching the caller's body. With a context handed in,
        // the copy is not bound here and keeps the bindings it came with.
        Cell* c = block::clone(body.get(), true, true);
        body_copy.cell = *c;
        stack::pop(1);
        if (!ctx_in) context::bind(body_copy.get(), ctx.handle(), false);
    }
    Root ex;
    block::make_at(ex.get(), EXTRA_CELLS);
    Cell code_cell = code ? cells::make_integer(code) : unset_value;
    Cell owner_cell = owner ? cells::make_integer(owner) : unset_value;
    // The order of these five appends must match the Extra enum, whose values are used as
    // positions in the block.
    block::append_value(ex.get(), body_copy.get());
    block::append_value(ex.get(), &unset_value);
    block::append_value(ex.get(), &code_cell);
    block::append_value(ex.get(), &unset_value);
    block::append_value(ex.get(), &owner_cell);
    *result = Cell{T_FUNCTION | (flags & (FN_TRACE | FN_NO_TRACE)), ctx.handle(), spec->data2,
                   ex->data2};
    *context::owner(ctx.handle()) = *result;
    return ctx.handle();
}

int32_t count_locals(Handle spec, uint32_t from, bool required) {
    // Looks the symbol up without creating it. If it doesn't exist, no spec can contain /local,
    // and the search is set straight to the end.
    uint32_t local = symbol::find("local");
    SeriesBuffer* b = memory::buffer_of(spec);
    const Cell* c = b->head_cell();
    uint32_t n = b->used() / 16;
    uint32_t i = from;
    if (local) {
        local = symbol::resolve(local);
        while (i < n && !(c[i].is(T_REFINEMENT) && canon_of(c[i]) == local)) i++;
    } else {
        i = n;
    }
    if (i >= n) return required ? -1 : 0;
    // Starts at 1 for the /local slot itself. [a /local x [integer!] y] from position 0 gives 3,
    // since type blocks and strings take no slot.
    int32_t count = 1;
    for (i++; i < n; i++)
        if (c[i].is(T_WORD)) count++;
    return count;
}

// The false stands for the refinement and the none! values for its arguments: n = 3 pushes false,
// none, none. One cell is pushed even when n is below 1.
void push_absent_refinement(int32_t n) {
    stack::push(&false_value);
    for (int32_t i = 1; i < n; i++) stack::push(&none_value);
}

// ---- actions ----

Cell* make(const Cell*, const Cell* spec, uint32_t) {
    Root arg(*spec);
    // The length test comes first, so neither cell is read beyond the end. Cells after the two
    // blocks are ignored.
    bool ok = arg->is(T_BLOCK) && arg->data1 + 2 <= cell_count(arg.get()) &&
              cell_at(arg.get(), arg->data1).is(T_BLOCK) && cell_at(arg.get(), arg->data1 + 1).is(T_BLOCK);
    if (!ok) stack::raise_error("script", "bad-func-def", {arg.get()});
    Root s(cell_at(arg.get(), arg->data1)), b(cell_at(arg.get(), arg->data1 + 1));
    // Runs before anything is built, so a bad spec raises without leaving a half-made function.
    uint32_t flags = validate(s.get());
    push(s.get(), b.get(), 0, 0, 0, flags);
    // push answers the context, not the value, so the function cell is taken from the top of the
    // stack.
    return stack::top_value();
}

// Spec and body answers refer to the function's own blocks, not to copies, so a change made
// through them changes the function. A field that isn't a word, or is some other word, ends in
// not-done.
Cell* reflect(const Cell* value, const Cell* field) {
    Root v(*value);
    uint32_t k = type_classes::all_word(field->type()) ? canon_of(*field) : 0;
    if (k && k == canon("spec")) {
        answer = Cell{T_BLOCK, 0, v->data2, 0};
        return &answer;
    }
    if (k && k == canon("body")) {
        answer = *extra(v.get(), EXTRA_BODY);
        return &answer;
    }
    if (k && k == canon("words")) {
        Cell words{T_BLOCK, 0, context::word_block(v->data1), 0};
        // The clone is needed because its words are bound to the function's context below, and the
        // context's own word list must not change. This answer lies on the argument stack, not in
        // the shared cell.
        Cell* out = block::clone(&words, false, false);
        SeriesBuffer* b = memory::buffer_of(out->data2);
        for (uint32_t i = 0, n = b->used() / 16; i < n; i++) b->head_cell()[i].data1 = v->data1;
        return out;
    }
    not_done();
}

int32_t form(const Cell* value, Cell* out, bool, int32_t limit) {
    string::concatenate_cstring(out, value->is(T_ROUTINE) ? "?routine?" : "?function?");
    return limit - 10;
}

// The limit is passed from step to step, each returning what is left after its text. A function
// without a body gives text such as func [a] none, where the space is part of the five characters
// counted.
int32_t mold(const Cell* value, Cell* out, bool, bool all, bool flat, bool part, int32_t limit,
             int32_t indent) {
    Root v(*value);
    string::concatenate_cstring(out, "func ", 5);
    limit -= 5;
    Root spec(Cell{T_BLOCK, 0, v->data2, 0});
    limit = block::mold(spec.get(), out, false, all, flat, part, limit, indent);
    Root body(*extra(v.get(), EXTRA_BODY));
    if (body->is(T_BLOCK)) {
        limit = block::mold(body.get(), out, false, all, flat, part, limit, indent);
    } else {
        string::concatenate_cstring(out, " none", 5);
        limit -= 5;
    }
    return limit;
}

// Identity decides: each function made gets its own extra block, so copies of one cell are equal,
// and two functions built from the same spec and body are not. Sorting by node number is
// consistent but says nothing of content; less and greater are refused.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (b->type() != a->type()) return NOT_COMPARABLE;
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT:
    case COMP_CASE_SORT: case COMP_SAME: case COMP_FIND:
        break;
    default:
        return NOT_COMPARABLE;
    }
    return a->data3 < b->data3 ? -1 : a->data3 > b->data3 ? 1 : 0;
}

void init() {
    type_registry::register_type(
        T_FUNCTION, T_CONTEXT, "function!",
        {.make = make, .reflect = reflect, .form = form, .mold = mold, .compare = compare});
}

}  // namespace kov::function

namespace kov::routine {

using collector::Root;

Cell* push(const Cell* spec_in, const Cell* body_in, int32_t code, int32_t value, bool flag) {
    Root spec(*spec_in), body(body_in ? *body_in : none_value);
    uint32_t count = 0;
    {
        SeriesBuffer* b = memory::buffer_of(spec->data2);
        // Counts plain word! cells only, and those behind a /local count as well.
        for (uint32_t i = spec->data1, n = b->used() / 16; i < n; i++)
            if (b->head_cell()[i].is(T_WORD)) count++;
    }
    // The count has five bits in the header. A count of 32 would set bit 30 instead, and arity
    // would read it back as 0.
    if (count > MAX_ARITY) stack::raise_error("script", "bad-func-def", {spec.get()});
    Cell* result = stack::push(&unset_value);
    if (spec->data1 != 0) {
        Cell* c = block::clone(spec.get(), false, false);
        spec.cell = Cell{T_BLOCK, 0, c->data2, 0};
        stack::pop(1);
    }
    collector::RootContext ctx(context::make(spec.get(), true, false, context::KIND_FUNCTION));
    Root ex;
    block::make_at(ex.get(), function::EXTRA_CELLS);
    Cell code_cell = cells::make_integer(code), value_cell = cells::make_integer(value);
    // The body is stored as given, neither copied nor bound, and may be a value of any type. The
    // layout is that of a function's extra block, but code and value are always integers, zero
    // included.
    block::append_value(ex.get(), body.get());
    block::append_value(ex.get(), &unset_value);
    block::append_value(ex.get(), &code_cell);
    block::append_value(ex.get(), &unset_value);
    block::append_value(ex.get(), &value_cell);
    *result = Cell{T_ROUTINE | (flag ? ROUTINE_FLAG : 0u) | (count << ARITY_SHIFT), ctx.handle(),
                   spec->data2, ex->data2};
    *context::owner(ctx.handle()) = *result;
    // Unlike the function maker, this one answers the stack cell itself.
    return result;
}

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    return function::form(value, out, part, limit);
}

int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part, int32_t limit,
             int32_t indent) {
    Root v(*value);
    string::concatenate_cstring(out, "routine ", 8);
    limit -= 8;
    Root spec(Cell{T_BLOCK, 0, v->data2, 0});
    limit = block::mold(spec.get(), out, only, all, flat, part, limit, indent);
    Root body(*function::extra(v.get(), function::EXTRA_BODY));
    if (body->is(T_BLOCK)) {
        limit = block::mold(body.get(), out, only, all, flat, part, limit, indent);
    } else {
        // A block body brings its own bracket as separator; other values need a space, which is
        // why the limit handed on is one less.
        string::concatenate_cstring(out, " ", 1);
        limit = dispatch::mold(body.get(), out, only, all, flat, part, limit - 1, indent);
    }
    return limit;
}

void init() {
    // Reflection can be taken from function! because both cells keep context, spec and extra block
    // in the same places; compare is shared for the same reason.
    type_registry::register_type(T_ROUTINE, T_FUNCTION, "routine!",
                                 {.reflect = inherit, .form = form, .mold = mold,
                                  .compare = function::compare});
}

}  // namespace kov::routine
