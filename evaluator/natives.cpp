// The natives table: its rows (evaluator/natives_rows.hpp) entered in the table at start-up and
// checked against the specs the boot library makes its natives from, and the native! values the
// boot library made, kept as the model of every native! made later.
#include "evaluator/natives.hpp"

#include <algorithm>
#include <iterator>

#include "core/boot.hpp"
#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/output.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/native.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::native {
const RoutineTable natives_table{natives::table, natives::TABLE_SIZE};
}

namespace kov::natives {

namespace {

// The i-th cell of a block (valid until the next allocation), or null past its tail.
const Cell* cell_at(const Cell* block, uint32_t i) {
    SeriesBuffer* b = memory::buffer_of(cells::series_node(*block));
    uint32_t at = cells::series_index(*block) + i;
    return at < b->used() / sizeof(Cell) ? b->head_cell() + at : nullptr;
}

bool word_is(const Cell* c, std::string_view spelling) {
    return c && c->is(T_WORD) && symbol::spelling(cells::word_symbol(*c)) == spelling;
}

std::string row_text(const Row& r) { return "native " + std::to_string(r.number) + " (" + r.name + ")"; }

}  // namespace

std::span<const Row> rows() { return ROWS; }

PureSignature pure_signature(uint32_t type, uint32_t number) {
    using rows_of::bit;
    constexpr uint64_t SERIES = bit(T_BLOCK) | bit(T_PAREN) | bit(T_STRING) | bit(T_BINARY) | bit(T_FILE) |
                                bit(T_URL) | bit(T_TAG) | bit(T_EMAIL) | bit(T_MAP);
    if (type == T_ACTION) {
        switch (number) {
        case A_LENGTH_Q: return {1, {SERIES, 0}};
        case A_SELECT:  // a map's lookup of a key (allocates nothing)
            return {2, {bit(T_MAP), bit(T_STRING) | bit(T_INTEGER) | bit(T_CHAR)}};
        case A_PICK:  // a block's cell, a text's char!, a binary's integer!, or none past either end
            return {2, {PICKABLE, bit(T_INTEGER)}};
        case A_EVEN_Q: case A_ODD_Q: return {1, {bit(T_INTEGER), 0}};
        default: return {};
        }
    }
    const Row* r = type == T_NATIVE ? row_of(number) : nullptr;
    return r ? r->pure : PureSignature{};
}

void Conditional::raise_no_return() { stack::raise_error("script", "no-return"); }

namespace {

// Where the root block keeps the block of the native! values that the boot library made, one
// cell per number (none while that one is not made). It is made at start-up, so that it lies at
// the same place in every process, and what loading the library writes in it is in the arena
// (and in the boot image).
uint32_t models_at = 0;

Cell* models() { return memory::buffer_of(memory::buffer_of(boot::root_block)->head_cell()[models_at].data2)->head_cell(); }

}  // namespace

void init() {
    for (NativeFn& f : table) f = nullptr;
    for (const Row& r : ROWS) table[r.number - 1] = r.entry;
    collector::Root block(cells::make_series(T_BLOCK, memory::make_cells(TABLE_SIZE)));
    SeriesBuffer* b = memory::buffer_of(block->data2);
    for (uint32_t i = 0; i < uint32_t(TABLE_SIZE); i++) b->head_cell()[i] = cells::make_none();
    b->tail = b->head + TABLE_SIZE * sizeof(Cell);
    Cell* kept = boot::keep(block.get());
    models_at = uint32_t(kept - memory::buffer_of(boot::root_block)->head_cell());
}

void keep_boot_value(const Cell* value) {
    uint32_t n = value->data1;
    if (n - 1 >= uint32_t(TABLE_SIZE) || !models()[n - 1].is(T_NONE)) return;
    models()[n - 1] = *value;
}

bool boot_value(uint32_t number, Cell& out) {
    if (number - 1 >= uint32_t(TABLE_SIZE) || !models()[number - 1].is(T_NATIVE)) return false;
    out = models()[number - 1];
    return true;
}

void supply(std::string_view name, NativeFn entry) {
    for (const Row& r : ROWS)
        if (!r.entry && name == r.name) {
            table[r.number - 1] = entry;
            return;
        }
    std::string why = "*** Internal error: no row of the natives table takes an entry for " + std::string(name) + "\n";
    output::write_error(why.c_str());
    runtime::runtime_error(FATAL_ASSERTION, 0);
}

namespace {

// The arguments and refinements of a spec block as a row's spec text writes them (without the
// brackets of the blocks of code): its words, get-words, lit-words and refinements in order, past
// doc strings, datatype blocks and return:.
std::string spec_words(const Cell* spec) {
    std::string words;
    for (uint32_t i = 0; const Cell* c = cell_at(spec, i); i++) {
        const char* mark = c->is(T_WORD) ? "" : c->is(T_GET_WORD) ? ":" : c->is(T_LIT_WORD) ? "'"
                         : c->is(T_REFINEMENT)                   ? "/"
                                                                 : nullptr;
        if (!mark) continue;
        if (!words.empty()) words += ' ';
        words += mark;
        words += symbol::spelling(cells::word_symbol(*c));
    }
    return words;
}

// A row's spec text without the brackets of the blocks of code.
std::string row_words(const Row& r) {
    std::string words;
    SpecText t{r.spec};
    for (SpecWord w; t.next(w);) {
        if (!words.empty()) words += ' ';
        words += w.kind == SPEC_LIT ? "'" : w.kind == SPEC_GET ? ":" : w.kind == SPEC_REFINEMENT ? "/" : "";
        words += w.name;
    }
    return words;
}

// How a row and the spec of its number disagree, or "".
std::string spec_disagreement(const Row& r, const Spec& s) {
    if (s.name != r.name)
        return "native " + std::to_string(r.number) + " is " + s.name + " in the boot library but " + r.name +
               " in the natives table";
    if (std::string words = row_words(r); s.words != words)
        return row_text(r) + " takes [" + s.words + "] in the boot library but [" + words + "] in the natives table";
    return "";
}

[[noreturn]] void fail_start_up(const std::string& why) {
    std::string text = "*** Internal error: the natives table disagrees with the boot library: " + why + "\n";
    output::write_error(text.c_str());
    runtime::runtime_error(FATAL_ASSERTION, 0);
}

}  // namespace

void collect_specs(const Cell* block, std::vector<Spec>& specs) {
    for (uint32_t i = 0; const Cell* c = cell_at(block, i); i++) {
        if (!c->is(T_SET_WORD) || !word_is(cell_at(block, i + 1), "make") ||
            !word_is(cell_at(block, i + 2), "native!"))
            continue;
        const Cell* arg = cell_at(block, i + 3);
        if (!arg || !arg->is(T_BLOCK)) continue;
        const Cell* spec = cell_at(arg, 0);
        const Cell* number = cell_at(arg, 1);
        if (!spec || !spec->is(T_BLOCK) || !number || !number->is(T_INTEGER)) continue;
        specs.push_back({cells::integer(*number), std::string(symbol::spelling(cells::word_symbol(*c))),
                         spec_words(spec)});
    }
}

std::string disagreement(std::span<const Row> rows, std::span<const Spec> specs,
                         std::span<const NativeFn> entries) {
    auto row_of = [&](int n) { return std::find_if(rows.begin(), rows.end(), [n](const Row& r) { return r.number == n; }); };
    auto spec_of = [&](int n) { return std::find_if(specs.begin(), specs.end(), [n](const Spec& s) { return s.number == n; }); };
    for (auto r = rows.begin(); r != rows.end(); ++r) {
        if (r->number < 1 || size_t(r->number) > entries.size())
            return row_text(*r) + " is outside the natives table";
        if (auto twin = std::find_if(r + 1, rows.end(), [&](const Row& o) { return o.number == r->number; });
            twin != rows.end())
            return "native " + std::to_string(r->number) + " has two rows, " + r->name + " and " + twin->name;
        auto s = spec_of(r->number);
        if (s == specs.end()) return row_text(*r) + " has no spec in the boot library";
        if (std::string why = spec_disagreement(*r, *s); !why.empty()) return why;
        if (!entries[size_t(r->number - 1)]) return row_text(*r) + " has no entry";
    }
    for (auto s = specs.begin(); s != specs.end(); ++s) {
        if (row_of(s->number) == rows.end())
            return "native " + std::to_string(s->number) + " (" + s->name + ") has no row in the natives table";
        if (auto twin = std::find_if(s + 1, specs.end(), [&](const Spec& o) { return o.number == s->number; });
            twin != specs.end())
            return "native " + std::to_string(s->number) + " is made twice in the boot library, as " + s->name +
                   " and " + twin->name;
    }
    return "";
}

void check(std::span<const Spec> specs) {
    if (std::string why = disagreement(ROWS, specs, table); !why.empty()) fail_start_up(why);
}

void check_each(std::span<const Spec> specs) {
    for (const Spec& s : specs) {
        const Row* r = row_of(uint32_t(s.number));
        if (!r) fail_start_up("native " + std::to_string(s.number) + " (" + s.name + ") has no row in the natives table");
        if (std::string why = spec_disagreement(*r, s); !why.empty()) fail_start_up(why);
    }
}

}  // namespace kov::natives
