#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/operation_table.hpp"

namespace quoravin::services::cloudwatch {

namespace {

using nlohmann::json;

json put_metric_data(CloudWatch& service, std::string_view region, std::string_view,
                     const json& input, std::string_view, std::string_view creator) {
    service.put_metrics(region, input, creator);
    return json::object();
}

template <json (CloudWatch::*operation)(std::string_view, const json&)>
json regional(CloudWatch& service, std::string_view region, std::string_view, const json& input,
              std::string_view, std::string_view) {
    return (service.*operation)(region, input);
}

template <bool for_metric>
json alarms(CloudWatch& service, std::string_view region, std::string_view, const json& input,
            std::string_view, std::string_view) {
    return service.describe_alarms(region, input, for_metric);
}

template <json (CloudWatch::*operation)(std::string_view, std::string_view, const json&)>
json named(CloudWatch& service, std::string_view region, std::string_view name, const json& input,
           std::string_view, std::string_view) {
    return (service.*operation)(region, name, input);
}

json dashboards(CloudWatch& service, std::string_view, std::string_view name, const json& input,
                std::string_view, std::string_view) {
    return service.dashboard_request(name, input);
}

// clang-format off
constexpr auto operations = models::operation_table::table<OperationRow>({
    {"PutMetricData", false, put_metric_data},
    {"GetMetricStatistics", true, regional<&CloudWatch::get_metric_statistics>},
    {"GetMetricData", true, regional<&CloudWatch::get_metric_data>},
    {"ListMetrics", true, regional<&CloudWatch::list_metrics>},
    {"PutMetricAlarm", false,
     [](CloudWatch& service, std::string_view region, std::string_view, const json& input,
        std::string_view maker,
        std::string_view) { return service.put_metric_alarm(region, input, maker); }},
    {"DescribeAlarms", true, alarms<false>},
    {"DescribeAlarmsForMetric", true, alarms<true>},
    {"DeleteAlarms", false, named<&CloudWatch::change_alarms>},
    {"SetAlarmState", false, named<&CloudWatch::change_alarms>},
    {"EnableAlarmActions", false, named<&CloudWatch::change_alarms>},
    {"DisableAlarmActions", false, named<&CloudWatch::change_alarms>},
    {"DescribeAlarmHistory", true, regional<&CloudWatch::describe_alarm_history>},
    {"TagResource", false, named<&CloudWatch::tag_request>},
    {"UntagResource", false, named<&CloudWatch::tag_request>},
    {"ListTagsForResource", true, named<&CloudWatch::tag_request>},
    {"PutDashboard", false, dashboards},
    {"GetDashboard", true, dashboards},
    {"ListDashboards", true, dashboards},
    {"DeleteDashboards", false, dashboards},
});
// clang-format on

}  // namespace

std::span<const OperationRow> operation_rows() { return operations.rows(); }

const OperationRow* operation_row(std::string_view name) { return operations.find(name); }

nlohmann::json CloudWatch::request(std::string_view region, std::string_view operation,
                                   const nlohmann::json& input, std::string_view maker,
                                   std::string_view creator) {
    const auto* row = operation_row(operation);
    if (row == nullptr) throw AwsError::unsupported_operation("monitoring", operation);
    return row->handler(*this, region, operation, input, maker, creator);
}

}  // namespace quoravin::services::cloudwatch
