// The monitoring tick of the health checks, once a second on the Route 53 loop: the free slots of
// the probe pool filled with due endpoint checks (their observations are applied as they come,
// the tick waits for none); then the calculated and alarm-based checks derived from their inputs
// as applied so far; then the queued HealthCheckStatus samples exported into CloudWatch's metric
// store. Never holds the Route 53 state lock across a probe or a metric-store write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/route53/health.hpp"
#include "services/route53/probe_pool.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::services::route53::tick {

// At most this many queued samples are exported in one tick.
inline constexpr std::size_t exports_per_tick = 100;

// What a tick asks of CloudWatch. Built by `monitoring_of`; tests give their own.
struct Monitoring {
    // A copy of an alarm by region and name, or throws. Empty: no CloudWatch.
    health::AlarmLookup alarms;
    // The state an alarm definition evaluates to now in the region.
    std::function<std::string(std::string_view region, const nlohmann::json& alarm)> evaluate;
    // Writes one queued metric-data document with its de-duplication key at `now`; throws the
    // AwsError of the parse or the write.
    std::function<void(const std::string& key, const nlohmann::json& metric_data, std::int64_t now)>
        write;

    bool attached() const { return static_cast<bool>(alarms); }
};

// The tick's view of a CloudWatch service held weakly ("us-east-1" for the metric store, as an
// internal request); a service that is gone answers as one that is not attached.
Monitoring monitoring_of(const std::weak_ptr<invocation::HealthMonitoring>& cloudwatch);

// One whole tick at the store's clock time. Throws the AwsError that ended it early (the pool's
// failure to apply an observation included).
void probe_tick(zones::HostedZones& zones, ProbePool& pool, const Monitoring& monitoring,
                bool export_metrics);

// The steps of a tick after the pool's, for the tests.
void observe_derived(zones::HostedZones& zones, const Monitoring& monitoring, std::int64_t now,
                     bool export_metrics);
void export_samples(zones::HostedZones& zones, const Monitoring& monitoring, std::int64_t now);

}  // namespace quoravin::services::route53::tick
