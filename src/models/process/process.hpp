// ProcessId and ProcessIdentity: a host process id, and the pair of id and start time that tells
// a running server apart from a later process that reuses its id. Plain values.
#pragma once

#include <cstdint>

namespace quoravin::models::process {

using ProcessId = std::uint32_t;

struct ProcessIdentity {
    ProcessId pid = 0;
    // Clock ticks since boot, as the host reports the start time of the process.
    std::uint64_t start_time = 0;

    bool operator==(const ProcessIdentity&) const = default;
};

}  // namespace quoravin::models::process
