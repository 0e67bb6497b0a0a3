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
    // The "@" already written uses up one character of the limit: a limit of 10 leaves 9 for the
    // text.
    return string::form(v.get(), out, part, limit - 1);
}

void init() {
    // append, sort, trim, random and eval_path are marked unsupported so that string!'s versions
    // are not inherited.
    type_registry::register_child(T_REF, T_STRING, "ref!", {
        .random = unsupported, .mold = mold, .eval_path = unsupported, .append = unsupported,
        .sort = unsupported, .trim = unsupported});
}

}  // namespace kov::ref
