// AliasHealth: how the hosted zones learn whether the target of an alias record that evaluates
// target health is healthy. Implemented by the load balancers (services/elbv2/probes.hpp) and
// attached to the zones at assembly. Safe for concurrent calls.
#pragma once

#include <optional>
#include <string_view>

namespace quoravin::services::invocation {

class AliasHealth {
  public:
    virtual ~AliasHealth() = default;
    // Whether what `dns_name` names is healthy (true) or unhealthy (false); none when it names
    // nothing this source answers for.
    virtual std::optional<bool> healthy(std::string_view dns_name) const = 0;
};

}  // namespace quoravin::services::invocation
