// The S3 front's view of backing buckets, the S3 buckets another service keeps its data in (S3 on
// Outposts, S3 Tables): a permission target on one is decided as that service's resource, so the
// front reads each target's S3 bucket and key the same way for both. Pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace quoravin::routes::s3::backing {

// The bucket and key an S3 permission target names.
struct S3Resource {
    std::string_view bucket;
    std::string_view key;  // empty for the bucket itself
    bool object = false;   // the ARN names an object ("/" after the bucket)
};

// The bucket and key of a bucket or object ARN; none for any other resource.
std::optional<S3Resource> s3_resource(std::string_view arn);

}  // namespace quoravin::routes::s3::backing
