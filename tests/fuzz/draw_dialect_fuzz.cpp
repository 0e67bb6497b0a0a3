// libFuzzer target: random draw blocks (tests/tui/draw_blocks.hpp, driven by the input's bytes),
// with the styled text of a rich-text face,
// drawn by the draw dialect into small screen buffers at random positions and clip rectangles,
// in the evaluator's sandbox. Only draw-invalid and draw-infinite may come out; any other error,
// a write past the buffer's size, a cycle stack left deeper, a crash, a sanitizer report or a
// hang is a finding.
#define KOV_FUZZ_SANDBOX_ONLY
#include "eval_fuzz.cpp"

#include "core/symbol.hpp"
#include "datatypes/error.hpp"
#include "tests/tui/draw_blocks.hpp"
#include "tui/draw_dialect.hpp"

namespace {

constexpr const char* SETUP = R"kov(
	img: make image! 3x2
	fnt: make object! [color: 9.8.7]
	rt: make object! [type: 'rich-text text: none color: 1.2.3 data: none para: none]
	system/view: make object! [silent?: false]
)kov";

uint32_t block_symbol = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        setup();
        if (base::do_text(SETUP, "draw fuzz setup") != Status::normal) __builtin_trap();
        save_globals();  // the image and the font are kept from input to input
        block_symbol = symbol::make("_draw-block");
        return true;
    }();
    (void)started;
    if (size < 8) return 0;
    size_t pos = 8;
    kov::testing::DrawBlockMaker maker{[&] { return pos < size ? uint32_t(data[pos++]) : 0u; }};
    std::string program = maker.program();
    in_input = true;
    start_budget();
    {
        stack::Snapshot saved;
        stack::mark_try(nullptr);
        collector::Root code(cells::make_series(T_BLOCK, memory::make_cells(16)));
        read_program(code.get(), reinterpret_cast<const uint8_t*>(program.data()), program.size());
        try {
            (void)interpreter::eval(code.get(), true);
        } catch (const Unwind&) {
        }
    }
    stop_budget();
    Cell* found = context::global_value_cell(symbol::resolve(block_symbol));
    if (found && found->is(T_BLOCK)) {
        collector::Root block(*found);
        int w = 1 + data[0] % 40, h = 1 + data[1] % 12;
        int x = int(data[2] % 50) - 10, y = int(data[3] % 20) - 5;
        tui::Clip clip{x + data[4] % 6 - 3, y + data[5] % 6 - 3, x + data[6] % 30, y + data[7] % 10};
        tui::Screen screen;
        screen.resize(64, 24);
        screen.resize(w, h);
        uint32_t depth = cycles::depth();
        stack::Snapshot saved;
        stack::mark_try(nullptr);
        try {
            tui::draw::draw_face_block(screen, 0, x, y, clip, 0, block.get());
        } catch (const Unwind&) {
            const Cell* e = stack::top_value();
            std::string id = e->is(T_ERROR) ? error::id_word(e) : "";
            if (id != "draw-invalid" && id != "draw-infinite") __builtin_trap();
        }
        for (size_t i = size_t(w) * size_t(h); i < screen.cells.size(); i++)
            if (!(screen.cells[i] == tui::ScreenCell{})) __builtin_trap();
        if (cycles::depth() != depth) __builtin_trap();
    }
    restore_globals();
    collector::state.enabled = true;
    static uint32_t runs = 0;
    if (++runs % 8 == 0) collector::collect();
    in_input = false;
    return 0;
}
