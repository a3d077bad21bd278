// Lifecycle: who owns a data directory. A starting server registers its identity in the pid
// file (reclaiming a stale one), releases it on its way out, and `--stop` signals the recorded
// owner and waits for it to go. Immutable after construction: safe to share between threads.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "clients/processes/pid_file.hpp"
#include "clients/processes/processes.hpp"
#include "clients/timer/timer.hpp"
#include "models/process/process.hpp"

namespace quoravin::services::lifecycle {

using models::process::ProcessId;
using models::process::ProcessIdentity;

// Why a server could not register; what() is the text shown to the user.
class RegisterFailure : public std::runtime_error {
public:
    enum class Kind { StartTimeUnknown, AlreadyRunning, Raced, Adapter };

    static RegisterFailure start_time_unknown(ProcessId pid);
    static RegisterFailure already_running(const std::string& location, ProcessId pid);
    static RegisterFailure raced(const std::string& location);
    static RegisterFailure adapter(const std::string& text);

    Kind kind() const { return kind_; }

private:
    RegisterFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// Why `--stop` could not stop the server; what() is the text shown to the user.
class StopFailure : public std::runtime_error {
public:
    enum class Kind { NotRunning, NotOurs, StillRunning, Adapter };

    static StopFailure not_running(const std::string& location);
    static StopFailure not_ours(const std::string& location, ProcessId pid);
    static StopFailure still_running(ProcessId pid);
    static StopFailure adapter(const std::string& text);

    Kind kind() const { return kind_; }

private:
    StopFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// How `stop` waits for the signalled server to go.
struct ExitPolling {
    // Between two liveness checks while awaiting an exit.
    std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(100);
    // Liveness checks while awaiting an exit (about 30 seconds in all).
    unsigned attempts = 300;
};

class Lifecycle {
public:
    Lifecycle(clients::processes::PidFileHandle pid_file,
              clients::processes::ProcessesHandle processes, clients::timer::TimerHandle timer,
              ExitPolling polling = ExitPolling{});

    // Makes the given process the owner; returns the identity recorded. Throws RegisterFailure.
    ProcessIdentity register_process(ProcessId pid) const;
    // True when the host reports the same identity for the recorded process id.
    bool live(const ProcessIdentity& identity) const;
    // Removes the pid file if it still records this identity. Throws ClientError.
    void release(const ProcessIdentity& identity) const;
    // Stops the recorded server; returns its process id. Throws StopFailure. The pid file is
    // left to the stopping server to release.
    ProcessId stop() const;
    // Waits until the process is no longer live; false when it outlived every attempt.
    bool await_exit(const ProcessIdentity& identity) const;

private:
    ProcessIdentity reclaim(const ProcessIdentity& identity) const;

    ExitPolling polling_;
    clients::processes::PidFileHandle pid_file_;
    clients::processes::ProcessesHandle processes_;
    clients::timer::TimerHandle timer_;
};

}  // namespace quoravin::services::lifecycle
