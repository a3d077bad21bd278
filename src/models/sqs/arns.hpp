// The ARNs of SQS queues in the installation's partition: the one place that writes them, for SQS
// and for every service that names a queue. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::sqs {

// The service field of a queue's ARN.
inline constexpr std::string_view arn_service = "sqs";

// "arn:<partition>:sqs:<region>:<account>:<name>".
std::string queue_arn(std::string_view region, std::string_view account, std::string_view name);

// "arn:<partition>:sqs:<region>:", which every queue ARN of the region begins with, whatever its
// account.
std::string region_prefix(std::string_view region);

}  // namespace quoravin::models::sqs
