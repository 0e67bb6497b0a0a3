// email!: its molding as plain text, the user and host paths, and its registration under string!.
#include "datatypes/email.hpp"

#include <algorithm>

#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"

namespace kov::email {

using collector::Root;

namespace {

[[noreturn]] void invalid_path(const PathStep& step) {
    Root p(step.path ? *step.path : none_value), e(*step.element);
    stack::raise_error("script", "invalid-path", {p.get(), e.get()});
}

// Both symbols are resolved before comparing, so a path word whose spelling differs but resolves
// to the same symbol still matches.
bool word_is(const Cell* word, const char* name) {
    return symbol::resolve(cells::word_symbol(*word)) == symbol::resolve(symbol::make(name));
}

}  // namespace

// Only `part` and `limit` matter here; the other molding flags are ignored, so molding and forming
// give the same text.
int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    return string::form(value, out, part, limit);
}

Cell* eval_path(const PathStep& step) {
    const Cell* element = step.element;
    if (element->is(T_INTEGER)) return string::eval_path(step);
    // invalid_path never returns, so word_is below reads a symbol only from a word! cell.
    if (!element->is(T_WORD)) invalid_path(step);
    bool user = word_is(element, "user");
    if (!user && !word_is(element, "host")) invalid_path(step);

    Cell* email = step.value;
    uint32_t len = string::length(email);
    int32_t at = string::find_char(email, '@');
    uint32_t p = at < 0 ? len : uint32_t(at);
    // The cell's index is capped at the buffer's length, so an index past the end counts as the
    // end.
    uint32_t head = std::min(email->data1, memory::buffer_of(email->data2)->length());
    // The part's range, counted from the head.
    uint32_t from = user ? 0 : std::min(p + 1, len);
    uint32_t count = user ? p : len - from;

    if (!step.set_value) {
        // The index is moved on a rooted copy, which leaves the email's own position alone and
        // stays valid while the result is allocated.
        Root source(*email);
        source->data1 = head + from;
        Root result;
        string::make_at_unit(result.get(), count,
                             memory::buffer_of(source->data2)->unit());
        string::concatenate(result.get(), source.get(), int32_t(count), 0, true,
                            string::CONCAT_APPEND);
        cell::set_type(result.get(), T_STRING);
        return stack::push(result.get());
    }
    if (!user && at < 0) {
        // Without an "@" the host goes after a new one.
        Cell sign{T_CHAR, 0, '@', 0};
        Root end(*email);
        string::append(end.get(), &sign, -1, false, 1);
        string::append(end.get(), step.set_value, -1, false, 1);
        return email;
    }
    // Setting the user without an "@" also comes here and replaces the whole text, since count is
    // then len.
    Root at_part(*email);
    at_part->data1 = head + from;
    string::change(at_part.get(), step.set_value, int32_t(count), false, 1);
    return email;
}

void init() {
    type_registry::register_child(T_EMAIL, T_STRING, "email!", {
        .random = unsupported, .mold = mold, .eval_path = eval_path, .sort = unsupported,
        .trim = unsupported});
}

}  // namespace kov::email
