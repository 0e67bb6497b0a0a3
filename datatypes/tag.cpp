// tag!: its forming and molding between angle brackets and its registration under string!.
#include "datatypes/tag.hpp"

#include "core/collector.hpp"
#include "core/stack.hpp"
#include "core/type_registry.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"

namespace kov::tag {

Cell* push(const Cell* tag) { return stack::push(tag); }

// The value is copied into a root first: writing the bracket may move the block that holds it.
int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    collector::Root v(*value);
    string::concatenate_cstring(out, "<", 1);
    int32_t left = string::form(v.get(), out, part, limit - 1);
    string::concatenate_cstring(out, ">", 1);
    return left - 1;
}

int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    return form(value, out, part, limit);
}

void init() {
    type_registry::register_child(T_TAG, T_STRING, "tag!", {
        .random = unsupported, .form = form, .mold = mold, .sort = unsupported,
        .trim = unsupported});
}

}  // namespace kov::tag
