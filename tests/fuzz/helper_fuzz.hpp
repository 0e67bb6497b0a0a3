// The common part of the fuzz targets that hand the input to a Kov helper inside the evaluator's
// sandbox (eval_fuzz.cpp, included without its own entry): the helpers are defined once after
// the sandbox is set up, each input is given to one helper as a binary! under the time budget,
// and a helper that finds a broken property sets _fuzz-broken, which is reported as a crash.
#pragma once

#define KOV_FUZZ_SANDBOX_ONLY
#include "eval_fuzz.cpp"

#include <cstring>

#include "core/symbol.hpp"
#include "datatypes/binary.hpp"

namespace {

uint32_t broken_symbol = 0;

// Boots the sandbox and defines the helpers (Kov text that also sets _fuzz-broken: false).
void start_helpers(const char* helpers) {
    setup();
    if (base::do_text(helpers, "fuzz helpers") != Status::normal) __builtin_trap();
    broken_symbol = symbol::make("_fuzz-broken");
    save_globals();  // the helpers are kept from input to input
}

// Runs `helper` over the input bytes (a binary!).
void run_helper(const char* helper, const uint8_t* data, size_t size) {
    in_input = true;
    bool broken = false;
    {
        stack::Snapshot saved;
        stack::mark_try(nullptr);
        collector::Root code(cells::make_series(T_BLOCK, memory::make_cells(4)));
        read_program(code.get(), reinterpret_cast<const uint8_t*>(helper), std::strlen(helper));
        collector::Root bytes;
        binary::make_at(bytes.get(), uint32_t(size));
        binary::append_bytes(bytes.get(), data, uint32_t(size));
        *buffer::alloc_block_tail(code.get()) = bytes.cell;
        start_budget();
        try {
            (void)interpreter::eval(code.get(), true);
        } catch (const Unwind&) {
        }
        stop_budget();
        Cell* flag = context::global_value_cell(broken_symbol);
        broken = flag && flag->is(T_LOGIC) && cells::truthy(*flag);
    }
    if (broken) __builtin_trap();
    restore_globals();
    collector::state.enabled = true;
    static uint32_t runs = 0;
    if (++runs % 8 == 0) collector::collect();
    in_input = false;
}

}  // namespace
