// port!: making a port from a spec and its scheme, forming and molding, and the forwarding of
// its series and I/O actions to the Kov functions of its actor (see port.hpp).
#include "datatypes/port.hpp"

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "datatypes/function.hpp"
#include "datatypes/object.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/word.hpp"

namespace kov::port {

namespace {

using collector::Root;

// The arguments of an action after the port: its other mandatory arguments, then the argument
// count of each refinement in spec order.
struct Shape {
    const char* name;
    // forward passes arguments 0 up to this number, so 0 still sends the port itself.
    int8_t mandatory;    // arguments after the port
    int8_t refinements;  // how many
    int8_t counts[12];   // arguments of each refinement
};

// By slot from append (25) to write (62); a null name is an action ports do not take.
constexpr Shape SHAPES[] = {
    {"append", 1, 3, {1, 0, 1}},
    {"at", 1, 0, {}},
    {"back", 0, 0, {}},
    {"change", 1, 3, {1, 0, 1}},
    {"clear", 0, 0, {}},
    {"copy", 0, 3, {1, 0, 1}},
    {"find", 1, 11, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
    {"head", 0, 0, {}},
    {"head?", 0, 0, {}},
    {"index?", 0, 0, {}},
    {"insert", 1, 3, {1, 0, 1}},
    {"length?", 0, 0, {}},
    {"move", 1, 1, {1}},
    {"next", 0, 0, {}},
    {"pick", 1, 0, {}},
    {"poke", 2, 0, {}},
    {"put", 2, 1, {0}},
    {"remove", 0, 2, {1, 1}},
    {"reverse", 0, 2, {1, 1}},
    {"select", 1, 9, {1, 0, 0, 0, 0, 1, 1, 0, 0}},
    {"sort", 0, 7, {0, 1, 1, 1, 0, 0, 0}},
    {"skip", 1, 0, {}},
    {"swap", 1, 0, {}},
    {"tail", 0, 0, {}},
    {"tail?", 0, 0, {}},
    {"take", 0, 3, {1, 0, 0}},
    {"trim", 0, 6, {0, 0, 0, 0, 0, 1}},
    {"create", 0, 0, {}},
    {"close", 0, 0, {}},
    {"delete", 0, 0, {}},
    {"modify", 2, 1, {0}},
    {"open", 0, 5, {0, 0, 0, 0, 1}},
    {nullptr, 0, 0, {}},  // open?
    {"query", 0, 0, {}},
    {"read", 0, 0, {}},
    {"rename", 1, 0, {}},
    {"update", 0, 0, {}},
    {"write", 1, 0, {}},
};
// forward indexes the table by slot - A_APPEND, so a missing or extra row would send later actions
// under a wrong name. The check covers the number of rows, not their order.
static_assert(sizeof(SHAPES) / sizeof(SHAPES[0]) == A_WRITE - A_APPEND + 1);

// Bound on 1 + mandatory + refinements + the sum of counts of a row, which forward relies on
// without testing. find, the largest row, comes to 1 + 1 + 11 + 3 = 16; a longer row must still
// fit.
constexpr int MAX_VALUES = 32;

// A field of the system object.
Cell system_field(const char* name) {
    Root sys(*context::get(word::load("system")));
    if (!sys->is(T_OBJECT)) stack::raise_error("internal", "not-done");
    Root w(*word::load(name));
    return *object::select_word(sys.get(), w.get());
}

[[noreturn]] void raise_access(const char* id, const Cell* arg) {
    Root a(arg ? *arg : none_value);
    if (arg) stack::raise_error("access", id, {a.get()});
    stack::raise_error("access", id);
}

// The value following the scheme word in system/schemes (ignoring case), or none!.
Cell find_scheme(const Cell* word) {
    Cell schemes = system_field("schemes");
    if (!schemes.is(T_BLOCK)) return none_value;
    SeriesBuffer* b = memory::buffer_of(schemes.data2);
    uint32_t n = b->used() / 16;
    uint32_t want = symbol::resolve(word->data2);
    // Pairs are read from the block's own position in steps of two, and i + 1 < n leaves out a
    // last word without a value: with 5 cells from 0, i takes 0 and 2.
    for (uint32_t i = schemes.data1; i + 1 < n; i += 2) {
        const Cell* c = b->head_cell() + i;
        // The type test comes first because data2 need not be a symbol in other cells.
        if (c->type() >= T_WORD && c->type() <= T_ISSUE && symbol::resolve(c->data2) == want)
            return c[1];
    }
    return none_value;
}

Cell* field(const Cell* port, int32_t slot) { return context::value_cell(port->data1, slot); }

}  // namespace

// The spec is turned into a fresh object, the standard port is cloned and its fields are filled,
// then the scheme's actor is looked up. The port is pushed last, so an error on the way leaves no
// half-made port on the stack.
Cell* make(const Cell*, const Cell* spec_in, uint32_t) {
    Root spec(*spec_in), standard(system_field("standard")), spec_obj;
    if (!standard->is(T_OBJECT)) stack::raise_error("internal", "not-done");
    if (spec->is(T_OBJECT)) {
        object::clone(spec.get(), spec_obj.get(), false, nullptr, true);
    } else if (spec->is(T_BLOCK)) {
        // The url parts of the standard object, extended by the block.
        Root parts(*context::value_cell(standard->data1, 4));
        // object::make may leave cells on the stack; restoring top once its result is copied to
        // the rooted spec_obj drops them, so that this function adds just the port.
        Cell* top = stack::top;
        *spec_obj = *object::make(parts.get(), spec.get(), T_OBJECT);
        stack::top = top;
    } else {
        Root dt(cells::make_datatype(T_PORT));
        stack::raise_error("script", "bad-make-arg", {dt.get(), spec.get()});
    }
    // Taken by place, not by name: field 0 of the spec must hold the scheme word, also when the
    // caller passes an object!.
    Root scheme(*context::value_cell(spec_obj->data1, 0));
    if (!scheme->is(T_WORD)) raise_access("no-scheme", spec.get());

    // Slot 1 of system/standard is the port prototype and slot 4, used above, the url parts, so
    // the order of that object's fields matters.
    Root proto(*context::value_cell(standard->data1, 1)), port;
    object::clone(proto.get(), port.get(), false, nullptr, true);
    // Replaces the type byte and keeps the other header bits. Type and class id are set before the
    // cell is copied to the context's owner, so that the owner cell also reads as a port!.
    port->header = (port->header & ~0xFFu) | T_PORT;
    port->data2 = CLASS_ID;
    *context::owner(port->data1) = *port;
    *field(port.get(), F_SPEC) = *spec_obj;
    *field(port.get(), F_SCHEME) = *scheme;

    Root found(find_scheme(scheme.get()));
    if (!found->is(T_OBJECT)) raise_access("unknown-scheme", spec.get());
    // The actor is found by its name, so that a scheme made from any object serves.
    Root actor_word(*word::load("actor"));
    Root actor(*object::select_word(found.get(), actor_word.get()));
    if (!actor->is(T_OBJECT) && !actor->is(T_HANDLE)) raise_access("invalid-actor", spec.get());
    *field(port.get(), F_ACTOR) = *actor;
    return stack::push(port.get());
}

Cell get_actor(const Cell* port) {
    Cell actor = *field(port, F_ACTOR);
    if (actor.is(T_HANDLE)) stack::raise_error("internal", "not-done");  // no native schemes yet
    if (!actor.is(T_OBJECT)) stack::raise_error("access", "invalid-port");
    return actor;
}

void call_actor(const Cell* port_in, const char* action, const Cell* const* values, int count,
                Cell* out) {
    // The port is rooted before get_actor runs, and a port without a usable actor fails there,
    // ahead of the search for the action's function.
    Root port(*port_in), actor(get_actor(port.get())), w(*word::load(action));
    Root fn(*object::select_word(actor.get(), w.get()));
    if (!fn->is(T_FUNCTION)) raise_access("no-port-action", w.get());
    if (!function::services.call_with_slots) stack::raise_error("internal", "not-done");
    // An error left pending by the actor's function is raised here, so that callers such as read
    // do not go on to their next step.
    stack::raise_if_pending(function::services.call_with_slots(fn.get(), values, count, out));
}

// refs[k] is the frame index of the first argument of refinement k, or negative when the
// refinement was not given.
Status forward(int slot, const int32_t* refs) {
    // Copied out of the frame, where argument 0 is overwritten with the result at the end.
    Root port(*stack::arg(0)), out;
    if (slot == A_READ) {
        read(port.get(), out.get());
    } else if (slot == A_WRITE) {
        Root data(*stack::arg(1));
        write(port.get(), data.get(), out.get());
    } else {
        const Shape& shape = SHAPES[slot - A_APPEND];
        if (!shape.name) stack::raise_error("internal", "not-done");
        // Values in frame cells or in `flags`, which hold no references.
        Cell flags[MAX_VALUES];
        const Cell* values[MAX_VALUES];
        int n = 0;
        for (int i = 0; i <= shape.mandatory; i++) values[n++] = stack::arg(i);
        for (int k = 0; k < shape.refinements; k++) {
            bool given = refs[k] >= 0;
            flags[n] = cells::make_logic(given);
            values[n] = &flags[n];
            n++;
            // An absent refinement still fills its argument places, so the actor sees a fixed
            // layout. copy with refs {1, -1, -1} sends port, true, argument 1, false, false,
            // none!.
            for (int j = 0; j < shape.counts[k]; j++) {
                if (given) {
                    values[n] = stack::arg(refs[k] + j);
                } else {
                    flags[n] = cells::make_none();
                    values[n] = &flags[n];
                }
                n++;
            }
        }
        call_actor(port.get(), shape.name, values, n, out.get());
        if (slot == A_LENGTH_Q && !out->is(T_INTEGER)) {
            Root want(cells::make_datatype(T_INTEGER)), got(cells::make_datatype(out->type()));
            stack::raise_error("script", "expect-val", {want.get(), got.get()});
        }
    }
    *stack::arguments = *out;
    return Status::normal;
}

void open(const Cell* port, bool new_, bool read_, bool write_, bool seek, const Cell* allow,
          Cell* out) {
    Root p(*port), access(allow ? *allow : none_value);
    Cell flags[6] = {cells::make_logic(new_), cells::make_logic(read_), cells::make_logic(write_),
                     cells::make_logic(seek), cells::make_logic(allow != nullptr)};
    // Follows the open row of SHAPES: port, five logic! values and the argument of the fifth, 1 +
    // 5 + 1 = 7. That row and this list must change together.
    const Cell* values[7] = {p.get(), &flags[0], &flags[1], &flags[2], &flags[3], &flags[4], access.get()};
    call_actor(p.get(), "open", values, 7, out);
}

void read(const Cell* port, Cell* out) {
    // The results of open and close go to ignored, so out keeps what copy answered.
    Root p(*port), ignored;
    open(p.get(), false, false, false, false, nullptr, ignored.get());
    Cell f = cells::make_logic(false), none = cells::make_none();
    // The layout forward builds for a plain copy: the first and third refinements carry an
    // argument, hence the two none! values.
    const Cell* copy_values[6] = {p.get(), &f, &none, &f, &f, &none};
    call_actor(p.get(), "copy", copy_values, 6, out);
    const Cell* close_values[1] = {p.get()};
    call_actor(p.get(), "close", close_values, 1, ignored.get());
}

void write(const Cell* port, const Cell* data, Cell* out) {
    // The data is rooted before open runs the actor's code, since insert needs it afterwards.
    Root p(*port), d(*data), ignored;
    open(p.get(), false, false, false, false, nullptr, ignored.get());
    Cell f = cells::make_logic(false), none = cells::make_none();
    const Cell* insert_values[7] = {p.get(), d.get(), &f, &none, &f, &f, &none};
    call_actor(p.get(), "insert", insert_values, 7, ignored.get());
    const Cell* copy_values[6] = {p.get(), &f, &none, &f, &f, &none};
    call_actor(p.get(), "copy", copy_values, 6, out);
    const Cell* close_values[1] = {p.get()};
    call_actor(p.get(), "close", close_values, 1, ignored.get());
}

int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent) {
    return object::mold_as(value, out, "make port! [", only, all, flat, part, limit, indent);
}

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    return object::mold_as(value, out, "make port! [", false, false, false, part, limit, 0);
}

void init() {
    // reflect, eval_path and compare come from object!, which fits because a port! cell keeps its
    // context in data1 as an object! does.
    type_registry::register_type(T_PORT, T_OBJECT, "port!",
                                 {.make = make, .reflect = inherit, .form = form, .mold = mold,
                                  .eval_path = inherit, .compare = inherit});
}

}  // namespace kov::port
