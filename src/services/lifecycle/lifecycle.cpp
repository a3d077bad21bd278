#include "services/lifecycle/lifecycle.hpp"

#include <utility>

#include <fmt/format.h>

#include "clients/client_error.hpp"

namespace quoravin::services::lifecycle {

using clients::ClientError;

RegisterFailure RegisterFailure::start_time_unknown(ProcessId pid) {
    return {Kind::StartTimeUnknown,
            fmt::format("cannot read the start time of quoravin (pid {})", pid)};
}

RegisterFailure RegisterFailure::already_running(const std::string& location, ProcessId pid) {
    return {Kind::AlreadyRunning,
            fmt::format("quoravin is already running (pid {} in {})", pid, location)};
}

RegisterFailure RegisterFailure::raced(const std::string& location) {
    return {Kind::Raced,
            fmt::format("another quoravin claimed {} while this one was starting", location)};
}

RegisterFailure RegisterFailure::adapter(const std::string& text) {
    return {Kind::Adapter, text};
}

StopFailure StopFailure::not_running(const std::string& location) {
    return {Kind::NotRunning, fmt::format("quoravin is not running (no pid file at {})", location)};
}

StopFailure StopFailure::not_ours(const std::string& location, ProcessId pid) {
    return {Kind::NotOurs, fmt::format("quoravin is not running (pid {} in {} is not a quoravin "
                                       "process)",
                                       pid, location)};
}

StopFailure StopFailure::still_running(ProcessId pid) {
    return {Kind::StillRunning, fmt::format("quoravin (pid {}) did not exit after SIGTERM", pid)};
}

StopFailure StopFailure::adapter(const std::string& text) {
    return {Kind::Adapter, text};
}

Lifecycle::Lifecycle(clients::processes::PidFileHandle pid_file,
                     clients::processes::ProcessesHandle processes,
                     clients::timer::TimerHandle timer, ExitPolling polling)
    : polling_(polling),
      pid_file_(std::move(pid_file)),
      processes_(std::move(processes)),
      timer_(std::move(timer)) {}

ProcessIdentity Lifecycle::register_process(ProcessId pid) const {
    auto identity = processes_->identity(pid);
    if (!identity) throw RegisterFailure::start_time_unknown(pid);
    try {
        if (pid_file_->claim(*identity)) return *identity;
    } catch (const ClientError& error) {
        throw RegisterFailure::adapter(error.what());
    }
    return reclaim(*identity);
}

ProcessIdentity Lifecycle::reclaim(const ProcessIdentity& identity) const {
    auto location = pid_file_->location();
    std::optional<ProcessIdentity> recorded;
    try {
        recorded = pid_file_->read();
    } catch (const ClientError&) {
        // A malformed or unreadable file names no owner: it is as stale as a dead one.
    }
    if (recorded && live(*recorded)) throw RegisterFailure::already_running(location, recorded->pid);
    try {
        pid_file_->remove();
        if (pid_file_->claim(identity)) return identity;
    } catch (const ClientError& error) {
        throw RegisterFailure::adapter(error.what());
    }
    throw RegisterFailure::raced(location);
}

bool Lifecycle::live(const ProcessIdentity& identity) const {
    return processes_->identity(identity.pid) == identity;
}

void Lifecycle::release(const ProcessIdentity& identity) const {
    if (pid_file_->read() == identity) pid_file_->remove();
}

ProcessId Lifecycle::stop() const {
    auto location = pid_file_->location();
    std::optional<ProcessIdentity> recorded;
    try {
        recorded = pid_file_->read();
    } catch (const ClientError& error) {
        throw StopFailure::adapter(error.what());
    }
    if (!recorded) throw StopFailure::not_running(location);
    if (!live(*recorded)) throw StopFailure::not_ours(location, recorded->pid);
    try {
        processes_->terminate(*recorded);
    } catch (const ClientError& error) {
        throw StopFailure::adapter(error.what());
    }
    if (!await_exit(*recorded)) throw StopFailure::still_running(recorded->pid);
    return recorded->pid;
}

bool Lifecycle::await_exit(const ProcessIdentity& identity) const {
    for (unsigned attempt = 0; attempt < polling_.attempts; ++attempt) {
        timer_->sleep(polling_.poll_interval);
        if (!live(identity)) return true;
    }
    return false;
}

}  // namespace quoravin::services::lifecycle
