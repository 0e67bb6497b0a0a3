// object!: making, copying, events, paths, reflection, text and comparison.
#include "datatypes/object.hpp"

#include "core/buffer.hpp"
#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/cycles.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/ownership.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "datatypes/block.hpp"
#include "datatypes/function.hpp"
#include "datatypes/series.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/word.hpp"

namespace kov::object {

// make runs a block spec through this hook and raises not-done while it is null; construct never
// needs it.
Status (*eval_hook)(const Cell* block) = nullptr;

namespace {

using collector::Root;
using collector::RootContext;

// Holds the last id given out. new_class_id adds one first, so the first new class after init gets
// FIRST_CLASS_ID + 1.
uint32_t class_counter = FIRST_CLASS_ID;

[[noreturn]] void not_done() { stack::raise_error("internal", "not-done"); }

inline uint32_t canon(const char* spelling) { return symbol::resolve(symbol::make(spelling)); }
// Names must be compared through their resolved symbols, since different spellings can resolve to
// one symbol.
inline uint32_t canon_of(const Cell& c) { return symbol::resolve(c.data2); }

// The values a deep clone without types copies one level: the block and string kinds but
// hash!.
bool clone_copied(uint32_t t) {
    return (type_classes::any_block(t) && t != T_HASH) || type_classes::any_string(t);
}

// This can be less than the number of words, since the values buffer may be absent or shorter than
// the word block. Code that reads by word slot goes through field_value, which answers unset! for
// the gap.
uint32_t value_count(Handle ctx) {
    SeriesBuffer* b = context::values(ctx);
    return b ? b->used() / 16 : 0;
}

// A copy of a field's value (unset! for a slot past the values' tail).
Cell field_value(Handle ctx, uint32_t slot) {
    SeriesBuffer* b = context::values(ctx);
    if (!b || slot >= b->used() / 16) return unset_value;
    return b->head_cell()[slot];
}

// Writes a field's value without marking or firing (the slot is made when past the tail).
void store_field(Handle ctx, uint32_t slot, const Cell* value) {
    // The value is copied into a root before value_cell runs, because making a missing slot can
    // change the very buffer that `value` points into.
    Root v(*value);
    Cell* target = context::value_cell(ctx, int32_t(slot));
    if (target) *target = v.cell;
}

// Copies a value through its datatype's copy action into `result` (rooted).
void copy_value(const Cell* value, Cell* result, bool deep) {
    Root v(*value);
    const auto& fn = type_registry::table(v->type()).copy;
    if (!fn) not_done();
    // A copy action may fill `result` or answer another cell; in the second case that cell is
    // carried over, so callers can always read `result`.
    Cell* r = fn(v.get(), result, nullptr, deep, nullptr);
    if (r && r != result) *result = *r;
}

// The record's two entries (x, y) for one handler.
struct Handler {
    int32_t slot;  // -1: absent
    int32_t locals;
    uint32_t spec;
};

Handler handler_of(Handle record, int which) {
    // Entry 0 of the record is on-change* and entry 1 is on-deep-change*. The slot is in the upper
    // 16 bits of data2 and the count of locals in the lower 16: slot 2 with 1 local is 0x00020001.
    // Values from NO_HANDLER up mean there is no handler.
    const Cell& p = memory::buffer_of(record)->head_cell()[which];
    if (p.data2 >= NO_HANDLER) return {-1, 0, 0};
    return {int32_t(p.data2 >> 16), int32_t(p.data2 & 0xFFFF), p.data3};
}

// The inverse of handler_of. data3 keeps the spec node of the function that was counted, which
// lets current_handler notice a replacement.
Cell pair_entry(int32_t slot, int32_t locals, uint32_t spec) {
    uint32_t x = slot < 0 ? NO_HANDLER : (uint32_t(slot) << 16) | (uint32_t(locals) & 0xFFFF);
    return Cell{T_PAIR, 0, x, spec};
}

Handle make_record(const Cell& change, const Cell& deep) {
    Root r;
    block::make_at(r.get(), 2);
    block::append_value(r.get(), &change);
    block::append_value(r.get(), &deep);
    return r->data2;
}

// The context keeps its own copy of the object cell, and fire_set_in_context finds the object
// through it. Call this after changing the class id, the record or the datatype, or the copy will
// go on showing the old one.
void refresh_owner(const Cell* obj) { *context::owner(obj->data1) = *obj; }

// Runs a handler in a function frame named by `name` with the arguments already chosen.
template <class PushArgs>
void run_handler(const char* name, const Cell* handler, Handle owner_ctx, int32_t locals,
                 PushArgs push_args) {
    if (!function::exec_hook) not_done();
    Root h(*handler), frame_name(*word::load(name));
    RootContext owner(owner_ctx);
    stack::mark_func(frame_name.get(), h->data1);
    push_args();
    // The caller supplies no values for the handler's locals, so their places in the frame are
    // filled here before the body runs.
    if (locals > 0) function::push_absent_refinement(locals);
    if (function::services.trace_callback) function::services.trace_callback(h.get(), frame_name.get(), nullptr);
    Status s = function::call(h.get(), owner.handle());
    // A transfer has already removed the frame on its way to its receiver.
    stack::raise_if_pending(s);
    stack::unwind_func();
    if (function::services.trace_callback)
        function::services.trace_callback(h.get(), frame_name.get(), stack::top - 1);
}

// The handler of one kind, with its record entry brought up to date when it was replaced.
// Answers false when the object has no such handler.
bool current_handler(const Cell* obj, int which, Root& handler, int32_t& locals) {
    Handler e = handler_of(obj->data3, which);
    if (e.slot < 0) return false;
    handler.cell = field_value(obj->data1, uint32_t(e.slot));
    locals = e.locals;
    // A function's data2 is its spec node. When it differs from the recorded one the field has
    // been given another function, so its locals are counted again and the entry rewritten;
    // otherwise the frame would be filled for the old function. attach_events records spec 0,
    // which makes the first firing count them too.
    if ((handler->is(T_FUNCTION) || handler->is(T_ROUTINE)) && handler->data2 != e.spec) {
        locals = function::count_locals(handler->data2, 0, false);
        memory::buffer_of(obj->data3)->head_cell()[which] = pair_entry(e.slot, locals, handler->data2);
    }
    return true;
}

[[noreturn]] void path_error(const char* id, const Cell* path, const Cell* element) {
    Root p(path ? *path : none_value), e(*element);
    stack::raise_error("script", id, {p.get(), e.get()});
}

}  // namespace

// ---- accessors ----

Cell* word_at(Handle ctx, int32_t slot) { return context::word_cell_at(ctx, slot); }

int32_t find_word(const Cell* obj, const Cell* word) {
    return context::find_word(obj->data1, word->data2, true);
}

// Answers the field's live cell, or the shared none cell for an unknown word, so a caller that
// wants to keep the value has to copy it, as select does.
const Cell* select_word(const Cell* obj, const Cell* word) {
    int32_t slot = find_word(obj, word);
    if (slot < 0) return &none_value;
    Cell* v = context::value_cell(obj->data1, slot);
    return v ? v : &none_value;
}

// The context must already have a values buffer, and the pointer is into that buffer.
Cell* get_values(const Cell* obj) { return context::values(obj->data1)->head_cell(); }
uint32_t word_count(const Cell* obj) { return context::word_count(obj->data1); }

void clear_new_lines(Handle block) {
    SeriesBuffer* b = memory::buffer_of(block);
    for (uint32_t i = 0, n = b->used() / 16; i < n; i++) b->head_cell()[i].header &= ~CELL_NEW_LINE;
}

// The assigned flag sits on the cells of the word block, not on the values. set_values sets it and
// reflect lists the flagged words under `changed`.
void clear_changed(Handle ctx) {
    SeriesBuffer* b = memory::buffer_of(context::word_block(ctx));
    for (uint32_t i = 0, n = b->used() / 16; i < n; i++) b->head_cell()[i].header &= ~WORD_ASSIGNED;
}

uint32_t new_class_id() { return ++class_counter; }
uint32_t last_class_id() { return class_counter; }
void set_last_class_id(uint32_t id) { class_counter = id; }

bool word_is_class_q(const Cell* word, uint32_t class_id) {
    const Cell* v = context::get(word);
    return v->is(T_OBJECT) && v->data2 == class_id;
}

// A slot past the values' tail reads as unset!, so it answers false instead of reading beyond the
// buffer.
bool slot_is_class_q(Handle ctx, int32_t slot, uint32_t class_id) {
    Cell v = field_value(ctx, uint32_t(slot));
    return v.is(T_OBJECT) && v.data2 == class_id;
}

// ---- makers ----

void make_empty_at(Cell* c, uint32_t capacity) {
    Handle ctx = context::create(capacity, false, true, nullptr, context::KIND_OBJECT);
    *c = Cell{T_OBJECT, ctx, 0, 0};
    refresh_owner(c);
}

Cell* push(Handle ctx, uint32_t class_id) { return push_with_events(ctx, class_id, 0); }

// The handle is pinned because making slots and pushing come before the object cell refers to the
// context. The given record is stored as it is, without looking at the fields.
Cell* push_with_events(Handle ctx, uint32_t class_id, Handle record) {
    RootContext pin(ctx);
    uint32_t words = context::word_count(ctx);
    // A context with words but no values yet is grown by asking for its last slot: with three
    // words that is slot 2. Testing `words` first avoids asking for slot -1.
    if (words && value_count(ctx) == 0) context::value_cell(ctx, int32_t(words - 1));
    Cell* c = stack::push(&none_value);
    *c = Cell{T_OBJECT, pin.handle(), class_id, record};
    refresh_owner(c);
    return c;
}

// Works on the object cell that is already on top of the stack, so it must directly follow the
// push of that object. The slots and local counts come from the caller and are not checked here.
Handle attach_events(Handle ctx, int32_t change_slot, int32_t change_locals, int32_t deep_slot,
                     int32_t deep_locals) {
    RootContext pin(ctx);
    Cell* obj = stack::top_value();
    Handle record = make_record(pair_entry(change_slot, change_locals, 0),
                                pair_entry(deep_slot, deep_locals, 0));
    obj->data3 = record;
    // Only a deep handler needs ownership: the values inside the object must know their owner for
    // their changes to be reported.
    if (deep_slot >= 0) {
        Root o(*obj);
        ownership::set_owner_flag(obj, o.get(), o.get());
    }
    refresh_owner(obj);
    return record;
}

// Answers 0 when neither handler field exists, so a zero data3 is the quick test for an object
// without events. A handler field that holds something other than a function! or routine! raises
// bad-field-set, and no record is made.
Handle make_events(Handle ctx_in) {
    RootContext ctx(ctx_in);
    uint32_t names[2] = {runtime_words::words::on_change_s.data2, runtime_words::words::on_deep_change_s.data2};
    int32_t slots[2];
    for (int k = 0; k < 2; k++) slots[k] = context::find_word(ctx.handle(), names[k], true);
    if (slots[0] < 0 && slots[1] < 0) return 0;
    Cell entries[2];
    for (int k = 0; k < 2; k++) {
        if (slots[k] < 0) {
            entries[k] = pair_entry(-1, 0, 0);
            continue;
        }
        Cell v = field_value(ctx.handle(), uint32_t(slots[k]));
        if (!v.is(T_FUNCTION) && !v.is(T_ROUTINE)) {
            Root w(*word_at(ctx.handle(), slots[k]));
            Cell type = cells::make_datatype(v.type());
            stack::raise_error("script", "bad-field-set", {w.get(), &type});
        }
        entries[k] = pair_entry(slots[k], function::count_locals(v.data2, 0, false), v.data2);
    }
    return make_record(entries[0], entries[1]);
}

// The last step of making an object. The record is rebuilt from the fields as they now stand, so a
// clone does not go on sharing its source's record. The class id must be stored before the call,
// since refresh_owner copies the whole cell.
void finish(Cell* obj) {
    Handle record = make_events(obj->data1);
    obj->data3 = record;
    refresh_owner(obj);
    if (record && handler_of(record, 1).slot >= 0) {
        Root o(*obj);
        ownership::set_owner_flag(obj, o.get(), o.get());
    }
}

// Gives a field its own function: the function's context is cloned, a new function is built over
// the same spec and body, and the result is bound to this object and stored back. Without it a
// copied object's functions would go on using the fields of the source.
void rebind_function(Handle ctx_in, int32_t slot) {
    RootContext ctx(ctx_in);
    Root fn(field_value(ctx.handle(), uint32_t(slot)));
    Root body(*function::extra(fn.get(), function::EXTRA_BODY));
    // The function is rebuilt from its body block, so one whose body is not a block cannot be
    // rebound.
    if (!body->is(T_BLOCK)) stack::raise_error("script", "bad-func-def", {fn.get()});
    Cell owner_ref = *function::extra(fn.get(), function::EXTRA_OWNER);
    Root spec(Cell{T_BLOCK, 0, fn->data2, 0});
    Root holder(fn.cell);
    RootContext fctx(context::clone(holder.get(), context::KIND_FUNCTION));
    function::push(spec.get(), body.get(), fctx.handle(),
                   0, owner_ref.is(T_INTEGER) ? cells::integer(owner_ref) : 0,
                   fn->header & (function::FN_TRACE | function::FN_NO_TRACE));
    Root made(*stack::top_value());
    // function::push leaves the new function on the stack. It is taken into a root before the pop,
    // so it stays alive while its body is bound.
    stack::pop(1);
    Root new_body(*function::extra(made.get(), function::EXTRA_BODY));
    // The order matters: the object is bound first and the function's own context second, so an
    // argument or local with the same name as a field wins inside the body.
    context::bind(new_body.get(), ctx.handle(), true);
    context::bind(new_body.get(), fctx.handle(), false);
    store_field(ctx.handle(), uint32_t(slot), made.get());
}

// Fields are first copied cell by cell, then functions are rebound, then series are copied as far
// as `deep` and `types` ask. With neither given, series fields stay shared with the source.
void clone(const Cell* source, Cell* result, bool deep, const Cell* types, bool finish_it) {
    Root src(*source), filter(types ? *types : none_value);
    Root holder(src.cell);
    RootContext ctx(context::clone(holder.get(), context::KIND_OBJECT));
    uint32_t n = value_count(src->data1);
    for (uint32_t i = 0; i < n; i++) {
        Cell* target = context::value_cell(ctx.handle(), int32_t(i));
        *target = field_value(src->data1, i);
    }
    // Without `finish_it` the new cell still holds the source's event record, and the caller must
    // call finish later, as make does.
    Root out(Cell{T_OBJECT, ctx.handle(), src->data2, finish_it ? 0u : src->data3});
    refresh_owner(out.get());
    uint32_t words = context::word_count(ctx.handle());
    // Rebinding comes before finish, so the new record is made from the spec nodes of the
    // functions the clone really holds.
    for (uint32_t i = 0; i < words; i++)
        if (field_value(ctx.handle(), i).is(T_FUNCTION)) rebind_function(ctx.handle(), int32_t(i));
    if (deep && !types) {
        Root copied;
        for (uint32_t i = 0; i < words; i++) {
            Root v(field_value(ctx.handle(), i));
            if (!clone_copied(v->type())) continue;
            copied.cell = none_value;
            // The copy is asked for without deep, so a block field gets a new block while blocks
            // nested in it are still shared.
            copy_value(v.get(), copied.get(), false);
            store_field(ctx.handle(), i, copied.get());
        }
    } else if (types) {
        if (deep && cycles::find_q(src->data1)) stack::raise_error("internal", "no-cycle");
        cycles::Guard guard(src->data1);
        // A block cell is laid over the context's own values node, so copy_nested replaces the
        // fields in place and nothing has to be stored back.
        Root values(Cell{T_BLOCK, 0, context::cell(ctx.handle())->data2, 0});
        block::copy_nested(values.get(), 0, value_count(ctx.handle()), 1, deep, filter.get());
    }
    // This comes after the copying so that, with a deep handler, ownership is set on the clone's
    // own series and not on those shared with the source.
    if (finish_it) finish(out.get());
    *result = out.cell;
}

// Slot i of the source is written to slot i of the destination, so the destination must start with
// the same words in the same order, as a clone does. Other values are left alone unless `all` is
// set.
void copy_series_fields(Handle source_in, Handle destination_in, bool all) {
    RootContext source(source_in), destination(destination_in);
    Root copied;
    for (uint32_t i = 0, n = value_count(source.handle()); i < n; i++) {
        Root v(field_value(source.handle(), i));
        if (type_classes::series(v->type())) {
            copied.cell = none_value;
            copy_value(v.get(), copied.get(), true);
            // The words in a copied block are bound to the new object, so that evaluating the
            // block reads its fields and not the prototype's.
            if (type_classes::any_block(copied->type())) context::bind(copied.get(), destination.handle(), true);
            store_field(destination.handle(), i, copied.get());
        } else if (all) {
            store_field(destination.handle(), i, v.get());
        }
    }
}

// Adds the source's missing words with their values; a word the destination already has is passed
// over and keeps its value. The answer says whether the set of words grew, which make uses to
// decide on a new class id.
bool extend_from(Handle destination_in, const Cell* source) {
    RootContext destination(destination_in);
    Root src(*source), word, copied;
    bool added = false;
    for (uint32_t i = 0, n = context::word_count(src->data1); i < n; i++) {
        word.cell = *word_at(src->data1, int32_t(i));
        if (context::find_word(destination.handle(), word->data2, true) >= 0) continue;
        Root v(field_value(src->data1, i));
        context::add_with(destination.handle(), word.get(), v.get());
        added = true;
    }
    // This pass covers the destination's older fields as well as the added ones, so afterwards no
    // series is shared through a field and the functions work on this object.
    for (uint32_t i = 0, n = context::word_count(destination.handle()); i < n; i++) {
        Root v(field_value(destination.handle(), i));
        if (type_classes::series(v->type())) {
            copied.cell = none_value;
            copy_value(v.get(), copied.get(), true);
            store_field(destination.handle(), i, copied.get());
        } else if (v->is(T_FUNCTION)) {
            rebind_function(destination.handle(), int32_t(i));
        }
    }
    return added;
}

// Fields are matched by name, so the two contexts may order their words differently, and source
// words the destination lacks are ignored. Series are copied deep; functions are stored as they
// are, without rebinding.
void copy_values_into(Handle destination_in, Handle source_in) {
    RootContext destination(destination_in), source(source_in);
    Root copied;
    for (uint32_t i = 0, n = context::word_count(source.handle()); i < n; i++) {
        uint32_t sym = word_at(source.handle(), int32_t(i))->data2;
        int32_t slot = context::find_word(destination.handle(), sym, true);
        if (slot < 0) continue;
        Root v(field_value(source.handle(), i));
        if (type_classes::series(v->type())) {
            copied.cell = none_value;
            copy_value(v.get(), copied.get(), true);
            v.cell = copied.cell;
        }
        store_field(destination.handle(), uint32_t(slot), v.get());
    }
}

Cell* construct(const Cell* spec_in, const Cell* proto, bool only) {
    Root spec(*spec_in), pr(proto ? *proto : none_value);
    Cell* result = stack::push(&none_value);
    if (pr->is(T_OBJECT)) {
        // The clone is finished here and again at the end, because the spec may add or replace a
        // handler field.
        clone(pr.get(), result, true, nullptr, true);
    } else {
        make_empty_at(result, 4);
        result->data2 = new_class_id();
        refresh_owner(result);
    }
    const uint32_t yes[3] = {canon("true"), canon("yes"), canon("on")};
    const uint32_t no[3] = {canon("false"), canon("no"), canon("off")};
    const uint32_t none_sym = canon("none");
    Root value, w;
    uint32_t i = spec->data1;
    auto count = [&]() { return memory::buffer_of(spec->data2)->used() / 16; };
    while (i < count()) {
        // A run of set-words shares the value that follows it. In [a: b: yes c: 2] the run covers
        // 0 and 1, and both get true. The value at 2 is not stepped over here: the next pass finds
        // no set-word there and moves on by one.
        uint32_t run = i;
        while (i < count() && memory::buffer_of(spec->data2)->head_cell()[i].is(T_SET_WORD)) i++;
        if (i == run) {
            i++;
            continue;
        }
        // A set-word at the end of the spec has no value after it and gets none.
        value.cell = i < count() ? memory::buffer_of(spec->data2)->head_cell()[i] : none_value;
        // Nothing is evaluated, so these few words are turned into the values they stand for;
        // other words are kept as words. With `only` even these stay words.
        if (!only && value->is(T_WORD)) {
            uint32_t k = canon_of(value.cell);
            if (k == yes[0] || k == yes[1] || k == yes[2]) value.cell = true_value;
            else if (k == no[0] || k == no[1] || k == no[2]) value.cell = false_value;
            else if (k == none_sym) value.cell = none_value;
        }
        // The line-break flag describes the layout of the spec block and must not travel with the
        // value into the field.
        value->header &= ~CELL_NEW_LINE;
        for (uint32_t j = run; j < i; j++) {
            w.cell = memory::buffer_of(spec->data2)->head_cell()[j];
            context::add_with(result->data1, w.get(), value.get());
        }
    }
    finish(result);
    return result;
}

void set_values(const Cell* obj_in, const Cell* value_in, bool any, bool only, bool some) {
    Root obj(*obj_in), value(*value_in), word, old, src;
    Handle ctx = obj->data1;
    RootContext pin(ctx);
    const uint32_t n = context::word_count(ctx);
    // A block or object hands out one value for each field; any other value, or any value at all
    // with `only`, is given whole to every field that is set.
    bool per_field = (value->is(T_BLOCK) || value->is(T_OBJECT)) && !only;
    int32_t handler_slots[2] = {-1, -1};
    if (obj->data3) {
        handler_slots[0] = handler_of(obj->data3, 0).slot;
        handler_slots[1] = handler_of(obj->data3, 1).slot;
    }
    // The value for field i; false when the field is skipped.
    auto source_for = [&](uint32_t i, Cell& out) -> bool {
        if (!per_field) {
            out = value.cell;
            return true;
        }
        if (value->is(T_BLOCK)) {
            uint32_t at = value->data1 + i;
            SeriesBuffer* b = memory::buffer_of(value->data2);
            // A block is read from its current index. With three fields and [1 2] the third field
            // gets none, or is left alone when `some` is set.
            out = at < b->used() / 16 ? b->head_cell()[at] : none_value;
            return true;
        }
        int32_t slot = context::find_word(value->data1, word_at(pin.handle(), int32_t(i))->data2, true);
        if (slot < 0) return false;
        out = field_value(value->data1, uint32_t(slot));
        return true;
    };
    // The unset check runs over the fields before the first write, so a need-value error leaves
    // the object unchanged.
    if (per_field && !some && !any) {
        for (uint32_t i = 0; i < n; i++) {
            Cell v;
            if (source_for(i, v) && v.is(T_UNSET)) {
                word.cell = *word_at(pin.handle(), int32_t(i));
                stack::raise_error("script", "need-value", {word.get()});
            }
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        // The fields that hold the handlers are passed over, so setting many fields at once cannot
        // overwrite the handlers named in the record.
        if (obj->data3 && (int32_t(i) == handler_slots[0] || int32_t(i) == handler_slots[1])) continue;
        if (!source_for(i, src.cell)) continue;
        if (some && src->is(T_NONE)) continue;
        src->header &= ~CELL_NEW_LINE;
        word_at(pin.handle(), int32_t(i))->header |= WORD_ASSIGNED;
        if (!obj->data3) {
            store_field(pin.handle(), i, src.get());
            continue;
        }
        word.cell = *word_at(pin.handle(), int32_t(i));
        Cell* saved_top = stack::top;
        // The old value is copied to the stack before the store overwrites it, and the new one is
        // pushed above it. The saved top drops both after the handler returns, so the stack does
        // not grow from field to field.
        Cell* old_cell = stack::push(&unset_value);
        *old_cell = field_value(pin.handle(), i);
        store_field(pin.handle(), i, src.get());
        Cell* fresh = stack::push(src.get());
        fire_on_change(obj.get(), word.get(), old_cell, fresh);
        stack::top = saved_top;
    }
}

// ---- events ----

void fire_on_change(const Cell* obj_in, const Cell* word_in, const Cell* old_in, const Cell* new_in) {
    if (!obj_in->data3) return;
    // The arguments may be stack or buffer cells that the handler's own frame or code disturbs, so
    // they are copied into roots first.
    Root obj(*obj_in), word(*word_in), old_value(*old_in), new_value(*new_in), handler;
    int32_t locals = 0;
    if (!current_handler(obj.get(), 0, handler, locals)) return;
    if (!handler->is(T_FUNCTION)) stack::raise_error("script", "invalid-obj-evt", {handler.get()});
    // A word bound elsewhere is given this object's context and index, so that the handler can get
    // or set the field through it. The change is made to the rooted copy, not to the caller's
    // word.
    if (word->data1 != obj->data1) context::bind_word_index(obj->data1, word.get());
    run_handler("on-change*", handler.get(), obj->data1, locals, [&] {
        stack::push(word.get());
        stack::push(old_value.get());
        stack::push(new_value.get());
    });
}

void fire_on_deep_change(const Cell* owner_in, const Cell* word_in, const Cell* target_in,
                         const Cell* action_in, const Cell* new_in, int32_t index, int32_t part) {
    // Being named as an owner without having an event record is an error here, whereas
    // fire_on_change simply returns for such an object.
    if (!owner_in->data3) stack::raise_error("script", "invalid-obj-evt", {owner_in});
    Root owner(*owner_in), word(*word_in), target(*target_in), action(*action_in);
    Root new_value(new_in ? *new_in : none_value), handler;
    int32_t locals = 0;
    if (!current_handler(owner.get(), 1, handler, locals)) return;
    if (!handler->is(T_FUNCTION)) return;
    // The seven arguments are pushed as owner, word, target, action, new value, index and part. A
    // null `new_in` has already become none, so the count stays the same.
    run_handler("on-deep-change*", handler.get(), owner->data1, locals, [&] {
        stack::push(owner.get());
        stack::push(word.get());
        stack::push(target.get());
        stack::push(action.get());
        stack::push(new_value.get());
        Cell i = cells::make_integer(index), p = cells::make_integer(part);
        stack::push(&i);
        stack::push(&p);
    });
}

void fire_set(const Cell* obj, const Cell* word) {
    // The caller pushes the new value first and the old value after it, so the old one is on top
    // and the new one just below.
    Cell* old_value = stack::top_value();
    fire_on_change(obj, word, old_value, old_value - 1);
}

// For callers that have a context but no object cell: the context's own copy supplies the record,
// which is why refresh_owner has to keep it current.
void fire_set_in_context(Handle ctx, const Cell* word) {
    Root obj(*context::owner(ctx));
    fire_set(obj.get(), word);
}

void set_field(const Cell* holder, const Cell* word) {
    Root obj(*context::get(holder));
    fire_set(obj.get(), word);
}

// ---- text ----

int32_t serialize(const Cell* obj_in, Cell* out, bool, bool all, bool flat, bool part,
                  int32_t limit, bool indented, int32_t indent, bool) {
    // `limit` is the number of characters still wanted and falls with each piece written. It is
    // tested once per field and only when `part` is set, so the text can run past it and a
    // negative result is normal.
    Root obj(*obj_in), word, value;
    const uint32_t change = canon("on-change*"), deep = canon("on-deep-change*");
    const char* separator = flat ? " " : "\n";
    bool first = true;
    for (uint32_t i = 0, n = context::word_count(obj->data1); i < n; i++) {
        word.cell = *word_at(obj->data1, int32_t(i));
        uint32_t k = canon_of(word.cell);
        // The handler fields are left out unless `all` is asked for. The separator is written
        // before each field but the first, so skipping one leaves no empty line.
        if (!all && (k == change || k == deep)) continue;
        if (part && limit <= 0) return limit;
        if (!first) {
            string::concatenate_cstring(out, separator, 1);
            limit--;
        }
        first = false;
        if (indented) {
            cell::mold_indent(out, indent);
            // One level of indentation counts as four characters, so at level 2 the limit drops by
            // 8.
            limit -= 4 * indent;
        }
        word.cell = Cell{T_WORD, word->data1, word->data2, word->data3};
        limit = dispatch::mold(word.get(), out, false, all, flat, part, limit, indent);
        string::concatenate_cstring(out, ": ", 2);
        limit -= 2;
        value.cell = field_value(obj->data1, i);
        if (value->type() == 0) value.cell = unset_value;
        // A word value gets a leading apostrophe, so that evaluating the molded text gives the
        // word back and not the value it refers to.
        if (value->is(T_WORD)) {
            string::concatenate_cstring(out, "'", 1);
            limit--;
        }
        limit = dispatch::mold(value.get(), out, false, all, flat, part, limit, indent);
    }
    if (!first && indented) {
        string::concatenate_cstring(out, separator, 1);
        limit--;
    }
    return limit;
}

// ---- actions ----

Cell* make(const Cell* proto_in, const Cell* spec_in, uint32_t) {
    Root proto(*proto_in), spec(*spec_in);
    // The result has a stack cell from the start, which keeps the new object reachable while its
    // spec is evaluated.
    Cell* result = stack::push(&none_value);
    bool from_proto = proto->is(T_OBJECT);
    // The prototype is cloned without finishing: its record is replaced only by the finish at the
    // end, when the spec has settled the final handlers.
    if (from_proto) clone(proto.get(), result, false, nullptr, false);
    else make_empty_at(result, 4);
    uint32_t class_id = from_proto ? proto->data2 : 0;
    if (spec->is(T_OBJECT)) {
        bool added = extend_from(result->data1, spec.get());
        if (added || !from_proto) class_id = new_class_id();
    } else if (spec->is(T_BLOCK)) {
        // The fields have to exist before the spec is bound, or its set-words would have nothing
        // in the new object to refer to.
        bool added = context::collect_set_words(result->data1, spec.get());
        context::bind(spec.get(), result->data1, true);
        // The prototype's series are copied before the spec runs, so a spec that appends to an
        // inherited block changes the new object's copy and leaves the prototype alone.
        if (from_proto) copy_series_fields(proto->data1, result->data1, false);
        if (!eval_hook) not_done();
        // Making fires no handler: the event record comes back with finish().
        context::owner(result->data1)->data3 = 0;
        result->data3 = 0;
        Cell* top = stack::top;
        Status s = eval_hook(spec.get());
        // The stack is cut back before a pending status is raised, dropping whatever the
        // evaluation left there.
        stack::top = top;
        stack::raise_if_pending(s);
        // The assignments of the spec itself are not changes to report, so the object starts with
        // no changed words.
        clear_changed(result->data1);
        clear_new_lines(context::cell(result->data1)->data2);
        // The class id of the prototype is kept only when the spec added no field; otherwise the
        // object is a new class. So [b: 2] over a prototype with a and b keeps the id, and [c: 3]
        // does not.
        if (added || !from_proto) class_id = new_class_id();
    } else {
        stack::raise_error("syntax", "malconstruct", {spec.get()});
    }
    result->data2 = class_id;
    finish(result);
    return result;
}

Cell* reflect(const Cell* value, const Cell* field) {
    Root obj(*value);
    Handle ctx = obj->data1;
    // A field that is not a word gives 0 and raises not-done, as does an unknown name at the end.
    uint32_t k = type_classes::all_word(field->type()) ? canon_of(*field) : 0;
    if (!k) not_done();
    if (k == canon("changed")) {
        Root out;
        block::make_at(out.get(), 4);
        for (uint32_t i = 0, n = context::word_count(obj->data1); i < n; i++) {
            Cell w = *word_at(obj->data1, int32_t(i));
            if (!(w.header & WORD_ASSIGNED)) continue;
            w.header = T_WORD;
            block::append_value(out.get(), &w);
        }
        return stack::push(out.get());
    }
    if (k == canon("class")) {
        Cell id = cells::make_integer(int32_t(obj->data2));
        return stack::push(&id);
    }
    if (k == canon("words")) {
        Cell words{T_BLOCK, 0, context::word_block(ctx), 0};
        // The word block is cloned before its cells are rewritten, because the original belongs to
        // the context. Each word is then given the object's context and its own index.
        Cell* out = block::clone(&words, false, false);
        SeriesBuffer* b = memory::buffer_of(out->data2);
        for (uint32_t i = 0, n = b->used() / 16; i < n; i++) {
            Cell& w = b->head_cell()[i];
            w = Cell{T_WORD, obj->data1, w.data2, i};
        }
        return out;
    }
    if (k == canon("values")) {
        Cell values{T_BLOCK, 0, context::cell(obj->data1)->data2, 0};
        return block::clone(&values, false, false);
    }
    if (k == canon("body")) {
        Root out, item;
        uint32_t n = context::word_count(obj->data1);
        block::make_at(out.get(), int32_t(2 * n));
        for (uint32_t i = 0; i < n; i++) {
            item.cell = *word_at(obj->data1, int32_t(i));
            item.cell = Cell{T_SET_WORD | CELL_NEW_LINE, obj->data1, item->data2, i};
            block::append_value(out.get(), item.get());
            item.cell = field_value(obj->data1, i);
            // Words and paths become their lit forms, so evaluating the body puts the same values
            // back instead of looking them up.
            if (item->is(T_WORD)) cell::set_type(item.get(), T_LIT_WORD);
            else if (item->is(T_PATH)) cell::set_type(item.get(), T_LIT_PATH);
            block::append_value(out.get(), item.get());
        }
        return stack::push(out.get());
    }
    if (k == canon("owner"))
        return stack::push(context::cell(obj->data1)->header & ownership::CTX_OWNER ? &true_value
                                                                                    : &false_value);
    if (k == canon("events?")) return stack::push(obj->data3 ? &true_value : &false_value);
    not_done();
}

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    if (cycles::detect_q(value, out, limit, false)) return limit;
    Root obj(*value);
    // The guard keeps this context marked while its fields are formed, so an object that contains
    // itself is caught by detect_q on the way down instead of recursing without end.
    cycles::Guard guard(obj->data1);
    return serialize(obj.get(), out, false, false, false, part, limit, false, 0, false);
}

int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part, int32_t limit,
             int32_t indent) {
    return mold_as(value, out, "make object! [", only, all, flat, part, limit, indent);
}

int32_t mold_as(const Cell* value, Cell* out, std::string_view opening, bool only, bool all,
                bool flat, bool part, int32_t limit, int32_t indent) {
    if (cycles::detect_q(value, out, limit, true)) return limit;
    Root obj(*value);
    cycles::Guard guard(obj->data1);
    if (!only) {
        string::concatenate_cstring(out, opening);
        limit -= int32_t(opening.size());
        if (!flat) {
            string::concatenate_cstring(out, "\n", 1);
            limit--;
        }
    }
    // The fields are one level deeper than the closing bracket. "make object! [" and its line
    // break take 15 characters off the limit before the first field.
    limit = serialize(obj.get(), out, only, all, flat, part, limit, !flat && !only, indent + 1, true);
    if (!flat) {
        cell::mold_indent(out, indent);
        limit -= 4 * indent;
    }
    if (!only) {
        string::concatenate_cstring(out, "]", 1);
        limit--;
    }
    return limit;
}

Cell* eval_path(const PathStep& step) {
    const Cell* e = step.element;
    uint32_t t = e->type();
    if (t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD)
        path_error("invalid-path", step.path, e);
    Root obj(*step.value), element(*e), path(step.path ? *step.path : none_value);
    Root fresh(step.set_value ? *step.set_value : unset_value);
    Handle ctx = obj->data1;
    int32_t slot = int32_t(element->data3);
    // A path word remembers the context and slot it was last used with. When the same path meets
    // another object the name is looked up again and the result written into the path's own cell,
    // so repeated use on one object needs no lookup.
    if (element->data1 != ctx || element->data3 == cells::NO_INDEX) {
        slot = context::find_word(ctx, element->data2, true);
        if (slot >= 0) {
            Cell* in_path = const_cast<Cell*>(e);
            in_path->data1 = ctx;
            in_path->data3 = uint32_t(slot);
        }
    }
    bool get_path = path->is(T_GET_PATH);
    auto absent = [&]() -> Cell* {
        // Reading a missing or unset last field through a get-path answers unset!. Other cases
        // raise: invalid-path at the last element, unset-path before it.
        if (step.last && get_path && !step.set_value) return stack::push(&unset_value);
        path_error(step.last ? "invalid-path" : "unset-path", path.get(), element.get());
    };
    if (slot < 0 || uint32_t(slot) >= context::word_count(ctx)) return absent();
    if (!step.set_value) {
        Cell v = field_value(ctx, uint32_t(slot));
        if (v.is(T_UNSET)) return absent();
        // Before the last element the field's own cell, so that a set-path's last step (a
        // pair's x, a date's month) changes the field itself.
        if (!step.last) {
            if (Cell* in_place = context::reachable_value(context::cell(ctx), uint32_t(slot))) return in_place;
        }
        return stack::push(&v);
    }
    Root w(Cell{T_WORD, ctx, element->data2, uint32_t(slot)});
    if (obj->data3) {
        Cell* saved_top = stack::top;
        Cell* old_cell = stack::push(&unset_value);
        *old_cell = field_value(ctx, uint32_t(slot));
        // The field is set before the handler runs, so the handler sees the new value in the
        // object and receives the old one from the copy pushed above.
        context::set_in(w.get(), fresh.get(), ctx, false);
        Cell* new_cell = stack::push(fresh.get());
        fire_on_change(obj.get(), w.get(), old_cell, new_cell);
        stack::top = saved_top;
    } else {
        context::set_in(w.get(), fresh.get(), ctx, false);
    }
    // The answer is the value that was assigned, even if the handler has since put another one in
    // the field.
    return stack::push(fresh.get());
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (!b->is(T_OBJECT)) return NOT_COMPARABLE;
    if (a->data1 == b->data1) return 0;
    if (op == COMP_SAME) return -1;
    // Objects already being compared further up are not entered again: two that are both under way
    // count as equal, which ends the recursion for objects that refer to themselves.
    if (cycles::find_q(a->data1)) return cycles::find_q(b->data1) ? 0 : -1;
    Root x(*a), y(*b), vx, vy;
    uint32_t nx = context::word_count(x->data1), ny = context::word_count(y->data1);
    // The order is decided by field count first, then by the names slot by slot, then by the
    // values. Two objects with the same fields in a different order are therefore not equal.
    if (nx != ny) return nx < ny ? -1 : 1;
    uint32_t saved = cycles::depth();
    // There are several returns inside the loop, so the destructor takes both contexts off the
    // cycle stack whichever one is used.
    struct Restore {
        uint32_t depth;
        ~Restore() { cycles::restore_depth(depth); }
    } restore{saved};
    cycles::push(x->data1);
    cycles::push(y->data1);
    for (uint32_t i = 0; i < nx; i++) {
        uint32_t kx = canon_of(*word_at(x->data1, int32_t(i)));
        uint32_t ky = canon_of(*word_at(y->data1, int32_t(i)));
        if (kx != ky) return kx < ky ? -1 : 1;
        vx.cell = field_value(x->data1, i);
        vy.cell = field_value(y->data1, i);
        uint32_t tx = vx->type(), ty = vy->type();
        auto number = [](uint32_t t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; };
        // Integer, float and percent compare with each other by value, as do the word kinds. Other
        // mixed types are ordered by their type ids, without asking either datatype.
        bool comparable = tx == ty || (type_classes::all_word(tx) && type_classes::all_word(ty)) ||
                          (number(tx) && number(ty));
        if (!comparable) return tx < ty ? -1 : 1;
        int32_t r = dispatch::compare_values(vx.get(), vy.get(), op);
        if (r != 0) return r;
    }
    return 0;
}

Cell* copy(const Cell* value, Cell* result, const Cell* part, bool deep, const Cell* types) {
    if (part) series::raise_refine_arg(symbol::make("part"), part);
    Root out;
    clone(value, out.get(), deep, types, true);
    if (!value->is(T_OBJECT)) {  // a kind built on object! (error!) keeps its datatype
        out->header = value->type();
        refresh_owner(out.get());
    }
    *result = out.cell;
    return result;
}

// Setting goes through eval_path, so the on-change* handler fires as it does for a set-path. A key
// the object does not have raises a path error; no field is added.
Cell* put(Cell* obj, const Cell* key, const Cell* value, bool case_sensitive) {
    if (!key->is(T_WORD)) {
        Cell type = cells::make_datatype(key->type());
        stack::raise_error("script", "invalid-key-type", {&type});
    }
    Root o(*obj), k(*key), v(*value);
    PathStep step{o.get(), k.get(), v.get(), nullptr, nullptr, nullptr, nullptr, 1,
                  case_sensitive, true, true};
    return eval_path(step);
}

Cell* select(Cell* obj, const Cell* key, const FindArgs&) {
    if (!type_classes::all_word(key->type())) {
        Cell type = cells::make_datatype(key->type());
        stack::raise_error("script", "invalid-type", {&type});
    }
    // The cell is copied out before the push because select_word answers a pointer into the live
    // values.
    Cell v = *select_word(obj, key);
    return stack::push(&v);
}

Cell* modify(Cell* obj, const Cell* field, const Cell* value, bool) {
    Root o(*obj), f(*field), v(*value);
    uint32_t k = type_classes::all_word(f->type()) ? canon_of(f.cell) : 0;
    if (k && k == canon("changed")) {
        // The changed list can only be emptied: none is the one value accepted, and it clears the
        // assigned flags.
        if (!v->is(T_NONE)) stack::raise_error("script", "invalid-arg", {v.get()});
        clear_changed(o->data1);
    } else if (k && k == canon("owner")) {
        ownership::set_owner_flag(o.get(), o.get(), o.get());
    } else if (k && k == canon("owned")) {
        // None releases ownership of the field values and clears the context's owner flag. A block
        // makes the object the owner of each value from the block's index on; anything else raises
        // invalid-arg.
        if (v->is(T_NONE)) {
            RootContext ctx(o->data1);
            for (uint32_t i = 0, n = value_count(ctx.handle()); i < n; i++)
                ownership::unbind(context::values(ctx.handle())->head_cell() + i);
            context::cell(ctx.handle())->header &= ~ownership::CTX_OWNER;
        } else if (v->is(T_BLOCK)) {
            collector::SeriesRef items(v.cell);
            for (uint32_t i = items.index(); i < items.total(); i++)
                ownership::set_owner_flag(items.cell_at(i), o.get(), f.get());
        } else {
            stack::raise_error("script", "invalid-arg", {v.get()});
        }
    } else {
        stack::raise_error("script", "invalid-arg", {f.get()});
    }
    return stack::push(v.get());
}

// The core context and ownership code reach the handlers through the two hooks set here. The class
// counter goes back to its start, so ids handed out before a second init could be given again.
void init() {
    class_counter = FIRST_CLASS_ID;
    context::fire_on_change_hook = fire_on_change;
    ownership::fire_on_deep_change = fire_on_deep_change;
    type_registry::register_type(
        T_OBJECT, 0, "object!",
        {.make = make, .reflect = reflect, .form = form, .mold = mold, .eval_path = eval_path,
         .compare = compare, .copy = copy, .put = put, .select = select, .modify = modify});
}

}  // namespace kov::object
