// Policy generation's values: the request a caller makes (which role, which window, how exact
// the resources) and HistoryCoverage, what the audit history can tell generation about (the
// audited services, empty meaning every service; how many days it keeps; whether data events
// are recorded). Plain values. PolicyGenerator, the generator's face to the operator route.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/date_time.hpp"

namespace quoravin::models::policy_generation {

struct HistoryCoverage {
    std::vector<std::string> services;
    std::uint32_t audit_retention_days = 0;
    bool data_events = false;

    bool operator==(const HistoryCoverage&) const = default;
};

// Exact: the resources as used. ServiceWildcard: two or more resources of one statement become
// their common prefix, cut after its last ":" or "/", followed by "*".
enum class ResourceGranularity { Exact, ServiceWildcard };

struct GenerationRequest {
    std::string role_arn;
    date_time::Instant start;
    date_time::Instant end;
    ResourceGranularity granularity = ResourceGranularity::Exact;

    // Reads resourceGranularity, roleArn, startTime and endTime, in that order; each must be a
    // string ("InvalidInput" "<member> is required"), the granularity "exact" or
    // "service-wildcard", the times RFC 3339 with any offset. A value that is not an object
    // has no members. Throws AwsError "InvalidInput" (400).
    static GenerationRequest parse(const nlohmann::json& body);
};

// What the operator route of policy generation asks of the generator. Implemented by IAM's
// policy generation, built once and shared; safe to call from any thread.
class PolicyGenerator {
  public:
    virtual ~PolicyGenerator() = default;
    // {"policy": {...}, "report": {...}} for `request`. Throws AwsError.
    virtual nlohmann::json generate(const GenerationRequest& request) const = 0;
};

}  // namespace quoravin::models::policy_generation
