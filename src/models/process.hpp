// The number of a host process. A plain value.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace quoravin::models::process {

struct ProcessId {
    std::uint32_t value = 0;
    std::string to_string() const { return std::to_string(value); }
    auto operator<=>(const ProcessId&) const = default;
};

std::ostream& operator<<(std::ostream& out, ProcessId pid);

}  // namespace quoravin::models::process
