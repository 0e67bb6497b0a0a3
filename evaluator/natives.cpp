// The natives table: one row per native (number, name, entry), entered in the table at start-up
// and checked against the specs the boot library makes its natives from.
#include "evaluator/natives.hpp"

#include <algorithm>
#include <iterator>

#include "core/cells.hpp"
#include "core/memory.hpp"
#include "core/output.hpp"
#include "core/symbol.hpp"
#include "datatypes/native.hpp"
#include "evaluator/checksum.hpp"
#include "evaluator/natives_compare.hpp"
#include "evaluator/natives_control.hpp"
#include "evaluator/natives_convert.hpp"
#include "evaluator/natives_loops.hpp"
#include "evaluator/natives_math.hpp"
#include "evaluator/natives_sets.hpp"
#include "evaluator/natives_system.hpp"
#include "evaluator/natives_words.hpp"
#include "evaluator/parse.hpp"
#include "evaluator/transcode.hpp"

namespace kov::native {
const RoutineTable natives_table{natives::table, natives::TABLE_SIZE};
}

namespace kov::natives {

namespace {

namespace cmp = compare;
namespace ctl = control;
namespace cnv = convert;
namespace m = math_natives;
namespace sys = system_natives;
namespace w = words;

// Adding a native: its spec in the boot library, its entry beside its group, and a row here.
constexpr Row ROWS[] = {
    {NATIVE_IF, "if", ctl::if_},
    {NATIVE_UNLESS, "unless", ctl::unless},
    {NATIVE_EITHER, "either", ctl::either},
    {4, "any", ctl::any},
    {5, "all", ctl::all},
    {6, "while", ctl::while_},
    {7, "until", ctl::until},
    {8, "loop", ctl::loop},
    {9, "repeat", ctl::repeat},
    {10, "forever", ctl::forever},
    {11, "foreach", loops::foreach},
    {12, "forall", loops::forall},
    {13, "remove-each", loops::remove_each},
    {14, "func", ctl::func},
    {15, "function", ctl::function_},
    {16, "does", ctl::does},
    {17, "has", ctl::has},
    {18, "switch", ctl::switch_},
    {19, "case", ctl::case_},
    {20, "do", ctl::do_},
    {21, "get", w::get},
    {22, "set", w::set},
    {23, "print", ctl::print},
    {24, "prin", ctl::prin},
    {25, "equal?", cmp::equal_q},
    {26, "not-equal?", cmp::not_equal_q},
    {27, "strict-equal?", cmp::strict_equal_q},
    {28, "lesser?", cmp::lesser_q},
    {29, "greater?", cmp::greater_q},
    {30, "lesser-or-equal?", cmp::lesser_or_equal_q},
    {31, "greater-or-equal?", cmp::greater_or_equal_q},
    {32, "same?", cmp::same_q},
    {33, "not", cmp::not_},
    {34, "type?", cmp::type_q},
    {35, "reduce", ctl::reduce},
    {36, "compose", ctl::compose},
    {37, "stats", sys::stats},
    {38, "bind", w::bind},
    {39, "in", w::in},
    {40, "parse", parse::native},
    {41, "union", sets::union_},
    {42, "intersect", sets::intersect},
    {43, "unique", sets::unique},
    {44, "difference", sets::difference},
    {45, "exclude", sets::exclude},
    {46, "complement?", sets::complement_q},
    {47, "dehex", cnv::dehex},
    {48, "enhex", cnv::enhex},
    {49, "negative?", m::negative_q},
    {50, "positive?", m::positive_q},
    {51, "max", m::max_},
    {52, "min", m::min_},
    {53, "shift", m::shift_},
    {54, "to-hex", m::to_hex},
    {55, "sine", m::sine},
    {56, "cosine", m::cosine},
    {57, "tangent", m::tangent},
    {58, "arcsine", m::arcsine},
    {59, "arccosine", m::arccosine},
    {60, "arctangent", m::arctangent},
    {61, "arctangent2", m::arctangent2},
    {62, "NaN?", m::nan_q},
    {63, "log-2", m::log_2},
    {64, "log-10", m::log_10},
    {65, "log-e", m::log_e},
    {66, "exp", m::exp_},
    {67, "square-root", m::square_root},
    {68, "construct", w::construct},
    {69, "value?", w::value_q},
    {70, "try", ctl::try_},
    {71, "uppercase", cnv::uppercase},
    {72, "lowercase", cnv::lowercase},
    {73, "as-pair", cnv::as_pair},
    {74, "as-point2D", cnv::as_point2d},
    {75, "as-point3D", cnv::as_point3d},
    {76, "as-money", cnv::as_money},
    {NATIVE_BREAK, "break", ctl::break_},
    {NATIVE_CONTINUE, "continue", ctl::continue_},
    {79, "exit", ctl::exit_},
    {NATIVE_RETURN, "return", ctl::return_},
    {81, "throw", ctl::throw_},
    {82, "catch", ctl::catch_},
    {83, "extend", w::extend},
    {84, "debase", cnv::debase},
    {85, "to-local-file", sys::to_local_file},
    {86, "wait", sys::wait},
    {87, "checksum", checksum::native},
    {88, "unset", w::unset},
    {89, "new-line", cnv::new_line},
    {90, "new-line?", cnv::new_line_q},
    {91, "enbase", cnv::enbase},
    {92, "context?", w::context_q},
    {93, "set-env", sys::set_env},
    {94, "get-env", sys::get_env},
    {95, "list-env", sys::list_env},
    {96, "now", sys::now},
    {97, "sign?", m::sign_q},
    {98, "as", cnv::as},
    {99, "call", sys::call_native},
    {100, "zero?", m::zero_q},
    {101, "size?", sys::size_q},
    {102, "browse", sys::browse},
    {103, "compress", sys::compress},
    {104, "decompress", sys::decompress},
    {105, "recycle", sys::recycle},
    {106, "transcode", transcode::native},
    {107, "apply", loops::apply},
    // Boot-only: makes the routine! values of the system routines (boot/system_routines.cpp).
    {108, "system-routine", nullptr},
};

constexpr bool numbered_in_order() {
    for (size_t i = 0; i < std::size(ROWS); i++)
        if (ROWS[i].number != int(i + 1)) return false;
    return true;
}
static_assert(numbered_in_order(), "the rows are natives 1, 2, 3 and on, in order");
static_assert(std::size(ROWS) <= size_t(TABLE_SIZE));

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
    constexpr auto bit = [](uint32_t t) { return uint64_t(1) << t; };
    constexpr uint64_t NUMBERS = bit(T_INTEGER) | bit(T_FLOAT) | bit(T_PERCENT);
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
    if (type != T_NATIVE) return {};
    switch (number) {
    case 33:  // not: the truth of any value
        return {1, {~uint64_t(0), 0}};
    case 49: case 50:  // negative?, positive?
    case 62:           // NaN?
        return {1, {NUMBERS, 0}};
    case 100:  // zero?
        return {1, {NUMBERS | bit(T_CHAR) | bit(T_PAIR), 0}};
    case 63: return {1, {NUMBERS, 0}, m::log_2_of};
    case 64: return {1, {NUMBERS, 0}, m::log_10_of};
    case 65: return {1, {NUMBERS, 0}, m::log_e_of};
    case 66: return {1, {NUMBERS, 0}, m::exp_of};
    case 67: return {1, {NUMBERS, 0}, m::square_root_of};
    default:
        return {};
    }
}

void init() {
    for (NativeFn& f : table) f = nullptr;
    for (const Row& r : ROWS) table[r.number - 1] = r.entry;
}

void supply(std::string_view name, NativeFn entry) {
    for (const Row& r : ROWS)
        if (!r.entry && name == r.name) {
            table[r.number - 1] = entry;
            return;
        }
    std::string why = "*** Internal error: no row of the natives table takes an entry for " + std::string(name) + "\n";
    output::write_c_string(why.c_str());
    runtime::runtime_error(FATAL_ASSERTION, 0);
}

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
        specs.push_back({cells::integer(*number), std::string(symbol::spelling(cells::word_symbol(*c)))});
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
        if (s->name != r->name)
            return "native " + std::to_string(r->number) + " is " + s->name + " in the boot library but " +
                   r->name + " in the natives table";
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
    std::string why = disagreement(ROWS, specs, table);
    if (why.empty()) return;
    why = "*** Internal error: the natives table disagrees with the boot library: " + why + "\n";
    output::write_c_string(why.c_str());
    runtime::runtime_error(FATAL_ASSERTION, 0);
}

}  // namespace kov::natives
