// The ARNs of S3 Tables' table buckets in the installation's partition. A stateless function,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::s3tables {

// "arn:<partition>:s3tables:<region>:<account>:bucket/<name>"; with an empty name, the text
// every table bucket ARN of the region and account begins with.
std::string bucket_arn(std::string_view region, std::string_view account, std::string_view name);

}  // namespace quoravin::models::s3tables
