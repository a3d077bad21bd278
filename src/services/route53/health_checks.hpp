// HealthChecks: the health checks of Route 53: the operations of the API on them and the calls
// the probe tick makes (due checks, observations, the queued metric work). Part of the zones
// service (`HostedZones`, zones.hpp), whose transactions it runs in; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/route53/checks.hpp"
#include "services/route53/health_requests.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::services::route53::zones {

// What a health-check operation's handler is given besides its input (health_requests.hpp):
// the zones service it runs on. A handler answers the result's members or throws the
// operation's AwsError.
struct CheckCall {
    HostedZones& zones;
    // Who calls (owner_of the verified caller); a check created keeps it as its owner.
    std::string_view owner;
};

// The owner of the checks a caller creates: its verified ARN; for a role's session, the role's
// IAM ARN, so that new sessions share the one role's slots.
std::string owner_of(std::string_view caller_arn);

class HealthChecks {
  public:
    explicit HealthChecks(HostedZones& zones) : zones_(zones) {}
    HealthChecks(const HealthChecks&) = delete;
    HealthChecks& operator=(const HealthChecks&) = delete;

    // One health-check operation of the API on its decoded input (the request layer's,
    // routes/route53/health_requests.hpp). Changes run in one transaction recording at most one
    // change; reads answer from the published state once the stored state is loaded (waiting
    // for the load as a change does) and commit nothing. Throws the refusal of the whole input
    // ("InvalidInput" "Unsupported health check operation" for a name of no such operation),
    // then the operation's AwsError. `owner` is the caller's (owner_of); the probes share their
    // slots among the owners.
    nlohmann::json health_request(const Member<HealthRequest>& input, std::string_view owner = {});

    // --- For the probe tick.
    // Copies of the enabled endpoint checks due at `now`, by "_next" ascending, then in the order
    // they were created ("_sequence"; those without one first, by id), at most
    // `limit`, from the published state (nothing committed); none while the state loads.
    std::vector<nlohmann::json> due_checks(std::int64_t now, std::size_t limit) const;
    // Applies `observation` to the stored check that `copy` (one of due_checks) was taken from,
    // with its queued sample, in one transaction recording one small change. False, and nothing
    // recorded, when the check is gone or was updated since (its "_generation" differs). Throws
    // queue_metric's "Health metric outbox is full" and the log's errors, storing nothing.
    bool apply_observation(const nlohmann::json& copy, const checks::Observation& observation,
                           std::int64_t now, bool export_metrics);
    // The queued metric work in key order, at most `limit` entries, from the published state;
    // none while the state loads.
    std::vector<std::pair<std::string, nlohmann::json>> queued_metrics(std::size_t limit) const;
    // Removes one queued entry in a transaction of its own; nothing when it is gone already.
    void remove_metric(const std::string& key);

  private:
    HostedZones& zones_;
};

}  // namespace quoravin::services::route53::zones
