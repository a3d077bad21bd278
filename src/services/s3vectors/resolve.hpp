// The names of S3 Vectors resources: the ARN builder, the refusal of an ARN of another account
// or region, and the bucket name of a catalog key; the request layer resolves what a call names
// (routes/s3vectors/resolve.hpp). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/s3vectors/arns.hpp"

namespace quoravin::services::s3vectors {

using models::s3vectors::bucket_arn;
// "AccessDeniedException" "Vector resource belongs to another account or region" (403).
AwsError foreign_arn();

// The bucket name of a bucket key (what follows its first "/").
std::string bucket_name(const std::string& key);

}  // namespace quoravin::services::s3vectors
