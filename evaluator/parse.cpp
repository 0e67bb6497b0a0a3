// The parse engine: rule blocks, alternatives and backtracking, literal, datatype and word
// rules, and every keyword and command of the dialect, with the native `parse` in front.
//
// A rule block runs its rules in order while they match; a failing rule puts the input head
// back where the block (or its current alternative) started and goes on after the next `|`.
// Commands (any, some, opt, while, counts, to, thru, copy, set, not, ahead, into, remove,
// change, collect, keep, case) run the rule after them and then act on its outcome.
//
// Rooting: the input, the rule blocks and every value held across a rule are in rooted cells;
// rule positions are indexes into the rule block's buffer, read anew after anything that may run
// Kov code. `collect` builds its blocks on the argument stack (which never moves), so a parse
// nested in a paren works above them. Sub-rules and commands recurse on the machine stack; each
// counts as a frame of three cells against one limit (STACK_LIMIT_CELLS) shared by nested
// parses, which bounds that recursion well within the stack and stops rules that recurse into
// themselves with parse-stack.
#include "evaluator/parse.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/dispatch.hpp"
#include "core/memory.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "core/unicode.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/bitset.hpp"
#include "datatypes/block.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_actions.hpp"
#include "datatypes/typeset.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/lexer.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::parse {

using type_classes::any_block;
using type_classes::any_path;
using type_classes::any_string;

namespace {

using collector::Root;
namespace rw = runtime_words;

// The largest series buffer, in bytes.
constexpr uint64_t MAX_BYTES = 0x7FFF0000u;

// Frame cells in use by all running parses.
uint32_t frame_cells = 0;

struct FrameGuard {
    FrameGuard() {
        if (frame_cells + 3 >= STACK_LIMIT_CELLS || runtime::machine_stack_low())
            stack::raise_error("script", "parse-stack");
        frame_cells += 3;
    }
    ~FrameGuard() { frame_cells -= 3; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;
};

// The words that set and copy store into, refinement! among them.
bool word_kind(uint32_t t) { return type_classes::any_word(t) || t == T_REFINEMENT; }
// The series that parse takes as input.
bool series_value(uint32_t t) { return any_block(t) || any_string(t) || t == T_BINARY; }

uint32_t canon(const Cell& w) { return symbol::resolve(cells::word_symbol(w)); }
bool is_word(const Cell& c, uint32_t sym) { return c.is(T_WORD) && canon(c) == symbol::resolve(sym); }

// Units of a series from its buffer's first element to its tail.
uint32_t total_of(const Cell& s) { return memory::buffer_of(cells::series_node(s))->length(); }
uint32_t length_of(const Cell& s) {
    uint32_t t = total_of(s), i = cells::series_index(s);
    return i < t ? t - i : 0;
}

// Outcomes of one rule.
enum Result : int {
    FAIL = 0,
    MATCH = 1,
    SOFT_FAIL = 2,   // `fail` met as a rule of its own: the block goes on with its next rule
    STOP_MATCH = 3,  // `break`: the block ends with success
    STOP_FAIL = 4,   // `reject`: the block ends with failure
};
inline bool matched(Result r) { return r == MATCH || r == STOP_MATCH; }

// Commands, for the errors and argument rules that depend on them.
enum Command : int {
    C_NONE = 0, C_REPEAT, C_WHILE, C_TO, C_THRU, C_COPY, C_SET, C_NOT, C_INTO, C_REMOVE,
    C_COLLECT, C_KEEP, C_KEEP_PICK, C_AHEAD, C_CHANGE, C_CASE
};

// The keywords of the dialect (K_OTHER: any other word).
enum Keyword : uint8_t {
    K_OTHER = 0, K_BAR, K_SKIP, K_ANY, K_SOME, K_COPY, K_TO, K_THRU, K_REMOVE, K_BREAK, K_OPT,
    K_KEEP, K_FAIL, K_AHEAD, K_WHILE, K_INTO, K_INSERT, K_END, K_IF, K_NOT, K_QUOTE, K_COLLECT,
    K_CASE, K_REJECT, K_SET, K_NONE, K_CHANGE, K_COUNT
};

// Thrown when the trace callback stops the parse.
struct Stopped {
    bool match;
};

struct Engine {
    Root in;              // current input: type, head index, node
    Root result;          // scratch for values read from words and parens
    int32_t op = COMP_EQUAL;
    Limit limit;
    uint32_t depth = 0;   // inputs entered by `into` above the parse's own input
    bool brk = false;     // set by break and reject; stops the innermost repetition
    int32_t collect_depth = 0;
    Cell* result_slot = nullptr;  // the parse's result cell on the argument stack
    bool collected = false;       // a top-level collect left its block above the result slot
    uint64_t calls = 0;           // parens and callbacks run so far

    // ---- tracing ----
    Root trace;        // the /trace callback, none! without one
    Root trace_rules;  // the rule block of the rule under way, for events
    Root trace_stack;  // the block handed to the callback as its stack argument
    uint32_t trace_pos = 0;

    bool traced = false;  // a /trace callback is given (set once, before the rules run)
    bool tracing() { return traced; }

    // Calls the callback with the event; a result that is not truthy stops the parse with the
    // match flag given. Without a callback nothing is done, and that test stays inline.
    void fire(const Cell& event, bool match) {
        if (traced) [[unlikely]] fire_event(event, match);
    }
    [[gnu::noinline]] void fire_event(const Cell& event, bool match) {
        close_gap();
        Root ev(event), m(cells::make_logic(match)), rules(*trace_rules), input(*in);
        uint32_t tail = total_of(*rules);
        uint32_t at = trace_pos;
        if (at > tail) at = tail;
        rules->data1 = at;
        if (input->data1 > total_of(*input)) input->data1 = total_of(*input);
        const Cell* args[5] = {ev.get(), m.get(), rules.get(), input.get(), trace_stack.get()};
        Root out;
        calls++;
        Status st = interpreter::call_with(trace.get(), args, 5, out.get());
        stack::raise_if_pending(st);
        if (!cells::truthy(*out)) throw Stopped{match};
    }
    void fire_sym(uint32_t sym, bool match) {
        if (!tracing()) return;
        fire(cells::make_word(T_WORD, 0, sym), match);
    }
    void at_rule(const Cell& rules, uint32_t pos) {
        if (!tracing()) return;
        *trace_rules = rules;
        trace_pos = pos;
    }

    // ---- changes put off ----
    // A parse that changes a long text at one place after another would move the rest of the
    // text at each change of length. Instead, changes of a text or binary input leave a gap
    // after the changed part: the buffer holds the input's units before `gap_at`, then `gap`
    // units out of use, then the rest of the input, which moves only as far as the next change
    // (the part between them slides down over the gap). Positions here (the head, those that
    // rules keep) are the input's own, as if the gap were closed; the input cell's index is the
    // buffer's, past the gap. The gap closes, with one move of the rest, before anything else
    // may see the input (Kov code, the trace callback, a word set to a position, the commands
    // that copy, insert or remove), when the head goes back before it, and when the parse ends.
    uint32_t gap_at = 0;
    uint32_t gap = 0;
    std::vector<uint8_t> gap_units;  // the content of the change under way

    ~Engine() { close_gap(); }

    // The buffer index of an input position.
    uint32_t phys(uint32_t at) const { return at < gap_at ? at : at + gap; }

    void close_gap() {
        if (!gap) return;
        SeriesBuffer* b = memory::buffer_of(in->data2);
        int shift = b->shift();
        uint8_t* at = b->head_ptr() + (size_t(gap_at) << shift);
        size_t room = size_t(gap) << shift;
        std::memmove(at, at + room, size_t(b->tail_ptr() - at) - room);
        b->tail -= uint32_t(room);
        if (in->data1 >= gap_at + gap) in->data1 -= gap;
        gap = 0;
    }

    // ---- the input ----
    uint32_t head() { return in->data1 - gap; }
    void set_head(uint32_t h) {
        if (gap && h < gap_at) [[unlikely]] close_gap();
        in->data1 = h + gap;
    }
    uint32_t tail() { return total_of(in.cell) - gap; }
    uint32_t end_at() {
        uint32_t t = tail();
        return (limit.set && depth == 0) ? std::min(t, limit.at) : t;
    }
    bool at_end() { return head() >= end_at(); }
    uint32_t itype() { return in->type(); }

    // The element at an index as a value: a cell, a char!, or a byte as integer!.
    Cell element(uint32_t at) {
        uint32_t t = itype();
        if (any_block(t)) return memory::buffer_of(in->data2)->head_cell()[at];
        if (t == T_BINARY) return cells::make_integer(memory::buffer_of(in->data2)->head_ptr()[phys(at)]);
        return Cell{T_CHAR, 0, string::char_at(in.get(), phys(at)), 0};
    }

    // ---- rule blocks ----
    static uint32_t rules_tail(const Cell& rules) { return total_of(rules); }
    static Cell rule_at(const Cell& rules, uint32_t pos) {
        return memory::buffer_of(rules.data2)->head_cell()[pos];
    }

    // ---- errors ----
    [[noreturn]] void error(const char* id, const Cell* arg = nullptr) {
        if (arg) {
            Cell a = *arg;
            stack::raise_error("script", id, {&a});
        }
        stack::raise_error("script", id);
    }
    [[noreturn]] void error_word(const char* id, uint32_t sym) {
        Cell w = cells::make_word(T_WORD, 0, sym);
        stack::raise_error("script", id, {&w});
    }

    // ---- Kov code ----

    // Evaluates a paren; its value goes into `result`. The head is clamped to the tail
    // afterwards (the paren may have shortened the input).
    void eval_paren(const Cell& paren) {
        close_gap();
        Root p(paren);
        p->header = (p->header & ~0xFFu) | T_PAREN;
        Cell* base = stack::top;
        calls++;
        Status s = interpreter::eval(p.get(), false);
        stack::raise_if_pending(s);
        *result = stack::top > base ? *(stack::top - 1) : cells::make_unset();
        stack::top = base;
        uint32_t t = tail();
        if (head() > t) set_head(t);
        fire(rw::words::paren, true);
    }

    // The value of a word used as a rule or value: unset! raises `id` with the word.
    Cell word_value(const Cell& w, const char* id) {
        Root word(w);
        Cell v = *context::get(word.get());
        if (v.is(T_UNSET)) error(id, word.get());
        return v;
    }

    void set_word(const Cell& w, const Cell& value) {
        close_gap();
        Root word(w), v(value);
        context::set(word.get(), v.get());
    }

    // A value cell after insert or change: a paren's result, a word's value or the literal.
    Cell take_value(const Cell& c, uint32_t kw) {
        if (c.is(T_PAREN)) {
            eval_paren(c);
            return *result;
        }
        if (c.is(T_WORD)) return word_value(c, "no-value");
        if (any_path(c.type())) error_word("parse-rule", kw);
        return c;
    }

    // A position word: a word! or get-word! whose value is the input series at some position.
    bool position_word(const Cell& c, uint32_t& at) {
        if (!c.is(T_WORD) && !c.is(T_GET_WORD)) return false;
        Root word(c);
        Cell v = *context::get(word.get());
        if (!series_value(v.type()) || v.data2 != in->data2 || v.type() != in->type()) return false;
        at = std::min(cells::series_index(v), tail());
        return true;
    }

    // ---- literal matching ----

    // Units a matched literal covers.
    static uint32_t literal_units(const Cell& v) {
        uint32_t t = v.type();
        if (t == T_CHAR || t == T_BITSET || t == T_INTEGER) return 1;
        if (any_string(t)) return string::length(&v) + (t == T_TAG ? 2 : 0);
        if (t == T_BINARY) return length_of(v);
        return 1;
    }

    // Whether the literal matches at the head; answers the units it covers, or -1.
    int32_t match_literal(const Cell& rule) {
        if (rule.is(T_CHAR) && any_string(itype())) {
            // A character against text, the usual literal: read at the head directly.
            uint32_t h = head();
            if (h >= end_at()) return -1;
            uint32_t c = string::char_at(in.get(), phys(h)), v = rule.data2;
            if (c != v && op != COMP_STRICT_EQUAL && op != COMP_CASE_SORT) {
                c = unicode::change_case_char(c, true);
                v = unicode::change_case_char(v, true);
            }
            return c == v ? 1 : -1;
        }
        if (rule.is(T_STRING) && any_string(itype()) && op != COMP_SAME) {
            // A text against text fails at once when their first characters differ, as they do
            // at most places of a scan; the whole comparison below decides otherwise.
            uint32_t h = head();
            if (h < end_at() && string::length(&rule) > 0) {
                uint32_t c = string::char_at(in.get(), phys(h)), v = string::char_at(&rule, rule.data1);
                if (c != v && (op == COMP_STRICT_EQUAL || op == COMP_CASE_SORT ||
                               unicode::change_case_char(c, true) != unicode::change_case_char(v, true)))
                    return -1;
            }
        }
        Root r(rule);
        uint32_t t = itype();
        uint32_t rt = r->type();
        if (at_end()) {
            if (any_string(t) && (rt == T_STRING || rt == T_FILE || rt == T_URL) && string::length(r.get()) == 0)
                return 0;
            return -1;
        }
        if (any_block(t)) {
            Root here(element(head()));
            int32_t o = op;
            if (rt == T_LIT_WORD || rt == T_LIT_PATH) o = op == COMP_STRICT_EQUAL ? COMP_FIND_EXACT : COMP_FIND_NOCASE;
            return dispatch::compare(here.get(), r.get(), o) ? 1 : -1;
        }
        bool ok = false;
        if (t == T_BINARY) {
            if (rt == T_BITSET) ok = binary::match_bitset_q(in.get(), r.get());
            else if (rt == T_INTEGER) ok = memory::buffer_of(in->data2)->head_ptr()[in->data1] == uint8_t(r->data2) && cells::integer(*r) >= 0 && cells::integer(*r) < 256;
            else ok = binary::match_value_q(in.get(), r.get(), op);
        } else {
            if (rt == T_BITSET) {
                ok = string::head_in_bitset_q(in.get(), r.get());
            } else if (rt == T_TAG) {
                Root inner(*in);
                inner->data1++;
                ok = string::tag_brackets_q(in.get(), r.get()) && string::match_q(inner.get(), r.get(), op);
            } else if (rt == T_CHAR || any_string(rt)) {
                ok = string::match_q(in.get(), r.get(), op);
            } else if (rt == T_BINARY) {
                ok = false;
            }
        }
        if (!ok) return -1;
        uint32_t n = std::min(literal_units(*r), tail() - head());
        if (head() + n > end_at()) return -1;  // runs past the /part limit
        return int32_t(n);
    }

    Result literal(const Cell& rule) {
        int32_t n = match_literal(rule);
        if (n >= 0) set_head(head() + uint32_t(n));
        fire(rw::words::match, n >= 0);
        return n < 0 ? FAIL : MATCH;
    }

    // A command: `push` before it runs, `pop` with its outcome after.
    template <class F> Result command(F&& body) {
        fire(rw::words::push, true);
        Result r = body();
        fire(rw::words::pop, matched(r));
        return r;
    }

    Result matched_event(Result r) {
        fire(rw::words::match, matched(r));
        return r;
    }

    // A datatype! or typeset! rule.
    Result type_rule(const Cell& rule) { return matched_event(type_rule_(rule)); }
    Result type_rule_(const Cell& rule) {
        uint32_t t = itype();
        if (any_string(t)) error("parse-unsupported");
        if (at_end()) return FAIL;
        auto fits = [&](uint32_t type) {
            if (rule.is(T_DATATYPE)) return cells::datatype(rule) == type;
            return typeset::has(&rule, type);
        };
        if (any_block(t)) {
            if (!fits(element(head()).type())) return FAIL;
            set_head(head() + 1);
            return MATCH;
        }
        // Binary input: the bytes from the head as source text, one token.
        SeriesBuffer* b = memory::buffer_of(in->data2);
        std::string bytes(reinterpret_cast<const char*>(b->head_ptr() + in->data1), end_at() - head());
        lexer::ScanOptions o;
        o.one_value = true;
        o.scan = true;
        Root out;
        int32_t consumed = 0;
        int32_t type = lexer::scan(out.get(), bytes, o, &consumed);
        if (type <= 0 || !fits(uint32_t(type)) || consumed <= 0) return FAIL;
        set_head(std::min(head() + uint32_t(consumed), tail()));
        return MATCH;
    }

    // ---- searching for to and thru ----

    // First position from the head (up to the end) where the literal matches; -1 when none.
    int64_t find_literal(const Cell& rule, uint32_t& units) {
        uint32_t t = itype();
        uint32_t rt = rule.type();
        if (!any_block(t)) {
            bool ok = rt == T_CHAR || rt == T_BITSET || any_string(rt) || (t == T_BINARY && (rt == T_BINARY || rt == T_INTEGER));
            if (!ok) error("parse-rule", &rule);
        }
        uint32_t saved = head();
        uint32_t stop = end_at();
        for (uint32_t p = saved; p <= stop; p++) {
            set_head(p);
            int32_t n = match_literal(rule);
            if (n >= 0) {
                set_head(saved);
                units = uint32_t(n);
                return p;
            }
            stop = end_at();
        }
        set_head(saved);
        return -1;
    }

    // ---- the rule walk ----

    // Runs a block of rules at the head; answers whether an alternative matched. On failure the
    // head is back where the block started. `top` marks the parse's own rule block.
    Result run_block(const Cell& block, bool top = false) {
        FrameGuard frame;
        Root rules(block);
        at_rule(*rules, cells::series_index(*rules));
        fire(rw::words::push, true);
        Result r = run_block_(*rules, top);
        if (tracing()) at_rule(*rules, rules_tail(*rules));
        fire(rw::words::pop, matched(r));
        return r;
    }
    Result run_block_(const Cell& block, bool top) {
        const Cell* rules = &block;  // rooted by run_block
        uint32_t start = head();
        uint32_t pos = cells::series_index(*rules);
        bool match = true;
        for (;;) {
            stack::check_interrupt();  // backtracking through alternatives can take long
            if (pos >= rules_tail(*rules)) break;
            Cell r = rule_at(*rules, pos);
            if (bar_q(r)) break;  // this alternative matched
            at_rule(*rules, pos);
            fire(rw::words::fetch, match);
            // run_rule; without a trace callback (which may change the rules) nothing ran since
            // the rule cell was read, and it is taken as read.
            Result res;
            if (tracing()) [[unlikely]] {
                res = run_rule(*rules, pos, C_NONE);
            } else {
                pos++;
                res = dispatch(r, *rules, pos, C_NONE, false);
            }
            if (res == MATCH) {
                match = true;
                continue;
            }
            if (res == SOFT_FAIL) {
                match = false;
                continue;
            }
            if (res == STOP_MATCH || res == STOP_FAIL) {
                match = res == STOP_MATCH && !(top && pos < rules_tail(*rules));
                if (!match) set_head(std::min(start, tail()));
                return match ? MATCH : FAIL;
            }
            // Failed: back to the start, on to the next alternative.
            set_head(std::min(start, tail()));
            uint32_t n = rules_tail(*rules);
            while (pos < n && !bar_q(rule_at(*rules, pos))) pos++;
            if (pos >= n) return FAIL;
            pos++;
            match = true;
        }
        if (!match) set_head(std::min(start, tail()));
        return match ? MATCH : FAIL;
    }

    // Runs the rule at `pos` (with the cells a keyword takes), moving `pos` past it. `cmd` is
    // the command waiting for this rule as its argument (C_NONE when none waits).
    Result run_rule(const Cell& rules_in, uint32_t& pos, Command cmd) {
        const Cell* rules = &rules_in;
        Cell r = rule_at(*rules, pos);
        pos++;
        return dispatch(r, *rules, pos, cmd, false);
    }

    Result dispatch(const Cell& rule, const Cell& rules, uint32_t& pos, Command cmd, bool via_word) {
        if (rule.is(T_WORD)) {
            // keyword reads the word (its symbol, its value) before anything that may collect.
            if (via_word) error("parse-rule", &rule);
            return keyword(rule, rules, pos, cmd);
        }
        Root r(rule);
        switch (r->type()) {
        case T_BLOCK:
            return run_block(*r);
        case T_DATATYPE:
        case T_TYPESET:
            return type_rule(*r);
        case T_SET_WORD: {
            close_gap();
            Root here(*in);
            set_word(*r, *here);
            return MATCH;
        }
        case T_GET_WORD: {
            Cell v = *context::get(r.get());
            if (v.type() != in->type() || v.data2 != in->data2) error("parse-invalid-ref", r.get());
            set_head(std::min(cells::series_index(v), tail()));
            return MATCH;
        }
        case T_INTEGER:
            return command([&] { return count_rule(*r, rules, pos); });
        case T_PAREN:
            eval_paren(*r);
            return MATCH;
        case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
            if (r->is(T_LIT_PATH)) return literal(*r);
            error("parse-rule", r.get());
        default:
            return literal(*r);
        }
    }

    // The argument rule of a command, at `pos`.
    Result argument(const Cell& rules_in, uint32_t& pos, Command cmd, uint32_t kw) {
        const Cell* rules = &rules_in;
        if (pos >= rules_tail(*rules)) {
            switch (cmd) {
            case C_TO: case C_THRU: case C_NOT: case C_REMOVE: case C_WHILE: case C_COLLECT:
            case C_KEEP: case C_KEEP_PICK: case C_AHEAD:
                error_word("parse-end", kw);
            default:
                return MATCH;
            }
        }
        return run_rule(*rules, pos, cmd);
    }

    // ---- repetitions ----

    Result repeat(int64_t min, int64_t max, bool is_while, const Cell& rules_in, uint32_t& pos) {
        FrameGuard frame;
        const Cell* rules = &rules_in;
        Command cmd = is_while ? C_WHILE : C_REPEAT;
        uint32_t arg_pos = pos;
        if (!is_while) {
            Cell lit;
            if (single_unit_literal(*rules, arg_pos, lit)) return repeat_literal(min, max, lit, pos);
        }
        int64_t n = 1;
        for (;;) {
            stack::check_interrupt();
            uint32_t start = head();
            uint32_t start_tail = tail();
            uint32_t start_len = start_tail > start ? start_tail - start : 0;
            uint64_t start_calls = calls;
            uint32_t p = arg_pos;
            Result res = argument(*rules, p, cmd, is_while ? rw::sym::while_ : rw::sym::any);
            pos = p;
            bool m = matched(res);
            if (!m) {
                set_head(std::min(start, tail()));
                bool ok = n - 1 >= min || min == 0;
                brk = false;
                return ok ? MATCH : FAIL;
            }
            uint32_t now_tail = tail();
            uint32_t now_len = now_tail > head() ? now_tail - head() : 0;
            bool progress = head() != start || now_len < start_len;
            // A literal that matches without consuming (an empty text) matches any number of
            // times: the repetition succeeds at once instead of looping.
            if (!progress && !is_while && p == arg_pos + 1 && literal_cell_q(rule_at(*rules, arg_pos))) {
                brk = false;
                return MATCH;
            }
            // `while` goes on without progress, but an iteration that changed nothing and ran
            // no Kov code would repeat itself for ever: the repetition ends there with success.
            if (!progress && is_while && calls == start_calls) {
                brk = false;
                return MATCH;
            }
            if ((max < 0 || n < max) && !brk && (is_while || progress)) {
                n++;
                at_rule(*rules, arg_pos);
                fire(rw::words::iterate, true);
                continue;
            }
            brk = false;
            return n < min ? FAIL : MATCH;
        }
    }

    // Whether the rule at `at` is a char! or bitset! matched against text, directly or as the
    // value of a word that is not a keyword, with no trace callback: `lit` receives it. Such a
    // rule covers one character when it matches and runs no Kov code.
    bool single_unit_literal(const Cell& rules, uint32_t at, Cell& lit) {
        if (tracing() || !any_string(itype()) || at >= rules_tail(rules)) return false;
        Cell c = rule_at(rules, at);
        if (c.is(T_WORD)) {
            if (keyword_q(c)) return false;
            c = *context::get(&c);
        }
        if (!c.is(T_CHAR) && !c.is(T_BITSET)) return false;
        lit = c;
        return true;
    }

    // A repetition of such a literal: matched in one loop, with the outcome the general
    // repetition gives (at most `max` matches when `max` is not negative, a failure below `min`).
    Result repeat_literal(int64_t min, int64_t max, const Cell& lit_in, uint32_t& pos) {
        pos++;
        int64_t count = 0;
        if (lit_in.is(T_BITSET)) {
            // A run of characters in a charset, read in one pass (nothing here allocates).
            stack::check_interrupt();
            Cell lit = lit_in;
            uint32_t h = head();
            count = string::span_in_bitset(in.get(), phys(h), phys(end_at()), &lit, max < 0 ? UINT64_MAX : uint64_t(max));
            set_head(h + uint32_t(count));
        } else {
            Root lit(lit_in);
            while (max < 0 || count < max) {
                stack::check_interrupt();
                int32_t u = match_literal(*lit);
                if (u <= 0) break;
                set_head(head() + uint32_t(u));
                count++;
            }
        }
        brk = false;
        return count < min ? FAIL : MATCH;
    }

    // A rule cell that is matched as a literal (directly or as a word's value).
    bool literal_cell_q(const Cell& c) {
        Cell v = c;
        if (c.is(T_WORD)) {
            if (keyword_q(c)) return false;
            Root w(c);
            v = *context::get(w.get());
        }
        switch (v.type()) {
        case T_WORD: case T_BLOCK: case T_PAREN: case T_INTEGER: case T_DATATYPE: case T_TYPESET:
        case T_SET_WORD: case T_GET_WORD: case T_PATH: case T_SET_PATH: case T_GET_PATH:
            return c.is(T_WORD) && v.is(T_WORD);
        default:
            return true;
        }
    }

    Result count_rule(const Cell& count, const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in), c(count);
        int32_t min = cells::integer(*c);
        if (min < 0) error("out-of-range", c.get());
        int32_t max = min;
        uint32_t n = rules_tail(*rules);
        if (pos >= n) error("parse-rule", c.get());
        Cell next = rule_at(*rules, pos);
        Cell next_value = next;
        if (next.is(T_WORD) && !keyword_q(next)) next_value = *context::get(&next);
        if (next_value.is(T_INTEGER)) {
            Root m(next_value);
            max = cells::integer(*m);
            pos++;
            if (pos >= n) error("parse-rule", c.get());
            if (max < 0) error("out-of-range", m.get());
            if (min > max) error("parse-rule", c.get());
        }
        if (max == 0) {
            // The rule after the count is skipped.
            skip_rule(*rules, pos);
            return MATCH;
        }
        return repeat(min, max, false, *rules, pos);
    }

    // Moves `pos` past one rule without running it (the cells a keyword takes included).
    void skip_rule(const Cell& rules, uint32_t& pos) {
        uint32_t n = rules_tail(rules);
        if (pos >= n) return;
        Cell r = rule_at(rules, pos++);
        if (r.is(T_INTEGER)) {
            if (pos < n && rule_at(rules, pos).is(T_INTEGER)) pos++;
            skip_rule(rules, pos);
            return;
        }
        if (!r.is(T_WORD)) return;
        Keyword k = keyword_of(r);
        if (k == K_ANY || k == K_SOME || k == K_OPT || k == K_WHILE ||
            k == K_TO || k == K_THRU || k == K_NOT || k == K_AHEAD ||
            k == K_INTO || k == K_REMOVE) {
            skip_rule(rules, pos);
        } else if (k == K_COPY || k == K_SET || k == K_CASE) {
            pos++;
            skip_rule(rules, pos);
        } else if (k == K_IF || k == K_QUOTE) {
            pos++;
        }
    }

    // ---- keyword lookup ----

    // The canonical symbol of each keyword, read on the parse's first keyword question (the
    // canonical id of a symbol never changes once the symbol exists); a word whose bit (its
    // canonical id modulo 256) is clear in `keyword_bits` is no keyword; else `keyword_low` at
    // that byte names the one keyword whose id ends in it (SHARED_LOW: several, compared in turn).
    static constexpr uint8_t SHARED_LOW = 0xFF;
    uint32_t keyword_ids[K_COUNT] = {};
    uint64_t keyword_bits[4] = {};
    uint8_t keyword_low[256];
    bool keyword_ids_ready = false;

    void read_keyword_ids() {
        static const uint32_t* const syms[K_COUNT] = {
            nullptr, &rw::sym::bar, &rw::sym::skip, &rw::sym::any, &rw::sym::some,
            &rw::sym::copy, &rw::sym::to, &rw::sym::thru, &rw::sym::remove, &rw::sym::break_,
            &rw::sym::opt, &rw::sym::keep, &rw::sym::fail, &rw::sym::ahead, &rw::sym::while_,
            &rw::sym::into, &rw::sym::insert, &rw::sym::end, &rw::sym::if_, &rw::sym::not_,
            &rw::sym::quote, &rw::sym::collect, &rw::sym::case_, &rw::sym::reject,
            &rw::sym::set, &rw::sym::none, nullptr};
        for (int k = 1; k < K_CHANGE; k++) keyword_ids[k] = symbol::resolve(*syms[k]);
        keyword_ids[K_CHANGE] = change_symbol();
        for (int k = 1; k < K_COUNT; k++) {
            uint32_t low = keyword_ids[k] & 255;
            bool taken = keyword_bits[low >> 6] & (uint64_t(1) << (low & 63));
            keyword_bits[low >> 6] |= uint64_t(1) << (low & 63);
            keyword_low[low] = taken ? SHARED_LOW : uint8_t(k);
        }
        keyword_ids_ready = true;
    }
    Keyword keyword_of_symbol(uint32_t canonical) {
        if (!keyword_ids_ready) [[unlikely]] read_keyword_ids();
        if (!(keyword_bits[(canonical >> 6) & 3] & (uint64_t(1) << (canonical & 63)))) return K_OTHER;
        if (uint8_t k = keyword_low[canonical & 255]; k != SHARED_LOW)
            return keyword_ids[k] == canonical ? Keyword(k) : K_OTHER;
        for (int k = 1; k < K_COUNT; k++)
            if (keyword_ids[k] == canonical) return Keyword(k);
        return K_OTHER;
    }
    Keyword keyword_of(const Cell& w) { return keyword_of_symbol(canon(w)); }
    bool keyword_q(const Cell& w) { return keyword_of(w) != K_OTHER; }
    // Whether the cell is the word `|`.
    bool bar_q(const Cell& c) {
        if (!c.is(T_WORD)) return false;
        if (!keyword_ids_ready) [[unlikely]] read_keyword_ids();
        return canon(c) == keyword_ids[K_BAR];
    }
    static uint32_t change_symbol() { return symbol::resolve(cells::word_symbol(rw::words::change)); }

    // ---- keywords ----

    Result keyword(const Cell& word, const Cell& rules_in, uint32_t& pos, Command cmd) {
        // The word is read before anything here may collect (its value by word_value, which
        // roots it); the block is rooted by dispatch's caller.
        const Cell* w = &word;
        const Cell* rules = &rules_in;
        uint32_t s = canon(*w);
        Keyword k = keyword_of_symbol(s);
        uint32_t n = rules_tail(*rules);
        if (k == K_OTHER) goto not_keyword;

        if (k == K_BAR) return MATCH;  // only reached as a command's argument
        if (k == K_SKIP) {
            if (at_end()) return matched_event(FAIL);
            set_head(head() + 1);
            return matched_event(MATCH);
        }
        if (k == K_ANY || k == K_SOME || k == K_OPT) {
            if (pos >= n) error("parse-end", w);
            int64_t min = k == K_SOME ? 1 : 0;
            int64_t max = k == K_OPT ? 1 : -1;
            return command([&] { return repeat(min, max, false, *rules, pos); });
        }
        if (k == K_COPY || k == K_SET) {
            if (pos + 1 >= n) error("parse-end", w);
            Root target(rule_at(*rules, pos));
            if (!word_kind(target->type())) error("parse-rule", target.get());
            pos++;
            return command([&] { return copy_set(k == K_COPY, *target, *rules, pos); });
        }
        if (k == K_TO || k == K_THRU)
            return command([&] { return to_thru(k == K_THRU, *rules, pos); });
        if (k == K_REMOVE) return command([&] { return remove(*rules, pos); });
        if (k == K_BREAK) {
            brk = true;
            fire(rw::words::match, true);
            return STOP_MATCH;
        }
        if (k == K_REJECT) {
            brk = true;
            fire(rw::words::match, false);
            return STOP_FAIL;
        }
        if (k == K_KEEP) return command([&] { return keep(*rules, pos); });
        if (k == K_FAIL) {
            fire(rw::words::match, false);
            return cmd == C_NONE ? SOFT_FAIL : FAIL;
        }
        if (k == K_AHEAD || k == K_NOT) {
            bool ahead = k == K_AHEAD;
            FrameGuard frame;
            uint32_t start = head();
            Result r = command([&] { return argument(*rules, pos, ahead ? C_AHEAD : C_NOT, s); });
            set_head(std::min(start, tail()));
            bool m = matched(r);
            return (ahead ? m : !m) ? MATCH : FAIL;
        }
        if (k == K_WHILE) {
            if (pos >= n) error("parse-end", w);
            return command([&] { return repeat(0, -1, true, *rules, pos); });
        }
        if (k == K_INTO) return command([&] { return into(*rules, pos); });
        if (k == K_INSERT) return insert(*rules, pos);
        if (k == K_CHANGE) return command([&] { return change(*rules, pos); });
        if (k == K_END) return matched_event(at_end() ? MATCH : FAIL);
        if (k == K_IF) {
            if (pos >= n || !rule_at(*rules, pos).is(T_PAREN)) error("parse-end", w);
            Cell p = rule_at(*rules, pos++);
            eval_paren(p);
            return matched_event(cells::truthy(*result) ? MATCH : FAIL);
        }
        if (k == K_QUOTE) {
            if (pos >= n) error("parse-end", w);
            Cell v = rule_at(*rules, pos++);
            return literal(v);
        }
        if (k == K_COLLECT) return command([&] { return collect(*rules, pos); });
        if (k == K_CASE) {
            if (pos >= n || !rule_at(*rules, pos).is(T_WORD)) error("parse-end", w);
            Cell flag = word_value(rule_at(*rules, pos), "no-value");
            pos++;
            int32_t saved = op;
            op = cells::truthy(flag) ? COMP_STRICT_EQUAL : COMP_EQUAL;
            struct Restore {
                int32_t& op;
                int32_t saved;
                ~Restore() { op = saved; }
            } restore{op, saved};
            FrameGuard frame;
            return command([&] { return argument(*rules, pos, C_CASE, s); });
        }
        if (k == K_NONE) return matched_event(MATCH);

    not_keyword:
        // Not a keyword: the word's value.
        Cell v = word_value(*w, "parse-rule");
        if (cmd != C_NONE && cmd != C_COLLECT && cmd != C_KEEP_PICK && v.is(T_WORD)) return literal(v);
        return dispatch(v, *rules, pos, cmd, true);
    }

    // ---- to and thru ----

    Result to_thru(bool thru, const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        uint32_t kw = thru ? rw::sym::thru : rw::sym::to;
        uint32_t n = rules_tail(*rules);
        if (pos >= n) error_word("parse-end", kw);
        Cell a = rule_at(*rules, pos);
        if (is_word(a, rw::sym::end)) {
            pos++;
            set_head(std::max(head(), end_at()));
            return matched_event(MATCH);
        }
        // A literal, directly or as a word's value: searched for.
        Cell lit = a;
        bool literal_arg = false;
        if (a.is(T_WORD) && !keyword_q(a)) {
            lit = word_value(a, "parse-rule");
            literal_arg = !lit.is(T_BLOCK) && !lit.is(T_WORD) && !lit.is(T_DATATYPE) && !lit.is(T_TYPESET) &&
                          !lit.is(T_PAREN) && !lit.is(T_INTEGER);
            if (lit.is(T_WORD)) literal_arg = true;
        } else {
            literal_arg = !a.is(T_BLOCK) && !a.is(T_WORD) && !a.is(T_DATATYPE) && !a.is(T_TYPESET) &&
                          !a.is(T_PAREN) && !a.is(T_INTEGER);
        }
        if (literal_arg) {
            Root l(lit);
            pos++;
            if (any_path(l->type()) && !l->is(T_LIT_PATH)) error("parse-rule", l.get());
            uint32_t units = 0;
            int64_t at = find_literal(*l, units);
            if (at < 0) return matched_event(limit.set && depth == 0 && head() >= limit.at ? MATCH : FAIL);
            set_head(uint32_t(at) + (thru ? units : 0));
            return matched_event(MATCH);
        }
        // A rule: tried at each position from the head on.
        FrameGuard frame;
        uint32_t start = head();
        uint32_t arg_pos = pos;
        for (;;) {
            stack::check_interrupt();
            uint32_t h = head();
            uint32_t p = arg_pos;
            Result r = argument(*rules, p, thru ? C_THRU : C_TO, kw);
            pos = p;
            if (matched(r)) {
                if (!thru) set_head(std::min(h, tail()));
                return MATCH;
            }
            set_head(std::min(h, tail()));
            if (h >= end_at()) {
                set_head(std::min(start, tail()));
                return FAIL;
            }
            set_head(h + 1);
        }
    }

    // ---- copy and set ----

    Result copy_set(bool copy, const Cell& target, const Cell& rules_in, uint32_t& pos) {
        FrameGuard frame;
        Root rules(rules_in), word(target);
        uint32_t start = head();
        Result r = argument(*rules, pos, copy ? C_COPY : C_SET, copy ? rw::sym::copy : rw::sym::set);
        if (!matched(r)) return r == STOP_FAIL ? FAIL : r;
        uint32_t h = std::min(head(), tail());
        if (copy) {
            Root v;
            copy_part(start, h, v.get());
            set_word(*word, *v);
        } else {
            Cell v = h > start ? element(start) : cells::make_none();
            set_word(*word, v);
        }
        return MATCH;
    }

    // A copy of the input from `from` to `to` into `out` (rooted).
    void copy_part(uint32_t from, uint32_t to, Cell* out) {
        close_gap();
        Root src(*in);
        src->data1 = from;
        Root part(cells::make_integer(int32_t(to >= from ? to - from : 0)));
        const ActionTable& t = type_registry::table(src->type());
        Cell* r = t.copy(src.get(), out, part.get(), false, nullptr);
        if (r && r != out) *out = *r;
    }

    // ---- remove, insert, change ----

    void remove_range(uint32_t from, uint32_t count) {
        if (count == 0) return;
        close_gap();
        Root s(*in), part(cells::make_integer(int32_t(count)));
        s->data1 = from;
        const ActionTable& t = type_registry::table(s->type());
        t.remove(s.get(), part.get(), nullptr);
    }

    Result remove(const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        uint32_t n = rules_tail(*rules);
        if (pos >= n) error_word("parse-end", rw::sym::remove);
        Cell next = rule_at(*rules, pos);
        if (any_path(next.type())) error_word("parse-rule", rw::sym::remove);
        uint32_t at;
        if (next.is(T_GET_WORD) || (next.is(T_WORD) && !keyword_q(next) && position_word(next, at))) {
            if (!position_word(next, at)) error("parse-invalid-ref", &next);
            pos++;
            uint32_t h = head();
            uint32_t from = std::min(at, h), to = std::max(at, h);
            remove_range(from, to - from);
            set_head(std::min(from, tail()));
            return MATCH;
        }
        FrameGuard frame;
        uint32_t start = head();
        Result r = argument(*rules, pos, C_REMOVE, rw::sym::remove);
        if (!matched(r)) return FAIL;
        uint32_t h = std::min(head(), tail());
        if (h > start) remove_range(start, h - start);
        set_head(std::min(start, tail()));
        return MATCH;
    }

    // The word `only` after insert or change: consumed when present.
    bool take_only(const Cell& rules, uint32_t n, uint32_t& pos) {
        if (pos >= n || !is_word(rule_at(rules, pos), rw::sym::only)) return false;
        pos++;
        return true;
    }

    Result insert(const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        uint32_t n = rules_tail(*rules);
        bool only = take_only(*rules, n, pos);
        if (pos >= n) error_word("parse-end", rw::sym::insert);
        uint32_t at = head();
        Cell c = rule_at(*rules, pos);
        uint32_t wat;
        if (pos + 1 < n && (c.is(T_WORD) || c.is(T_GET_WORD)) && position_word(c, wat)) {
            at = wat;
            pos++;
        } else if ((c.is(T_WORD) || c.is(T_GET_WORD)) && pos + 1 >= n && position_word(c, wat)) {
            error_word("parse-end", rw::sym::insert);
        }
        if (pos >= n) error_word("parse-end", rw::sym::insert);
        Root v(take_value(rule_at(*rules, pos), rw::sym::insert));
        pos++;
        close_gap();
        uint32_t len0 = tail();
        uint32_t h = head();
        Root s(*in);
        s->data1 = std::min(at, len0);
        const ActionTable& t = type_registry::table(s->type());
        t.insert(s.get(), v.get(), -1, only, 1);
        uint32_t added = tail() - len0;
        if (at <= h) set_head(h + added);
        return MATCH;
    }

    Result change(const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        uint32_t n = rules_tail(*rules);
        bool only = take_only(*rules, n, pos);
        uint32_t kw = change_symbol();
        if (pos >= n) error_word("parse-rule", kw);
        Cell c = rule_at(*rules, pos);
        uint32_t at;
        if ((c.is(T_GET_WORD) || (c.is(T_WORD) && !keyword_q(c))) && position_word(c, at)) {
            pos++;
            if (pos >= n) error_word("parse-rule", kw);
            Root v(take_value(rule_at(*rules, pos), kw));
            pos++;
            uint32_t h = std::min(head(), tail());
            uint32_t from = std::min(at, h), to = std::max(at, h);
            change_range(from, to, *v, only);
            return MATCH;
        }
        FrameGuard frame;
        uint32_t start = head();
        Result r = argument(*rules, pos, C_CHANGE, kw);
        if (pos >= rules_tail(*rules)) error_word("parse-end", kw);
        Cell value_cell = rule_at(*rules, pos);
        pos++;
        if (any_path(value_cell.type())) error_word("parse-rule", kw);
        if (!matched(r)) return FAIL;
        Root v(take_value(value_cell, kw));
        uint32_t h = std::min(head(), tail());
        change_range(start, std::max(h, start), *v, only);
        return MATCH;
    }

    // Changes the input from `from` to `to` into the value (the change action with /part) and
    // puts the head just past the new content.
    void change_range(uint32_t from, uint32_t to, const Cell& value, bool only) {
        if (change_in_gap(from, to, value, only)) return;
        close_gap();
        Root s(*in), v(value);
        s->data1 = from;
        const ActionTable& t = type_registry::table(s->type());
        Cell* res = t.change(s.get(), v.get(), int32_t(to - from), only, 1);
        set_head(std::min(res ? cells::series_index(*res) : from, tail()));
    }

    // Whether forming the value cannot read the input: a text or binary of another buffer, or
    // a value that holds no series.
    bool apart_from_input(const Cell& value) {
        uint32_t t = value.type();
        if (any_string(t) || t == T_BINARY) return value.data2 != in->data2;
        switch (t) {
        case T_NONE: case T_LOGIC: case T_CHAR: case T_INTEGER: case T_FLOAT: case T_PERCENT:
        case T_PAIR: case T_TUPLE: case T_TIME: case T_DATE: case T_MONEY: case T_ISSUE:
        case T_DATATYPE: case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD:
        case T_REFINEMENT:
            return true;
        default:
            return false;
        }
    }

    // The same change made with the gap (see close_gap) when the input is a text or binary
    // that no object owns, no trace runs, and the change is of length; answers false, having
    // changed nothing, otherwise.
    bool change_in_gap(uint32_t from, uint32_t to, const Cell& value, bool only) {
        uint32_t t = itype();
        if (traced || interpreter::tracing || (!any_string(t) && t != T_BINARY)) return false;
        if (memory::buffer_of(in->data2)->flags & SER_OWNED) return false;
        // The new content, as units of the input's width. A value that may show the input
        // itself (the input, a container that may hold it) is read or formed with the gap closed.
        if (!apart_from_input(value)) close_gap();
        std::vector<uint8_t>& units = gap_units;
        units.clear();
        if (t == T_BINARY) {
            Root v(value);
            binary::value_bytes(v.get(), units, -1, only, binary::IMAGE_CHANGE);
        } else {
            // A text (not a tag!) is its own content; other values are formed as change forms
            // them.
            Root piece(value);
            if (!any_string(value.type()) || value.is(T_TAG)) {
                Root v(value);
                string::change_text(piece.get(), v.get(), only);
            }
            SeriesBuffer* p = memory::buffer_of(piece->data2);
            uint32_t unit = memory::buffer_of(in->data2)->unit();
            if (p->unit() > unit) return false;  // the input widens: changed at once
            uint32_t first = std::min(piece->data1, p->length()), n = p->length() - first;
            units.resize(size_t(n) * unit);
            const uint8_t* from = p->head_ptr() + (size_t(first) << p->shift());
            if (p->unit() == unit) {
                if (n) std::memcpy(units.data(), from, units.size());  // an empty vector may hold no buffer
            } else {
                for (uint32_t i = 0; i < n; i++) {
                    uint32_t c = string::get_char(from + (size_t(i) << p->shift()), p->unit());
                    std::memcpy(units.data() + size_t(i) * unit, &c, unit);
                }
            }
        }
        SeriesBuffer* b = memory::buffer_of(in->data2);
        int shift = b->shift();
        uint32_t count = uint32_t(units.size() >> shift);
        // A change of the same length is written in place (by the action) when no gap is open.
        if (!gap && count == to - from) return false;
        if (gap && from < gap_at) close_gap();
        if (!gap) gap_at = from;
        // The part between the gap and `from` slides down over it; the changed part joins it.
        uint8_t* base = b->head_ptr();
        std::memmove(base + (size_t(gap_at) << shift), base + (size_t(gap_at + gap) << shift),
                     size_t(from - gap_at) << shift);
        gap_at = from;
        gap += to - from;
        if (count > gap) {
            // The gap widens by an eighth of the rest, so that the rest moves once for many
            // changes.
            uint32_t rest = b->length() - (gap_at + gap);
            uint64_t wider = uint64_t(count - gap) + std::max<uint32_t>(rest / 8, 64);
            uint64_t used = uint64_t(b->length()) + wider;
            if ((used << shift) > MAX_BYTES) {
                // Too large to put off: the part to change comes back out of the gap, which
                // closes, and the change is made at once.
                gap -= to - from;
                close_gap();
                return false;
            }
            if (uint64_t(b->head) + (used << shift) > uint64_t(uint32_t(b->size))) {
                uint64_t want = std::min<uint64_t>(std::max(used << shift, uint64_t(b->used()) * 2), MAX_BYTES);
                b = buffer::expand_copy(b, int64_t(want));
            }
            base = b->head_ptr();
            uint8_t* from_rest = base + (size_t(gap_at + gap) << shift);
            std::memmove(from_rest + (size_t(wider) << shift), from_rest, size_t(rest) << shift);
            b->tail += uint32_t(wider << shift);
            gap += uint32_t(wider);
        }
        if (count) std::memcpy(base + (size_t(gap_at) << shift), units.data(), units.size());
        gap_at += count;
        gap -= count;
        in->data1 = gap_at + gap;
        return true;
    }

    // ---- into ----

    Result into(const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        close_gap();
        if (!any_block(itype())) error("parse-block", in.get());
        uint32_t n = rules_tail(*rules);
        if (pos >= n) error_word("parse-end", rw::sym::into);
        Root sub(rule_at(*rules, pos));
        if (sub->is(T_WORD) && !keyword_q(*sub)) *sub = word_value(*sub, "parse-rule");
        if (!sub->is(T_BLOCK)) error_word("parse-end", rw::sym::into);
        pos++;
        if (at_end()) return FAIL;
        Cell v = element(head());
        if (!series_value(v.type())) return FAIL;
        FrameGuard frame;
        Root outer(*in);
        *in = v;
        depth++;
        struct Back {
            Engine& e;
            Root& outer;
            ~Back() {
                *e.in = *outer;
                e.depth--;
            }
        } back{*this, outer};
        Result r = run_block(*sub);
        bool m = matched(r) && at_end();
        // ~Back puts the outer input back.
        if (m) {
            *in = *outer;
            set_head(head() + 1);
            *outer = *in;
        }
        return m ? MATCH : FAIL;
    }

    // ---- collect and keep ----

    // Places a kept value into the target of the innermost collect (the cell on the stack top).
    void place(const Cell& value) {
        Root v(value);
        Cell target = *(stack::top - 1);
        if (target.is(T_BLOCK)) {
            Root b(target);
            block::append_value(b.get(), v.get());
            return;
        }
        // collect into / collect after: the word's value is the target series.
        Root word(target);
        word->header = (word->header & ~0xFFu) | T_WORD;
        Root series(*context::get(word.get()));
        const ActionTable& t = type_registry::table(series->type());
        bool blocky = any_block(series->type());
        if (target.is(T_GET_WORD)) {
            Cell* r = t.insert(series.get(), v.get(), -1, blocky, 1);
            if (r) {
                Root moved(*r);
                set_word(*word, *moved);
            }
        } else {
            t.append(series.get(), v.get(), -1, blocky, 1);
        }
    }

    Result collect(const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        uint32_t n = rules_tail(*rules);
        enum { PLAIN, SET, INTO, AFTER } mode = PLAIN;
        Root word;
        uint32_t kw = rw::sym::collect;
        if (pos < n && (is_word(rule_at(*rules, pos), rw::sym::set) || is_word(rule_at(*rules, pos), rw::sym::into) ||
                        is_word(rule_at(*rules, pos), rw::sym::after))) {
            Cell m = rule_at(*rules, pos);
            mode = is_word(m, rw::sym::set) ? SET : is_word(m, rw::sym::into) ? INTO : AFTER;
            pos++;
            if (pos >= n || !word_kind(rule_at(*rules, pos).type())) error_word("parse-end", kw);
            *word = rule_at(*rules, pos);
            pos++;
        }
        uint32_t remembered = 0;
        if (mode == INTO || mode == AFTER) {
            Cell target = word_value(*word, "no-value");
            uint32_t tt = target.type(), it = itype();
            bool ok = series_value(tt) &&
                      (tt == it || any_block(tt) || (any_string(tt) && any_string(it)) ||
                       (tt == T_BINARY && it == T_BINARY));
            if (!ok) error("parse-into-type");
            if (target.data2 == in->data2) error("parse-into-bad");
            remembered = cells::series_index(target);
        }
        Cell* base = stack::top;
        if (mode == SET) stack::push(word.get());
        if (mode == INTO || mode == AFTER) {
            Cell w = *word;
            w.header = (w.header & ~0xFFu) | (mode == INTO ? T_GET_WORD : T_REFINEMENT);
            stack::push(&w);
        } else {
            Cell* slot = stack::push_slot();
            block::make_at(slot, 8);
        }
        bool directly_above = mode == PLAIN && stack::top - 1 == result_slot + 1;
        collect_depth++;
        FrameGuard frame;
        Result r;
        {
            struct Down {
                int32_t& d;
                ~Down() { d--; }
            } down{collect_depth};
            r = argument(*rules, pos, C_COLLECT, kw);
        }
        if (mode == INTO || mode == AFTER) {
            Root w(*word);
            w->header = (w->header & ~0xFFu) | T_WORD;
            Root target(*context::get(w.get()));
            target->data1 = remembered;
            set_word(*w, *target);
            stack::top = base;
            return matched(r) ? MATCH : FAIL;
        }
        if (directly_above) {
            collected = true;
            return matched(r) ? MATCH : FAIL;
        }
        Root blk(*(stack::top - 1));
        stack::top--;
        if (mode == SET) {
            set_word(*word, *blk);
            stack::top = base;
        } else {
            stack::top = base;
            if (stack::top - 1 > result_slot) place(*blk);
        }
        return matched(r) ? MATCH : FAIL;
    }

    Result keep(const Cell& rules_in, uint32_t& pos) {
        Root rules(rules_in);
        if (collect_depth == 0) error("parse-keep");
        uint32_t n = rules_tail(*rules);
        bool pick = false;
        if (pos < n && is_word(rule_at(*rules, pos), rw::sym::pick)) {
            pick = true;
            pos++;
        }
        if (pos >= n) error_word("parse-end", rw::sym::keep);
        Cell c = rule_at(*rules, pos);
        if (c.is(T_PAREN)) {
            pos++;
            eval_paren(c);
            Root v(*result);
            if (pick && v->is(T_BLOCK)) {
                uint32_t count = length_of(*v);
                for (uint32_t i = 0; i < count && i < length_of(*v); i++) {
                    Cell e = memory::buffer_of(v->data2)->head_cell()[cells::series_index(*v) + i];
                    place(e);
                }
            } else {
                place(*v);
            }
            return MATCH;
        }
        FrameGuard frame;
        uint32_t start = head();
        // `keep copy w rule` keeps the very series that w receives.
        Root copied_to;
        if (pos + 1 < n && is_word(rule_at(*rules, pos), rw::sym::copy) && word_kind(rule_at(*rules, pos + 1).type()))
            *copied_to = rule_at(*rules, pos + 1);
        Result r = argument(*rules, pos, pick ? C_KEEP_PICK : C_KEEP, rw::sym::keep);
        if (!matched(r)) return FAIL;
        uint32_t h = std::min(head(), tail());
        if (h <= start) return MATCH;
        if (h - start == 1) {
            place(element(start));
        } else if (pick) {
            for (uint32_t i = start; i < h; i++) place(element(i));
        } else if (!copied_to->is(T_NONE)) {
            place(word_value(*copied_to, "no-value"));
        } else {
            Root v;
            copy_part(start, h, v.get());
            place(*v);
        }
        return MATCH;
    }
};

}  // namespace

void process(const Cell* input, const Cell* rules, int32_t op, Limit limit, const Cell* trace, Cell* out) {
    Engine e;
    *e.in = *input;
    e.op = op;
    e.limit = limit;
    if (trace && !trace->is(T_NONE)) {
        e.traced = true;
        *e.trace = *trace;
        *e.trace_rules = *rules;
        block::make_at(e.trace_stack.get(), 1);
    }
    Root r(*rules);
    Cell* slot = stack::push_slot();
    e.result_slot = slot;
    uint32_t saved_cells = frame_cells;
    struct Restore {
        uint32_t saved;
        ~Restore() { frame_cells = saved; }
    } restore{saved_cells};
    if (e.head() > e.tail()) e.set_head(e.tail());
    try {
        Result res = e.run_block(*r, true);
        bool match = matched(res) && e.at_end();
        e.at_rule(*r, Engine::rules_tail(*r));
        e.fire_sym(rw::sym::end, match);
        if (e.collected) *out = *(slot + 1);
        else *out = cells::make_logic(match);
    } catch (const Stopped& s) {
        *out = cells::make_logic(s.match);
    }
    stack::top = slot;
}

Status native(const int32_t* refs) {
    Cell* a = stack::arguments;
    Root input(a[0]), rules(a[1]);
    const natives::Refinements<"parse"> ref{refs};
    int32_t op = ref.given<"case">() ? COMP_STRICT_EQUAL : COMP_EQUAL;
    Limit limit;
    if (ref.given<"part">()) {
        Cell part = *ref.arg<"part">();
        int64_t length;
        if (part.is(T_INTEGER)) {
            length = cells::integer(part);
        } else if (part.is(T_FLOAT) || part.is(T_PERCENT)) {
            double d = part.get_float();
            length = d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? -2147483648LL : int64_t(d);
        } else {
            if (part.type() != input->type() || part.data2 != input->data2) {
                Cell w = cells::make_word(T_WORD, 0, cells::word_symbol(rw::refinements::part));
                Root p(part);
                stack::raise_error("script", "invalid-refine-arg", {&w, p.get()});
            }
            length = int64_t(cells::series_index(part)) - int64_t(cells::series_index(*input));
        }
        if (length <= 0) {
            bool empty = length_of(*input) == 0;
            a[0] = cells::make_logic(empty);
            stack::top = a + 1;
            return Status::normal;
        }
        limit.set = true;
        uint64_t at = uint64_t(cells::series_index(*input)) + uint64_t(length);
        limit.at = uint32_t(std::min<uint64_t>(at, 0xFFFFFFFFu));
    }
    Root trace(ref.given<"trace">() ? *ref.arg<"trace">() : cells::make_none());
    Root result;
    process(input.get(), rules.get(), op, limit, trace.get(), result.get());
    a[0] = *result;
    stack::top = a + 1;
    return Status::normal;
}

}  // namespace kov::parse
