// The routines the widget kinds share (see widget_support.hpp).
#include "tui/widget_support.hpp"

#include "evaluator/interpreter.hpp"

namespace kov::tui::widgets {

namespace {

// Looks up Kov functions by word and runs them through the interpreter, and holds small routines
// that the kinds use for focus, updating and drawing. init_support has to run before call_helper,
// which finds its function as a field of the global that helpers_word names. A call that does not
// end normally is not passed on: its result becomes none.
uint32_t helpers_word = 0;

bool callable(const Cell& c) {
    return c.is(T_FUNCTION) || c.is(T_ROUTINE) || c.is(T_NATIVE) || c.is(T_ACTION);
}

// Calls a function value with the values; its result in `out` (rooted).
void call(const Cell& fn_in, std::initializer_list<const Cell*> values, Cell* out) {
    // Holds the function for the whole call, as the code it runs may rebind the slot fn_in refers
    // to; values may number at most four, the size of args.
    Root fn(fn_in);
    const Cell* args[4];
    int n = 0;
    for (const Cell* v : values) args[n++] = v;
    if (interpreter::call_with(fn.get(), args, n, out) != Status::normal) *out = cells::make_none();
}

}  // namespace

void init_support() { helpers_word = facets::intern("TUI-helpers"); }

void intern_words(std::initializer_list<std::pair<uint32_t*, const char*>> words) {
    for (const auto& [word, name] : words) *word = facets::intern(name);
}

void call_helper(uint32_t name, const Cell* face, Cell* out, const Cell* rows) {
    *out = cells::make_none();
    Cell* helpers = facets::global(helpers_word);
    Cell* fn = helpers ? facets::field_of(*helpers, name) : nullptr;
    if (!fn || !callable(*fn)) return;
    // Only a function! takes the slot form; any other callable gets the face alone, even when rows
    // is given.
    if (!rows || !fn->is(T_FUNCTION)) return call(*fn, {face}, out);
    Root f(*fn), yes(cells::make_logic(true));
    const Cell* slots[] = {face, yes.get(), rows};
    if (interpreter::call_with_slots(f.get(), slots, 3, out) != Status::normal) *out = cells::make_none();
}

void call_global(uint32_t name, std::initializer_list<const Cell*> values) {
    Cell* fn = facets::global(name);
    if (!fn || !callable(*fn)) return;
    Root out;
    call(*fn, values, out.get());
}

bool focused(const Widget& wd) { return wd.flags & W_FOCUSED; }

void update_ui(uint32_t w) {
    if (Widget* wd = kit::widget(w); wd && wd->kind->update_ui) wd->kind->update_ui(w);
}

void sgr_render(int x, int y, uint32_t w) { kit::render_face(x, y, w, RENDER_SGR); }
void plain_render(int x, int y, uint32_t w) { kit::render_face(x, y, w, 0); }

}  // namespace kov::tui::widgets
