// Health probes of ELBv2 targets: which entries of a group are due, the request a probe sends,
// how one outcome moves an entry between "initial", "healthy" and "unhealthy", and the health of
// a balancer as alias records ask it. Free functions work on values the caller holds (under the
// ELBv2 lock when they are the service's); the Probes component runs the passes and answers the
// health of balancers, and is safe to use from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/elbv2/records.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "services/elbv2/faces.hpp"
#include "services/elbv2/shared.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::elbv2 {

namespace targets {

using models::elbv2::HealthCheck;
using models::elbv2::Target;
using models::elbv2::TargetGroup;
using models::elbv2::TargetHealth;

// The most probes of one pass in flight at once.
inline constexpr std::size_t parallel_probes = 8;

// One health check to run: the group, its health check and the entry as they were when it was
// taken (the entry's probe id names the entry its outcome may change).
struct Probe {
    std::string group_arn;
    HealthCheck health_check;
    TargetHealth entry;
};

// The failure reason of an outcome; none for a success.
using Outcome = std::optional<std::string>;

// The entries of the group that are due at `now` (never probed, or probed at least the interval
// ago in whole seconds), in target order, each stamped as probed at `now`. Addresses outside
// 127.0.0.0/8 are never due: they cannot be reached from this host.
std::vector<Probe> due_probes(TargetGroup& group, models::date_time::Instant now);

// The URL that probes the target: its address, the health check's port (else the target's) and
// the health check's path, whose bytes outside those of an RFC 3986 path and query are
// percent-encoded.
std::string probe_url(const Target& target, const HealthCheck& health_check);

// Applies one outcome: a failure counts towards "unhealthy" (with its reason), a success towards
// "healthy"; a threshold of consecutive outcomes changes the state.
void transition(TargetHealth& entry, const HealthCheck& health_check, const Outcome& outcome);

}  // namespace targets

// Probes: the health probes of ELBv2 targets and the health of balancers. A component of the
// ELBv2 service, which owns it.
class Probes final : engine::Component<Shared> {
  public:
    // `functions` runs the probes of Lambda groups.
    Probes(Shared& shared, const FunctionCalls& functions)
        : Component(shared), functions_(functions) {}

    // probe: one pass over the region: the due probes of its groups with health checks, stamped
    // under the lock, then run (up to 8 at once) with the lock released, each outcome applied to
    // the entry whose probe id it names. probe_target: runs one probe and applies its outcome.
    // balancer_healthy: whether the balancer of that DNS name (any case, trailing dots ignored)
    // has an eligible target in each group its listeners and rules forward to; none for a name
    // of no balancer.
    void probe(const Region& region);
    void probe_target(const Region& region, const targets::Probe& probe);
    std::optional<bool> balancer_healthy(std::string_view dns_name) const;

  private:
    const FunctionCalls& functions_;
};

}  // namespace quoravin::services::elbv2
