/*
 * Passes alarm reads and evaluations straight to the CloudWatch service, and turns metric
 * documents into typed requests before handing them over.
 */
#include "routes/cloudwatch/local_monitoring.hpp"

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/requests.hpp"
#include "services/cloudwatch/cloudwatch.hpp"

namespace quoravin::routes::cloudwatch {

LocalMonitoring::LocalMonitoring(std::shared_ptr<services::cloudwatch::CloudWatch> service)
    : service_(std::move(service)) {}

nlohmann::json LocalMonitoring::alarm(std::string_view region, std::string_view name) {
    return service_->alarm(region, name);
}

std::pair<std::string, std::string> LocalMonitoring::evaluate_alarm(std::string_view region,
                                                                    const nlohmann::json& alarm) {
    return service_->evaluate_alarm(region, alarm);
}

void LocalMonitoring::put_internal_metrics(std::string_view region, const nlohmann::json& request,
                                           const std::optional<std::string>& dedup,
                                           std::int64_t now) {
    // put_metric_data stores a member's refusal inside the request instead of throwing it, so a
    // document with bad members still reaches the service, carrying those refusals.
    service_->put_internal_metrics(region, put_metric_data(request), dedup, now);
}

}  // namespace quoravin::routes::cloudwatch
