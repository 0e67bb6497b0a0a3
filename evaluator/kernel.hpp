// Kernels: the compiled form of a function whose body is arithmetic over its arguments and calls
// of itself (`fib: func [n] [either n < 2 [n] [(fib n - 1) + fib n - 2]]`), evaluated on the
// machine stack with no frame marked and no cell pushed for its inner calls.
//
// A kernel is made from a function's body (its unit's block) when the body is one expression
// built only of numbers written in place, the function's arguments, operators whose integer and
// float roads are the quick ones (invocation::quick_numbers), if / unless / either with literal
// blocks of one such expression each, parens of one, and calls of the function itself with its
// plain arguments. Nothing such an expression does can be seen while it runs: it sets no word,
// allocates nothing and runs no other Kov code, so its inner calls need no frame as long as none
// of them would raise.
//
// The guards. A kernel copies the cells of every block it was made from and the values of every
// word it reads (the conditionals, the operators, the function's own word, and the words that
// ended an expression because they held no operator). At entry, each copy must still equal the
// live cell and each word hold its value: then, since nothing can change them while the kernel
// runs, the kernel's every step is the interpreter's. An entry whose guards fail is left to the
// function's unit.
//
// Leaving. Where the interpreter would do anything else (an operand that is not a number, an
// operator the quick road declines, a condition that is not logic!, an argument its type check
// refuses, a recursion deeper than the frames, cells and machine stack left could hold it, an
// interrupt request), the kernel gives up the whole entry, with nothing done that anyone could
// see; the function's body is then run by its unit, with kernels off until it returns, so the
// error, the overflow or the result is the interpreter's, raised from the same frames. A kernel
// that gave up again and again is dropped.
#pragma once

#include <cstdint>

#include "core/value.hpp"

namespace kov::compiled {
struct Unit;
}

namespace kov::kernel {

struct Kernel;

// Whether kernels are off (a body that a kernel gave up is being run by its unit).
extern bool off;
struct Off {
    bool saved;
    explicit Off(bool on) : saved(off) { off = saved || on; }
    ~Off() { off = saved; }
    Off(const Off&) = delete;
    Off& operator=(const Off&) = delete;
};

enum class Result : uint8_t { done, declined, gave_up };

// A unit's kernel_state: not tried yet, made, or none (not made, or dropped).
enum State : uint8_t { UNTRIED = 0, MADE = 1, NONE = 2 };

// The value of the call of `fn` whose frame is open with its arguments at `values`, by the
// kernel of its body's unit (made on the first entry): done (the value in `out`), declined (no
// kernel, or its guards failed: nothing was tried) or gave_up (see above).
Result run(compiled::Unit* unit, const Cell* fn, const Cell& body, const Cell* values, Cell& out);

// The collector's prune step for a unit's kernel: dropped when a value it guards died; its cells
// followed where a moving collection took their nodes.
void tend(compiled::Unit* unit, bool moving);

// Frees a unit's kernel.
void drop(compiled::Unit* unit);

}  // namespace kov::kernel
