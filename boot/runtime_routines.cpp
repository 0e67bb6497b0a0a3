// The runtime state routines (see runtime_routines.hpp).
#include "boot/runtime_routines.hpp"

#include <string>

#include "core/collector.hpp"
#include "core/runtime.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/block.hpp"
#include "datatypes/error_catalogue.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/tracing.hpp"

namespace kov::runtime_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::int_arg;
using routine_frame::result;

// ---- exit ----

void quit_return() { runtime::exit_process(int_arg(1)); }

// ---- the stacks ----

void stack_size_q() { result(cells::make_integer(int32_t(stack::top - stack::begin))); }

void pick_stack() {
    int32_t idx = int_arg(1);
    int32_t size = int32_t(stack::top - stack::begin);
    result(idx > 0 && idx < size ? stack::begin[idx - 1] : cells::make_none());
}

void frame_index_q() { result(cells::make_integer(int32_t(stack::arguments - stack::begin))); }

void collect_calls() {
    stack::collect_calls(arg(1));
    result(*arg(1));
}

void tracing_q() { result(cells::make_logic(interpreter::tracing)); }

// The switch of `trace` given a logic!: tracing on only while a callback is installed.
void set_tracing() {
    tracing::set_switch(cells::logic(*arg(1)));
    result(cells::make_logic(interpreter::tracing));
}

// True when a frame of the interpreter lies below the routine's own frame.
void interpreted_q() {
    bool found = false;
    for (CallFrame* f = stack::frame_top - 2; f >= stack::frame_begin; f--)
        if (f->header & FRAME_INTERP) {
            found = true;
            break;
        }
    result(cells::make_logic(found));
}

// ---- the collector's state ----

void gc_active_q() { result(cells::make_logic(collector::state.enabled)); }
void gc_series_cycles() { result(cells::make_integer(int32_t(collector::state.cycles))); }
void gc_nodes_cycles() { result(cells::make_integer(int32_t(collector::state.node_cycles))); }

// ---- errors ----

// cause-error type id args: raises the catalogue's error with up to three argument values: the
// first three values of the reduced block, or a string as the one argument.
void cause_error() {
    Root type(*arg(1)), id(*arg(2)), args(*arg(3));
    Root a[3];
    int n = 0;
    if (type_classes::any_block(args->type())) {
        stack::raise_if_pending(interpreter::call_library("reduce", {args.get()}));
        args.cell = *stack::arguments;
        int32_t len = block::ks_length_q(args.get());
        for (; n < 3 && n < len; n++) a[n].cell = block::ks_head(args.get())[n];
    } else {
        a[n++].cell = *args;
    }
    std::string category(symbol::spelling(cells::word_symbol(*type)));
    std::string name(symbol::spelling(cells::word_symbol(*id)));
    if (error_catalogue::code_of(category, name) < 0) {
        Root bad(*id);
        stack::raise_error("script", "invalid-arg", {bad.get()});
    }
    switch (n) {
    case 0: stack::raise_error(category.c_str(), name.c_str());
    case 1: stack::raise_error(category.c_str(), name.c_str(), {a[0].get()});
    case 2: stack::raise_error(category.c_str(), name.c_str(), {a[0].get(), a[1].get()});
    default: stack::raise_error(category.c_str(), name.c_str(), {a[0].get(), a[1].get(), a[2].get()});
    }
}

const routine_frame::Entry ENTRIES[] = {
    {"quit-return", quit_return},
    {"stack-size?", stack_size_q},
    {"pick-stack", pick_stack},
    {"frame-index?", frame_index_q},
    {"collect-calls", collect_calls},
    {"tracing?", tracing_q},
    {"set-tracing", set_tracing},
    {"interpreted?", interpreted_q},
    {"cause-error", cause_error},
    {"GC-active?", gc_active_q},
    {"GC-series-cycles", gc_series_cycles},
    {"GC-nodes-cycles", gc_nodes_cycles},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::runtime_routines
