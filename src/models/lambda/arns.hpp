// The ARNs of Lambda's resources in the installation's partition: the one place that writes
// them, for Lambda, its runtime program and every service that names a function. Stateless
// functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::lambda {

// "arn:<partition>:lambda:<region>:<account>:function:<name>", then ":<qualifier>" when there is
// one; with an empty name and no qualifier, the text every function ARN of the region and
// account begins with.
std::string function_arn(std::string_view region, std::string_view account, std::string_view name,
                         const std::optional<std::string>& qualifier = std::nullopt);

// "arn:<partition>:lambda:<region>:<account>:event-source-mapping:<uuid>".
std::string event_source_mapping_arn(std::string_view region, std::string_view account,
                                     std::string_view uuid);

// Whether `text` begins "arn:<partition>:lambda:".
bool lambda_arn(std::string_view text);

}  // namespace quoravin::models::lambda
