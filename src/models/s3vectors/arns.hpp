// The ARNs of S3 Vectors' vector buckets in the installation's partition. A stateless function,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::s3vectors {

// "arn:<partition>:s3vectors:<region>:<account>:bucket/<name>"; with an empty name, the text
// every vector bucket ARN of the region and account begins with.
std::string bucket_arn(std::string_view region, std::string_view account, std::string_view name);

}  // namespace quoravin::models::s3vectors
