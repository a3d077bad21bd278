// The S3 routes of requests that name a bucket and no key, and of the service-level listing:
// dispatch by method and query names; CreateBucket, DeleteBucket, HeadBucket,
// GetBucketLocation and ListBuckets are answered here, the rest "NotImplemented" until their
// routes exist. Stateless; the S3 service object does its own locking.
#pragma once

#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::services::s3 {
class S3;
}

namespace quoravin::routes::s3::buckets {

// The bucket-level operation of `request` on `bucket`. Throws AwsError.
AwsResponse route(services::s3::S3& s3, const AwsRequest& request, std::string_view bucket);

// ListBuckets: every general-purpose bucket, filtered by the query's "prefix" and
// "bucket-region", on one page.
AwsResponse all(const services::s3::S3& s3, const AwsRequest& request);

}  // namespace quoravin::routes::s3::buckets
