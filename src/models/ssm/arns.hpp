// The ARNs of Systems Manager's parameters and service settings in the installation's partition:
// the one place that writes them. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::ssm {

// "arn:<partition>:ssm:<region>:<account>:parameter/", which the ARN of every parameter of the
// region and account begins with.
std::string parameter_arn_prefix(std::string_view region, std::string_view account);

// "arn:<partition>:ssm:<region>:<account>:servicesetting<id>", the id beginning with "/".
std::string service_setting_arn(std::string_view region, std::string_view account,
                                std::string_view id);

}  // namespace quoravin::models::ssm
