// The action front-ends: the 62 entries that read a call frame, and their init.
#include "evaluator/actions.hpp"

#include <algorithm>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/block.hpp"
#include "datatypes/native.hpp"
#include "datatypes/port.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string.hpp"

namespace kov::native {
// Sits between a call frame and the datatype handlers: each front-end takes its arguments from the
// argument stack, finds the handler table of the first argument's datatype, and leaves the answer
// in the frame's result cell. The refs array tells which refinements were given and where their
// arguments lie. Counts for /part and /dup are checked and normalised here, so handlers receive
// plain numbers. Many series and I/O entries pass through or_port, which hands a port! to its
// actor first. The table refers to an array that init fills, so init must run before an action is
// called.
const RoutineTable action_table{actions::front_ends, ACTION_COUNT};
}

namespace kov::actions {

// Indexed by action slot. The entries are null until init copies the real ones in, while the
// array's address stays the same for action_table.
NativeFn front_ends[ACTION_COUNT] = {};
// Set by init; or_port raises not-done for a port! while this is still null.
Status (*port_action)(int slot, const int32_t* refs) = nullptr;

namespace {

using collector::Root;

// The largest int32_t, so that handlers can subtract the lengths they write without reaching zero
// in ordinary use.
constexpr int32_t NO_LIMIT = 0x7FFFFFFF;

[[noreturn]] void not_done() { stack::raise_error("internal", "not-done"); }

using dispatch::raise_expect_arg;
using dispatch::get_handler;
using dispatch::get_handler_first_arg;
using dispatch::compare_to_logic;

// Script error invalid-refine-arg naming /part with the argument.
[[noreturn]] void raise_part_arg(const Cell* value) {
    // The preloaded refinement cell has a zero header until it is set up; in that case the error
    // is raised from a freshly interned symbol instead.
    const Cell& part = runtime_words::refinements::part;
    if (!part.header) series::raise_refine_arg(symbol::make("part"), value);
    Cell r = part;
    stack::raise_error("script", "invalid-refine-arg", {&r, value});
}

// A refinement flag, and the cell of a refinement's argument (null when absent).
inline bool flag(const int32_t* refs, int k) { return refs[k] >= 0; }
// A non-negative ref is the argument's position in the frame: refs[0] = 2 means that the cell is
// stack::arg(2), and -1 means that the refinement is absent.
inline Cell* ref_arg(const int32_t* refs, int k) { return refs[k] >= 0 ? stack::arg(refs[k]) : nullptr; }

// The result shapes.
inline Status store(const Cell* result) {
    // A null answer leaves the result cell as it stands. A handler may also answer the result cell
    // itself, as word's make does, and the copy then changes nothing.
    if (result) *stack::arguments = *result;
    return Status::normal;
}
inline Status store_logic(bool b) {
    *stack::arguments = cells::make_logic(b);
    return Status::normal;
}

// The handlers of the first argument's datatype, checked once for the action (inline: the slot
// is a constant, so the check is one field's test).
[[gnu::always_inline]] inline const ActionTable& first(int slot) { return get_handler(stack::arg(0), slot); }
// The same check made on the handler's field itself (what the slot names), for the frequent
// actions.
template <auto Field> [[gnu::always_inline]] inline const ActionTable& first_with() {
    // Reads the table by type and tests the named field, so an action that the datatype lacks
    // raises expect-arg on argument 0 before a null handler could be called.
    uint32_t type = stack::arg(0)->type();
    const ActionTable& t = type_registry::table(type);
    if (!(t.*Field)) [[unlikely]] raise_expect_arg(type, 0);
    return t;
}

// ---- direct front-ends: the handler reads the frame ----

#define KOV_DIRECT(name, field, slot)                                                              \
    Status name(const int32_t*) {                                                                  \
        first(slot).field();                                                                       \
        return Status::normal;                                                                     \
    }
// These handlers take no parameters and answer nothing: index? on a word, for instance, reads
// argument 0 and overwrites it with the integer.
KOV_DIRECT(absolute, absolute, A_ABSOLUTE)
KOV_DIRECT(add, add, A_ADD)
KOV_DIRECT(divide, divide, A_DIVIDE)
KOV_DIRECT(multiply, multiply, A_MULTIPLY)
KOV_DIRECT(power, power, A_POWER)
KOV_DIRECT(remainder, remainder, A_REMAINDER)
KOV_DIRECT(subtract, subtract, A_SUBTRACT)
KOV_DIRECT(and_t, and_t, A_AND_T)
KOV_DIRECT(or_t, or_t, A_OR_T)
KOV_DIRECT(xor_t, xor_t, A_XOR_T)
KOV_DIRECT(at, at, A_AT)
KOV_DIRECT(back, back, A_BACK)
KOV_DIRECT(head, head, A_HEAD)
KOV_DIRECT(head_q, head_q, A_HEAD_Q)
KOV_DIRECT(index_q, index_q, A_INDEX_Q)
KOV_DIRECT(next, next, A_NEXT)
KOV_DIRECT(skip, skip, A_SKIP)
KOV_DIRECT(tail, tail, A_TAIL)
KOV_DIRECT(tail_q, tail_q, A_TAIL_Q)
#undef KOV_DIRECT

// ---- make, to, random, reflect, form, mold ----

// make and to: a datatype! first argument names the datatype to dispatch on.
Status make_or_to(int slot) {
    Cell* proto = stack::arg(0);
    // In `make word! "abc"` the type comes from the datatype! value; with an ordinary value as
    // prototype it is that value's own type.
    uint32_t type = proto->is(T_DATATYPE) ? cells::datatype(*proto) : proto->type();
    // Checked before the id is used as an index into the registry below.
    if (type == 0 || type > uint32_t(TYPE_COUNT_MAX)) raise_expect_arg(proto->type(), 0);
    // A datatype whose module is not built yet has registered nothing.
    if (!type_registry::names[type].name) not_done();
    const ActionTable& t = get_handler(type, proto, slot);
    MakeFn fn = slot == A_MAKE ? t.make.fn : t.to.fn;
    // The requested type is passed along because kinds share a handler: converting to set-word!
    // runs word's make with T_SET_WORD.
    return store(fn(proto, stack::arg(1), type));
}
Status make(const int32_t*) { return make_or_to(A_MAKE); }
Status to(const int32_t*) { return make_or_to(A_TO); }

Status random(const int32_t* refs) {
    return store(first(A_RANDOM).random(stack::arg(0), flag(refs, 0), flag(refs, 1), flag(refs, 2)));
}

Status reflect(const int32_t*) { return store(first(A_REFLECT).reflect(stack::arg(0), stack::arg(1))); }

// form and mold: the text goes to a new string pushed above the result slot, cut to the /part
// limit when one is given.
Status form_or_mold(bool mold, const int32_t* refs, int part_ref) {
    // The handler is looked up before the limit, so a value that cannot be formed raises its error
    // even when the limit would give an empty text.
    const ActionTable& t = first(mold ? A_MOLD : A_FORM);
    bool part = flag(refs, part_ref);
    int32_t limit = NO_LIMIT;
    if (part) {
        const Cell* l = stack::arg(refs[part_ref]);
        if (!l->is(T_INTEGER)) raise_expect_arg(l->type(), refs[part_ref]);
        limit = cells::integer(*l);
    }
    // A limit of zero or less gives an empty string without running the handler.
    if (part && limit <= 0) {
        string::make_at(stack::arguments, 1);
        return Status::normal;
    }
    stack::keep();
    // The text is built in a cell of its own, because the handler still reads the value in
    // argument 0; the result replaces that value afterwards.
    Cell* out = stack::push_slot();
    string::make_at(out, 16);
    if (mold)
        t.mold(stack::arg(0), out, flag(refs, 0), flag(refs, 1), flag(refs, 2), part, limit, 0);
    else
        t.form(stack::arg(0), out, part, limit);
    if (part) {
        // Handlers may write past the limit, as word's form does, so the exact cut happens here.
        // The limit counts characters and the shift turns it into bytes: 3 characters of 4 bytes
        // (shift 2) put the tail 12 bytes after the head.
        SeriesBuffer* b = memory::buffer_of(cells::series_node(*out));
        if (b->length() > uint32_t(limit)) b->tail = b->head + (uint32_t(limit) << b->shift());
    }
    *stack::arguments = *out;
    stack::keep();
    return Status::normal;
}
Status form(const int32_t* refs) { return form_or_mold(false, refs, 0); }
Status mold(const int32_t* refs) { return form_or_mold(true, refs, 3); }

// ---- eval-path, compare ----

// eval-path on the frame's (value, element): one step that reads.
Status eval_path(const int32_t*) {
    // No path is at hand here, so a datatype without a path handler raises bad-path-type2, which
    // names just the element and the datatype.
    PathFn fn = get_path_handler(stack::arg(0), nullptr, stack::arg(1), 0);
    PathStep step{};
    step.value = stack::arg(0);
    step.element = stack::arg(1);
    // Presents the pair as a path of one step: the element is both the first and the last, so the
    // handler reads and does not expect to go on.
    step.position = 1;
    step.last = true;
    return store(fn(step));
}

// compare on the frame's (value1, value2, compare-op).
Status compare_action(const int32_t*) {
    const Cell* op = stack::arg(2);
    // The operator comes from the frame as an ordinary value, so its type is checked before its
    // integer is read.
    if (!op->is(T_INTEGER)) raise_expect_arg(op->type(), 2);
    compare_to_logic(cells::integer(*op));
    return Status::normal;
}

// ---- math with refinements or one value ----

Status negate(const int32_t*) { return store(first(A_NEGATE).negate(stack::arg(0))); }
Status complement(const int32_t*) { return store(first(A_COMPLEMENT).complement(stack::arg(0))); }

Status round(const int32_t* refs) {
    return store(first(A_ROUND).round(stack::arg(0), ref_arg(refs, 0), flag(refs, 1), flag(refs, 2),
                                      flag(refs, 3), flag(refs, 4), flag(refs, 5), flag(refs, 6)));
}

Status even_q(const int32_t*) { return store_logic(first(A_EVEN_Q).even_q(stack::arg(0))); }
Status odd_q(const int32_t*) { return store_logic(first(A_ODD_Q).odd_q(stack::arg(0))); }

// ---- append, insert, change: /part and /dup ----

// Series kinds whose /part may count into the inserted value.
bool has_buffer(uint32_t t) {
    return type_classes::series(t) || t == T_MAP;
}

// The element count of a value's buffer.
uint32_t buffer_length(const Cell* v) {
    // Images raise not-done here, so a /part that needs their buffer length stops before any count
    // is worked out.
    if (v->is(T_IMAGE)) not_done();
    return uint32_t(series::buffer_length(v));
}

// The /part count of a value measured against `base` (the series it must share), from an
// integer! or a position in the same series; negative counts move `base` back. Answers the
// count, or -1 for "do nothing".
struct PartCount {
    // Elements to use, starting at the base's index after any move.
    int32_t count;
    // True when the action must end at once without calling its handler. This differs from a count
    // of 0 with noop false, which does reach the handler.
    bool noop;
};
PartCount part_count(Cell* base, const Cell* part, bool movable) {
    int32_t count;
    // An integer is taken as given; a position must have the base's type and share its series
    // node, or the /part error is raised.
    if (part->is(T_INTEGER)) {
        count = cells::integer(*part);
    } else if (part->type() == base->type() && !part->is(T_PORT) &&
               cells::series_node(*part) == cells::series_node(*base)) {
        uint32_t n = buffer_length(part);
        // A position past the tail counts as the tail. With 6 elements, a base at index 2 and a
        // part at index 9, the count is 6 - 2 = 4.
        uint32_t at = std::min(cells::series_index(*part), n);
        // The indexes are unsigned, so the difference is taken in 64 bits to let a part before the
        // base come out negative: 0 - 2 gives -2.
        count = int32_t(int64_t(at) - int64_t(cells::series_index(*base)));
    } else {
        raise_part_arg(part);
    }
    if (count == 0) return {0, true};
    if (count < 0) {
        // A base that cannot be moved gets a count of 0, and its handler is still called.
        if (!movable) return {0, false};
        uint32_t index = cells::series_index(*base);
        if (index == 0) return {0, true};
        // The step back stops at the head: index 2 with a count of -5 moves back 2, leaving index
        // 0 and a count of 2. Negating in 64 bits keeps the smallest int32_t from overflowing.
        uint32_t back = uint32_t(-int64_t(count)) > index ? index : uint32_t(-int64_t(count));
        // Changes the caller's frame cell itself, so the handler then starts from the moved
        // position.
        cells::set_series_index(*base, index - back);
        count = int32_t(back);
    }
    return {count, false};
}

// append and insert: series, value, /part length, /only, /dup count.
Status insert_like(int slot, const int32_t* refs) {
    const ActionTable& t = first(slot);
    Cell* target = stack::arg(0);
    Cell* value = stack::arg(1);
    // -1 tells the handler that no /part was given; part_count never hands back a negative count.
    int32_t count = -1;
    if (flag(refs, 0)) {
        const Cell* part = stack::arg(refs[0]);
        // Here /part measures the inserted value and not the target, so a value without a buffer,
        // such as an integer!, is refused.
        if (!has_buffer(value->type())) stack::raise_error("script", "invalid-part", {part});
        uint32_t n = buffer_length(value);
        // An index beyond the tail, possible after the series has shrunk, is pulled back to it
        // before any distance is measured.
        if (cells::series_index(*value) > n) cells::set_series_index(*value, n);
        PartCount pc = part_count(value, part, true);
        // The target is still in the frame's first cell, so returning here answers the series with
        // nothing inserted.
        if (pc.noop) return Status::normal;
        count = pc.count;
    }
    int32_t dup = 1;
    if (flag(refs, 2)) {
        const Cell* d = stack::arg(refs[2]);
        if (!d->is(T_INTEGER)) raise_expect_arg(d->type(), refs[2]);
        dup = cells::integer(*d);
        // A /dup count of zero or less also answers the untouched target; its type has been
        // checked by then.
        if (dup < 1) return Status::normal;
    }
    InsertFn fn = slot == A_APPEND ? t.append.fn : t.insert.fn;
    return store(fn(target, value, count, flag(refs, 1), dup));
}
Status append(const int32_t* refs) { return insert_like(A_APPEND, refs); }
Status insert(const int32_t* refs) { return insert_like(A_INSERT, refs); }

// change: series, value, /part range, /only, /dup count; the range measures the target.
Status change(const int32_t* refs) {
    const ActionTable& t = first(A_CHANGE);
    Cell* target = stack::arg(0);
    // Ports and images do not have their index moved by a negative /part; for them such a count
    // becomes 0.
    bool fixed = target->is(T_PORT) || target->is(T_IMAGE);
    int32_t count = -1;
    if (flag(refs, 0)) {
        const Cell* part = stack::arg(refs[0]);
        if (!fixed && has_buffer(target->type())) {
            uint32_t n = buffer_length(target);
            if (cells::series_index(*target) > n) cells::set_series_index(*target, n);
        }
        // A position makes sense just for a target with a buffer that it can share; other targets
        // accept an integer! alone.
        if (!part->is(T_INTEGER) && (fixed || !has_buffer(target->type()))) raise_part_arg(part);
        // Measures the target this time, so a negative range moves the place where the change
        // starts: at index 4, a part of -3 changes 3 elements from index 1.
        PartCount pc = part_count(target, part, !fixed);
        if (pc.noop) return Status::normal;
        count = pc.count;
    }
    int32_t dup = 1;
    if (flag(refs, 2)) {
        const Cell* d = stack::arg(refs[2]);
        if (!d->is(T_INTEGER)) raise_expect_arg(d->type(), refs[2]);
        dup = cells::integer(*d);
        if (dup < 1) return Status::normal;
    }
    return store(t.change(target, stack::arg(1), count, flag(refs, 1), dup));
}

// ---- the other series actions ----

Status clear(const int32_t*) { return store(first(A_CLEAR).clear(stack::arg(0))); }

// copy: value, /part length, /deep, /types kind; the handler writes a fresh cell.
Status copy(const int32_t* refs) {
    const ActionTable& t = first(A_COPY);
    const Cell* types = ref_arg(refs, 2);
    // Checked before the push, so a wrong /types argument raises its error before a result cell is
    // made.
    if (types && !types->is(T_DATATYPE) && !types->is(T_TYPESET)) raise_expect_arg(types->type(), refs[2]);
    // The copy is built in a new slot so that the source in argument 0 stays readable until the
    // handler is done; store then moves the answer down.
    Cell* result = stack::push_slot();
    return store(t.copy(stack::arg(0), result, ref_arg(refs, 0), flag(refs, 1), types));
}

[[gnu::always_inline]] inline FindArgs find_args(const int32_t* refs, bool find) {
    FindArgs a;
    // No refinement, the usual call: every ref is -1, and so is their conjunction.
    int32_t given = ~(refs[0] & refs[1] & refs[2] & refs[3] & refs[4] & refs[5] & refs[6] & refs[7] & refs[8]);
    // find has two refinements more than select, so refs 9 and 10 must not be read for select. One
    // ref present is enough to show: -1 & 2 is 2, and ~2 is not zero.
    if (find) given |= ~(refs[9] & refs[10]);
    if (given == 0) return a;
    a.part = ref_arg(refs, 0);
    a.only = flag(refs, 1);
    a.case_sensitive = flag(refs, 2);
    a.same = flag(refs, 3);
    a.any = flag(refs, 4);
    a.with = ref_arg(refs, 5);
    a.skip = ref_arg(refs, 6);
    a.last = flag(refs, 7);
    a.reverse = flag(refs, 8);
    if (find) {
        a.tail = flag(refs, 9);
        a.match = flag(refs, 10);
    }
    return a;
}

Status find(const int32_t* refs) {
    return store(first(A_FIND).find(stack::arg(0), stack::arg(1), find_args(refs, true)));
}
Status select(const int32_t* refs) {
    return store(first_with<&ActionTable::select>().select(stack::arg(0), stack::arg(1), find_args(refs, false)));
}

Status length_q(const int32_t*) {
    // -1 stands for "no length" and becomes none!, while an empty series answers the integer 0.
    int32_t n = first(A_LENGTH_Q).length_q(stack::arg(0));
    *stack::arguments = n == -1 ? cells::make_none() : cells::make_integer(n);
    return Status::normal;
}

Status move(const int32_t* refs) {
    return store(first(A_MOVE).move(stack::arg(0), stack::arg(1), ref_arg(refs, 0)));
}

Status pick(const int32_t*) {
    const ActionTable& t = first(A_PICK);
    // The handler gets the number and the raw cell. A key such as a word gives the number 0, so
    // the cell is needed to tell it from a real index.
    return store(t.pick(stack::arg(0), index_arg(), stack::arg(1)));
}

Status poke(const int32_t*) {
    const ActionTable& t = first(A_POKE);
    // index_arg reads argument 1 here as in pick; the new value is argument 2.
    return store(t.poke(stack::arg(0), index_arg(), stack::arg(2)));
}

Status put(const int32_t* refs) {
    return store(first_with<&ActionTable::put>().put(stack::arg(0), stack::arg(1), stack::arg(2), flag(refs, 0)));
}

Status remove(const int32_t* refs) {
    return store(first(A_REMOVE).remove(stack::arg(0), ref_arg(refs, 0), ref_arg(refs, 1)));
}

Status reverse(const int32_t* refs) {
    return store(first(A_REVERSE).reverse(stack::arg(0), ref_arg(refs, 0), ref_arg(refs, 1)));
}

Status sort(const int32_t* refs) {
    return store(first(A_SORT).sort(stack::arg(0), flag(refs, 0), ref_arg(refs, 1), ref_arg(refs, 2),
                                    ref_arg(refs, 3), flag(refs, 4), flag(refs, 5), flag(refs, 6)));
}

Status swap(const int32_t*) { return store(first(A_SWAP).swap(stack::arg(0), stack::arg(1))); }

Status take(const int32_t* refs) {
    return store(first(A_TAKE).take(stack::arg(0), ref_arg(refs, 0), flag(refs, 1), flag(refs, 2)));
}

Status trim(const int32_t* refs) {
    return store(first(A_TRIM).trim(stack::arg(0), flag(refs, 0), flag(refs, 1), flag(refs, 2),
                                    flag(refs, 3), flag(refs, 4), ref_arg(refs, 5)));
}

// ---- port actions ----

#define KOV_PORT(name, field, slot)                                                                \
    Status name(const int32_t*) { return store(first(slot).field(stack::arg(0))); }
// Unlike the direct front-ends, these handlers are given the first cell and answer a cell, which
// store puts in the frame.
KOV_PORT(create, create, A_CREATE)
KOV_PORT(close, close, A_CLOSE)
KOV_PORT(delete_, delete_, A_DELETE)
KOV_PORT(open_q, open_q, A_OPEN_Q)
KOV_PORT(query, query, A_QUERY)
KOV_PORT(update, update, A_UPDATE)
#undef KOV_PORT

Status modify(const int32_t* refs) {
    return store(first(A_MODIFY).modify(stack::arg(0), stack::arg(1), stack::arg(2), flag(refs, 0)));
}

Status open(const int32_t* refs) {
    return store(first(A_OPEN).open(stack::arg(0), flag(refs, 0), flag(refs, 1), flag(refs, 2),
                                    flag(refs, 3), ref_arg(refs, 4)));
}

Status read(const int32_t* refs) {
    return store(first(A_READ).read(stack::arg(0), ref_arg(refs, 0), ref_arg(refs, 1), flag(refs, 2),
                                    flag(refs, 3), flag(refs, 4), ref_arg(refs, 5)));
}

Status rename(const int32_t*) { return store(first(A_RENAME).rename(stack::arg(0), stack::arg(1))); }

Status write(const int32_t* refs) {
    return store(first(A_WRITE).write(stack::arg(0), stack::arg(1), flag(refs, 0), flag(refs, 1),
                                      flag(refs, 2), flag(refs, 3), ref_arg(refs, 4),
                                      ref_arg(refs, 5), ref_arg(refs, 6), ref_arg(refs, 7)));
}

// The series and I/O actions of a port go to its actor, before any check of the arguments.
template <int Slot, NativeFn F> Status or_port(const int32_t* refs) {
    // Tested before F looks up any handler, so the actor receives the frame and the refs exactly
    // as the call left them. Slot and F are template arguments, which lets each wrapper keep the
    // plain NativeFn signature that the table holds.
    if (stack::arg(0)->is(T_PORT)) [[unlikely]] {
        if (!port_action) not_done();
        return port_action(Slot, refs);
    }
    return F(refs);
}

}  // namespace

void init() {
#define P(slot, fn) or_port<slot, fn>
    // The position in this list is the action's slot number, so the order has to match the A_
    // constants; adding or moving an entry shifts the ones after it. Entry 7 is null and has no
    // front-end. Entries without P, such as make and open_q, treat a port! like any other value.
    NativeFn entries[ACTION_COUNT] = {
        make, random, reflect, to, form, mold, eval_path, nullptr, compare_action, absolute,
        add, divide, multiply, negate, power, remainder, round, subtract, even_q, odd_q,
        and_t, complement, or_t, xor_t, P(A_APPEND, append), P(A_AT, at), P(A_BACK, back),
        P(A_CHANGE, change), P(A_CLEAR, clear), P(A_COPY, copy), P(A_FIND, find),
        P(A_HEAD, head), P(A_HEAD_Q, head_q), P(A_INDEX_Q, index_q), P(A_INSERT, insert),
        P(A_LENGTH_Q, length_q), P(A_MOVE, move), P(A_NEXT, next), P(A_PICK, pick),
        P(A_POKE, poke), P(A_PUT, put), P(A_REMOVE, remove), P(A_REVERSE, reverse),
        P(A_SELECT, select), P(A_SORT, sort), P(A_SKIP, skip), P(A_SWAP, swap),
        P(A_TAIL, tail), P(A_TAIL_Q, tail_q), P(A_TAKE, take), P(A_TRIM, trim),
        P(A_CREATE, create), P(A_CLOSE, close), P(A_DELETE, delete_), P(A_MODIFY, modify),
        P(A_OPEN, open), open_q, P(A_QUERY, query), P(A_READ, read), P(A_RENAME, rename),
        P(A_UPDATE, update), P(A_WRITE, write)};
#undef P
    // Copies into the existing array, because action_table already holds its address.
    std::copy(std::begin(entries), std::end(entries), front_ends);
    port_action = port::forward;
}

// ---- lookup ----

PathFn get_path_handler(const Cell* value, const Cell* path, const Cell* element,
                        int32_t element_index) {
    // The one way to return; from here on the function raises an error.
    PathFn fn = type_registry::table(value->type()).eval_path.fn;
    if (fn) return fn;
    // The element and the datatype are rooted because copying the path below allocates.
    Root el(*element), dt(cells::make_datatype(value->type()));
    if (!path) stack::raise_error("script", "bad-path-type2", {el.get(), dt.get()});
    Root whole(*path), cut;
    // The cut is made on a copy, so the script's own path keeps its full length and can be shown
    // whole in the same error.
    series::copy(whole.get(), cut.get(), nullptr);
    // Keeps the path up to and including the failing element: for a/b/c from index 0 with element
    // 1, the end is 0 + 1 + 1 = 2, which leaves a/b.
    block::cut_at(cut.get(), cells::series_index(*cut) + uint32_t(element_index) + 1);
    stack::raise_error("script", "bad-path-type", {whole.get(), dt.get(), cut.get()});
}

// Reduces argument 1 to a number: a char! gives its code, true gives 1 and false gives 2, so a
// logic! picks the first or second element. Other types give 0, the same as the integer 0, and
// callers pass the cell along for that reason.
int32_t index_arg() {
    const Cell* c = stack::arg(1);
    switch (c->type()) {
    case T_INTEGER: return cells::integer(*c);
    case T_CHAR: return int32_t(c->data2);
    case T_LOGIC: return cells::logic(*c) ? 1 : 2;
    default: return 0;
    }
}

}  // namespace kov::actions
