/*
 * Turns one decoded CloudWatch request into a call on the matching service method and returns the
 * reply as JSON. The request is a variant, so the operation is picked by its type and no name is
 * compared here. Alarm operations that share an implementation meet in common methods, told apart
 * by an extra argument.
 */
#include <nlohmann/json.hpp>

#include "services/cloudwatch/cloudwatch.hpp"

namespace quoravin::services::cloudwatch {

namespace {

// Merges the call operators of several lambdas into one overload set, which std::visit needs as a
// single visitor. The guide below lets the lambda types be deduced, as they cannot be written out.
template <class... Runs>
struct Overloaded : Runs... {
    using Runs::operator()...;
};
template <class... Runs>
Overloaded(Runs...) -> Overloaded<Runs...>;

}  // namespace

// The maker goes only to PutMetricAlarm and the creator only to PutMetricData. The dashboard
// operations take no region. An alternative that no lambda accepts stops the build.
nlohmann::json CloudWatch::execute(std::string_view region, const Request& request,
                                   std::string_view maker, std::string_view creator) {
    return std::visit(
        Overloaded{
            [&](const PutMetricData& data) {
                put_metrics(region, data, creator);
                // Success is an empty object, which also gives this lambda the json return type
                // that std::visit needs in every branch.
                return nlohmann::json::object();
            },
            [&](const GetMetricStatistics& query) { return get_metric_statistics(region, query); },
            [&](const GetMetricData& query) { return get_metric_data(region, query); },
            [&](const ListMetrics& filters) { return list_metrics(region, filters); },
            [&](const PutMetricAlarm& alarm) { return put_metric_alarm(region, alarm, maker); },
            [&](const DescribeAlarms& filters) {
                return describe_alarms(region, filters, nullptr);
            },
            [&](const DescribeAlarmsForMetric& metric) {
                // The pointer to the request itself adds the metric to the alarm filters; plain
                // DescribeAlarms passes nullptr there.
                return describe_alarms(region, metric.alarms, &metric);
            },
            [&](const DeleteAlarms& names) {
                return change_alarms(region, "DeleteAlarms", names.alarm_names);
            },
            [&](const EnableAlarmActions& names) {
                return change_alarms(region, "EnableAlarmActions", names.alarm_names);
            },
            [&](const DisableAlarmActions& names) {
                return change_alarms(region, "DisableAlarmActions", names.alarm_names);
            },
            [&](const SetAlarmState& state) { return set_alarm_state(region, state); },
            [&](const DescribeAlarmHistory& filters) {
                return describe_alarm_history(region, filters);
            },
            [&](const TagResource& tags) { return tag_resource(region, tags); },
            [&](const UntagResource& keys) { return untag_resource(region, keys); },
            [&](const ListTagsForResource& resource) {
                return list_tags_for_resource(region, resource);
            },
            [&](const PutDashboard& dashboard) { return put_dashboard(dashboard); },
            [&](const GetDashboard& dashboard) { return get_dashboard(dashboard); },
            [&](const ListDashboards& filters) { return list_dashboards(filters); },
            [&](const DeleteDashboards& dashboards) { return delete_dashboards(dashboards); },
        },
        request);
}

}  // namespace quoravin::services::cloudwatch
