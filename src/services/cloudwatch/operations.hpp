// The table of CloudWatch API operations that the service serves: each name with whether it only
// reads and whether it is answered yet. Constant data, safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::services::cloudwatch {

struct OperationRow {
    std::string_view name;
    bool read_only = false;
    // Answered "NotImplemented" until alarms, dashboards and tags are served.
    bool provided = false;
};

inline constexpr std::array<OperationRow, 19> kOperations{{
    {"PutMetricData", false, true},
    {"GetMetricStatistics", true, true},
    {"GetMetricData", true, true},
    {"ListMetrics", true, true},
    {"PutMetricAlarm", false, false},
    {"DescribeAlarms", true, false},
    {"DescribeAlarmsForMetric", true, false},
    {"DeleteAlarms", false, false},
    {"SetAlarmState", false, false},
    {"EnableAlarmActions", false, false},
    {"DisableAlarmActions", false, false},
    {"DescribeAlarmHistory", true, false},
    {"TagResource", false, false},
    {"UntagResource", false, false},
    {"ListTagsForResource", true, false},
    {"PutDashboard", false, false},
    {"GetDashboard", true, false},
    {"ListDashboards", true, false},
    {"DeleteDashboards", false, false},
}};

// The row of an operation name (compared exactly), or null.
inline const OperationRow* operation_row(std::string_view name) {
    for (const auto& row : kOperations) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace quoravin::services::cloudwatch
