// The IAM rows of S3 Vectors: "s3vectors:" and the operation on the bucket or index ARN the call
// names (rebuilt from the request's region and the account; "*" for ListVectorBuckets), with
// "s3vectors:GetVectors" for listings and queries that read data or metadata and
// "s3vectors:TagResource" on the new resource for creations that tag. Pure functions; safe from
// any thread.
#pragma once

#include <string>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::s3vectors::actions {

// The targets of a call for `account`, main target first. Throws the decoding's and the name
// resolution's errors, and "ValidationException" "Index name is required" (400) for a tagging
// CreateIndex whose `indexName` is no text.
std::vector<models::endpoint::PermissionTarget> permission_targets(const std::string& account,
                                                                   const AwsRequest& request);

// The descriptor's rows: `permission_targets`.
models::service::ActionRules rows();

}  // namespace quoravin::routes::s3vectors::actions
