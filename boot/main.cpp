// The program entry: sets up the runtime on a large stack of its own, runs the start-up
// sequence and hands over to the console, which runs scripts and the read-eval-print loop.
//
// The large stack is a mapping that the main thread switches to (ucontext); creating a thread
// for it costs a process about 0.3 ms more at start-up. Under AddressSanitizer, which does not
// follow a switch of stacks, the runtime runs on a thread of its own instead.
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/base.hpp"
#include "boot/boot_image.hpp"
#include "core/boot.hpp"
#include "core/collector.hpp"
#include "core/cycles.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"

namespace {

constexpr size_t MACHINE_STACK = size_t(512) << 20;

struct Args {
    int argc;
    char** argv;
    int status;
    size_t stack;  // the machine stack the runtime runs on
};

void* run(void* p) {
    auto* a = static_cast<Args*>(p);
    using namespace kov;
    runtime::install_fault_handlers();
    std::signal(SIGPIPE, SIG_IGN);  // a closed output pipe is a write error, not the end
    output::read_console_attributes();
    size_t usable = a->stack - std::min(a->stack / 4, size_t(16) << 20);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer cannot clean up after a throw from more than 64 MB deep (it then reports
    // errors that are not there): under it, deep recursion is stopped well before that.
    usable = std::min(usable, size_t(48) << 20);
#endif
    runtime::set_stack_limit_from_here(usable);
    cycles::init();
    collector::init();
    boot::init_runtime();
    boot::booting = false;
    collector::state.enabled = true;
    for (int i = 1; i < a->argc; i++) {
        if (std::strcmp(a->argv[i], "--version") == 0) {
            output::write_c_string("Kov 0.1.0\n");
            a->status = 0;
            return nullptr;
        }
    }
    // The build's own step: kov --write-boot-image PATH (see boot/boot_image.hpp).
    if (a->argc == 3 && std::strcmp(a->argv[1], "--write-boot-image") == 0) {
        a->status = boot_image::write(a->argv[2]) ? 0 : 1;
        return nullptr;
    }
    if (!boot_image::restore()) base::load_library();
    base::start_process();
    // The console takes over: it runs a script named on the command line and the
    // read-eval-print loop; it ends the process itself through quit, or returns after a script.
    a->status = base::do_text("cli-console-ctx/launch", "console") == Status::normal ? 0 : 1;
    // Ends the process from here: the large stack it runs on is not given back first.
    runtime::exit_process(a->status);
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Runs `run` on a stack of args.stack bytes mapped for it (its lowest pages a guard), on the main
// thread. Comes back only when the stack cannot be had: the process ends inside `run` otherwise.
void run_on_own_stack(Args& args) {
    constexpr size_t GUARD = size_t(64) << 10;
    void* p = mmap(nullptr, args.stack + GUARD, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    static ucontext_t caller, runtime_context;
    static Args* running;
    running = &args;
    if (mprotect(p, GUARD, PROT_NONE) != 0 || getcontext(&runtime_context) != 0) {
        munmap(p, args.stack + GUARD);
        return;
    }
    runtime_context.uc_stack.ss_sp = static_cast<char*>(p) + GUARD;
    runtime_context.uc_stack.ss_size = args.stack;
    runtime_context.uc_link = &caller;  // run ends the process itself; this is a safety net
    makecontext(&runtime_context, [] { run(running); }, 0);
    if (swapcontext(&caller, &runtime_context) != 0) {
        munmap(p, args.stack + GUARD);
        return;
    }
    std::fflush(nullptr);
    kov::runtime::exit_process(args.status);
}
#endif

int main(int argc, char** argv) {
    Args args{argc, argv, 0, MACHINE_STACK};
    // The runtime is the only one to allocate: one malloc arena is enough. Without this glibc
    // gives the runtime's thread (under AddressSanitizer) an arena of its own, reserving 64 to
    // 128 MB of address space at a place that varies from run to run, which under ulimit -v made
    // start-up fail now and then.
    mallopt(M_ARENA_MAX, 1);
    // Under a limit on the address space (ulimit -v) the stack takes at most a quarter of it, so
    // that the value arena, reserved after it, and the C++ heap keep the larger share; it falls
    // back by halves from there, and the main thread's own stack is the last resort.
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        while (args.stack > (size_t(8) << 20) && args.stack > space.rlim_cur / 4) args.stack /= 2;
    bool threaded = false;
    pthread_t thread;
    for (; args.stack >= (size_t(8) << 20) && !threaded; args.stack /= 2) {
#if !defined(__SANITIZE_ADDRESS__)
        run_on_own_stack(args);
#endif
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, args.stack);
        threaded = pthread_create(&thread, &attr, run, &args) == 0;
        pthread_attr_destroy(&attr);
        if (threaded) break;
    }
    if (threaded) {
        pthread_join(thread, nullptr);
    } else {
        rlimit rl{};
        args.stack = size_t(8) << 20;
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) args.stack = rl.rlim_cur;
        run(&args);
    }
    std::fflush(nullptr);
    kov::runtime::exit_process(args.status);
}
