// The S3 routes of requests that name a bucket and no key, and of the service-level listing:
// dispatch by method and query names; CreateBucket, DeleteBucket, HeadBucket,
// GetBucketLocation, ListBuckets and the bucket settings (bucket_settings.cpp) are answered
// here, the rest "NotImplemented" until their routes exist. Stateless; the S3 service object
// does its own locking.
#pragma once

#include <functional>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/caller_rights.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::buckets {

// The bucket-level operation of `request` on `bucket`; `caller` holds the caller's rights for
// the checks that depend on them (none asked without it). Throws AwsError.
AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const services::s3::CallerRights& caller = {});

// The GET of the setting `name`: the stored document verbatim ("application/json" for
// "policy"), the default of "versioning", "accelerate", "requestPayment" and (on an encrypting
// store) "encryption" when none is stored, else the setting's absent error. Throws AwsError.
AwsResponse read_setting(const services::s3::S3Components& s3, std::string_view bucket,
                         std::string_view name);

// The rows of the bucket dispatcher for a selected query key that names a bucket setting (and
// the keys no other row takes): reads, writes and deletes of settings, versioning and the
// delivery configurations; "NotImplemented" for other methods. Throws AwsError.
AwsResponse setting_route(services::s3::S3Components& s3, const AwsRequest& request,
                          std::string_view bucket, std::string_view key,
                          const services::s3::CallerRights& caller);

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
