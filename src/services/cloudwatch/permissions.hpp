// The ARNs of CloudWatch's alarms and dashboards, as its IAM rows (routes/cloudwatch/actions)
// and its records name them. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::cloudwatch {

// "arn:aws:cloudwatch:<region>:<account>:alarm:<name>".
std::string alarm_arn(std::string_view region, std::string_view account, std::string_view name);
// "arn:aws:cloudwatch::<account>:dashboard/<name>": dashboards belong to no region.
std::string dashboard_arn(std::string_view account, std::string_view name);

}  // namespace quoravin::services::cloudwatch
