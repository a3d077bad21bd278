// The health-check records of the Route 53 state and the small changes made to them: a new
// check's record, one probe observation applied to a record, and the queued HealthCheckStatus
// sample of a check (the metric work, keyed so that the metric store counts it once). Functions
// on the values and the change they are given; the transactions are HostedZones'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/route53/book.hpp"

namespace quoravin::services::route53::checks {

// At most this many health checks exist at a time.
inline constexpr std::size_t check_quota = 200;
// At most this many metric-work entries are queued.
inline constexpr std::size_t outbox_limit = 10000;

// What one probe of an endpoint check found.
struct Observation {
    bool healthy = false;
    std::string reason;
};

// The integer member `name` of a record (or of its configuration); `fallback` when it is none or
// not an integer that fits.
std::int64_t integer_or(const nlohmann::json& object, const char* name, std::int64_t fallback);

// "NoSuchHealthCheck" (404) "Health check does not exist".
AwsError no_such_check();

// The record of a new check: "Id", "CallerReference", "HealthCheckVersion" 1, the normalised
// "HealthCheckConfig" and the initial internal members ("_healthy" true, counts and "_next" 0,
// "_tags" empty, "_observed" `now` in seconds since the epoch).
nlohmann::json new_check(const std::string& id, const std::string& caller_reference,
                         nlohmann::json config, const std::string& generation, std::int64_t now);

// Applies `observation` made at `now` to a stored record: the consecutive counts, "_healthy"
// once the count just raised reaches "FailureThreshold" (3 when it is none), "_reason",
// "_observed" and "_next" (now plus "RequestInterval", 30 when it is none).
void observe(nlohmann::json& record, const Observation& observation, std::int64_t now);

// The metric-work key of a check's sample at `now`: "route53:<id>:<generation>:<now>".
std::string metric_key(const std::string& id, const std::string& generation, std::int64_t now);

// Queues the HealthCheckStatus sample of the stored check `id` (1 when effective() is healthy,
// else 0) at `now` in the change, replacing one of the same key. Nothing when `export_metrics`
// is off. Throws "InternalFailure" (500) "Health metric outbox is full" at 10000 entries.
void queue_metric(zones::Book::Change& change, const std::string& id, std::int64_t now,
                  bool export_metrics);

// Whether the stored record is an enabled endpoint check due at `now` ("_next" not after it).
bool due(const nlohmann::json& record, std::int64_t now);

}  // namespace quoravin::services::route53::checks
