// The S3 handlers of bucket operations that no other folder holds (the operation table,
// operation_routes.hpp, names them): CreateBucket, GetBucketLocation, the reads of bucket
// settings (bucket_settings.cpp) and the service-level ListBuckets. Stateless; the S3 service
// object does its own locking.
#pragma once

#include <functional>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::models::s3 {
struct Bucket;
}

namespace quoravin::routes::s3::buckets {

// CreateBucket of a general-purpose bucket: the location constraint of its creation document
// ("MalformedXML" for another document), its Object Lock flag ("InvalidArgument" for a value
// other than "true" and "false") and its ACL headers. Replies 200 with "location" "/<bucket>".
AwsResponse create(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket);

// GetBucketLocation: the bucket's region, empty for "us-east-1".
AwsResponse location(const models::s3::Bucket& bucket);

// The GET of the setting `name`: the stored document verbatim ("application/json" for
// "policy"), the default of "versioning", "accelerate", "requestPayment" and (on an encrypting
// store) "encryption" when none is stored, else the setting's absent error. Throws AwsError.
AwsResponse read_setting(const services::s3::S3Components& s3, std::string_view bucket,
                         std::string_view name);

// Whether the bucket of that name is one the server keeps for another service's data (an S3
// Tables backing bucket), which callers do not own and ListBuckets leaves out.
using ServerBucket = std::function<bool(std::string_view name)>;

// ListBuckets: the general-purpose buckets in name order, filtered by the query's "prefix" and
// "bucket-region"; pages of "max-buckets" (1 to 10000, else "InvalidArgument") resumed after a
// "continuation-token", and every bucket on one page when the query names none of these. Leaves
// out the buckets of S3 on Outposts, directory buckets and those `server_bucket` names.
AwsResponse all(const services::s3::S3Components& s3, const AwsRequest& request,
                const ServerBucket& server_bucket = {});

}  // namespace quoravin::routes::s3::buckets
