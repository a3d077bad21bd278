// The S3 front's handling of directory buckets before any route runs: recognising the creation
// of a directory bucket, and refusing requests that mix directory-bucket addressing or
// credentials with general-purpose buckets. Stateless; the S3 service object does its own
// locking.
#pragma once

#include <string_view>

#include "models/request.hpp"

namespace quoravin::services::s3 {
class S3;
}

namespace quoravin::routes::s3::directory {

// True for a CreateBucket of a directory bucket: a PUT of a bucket-level path with no query
// parameter but "x-id=CreateBucket", whose bucket name ends "--x-s3" or whose body holds
// "<Type>Directory</Type>".
bool is_create(const AwsRequest& request, std::string_view bucket);

// Nothing for a request without a bucket or one that creates a directory bucket; otherwise the
// bucket must exist ("NoSuchBucket") and the S3 service's directory rules must let the request
// through. Throws AwsError.
void precheck(const services::s3::S3& s3, const AwsRequest& request, std::string_view bucket,
              std::string_view key);

}  // namespace quoravin::routes::s3::directory
