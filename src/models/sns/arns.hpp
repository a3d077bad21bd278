// The ARNs of SNS topics in the installation's partition: the one place that writes them, for SNS
// and for every service that names a topic. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::sns {

// "arn:<partition>:sns:<region>:<account>:<name>"; with an empty name, the text every topic ARN
// of the region and account begins with.
std::string topic_arn(std::string_view region, std::string_view account, std::string_view name);

// "arn:<partition>:sns:<region>:", which every topic and subscription ARN of the region begins
// with, whatever its account.
std::string region_prefix(std::string_view region);

// Whether `text` begins "arn:<partition>:sns:".
bool sns_arn(std::string_view text);

}  // namespace quoravin::models::sns
