// ref!: its molding after "@" and its registration under string!.
#include "datatypes/ref.hpp"

#include "core/collector.hpp"
#include "core/stack.hpp"
#include "core/type_registry.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"

namespace kov::ref {

Cell* push(const Cell* ref) { return stack::push(ref); }

int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    collector::Root v(*value);
    string::concatenate_cstring(out, "@", 1);
    return string::form(v.get(), out, part, limit - 1);
}

void init() {
    type_registry::register_type(T_REF, T_STRING, "ref!", {
        .make = inherit, .reflect = inherit, .to = inherit, .form = inherit, .mold = mold,
        .compare = inherit, .at = inherit, .back = inherit, .change = inherit, .clear = inherit,
        .copy = inherit, .find = inherit, .head = inherit, .head_q = inherit,
        .index_q = inherit, .insert = inherit, .length_q = inherit, .move = inherit,
        .next = inherit, .pick = inherit, .poke = inherit, .remove = inherit,
        .reverse = inherit, .select = inherit, .skip = inherit, .swap = inherit,
        .tail = inherit, .tail_q = inherit, .take = inherit, .modify = inherit});
}

}  // namespace kov::ref
