// Leaves an account of how the process died on standard error: a fatal signal's line and
// backtrace, an uncaught exception's message. Installed once for the whole process from the
// dispatcher; the functions here are safe to call from any thread.
#pragma once

namespace quoravin {

// Installs, on the first call, handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that run
// on an alternate signal stack, write "quoravin: fatal signal N (NAME) ..." and the frames with
// async-signal-safe calls only, then let the signal take its default action, so the exit status
// still names it. Also sets a terminate handler that writes the uncaught exception's message
// before std::abort(). Later calls change nothing.
void install_fatal_reports();

// Writes "N (NAME)" for `signal_number` into `out` (at least 32 bytes) without allocating; returns
// the length. For signal handlers.
int describe_signal(int signal_number, char* out);

// Appends the decimal digits of `value` to `out` without allocating; returns the new end.
char* append_decimal(char* out, long long value);

}  // namespace quoravin
