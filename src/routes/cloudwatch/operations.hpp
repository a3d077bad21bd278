// The operations the CloudWatch endpoint answers (alarms, dashboards and tags with "not
// implemented yet" for now). The operation inventory of the registry is generated from this list
// (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::cloudwatch::operations {

inline constexpr std::string_view service = "monitoring";
inline constexpr std::array names{
    std::string_view("PutMetricData"),        std::string_view("GetMetricStatistics"),
    std::string_view("GetMetricData"),        std::string_view("ListMetrics"),
    std::string_view("PutMetricAlarm"),       std::string_view("DescribeAlarms"),
    std::string_view("DescribeAlarmsForMetric"), std::string_view("DeleteAlarms"),
    std::string_view("SetAlarmState"),        std::string_view("EnableAlarmActions"),
    std::string_view("DisableAlarmActions"),  std::string_view("DescribeAlarmHistory"),
    std::string_view("TagResource"),          std::string_view("UntagResource"),
    std::string_view("ListTagsForResource"),  std::string_view("PutDashboard"),
    std::string_view("GetDashboard"),         std::string_view("ListDashboards"),
    std::string_view("DeleteDashboards")};

}  // namespace quoravin::routes::cloudwatch::operations
