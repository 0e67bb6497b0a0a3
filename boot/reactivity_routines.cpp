// The reactivity routines (see reactivity_routines.hpp): the work of one change of a source
// field, which boot/reactivity.kov's `check` hands over whole.
//
// The relation table is a flat block of records of four values (source object, field word,
// reaction, target); the queue a flat block of records of reactor, reaction, target and a done
// flag. Both stay Kov blocks that reactivity.kov owns: they are read afresh after anything that
// runs Kov code. A reaction runs through the Kov function `eval-reaction` (which reports a
// failure with the code it came from and goes on).
//
// A change whose queue is empty runs its first reaction at once and then works off the queue
// from the tail, the reactions that ran setting off others; a (reactor, reaction) pair that is
// running or waiting is never queued again. A change of a field at the table's head also makes
// the plan of the formulas (relations whose target is a set-word) that it reaches, through the
// fields that reached formulas assign: a planned formula runs after the formulas it reads, once
// per change; formulas on a cycle, and every other reaction, run as the queue gives them. The
// queue is emptied on every way out of a run.
#include "boot/reactivity_routines.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "datatypes/block.hpp"
#include "evaluator/interpreter.hpp"
#include "evaluator/natives_compare.hpp"

namespace kov::reactivity_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::result;

constexpr int32_t ON_CYCLE = -1;  // a planned formula's count when it runs as the queue gives it

// same? of two values, the objects and blocks that the table and the queue hold compared here
inline bool same(const Cell& a, const Cell& b) {
    const uint32_t t = a.type();
    if (t != b.type()) return false;
    if (t == T_OBJECT) return a.data1 == b.data1;
    if (t == T_BLOCK) return a.data1 == b.data1 && a.data2 == b.data2;
    return natives::compare::same_values_q(&a, &b);
}

// A word's canonical symbol (words compare ignoring case and kind), 0 for any other value.
uint32_t word_key(const Cell& c) {
    return type_classes::all_word(c.type()) ? symbol::resolve(cells::word_symbol(c)) : 0;
}

uint32_t length_of(const Cell& blk) { return memory::buffer_of(blk.data2)->used() / 16; }
Cell cell_of(const Cell& blk, uint32_t i) {
    return i < length_of(blk) ? memory::buffer_of(blk.data2)->head_cell()[i] : cells::make_none();
}

// The plan of one change: the formulas (their reactions, kept in a rooted block), for each how
// many reached formulas it still waits for (ON_CYCLE for none), the reached formulas that read
// its target, and whether it has run. Good while the table keeps the length it had.
struct Plan {
    Root formulas;
    std::vector<int32_t> ins;
    std::vector<std::vector<int32_t>> outs;
    std::vector<uint8_t> done;
    uint32_t table_length = 0;
    bool live = false;
};

// Makes the plan of a change of the reactor's field over the table (at its head); none (not
// live) when the change reaches no formula or a record's field is not a word.
void make_plan(Plan& plan, const Cell& table_in, const Cell& reactor, uint32_t field) {
    std::vector<uint32_t> firsts;  // the table position of each formula's first record
    {
        collector::NoAlloc no_alloc("the plan of a change");
        const Cell* t = memory::buffer_of(table_in.data2)->head_cell();
        const uint32_t n = length_of(table_in) & ~3u;
        // the records of each source field, in table order
        struct Key {
            Handle ctx;
            uint32_t word;
            bool operator==(const Key&) const = default;
        };
        struct KeyHash {
            size_t operator()(const Key& k) const {
                return std::hash<uint64_t>()((uint64_t(k.ctx) << 32) ^ k.word);
            }
        };
        std::unordered_map<Key, std::vector<uint32_t>, KeyHash> index;
        bool direct = false;
        for (uint32_t i = 0; i < n; i += 4) {
            if (!t[i + 1].is(T_WORD)) return;
            if (!t[i].is(T_OBJECT)) continue;
            Key k{t[i].data1, word_key(t[i + 1])};
            if (k.ctx == reactor.data1 && k.word == field && t[i + 2].is(T_BLOCK) &&
                t[i + 3].is(T_SET_WORD))
                direct = true;
            index[k].push_back(i);
        }
        if (!direct) return;
        for (size_t from = 0; from <= firsts.size(); from++) {
            Key k{reactor.data1, field};
            if (from > 0) {
                const Cell& target = t[firsts[from - 1] + 3];
                if (!target.data1) continue;
                const Cell* owner = context::owner(target.data1);
                if (!owner->is(T_OBJECT) || !owner->data3) continue;
                k = Key{owner->data1, word_key(target)};
            }
            auto found = index.find(k);
            if (found == index.end()) continue;
            for (uint32_t at : found->second) {
                const Cell& reaction = t[at + 2];
                if (!reaction.is(T_BLOCK) || !t[at + 3].is(T_SET_WORD)) continue;
                size_t i = 0;
                while (i < firsts.size() && !same(t[firsts[i] + 2], reaction)) i++;
                if (i == firsts.size()) {
                    firsts.push_back(at);
                    plan.outs.emplace_back();
                    plan.ins.push_back(0);
                }
                if (from > 0) {
                    plan.outs[from - 1].push_back(int32_t(i));
                    plan.ins[i]++;
                }
            }
        }
        // what is left waiting after every formula that can run has run lies on or after a cycle
        std::vector<int32_t> left = plan.ins, todo;
        for (size_t k = 0; k < left.size(); k++)
            if (left[k] == 0) todo.push_back(int32_t(k));
        for (size_t j = 0; j < todo.size(); j++)
            for (int32_t o : plan.outs[size_t(todo[j])])
                if (--left[size_t(o)] == 0) todo.push_back(o);
        for (size_t k = 0; k < left.size(); k++)
            if (left[k] != 0) plan.ins[k] = ON_CYCLE;
        plan.done.assign(firsts.size(), 0);
        plan.table_length = length_of(table_in);
    }
    // the reactions, read from the table (rooted by the caller) after each allocation
    Root table(table_in), value;
    block::make_at(&plan.formulas.cell, int32_t(firsts.size()));
    for (uint32_t at : firsts) {
        value.cell = cell_of(table.cell, at + 2);
        block::append_value(&plan.formulas.cell, value.get());
    }
    plan.live = true;
}

// Whether a reaction set off in a change with this plan runs now (root: set off by the change
// itself rather than by the queue). A planned formula that still waits for another is passed
// over, and one that has run is not set off by the change again; when it runs, the formulas
// that read it wait for one fewer.
bool runs(Plan& plan, const Cell& reaction, const Cell& target, bool root) {
    if (!target.is(T_SET_WORD)) return true;
    const Cell& formulas = plan.formulas.cell;
    const uint32_t n = length_of(formulas);
    const Cell* f = memory::buffer_of(formulas.data2)->head_cell();
    uint32_t k = 0;
    while (k < n && !same(f[k], reaction)) k++;
    if (k == n || plan.ins[k] == ON_CYCLE) return true;
    if (plan.ins[k] > 0 || (root && plan.done[k])) return false;
    if (!plan.done[k]) {
        plan.done[k] = 1;
        for (int32_t o : plan.outs[k])
            if (plan.ins[size_t(o)] != ON_CYCLE) plan.ins[size_t(o)]--;
    }
    return true;
}

// True when the pair waits or runs in the queue (matched in the reaction column).
bool pending(const Cell& queue, const Cell& reactor, const Cell& reaction) {
    const Cell* q = memory::buffer_of(queue.data2)->head_cell();
    const uint32_t n = length_of(queue);
    uint32_t i = queue.data1 > 1 ? queue.data1 : 1;
    i += (4 + 1 - i % 4) % 4;  // the first reaction column at or after the queue's position
    for (; i < n; i += 4)
        if (same(q[i], reaction) && same(q[i - 1], reactor)) return true;
    return false;
}

void append_record(Root& queue, Root& reactor, Root& reaction, Root& target, bool done) {
    Root flag(cells::make_logic(done));
    block::append_value(queue.get(), reactor.get());
    block::append_value(queue.get(), reaction.get());
    block::append_value(queue.get(), target.get());
    block::append_value(queue.get(), flag.get());
}

// Empties the queue on every way out of a run.
struct ClearQueue {
    Root& queue;
    ~ClearQueue() { block::cut_at_head(queue.get()); }
};

// Runs a reaction through the function that the word `fn` names, in a frame of that name.
void eval_reaction(Root& fn, const Cell& reactor, const Cell& reaction, const Cell& target) {
    Root a(reactor), b(reaction), c(target), out, f(*context::get(fn.get()));
    const Cell* args[3] = {a.get(), b.get(), c.get()};
    stack::raise_if_pending(interpreter::call_named(f.get(), args, 3, out.get(), fn.get()));
}

// A run: the first reaction at once, then the queue worked off from the tail.
void run(Root& queue, Root& fn, Plan& plan, Root& table, Root& reactor, Root& reaction,
         Root& target) {
    ClearQueue clear{queue};
    append_record(queue, reactor, reaction, target, true);
    eval_reaction(fn, reactor.cell, reaction.cell, target.cell);
    Root r0, r1, r2;
    uint32_t q = length_of(queue.cell);
    while (q >= 4 && q - 4 >= queue->data1) {
        const uint32_t after = q;
        q -= 4;
        if (plan.live && plan.table_length != length_of(table.cell)) plan.live = false;
        r0.cell = cell_of(queue.cell, q);
        r1.cell = cell_of(queue.cell, q + 1);
        r2.cell = cell_of(queue.cell, q + 2);
        const bool done = cells::truthy(cell_of(queue.cell, q + 3));
        if (done || (plan.live && !runs(plan, r1.cell, r2.cell, false))) {
            block::cut_at(queue.get(), q);
            if (q > length_of(queue.cell)) q = length_of(queue.cell) & ~3u;
            continue;
        }
        eval_reaction(fn, r0.cell, r1.cell, r2.cell);
        const uint32_t n = length_of(queue.cell);
        if (after >= n) {
            block::cut_at(queue.get(), q);
            if (q > n) q = n & ~3u;
        } else {
            if (q + 3 < n)
                memory::buffer_of(queue->data2)->head_cell()[q + 3] = cells::make_logic(true);
            q = n;
        }
    }
}

// react-check relations queue 'eval-reaction reactor field: the reactions of a change of the
// reactor's field (of all its fields when field is none), as the head of this file tells.
void react_check() {
    Root table(*arg(1)), queue(*arg(2)), fn(*arg(3)), reactor(*arg(4)), field(*arg(5));
    result(cells::make_unset());
    if (table->data1 >= length_of(table.cell)) return;
    const bool only = !field->is(T_NONE);
    const uint32_t key = only ? word_key(field.cell) : 0;
    Root head(table.cell);
    head->data1 = 0;
    Plan plan;
    if (only && table->data1 == 0 && queue->data1 >= length_of(queue.cell))
        make_plan(plan, table.cell, reactor.cell, key);
    Root reaction, target;
    for (uint32_t pos = table->data1;; pos += 4) {
        // the next record of the reactor, read before anything runs: reactions may change the table
        {
            const uint32_t n = length_of(table.cell) & ~3u;
            const Cell* t = memory::buffer_of(table->data2)->head_cell();
            const Cell* symbols = symbol::cell(1);
            for (; pos < n; pos += 4) {
                if (!same(t[pos], reactor.cell)) continue;
                if (!only) break;
                // the field's word, compared by its canonical symbol as word_key does
                const Cell& w = t[pos + 1];
                if (!type_classes::all_word(w.type()) || !w.data2) continue;
                const int32_t alias = int32_t(symbols[w.data2 - 1].data1);
                if ((alias > 0 ? uint32_t(alias) : w.data2) == key) break;
            }
            if (pos >= n) break;
            reaction.cell = t[pos + 2];
            target.cell = t[pos + 3];
        }
        if (plan.live && plan.table_length != length_of(head.cell)) plan.live = false;
        const bool idle = queue->data1 >= length_of(queue.cell);
        if (idle) {
            if (!plan.live || runs(plan, reaction.cell, target.cell, true))
                run(queue, fn, plan, head, reactor, reaction, target);
        } else if (!pending(queue.cell, reactor.cell, reaction.cell)) {
            append_record(queue, reactor, reaction, target, false);
        }
    }
}

const routine_frame::Entry ENTRIES[] = {
    {"react-check", react_check},
};

}  // namespace

std::span<const routine_frame::Entry> entries() { return ENTRIES; }

}  // namespace kov::reactivity_routines
