/*
 * Gives a thread an alternate signal stack by mapping memory and registering it, then keeps the
 * pointer in a thread-local whose destructor undoes both at thread exit. A stack the thread
 * already has is left as it is and is not owned here.
 */
#include "models/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

namespace quoravin::models {

namespace {

// The stack a thread was given here; the thread's end takes it out of use before unmapping it.
struct OwnStack {
    void* memory = nullptr;

    ~OwnStack() {
        if (memory == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, signal_stack_bytes);
    }
};

thread_local OwnStack own;

}  // namespace

bool has_signal_stack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

bool ensure_signal_stack() {
    if (has_signal_stack()) return true;
    void* memory = ::mmap(nullptr, signal_stack_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = signal_stack_bytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, signal_stack_bytes);
        return false;
    }
    // Recorded only once registration has succeeded; while it is null, the destructor leaves the
    // thread's signal stack alone.
    own.memory = memory;
    return true;
}

}  // namespace quoravin::models
