// The runtime's own services: the tracked heap (every block on one list, freed as a whole at
// exit), the non-local exit, fatal runtime errors and the processor-fault handlers.
#include "core/runtime.hpp"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kov::runtime {

namespace {

// A tracked block: this 32-byte header, then the caller's bytes.
struct TrackedBlock {
    // Null in the block at the head of the list; unlink takes a null prev as the sign that
    // `blocks` itself must move on.
    TrackedBlock* prev;
    TrackedBlock* next;
    // The caller's size without the header. It must be set before link and stay unchanged until
    // unlink, since both use it to keep bytes_in_use in balance: a 100-byte block adds 132 and
    // later takes off 132.
    size_t size;
    // Fills the header up to 32 bytes, so the caller's bytes behind it keep the 16-byte alignment
    // malloc gives the block.
    size_t pad;
};
static_assert(sizeof(TrackedBlock) % 16 == 0);

TrackedBlock* blocks = nullptr;
size_t bytes_in_use = 0;

void link(TrackedBlock* b) {
    b->prev = nullptr;
    b->next = blocks;
    if (blocks) blocks->prev = b;
    blocks = b;
    bytes_in_use += b->size + sizeof(TrackedBlock);
}

void unlink(TrackedBlock* b) {
    if (b->prev) b->prev->next = b->next; else blocks = b->next;
    if (b->next) b->next->prev = b->prev;
    bytes_in_use -= b->size + sizeof(TrackedBlock);
}

void write_all(int fd, const char* s, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            // A signal that interrupts the write costs nothing: the same bytes are tried again.
            // Any other error drops the rest of the text.
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= size_t(w);
    }
}

}  // namespace

uintptr_t stack_limit = 0;

void set_stack_limit_from_here(size_t usable_bytes) {
    uintptr_t here = uintptr_t(__builtin_frame_address(0));
    // With less address space below than asked for, the limit becomes 0 instead of wrapping to a
    // huge address that every stack pointer would be under.
    stack_limit = here > usable_bytes ? here - usable_bytes : 0;
}

void throw_code(uint32_t code) { throw Unwind{code}; }

void* allocate(size_t size) {
    auto* b = static_cast<TrackedBlock*>(std::malloc(sizeof(TrackedBlock) + size));
    // runtime_error does not return, so callers of allocate need no null check; resize is the
    // variant that reports failure.
    if (!b) runtime_error(FATAL_OUT_OF_MEMORY, 0);
    b->size = size;
    link(b);
    return b + 1;
}

void* allocate_zeroed(size_t size) {
    void* p = allocate(size);
    std::memset(p, 0, size);
    return p;
}

void* resize(void* block, size_t size) {
    if (!block) {
        auto* b = static_cast<TrackedBlock*>(std::malloc(sizeof(TrackedBlock) + size));
        if (!b) return nullptr;
        b->size = size;
        link(b);
        return b + 1;
    }
    TrackedBlock* old = static_cast<TrackedBlock*>(block) - 1;
    // Done before realloc, which may move the block: the neighbours would keep pointers to freed
    // memory, and the old size would no longer be there to subtract.
    unlink(old);
    auto* b = static_cast<TrackedBlock*>(std::realloc(old, sizeof(TrackedBlock) + size));
    if (!b) {
        // A failed realloc leaves the old block intact, so it goes back on the list, now at the
        // head, and the caller's pointer stays valid.
        link(old);
        return nullptr;
    }
    b->size = size;
    link(b);
    return b + 1;
}

void free(void* block) {
    if (!block) return;
    TrackedBlock* b = static_cast<TrackedBlock*>(block) - 1;
    unlink(b);
    std::free(b);
}

size_t tracked_bytes() { return bytes_in_use; }

void free_all() {
    while (blocks) {
        TrackedBlock* b = blocks;
        blocks = b->next;
        std::free(b);
    }
    bytes_in_use = 0;
}

const char* error_message(int code) {
    switch (code) {
    case 1: return "access violation";
    case 2: return "datatype misalignment";
    case 3: return "breakpoint";
    case 4: return "single step";
    case 5: return "array bounds exceeded";
    case 6: return "float denormal operand";
    case 7: return "float divide by zero";
    case 8: return "float inexact result";
    case 9: return "float invalid operation";
    case 10: return "float overflow";
    case 11: return "float stack check";
    case 12: return "float underflow";
    case 13: return "integer divide by zero";
    case 14: return "integer overflow";
    case 15: return "privileged instruction";
    case 16: return "in page error";
    case 17: return "illegal instruction";
    case 18: return "noncontinuable exception";
    case 19: return "stack overflow";
    case 20: return "invalid disposition";
    case 21: return "guard page";
    case 22: return "invalid handle";
    case FATAL_OUT_OF_MEMORY: return "out of memory";
    case FATAL_NO_CATCH: return "no CATCH for THROW";
    case FATAL_ASSERTION: return "assertion failed";
    case FATAL_UNKNOWN: return "unknown error";
    case FATAL_NO_CASE: return "no value matched in CASE";
    case FATAL_NO_SWITCH: return "no value matched in SWITCH";
    // Numbers up to 34 without a text of their own still count as processor faults: 25 gives
    // "processor exception", 60 gives "unknown error".
    default: return code >= 1 && code <= 34 ? "processor exception" : "unknown error";
    }
}

// Formats the report into a fixed buffer: usable from a signal handler.
static size_t format_report(char* out, size_t cap, int code, uintptr_t address) {
    // Every copy loop stops at cap - 1 bytes, so a long report is cut short. No terminating zero
    // is written; the caller must use the returned length.
    size_t n = 0;
    auto put = [&](const char* s) {
        while (*s && n + 1 < cap) out[n++] = *s++;
    };
    auto put_dec = [&](int v) {
        char tmp[16];
        int k = 0;
        // Negated as unsigned, so the lowest int does not overflow.
        unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
        // Digits come out lowest first and are copied backwards below; the do-while makes 0 print
        // as "0".
        do { tmp[k++] = char('0' + u % 10); u /= 10; } while (u);
        if (v < 0) tmp[k++] = '-';
        while (k && n + 1 < cap) out[n++] = tmp[--k];
    };
    put("*** Runtime Error ");
    put_dec(code);
    put(": ");
    put(error_message(code));
    put("\n*** at: ");
    char hex[17];
    int digits = 0;
    // At least eight digits, more only when the address needs them: 0x1234 gives 00001234. A
    // 64-bit address fills 16 of the 17 places.
    for (uintptr_t a = address; a || digits < 8; a >>= 4) hex[digits++] = "0123456789ABCDEF"[a & 15];
    while (digits && n + 1 < cap) out[n++] = hex[--digits];
    put("h\n");
    return n;
}

void (*flush_output)() = nullptr;
void (*restore_terminal)() = nullptr;

void exit_process(int status) {
    if (restore_terminal) restore_terminal();
    if (flush_output) flush_output();
    std::fflush(nullptr);
    free_all();
    // _Exit runs no exit handlers or static destructors and does not flush stdio, hence the
    // explicit flush above. Only the low byte of the status is kept: 256 ends as 0.
    std::_Exit(status & 0xFF);
}

void runtime_error(int code, uintptr_t address) {
    if (code == 0) exit_process(0);
    if (restore_terminal) restore_terminal();
    // The report is built on the stack, so it needs no heap even when memory has run out.
    char msg[160];
    size_t n = format_report(msg, sizeof msg, code, address);
    // The report goes to standard error, after what was written to the output.
    if (flush_output) flush_output();
    std::fflush(nullptr);
    write_all(2, msg, n);
    // Runs both hooks a second time, so they must tolerate being called twice.
    exit_process(code);
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Maps a signal to the numbers error_message knows; an integer division by zero arrives as SIGFPE
// with FPE_INTDIV and becomes 13.
int fault_code(int sig, int si_code) {
    switch (sig) {
    case SIGSEGV: return 1;
    case SIGBUS: return 2;
    case SIGILL: return 17;
    case SIGFPE:
        switch (si_code) {
        case FPE_INTDIV: return 13;
        case FPE_INTOVF: return 14;
        case FPE_FLTDIV: return 7;
        case FPE_FLTOVF: return 10;
        case FPE_FLTUND: return 12;
        case FPE_FLTRES: return 8;
        default: return 9;
        }
    default: return 99;
    }
}

void on_fault(int sig, siginfo_t* info, void*) {
    char msg[160];
    size_t n = format_report(msg, sizeof msg, fault_code(sig, info->si_code),
                             uintptr_t(info->si_addr));
    if (restore_terminal) restore_terminal();
    write_all(2, msg, n);
    // Neither flushes output nor frees the heap, unlike exit_process: the fault may have struck
    // inside malloc or stdio, whose state is then unreliable.
    _exit(fault_code(sig, info->si_code) & 0xFF);
}

}  // namespace
#endif

void install_fault_handlers() {
#if defined(__SANITIZE_ADDRESS__)
    return;  // the sanitizer reports faults itself
#else
    // Comes from malloc, not the tracked heap, so free_all does not release the stack while it is
    // still registered. Being static, it is set up once however often this is called.
    static char* alt = nullptr;
    if (!alt) {
        size_t size = 64 * 1024;
        alt = static_cast<char*>(std::malloc(size));
        stack_t ss{};
        ss.ss_sp = alt;
        ss.ss_size = size;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
    // for its frame.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
#endif
}

}  // namespace kov::runtime
