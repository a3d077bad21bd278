// HealthMonitoring: what Route 53's health checks ask of CloudWatch: the alarms that
// alarm-based checks follow, the state such an alarm evaluates to now, and the export of their
// HealthCheckStatus samples as the emulator's own measurements. Implemented by CloudWatch's
// request layer over the service (routes/cloudwatch/local_monitoring.hpp) and attached, held
// weakly, to the hosted zones at assembly. Safe for concurrent calls.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quoravin::services::invocation {

class HealthMonitoring {
  public:
    virtual ~HealthMonitoring() = default;
    // A copy of the stored alarm `name` of `region`, or "ResourceNotFound".
    virtual nlohmann::json alarm(std::string_view region, std::string_view name) = 0;
    // The state and reason text of an alarm record in `region` from the metric store now;
    // changes nothing.
    virtual std::pair<std::string, std::string> evaluate_alarm(std::string_view region,
                                                               const nlohmann::json& alarm) = 0;
    // Writes the samples of a PutMetricData-shaped request of the emulator's own (the reserved
    // "AWS/" namespaces allowed) in `region`, de-duplicated by `dedup`, at `now` (seconds).
    // Throws the AwsError of the parse or the write.
    virtual void put_internal_metrics(std::string_view region, const nlohmann::json& request,
                                      const std::optional<std::string>& dedup,
                                      std::int64_t now) = 0;
};

}  // namespace quoravin::services::invocation
