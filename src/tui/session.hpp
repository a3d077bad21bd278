// The console's terminal session: the terminal guard and the event loop. `run` takes the
// terminal (raw mode, the alternate screen, the cursor hidden) and guarantees it back: on every
// way out of the loop, from std::terminate and from the fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGABRT, whose handlers write the leave bytes, reset the terminal modes and re-raise). One
// thread, the caller's, owns the `App` and polls standard input, a wake eventfd (finished
// requests, the owner's stop) and the resize descriptor, with the next 100 ms tick as its
// timeout; each admitted request runs `perform` on a thread of its own (tui/requests.hpp).
#pragma once

#include <stop_token>
#include <string_view>

#include "clients/aws_http/aws_http.hpp"
#include "tui/state/app.hpp"
#include "tui/term/backend.hpp"

namespace quoravin::tui {

inline constexpr std::string_view no_terminal =
    "--tui requires an interactive terminal on stdin and stdout";

// Throws Failure `no_terminal` unless descriptors 0 and 1 are both terminals.
void require_terminal();

// Holds the terminal in the console's modes while it lives: saves the termios of standard
// input, enters the backend's modes and arms the fatal-signal handlers; the destructor restores
// the terminal. At most one at a time.
class TerminalGuard {
  public:
    // Throws std::system_error of the first failing step, the terminal left as it was.
    explicit TerminalGuard(term::TtyBackend& backend);
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

  private:
    term::TtyBackend& backend_;
};

// Runs the session until a quit, the end of standard input or `stop` (the owner dropping the
// session: a normal end). Throws Failure with the text of a session failure, the terminal
// restored.
void run(state::App app, clients::aws_http::AwsHttp client, std::stop_token stop = {});

}  // namespace quoravin::tui
