// The table of CloudWatch API operations that the service serves: each name with whether it only
// reads. Constant data, safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::services::cloudwatch {

struct OperationRow {
    std::string_view name;
    bool read_only = false;
};

inline constexpr std::array<OperationRow, 19> kOperations{{
    {"PutMetricData", false},
    {"GetMetricStatistics", true},
    {"GetMetricData", true},
    {"ListMetrics", true},
    {"PutMetricAlarm", false},
    {"DescribeAlarms", true},
    {"DescribeAlarmsForMetric", true},
    {"DeleteAlarms", false},
    {"SetAlarmState", false},
    {"EnableAlarmActions", false},
    {"DisableAlarmActions", false},
    {"DescribeAlarmHistory", true},
    {"TagResource", false},
    {"UntagResource", false},
    {"ListTagsForResource", true},
    {"PutDashboard", false},
    {"GetDashboard", true},
    {"ListDashboards", true},
    {"DeleteDashboards", false},
}};

// The row of an operation name (compared exactly), or null.
inline const OperationRow* operation_row(std::string_view name) {
    for (const auto& row : kOperations) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace quoravin::services::cloudwatch
