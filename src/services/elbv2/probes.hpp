// Health probes of ELBv2 targets: which entries of a group are due, the request a probe sends,
// how one outcome moves an entry between "initial", "healthy" and "unhealthy", and the health of
// a balancer as alias records ask it. Free functions work on values the caller holds (under the
// Elbv2 lock when they are the service's); AliasHealth is safe to share between threads.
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
#include "services/invocation/alias_health.hpp"

namespace quoravin::services::elbv2 {

class Elbv2;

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

// The request a probe sends: "GET" of `path`, no query, headers or body, service "alb".
AwsRequest probe_request(const models::region::Region& region, std::string_view path);

// The URL that probes the target: its address, the health check's port (else the target's) and
// the health check's path, whose bytes outside those of an RFC 3986 path and query are
// percent-encoded.
std::string probe_url(const Target& target, const HealthCheck& health_check);

// Applies one outcome: a failure counts towards "unhealthy" (with its reason), a success towards
// "healthy"; a threshold of consecutive outcomes changes the state.
void transition(TargetHealth& entry, const HealthCheck& health_check, const Outcome& outcome);

}  // namespace targets

// The health of balancers as the hosted zones ask it for alias records. Holds the service weakly:
// once it is gone, every name has no answer.
class AliasHealth final : public invocation::AliasHealth {
  public:
    explicit AliasHealth(std::weak_ptr<const Elbv2> elbv2) : elbv2_(std::move(elbv2)) {}
    std::optional<bool> healthy(std::string_view dns_name) const override;

  private:
    std::weak_ptr<const Elbv2> elbv2_;
};

}  // namespace quoravin::services::elbv2
