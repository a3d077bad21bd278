/*
 * Answers whether a DNS name is healthy through the service's probes, keeping the service alive
 * while the call runs.
 */
#include "services/elbv2/alias_health.hpp"

#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/probes.hpp"

namespace quoravin::services::elbv2 {

std::optional<bool> AliasHealth::healthy(std::string_view dns_name) const {
    const auto elbv2 = elbv2_.lock();
    if (!elbv2) return std::nullopt;
    return elbv2->probes().balancer_healthy(dns_name);
}

}  // namespace quoravin::services::elbv2
