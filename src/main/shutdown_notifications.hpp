// Turns the first SIGTERM or SIGINT into the process-wide shutdown signal. The handlers stay
// installed for the life of the process, so later signals are absorbed: a second Ctrl-C does
// not kill a server that is already stopping. Call from any thread; installs once per process.
#pragma once

#include "services/lifecycle/shutdown.hpp"

namespace quoravin {

// Installs the handlers (on the first call) and returns the process-wide shutdown signal.
// Throws Failure with the operating system's text when a handler cannot be installed.
services::lifecycle::ShutdownHandle shutdown_notifications();

// Ignores SIGPIPE process-wide: a peer that goes away shows up as a failed write instead.
void ignore_broken_pipes();

}  // namespace quoravin
