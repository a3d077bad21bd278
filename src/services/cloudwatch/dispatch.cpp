#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/operations.hpp"

namespace quoravin::services::cloudwatch {

nlohmann::json CloudWatch::request(std::string_view region, std::string_view operation,
                                   const nlohmann::json& input) {
    const auto* row = operation_row(operation);
    if (row == nullptr) throw AwsError::unsupported_operation("monitoring", operation);
    if (!row->provided) {
        throw AwsError("NotImplemented",
                       "CloudWatch " + std::string(operation) + " is not implemented yet", 501);
    }
    if (operation == "PutMetricData") {
        put_metrics(region, input);
        return nlohmann::json::object();
    }
    if (operation == "GetMetricStatistics") return get_metric_statistics(region, input);
    if (operation == "GetMetricData") return get_metric_data(region, input);
    return list_metrics(region, input);
}

}  // namespace quoravin::services::cloudwatch
