// The ARNs of CloudWatch Logs' log groups in the installation's partition: the one place that
// writes them, for Logs and for every service that names a group. Stateless functions, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::logs {

// "arn:<partition>:logs:<region>:<account>:log-group:<name>"; with an empty name, the text every
// group ARN of the region and account begins with.
std::string log_group_arn(std::string_view region, std::string_view account, std::string_view name);

// Whether `text` begins "arn:<partition>:logs:".
bool logs_arn(std::string_view text);

}  // namespace quoravin::models::logs
