// The Object Lock routes of one object version: GetObjectRetention, PutObjectRetention,
// GetObjectLegalHold and PutObjectLegalHold ("retention" and "legal-hold" sub-resources).
// Stateless; the S3 service object does its own locking.
#pragma once

#include <string>
#include <string_view>

#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::protection {

// The operation of `request` on the version of `key` its "versionId" names. Throws AwsError.
AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::string& key);

}  // namespace quoravin::routes::s3::protection
