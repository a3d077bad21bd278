#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/operations.hpp"

namespace quoravin::services::cloudwatch {

nlohmann::json CloudWatch::request(std::string_view region, std::string_view operation,
                                   const nlohmann::json& input) {
    if (operation_row(operation) == nullptr) {
        throw AwsError::unsupported_operation("monitoring", operation);
    }
    if (operation == "PutMetricData") {
        put_metrics(region, input);
        return nlohmann::json::object();
    }
    if (operation == "GetMetricStatistics") return get_metric_statistics(region, input);
    if (operation == "GetMetricData") return get_metric_data(region, input);
    if (operation == "ListMetrics") return list_metrics(region, input);
    if (operation == "PutMetricAlarm") return put_metric_alarm(region, input);
    if (operation == "DescribeAlarms") return describe_alarms(region, input, false);
    if (operation == "DescribeAlarmsForMetric") return describe_alarms(region, input, true);
    if (operation == "DescribeAlarmHistory") return describe_alarm_history(region, input);
    if (operation == "DeleteAlarms" || operation == "SetAlarmState" ||
        operation == "EnableAlarmActions" || operation == "DisableAlarmActions") {
        return change_alarms(region, operation, input);
    }
    if (operation == "TagResource" || operation == "UntagResource" ||
        operation == "ListTagsForResource") {
        return tag_request(region, operation, input);
    }
    return dashboard_request(operation, input);
}

}  // namespace quoravin::services::cloudwatch
