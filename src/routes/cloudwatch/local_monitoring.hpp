// LocalMonitoring: the alarms and measurements of the CloudWatch service as Route 53's health
// checks reach them in process (invocation::HealthMonitoring): each PutMetricData document of
// the emulator's own decoded as a call's members are (requests.hpp) and written by the shared
// CloudWatch. Built once by the assembly beside the service; keeps no state of its own and is
// safe for concurrent calls.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/invocation/health_monitoring.hpp"

namespace quoravin::services::cloudwatch {
class CloudWatch;
}

namespace quoravin::routes::cloudwatch {

class LocalMonitoring final : public services::invocation::HealthMonitoring {
  public:
    explicit LocalMonitoring(std::shared_ptr<services::cloudwatch::CloudWatch> service);

    nlohmann::json alarm(std::string_view region, std::string_view name) override;
    std::pair<std::string, std::string> evaluate_alarm(std::string_view region,
                                                       const nlohmann::json& alarm) override;
    void put_internal_metrics(std::string_view region, const nlohmann::json& request,
                              const std::optional<std::string>& dedup, std::int64_t now) override;

  private:
    std::shared_ptr<services::cloudwatch::CloudWatch> service_;
};

}  // namespace quoravin::routes::cloudwatch
