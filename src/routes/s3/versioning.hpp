// The PutBucketVersioning route, and which requests delete a version. Stateless; the S3 service
// object does its own locking.
#pragma once

#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::routes::s3::versioning {

// The account root's MFA that `request` offers: its verified caller and its "x-amz-mfa" header.
services::s3::versioning::MfaProof mfa_proof(const AwsRequest& request);

// True when `request` may delete a version permanently: a DELETE with a "versionId" parameter
// that classifies as DeleteObject, or a multi-object delete (POST with "delete") that carries
// "x-amz-mfa" or whose body names a `VersionId` anywhere. An unreadable body names none.
bool deletes_version(const AwsRequest& request);

// Stores the versioning state the request's body asks for: 200 with no body. Throws the S3
// service's AwsError.
AwsResponse put(const services::s3::S3Components& s3, const AwsRequest& request,
                std::string_view bucket);

}  // namespace quoravin::routes::s3::versioning
