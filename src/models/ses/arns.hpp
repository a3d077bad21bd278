// The ARNs of SES's resources in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::ses {

// "arn:<partition>:ses:<region>:<account>:<path>", the path naming the resource
// ("identity/<name>", "configuration-set/<name>" ...).
std::string ses_arn(std::string_view region, std::string_view account, std::string_view path);

// "arn:<partition>:ses:<region>:<account>:identity/<name>"; with an empty name, the text every
// identity ARN of the region and account begins with.
std::string identity_arn(std::string_view region, std::string_view account, std::string_view name);

}  // namespace quoravin::models::ses
