// Processes: recognises running servers of this program among the host's processes and signals
// them. HostProcesses reads the process file system and signals through pidfds, so a recorded id
// that a later, unrelated process has taken over is never signalled. Stateless: safe to share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/process/process.hpp"

namespace quoravin::clients::processes {

using models::process::ProcessId;
using models::process::ProcessIdentity;

class Processes {
public:
    virtual ~Processes() = default;
    // The identity of a live, non-zombie process of this program with this id; none for any
    // other process and for every read or parse problem. Never fails.
    virtual std::optional<ProcessIdentity> identity(ProcessId pid) const = 0;
    // Sends SIGTERM to the process if it is still the one identified; throws ClientError when
    // the signal cannot be sent. A process that has already gone counts as signalled.
    virtual void terminate(const ProcessIdentity& process) const = 0;
};

class HostProcesses final : public Processes {
public:
    // `proc_root` is the mount point of the process file system.
    explicit HostProcesses(std::string proc_root = "/proc");
    std::optional<ProcessIdentity> identity(ProcessId pid) const override;
    void terminate(const ProcessIdentity& process) const override;

private:
    std::string proc_root_;
};

// The start time (field 22) of a process from the content of its stat file; none for a zombie
// or a line that does not parse.
std::optional<std::uint64_t> start_time_from_stat(std::string_view stat);

using ProcessesHandle = std::shared_ptr<const Processes>;

}  // namespace quoravin::clients::processes
