// ObservabilityConfig, GuestLogConfig and GuestSource: the `observability` settings of the
// configuration, with their defaults and the bounds check run at start. Plain values owned by
// the configuration, read-only after start and safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/region.hpp"

namespace quoravin::models::config {

struct GuestSource {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> journal_unit;
    std::vector<std::string> masks;

    bool operator==(const GuestSource&) const = default;
};

struct GuestLogConfig {
    bool enabled = false;
    std::vector<std::string> instances;
    std::vector<GuestSource> sources;
    std::uint64_t batch_bytes = 65536;
    std::uint64_t poll_seconds = 5;

    bool operator==(const GuestLogConfig&) const = default;
};

enum class SinkFailurePolicy { BestEffort, RequireIntent };

struct ObservabilityConfig {
    bool enabled = true;
    bool management_events = true;
    bool data_events = true;
    std::vector<std::string> services;
    std::vector<std::string> resource_prefixes;
    bool cloudwatch_delivery = true;
    bool lifecycle_events = true;
    bool api_events_to_eventbridge = false;
    std::string history_region = "us-east-1";
    std::uint32_t audit_retention_days = 90;
    std::uint32_t log_retention_days = 30;
    std::uint64_t max_event_bytes = 65536;
    std::uint64_t outbox_max_bytes = 67108864;
    std::uint32_t delivery_max_age_days = 14;
    SinkFailurePolicy sink_failure_policy = SinkFailurePolicy::BestEffort;
    GuestLogConfig ec2_logs;

    // The journal reclaims the space of delivered records about once a second; a smaller outbox
    // fills within one burst, and the audit records past it are refused until then.
    static constexpr std::uint64_t min_outbox_bytes = 1048576;

    bool operator==(const ObservabilityConfig&) const = default;

    // Checks the bounds against the installation's regions and the service names of the
    // operation registry (handed in by the caller). Throws AwsError "InvalidConfiguration" for
    // the first member out of bounds, its text the setting's refusal (models/config/refusal.hpp):
    // "observability.max_event_bytes must be a whole number from 2048 to 262144".
    void validate(const models::region::RegionCatalog& regions,
                  const std::vector<std::string_view>& known_services) const;
};

}  // namespace quoravin::models::config
