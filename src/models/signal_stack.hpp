// The calling thread's alternate signal stack: a fault that overflowed a thread's own stack can
// run the process's fatal-signal handler (installed SA_ONSTACK) only on a stack of its own, and
// so leave its backtrace. Every thread that serves requests or runs work handed on by them takes
// one as it starts (HTTP connections, keep-alive loops, the background pool, which runs HTTP/2
// streams and SMTP sessions, the listeners' branches, NFS connections); each thread's stack is
// its own, released when the thread ends.
#pragma once

#include <cstddef>

namespace quoravin::models {

inline constexpr std::size_t signal_stack_bytes = 64 * 1024;

// Gives the calling thread an alternate signal stack of signal_stack_bytes unless it has one.
// False when it has none and none could be set (no memory).
bool ensure_signal_stack();

// Whether the calling thread has an alternate signal stack.
bool has_signal_stack();

}  // namespace quoravin::models
