// The ARNs of CloudWatch's alarms and dashboards in the installation's partition: the one place
// that writes them, for CloudWatch's records and IAM rows and for every service that names an
// alarm. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::cloudwatch {

// "arn:<partition>:cloudwatch:<region>:<account>:alarm:<name>"; with an empty name, the text
// every alarm ARN of the region and account begins with.
std::string alarm_arn(std::string_view region, std::string_view account, std::string_view name);
// "arn:<partition>:cloudwatch::<account>:dashboard/<name>": dashboards belong to no region.
std::string dashboard_arn(std::string_view account, std::string_view name);

// Whether `text` begins "arn:<partition>:cloudwatch:".
bool cloudwatch_arn(std::string_view text);

}  // namespace quoravin::models::cloudwatch
