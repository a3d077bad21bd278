// The Outposts bucket as the S3 Control operations on it see it: the record under its ARN in
// `regional` (Kind "outposts-bucket": "Bucket", "BucketArn", "BackingBucket", "Region",
// "OutpostId", "CreationDate", and "Policy" once one is set) and the name of its backing bucket
// on the S3 service (outposts_storage.hpp). Plain values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/config/local_regional_config.hpp"

namespace quoravin::services::s3control::regional {

// The "Kind" of an Outposts bucket record.
inline constexpr std::string_view outposts_bucket_kind = "outposts-bucket";

// An Outposts bucket found by its ARN (S3Control::outposts_bucket).
struct OutpostsBucket {
    std::string arn;                                        // the bucket ARN, the record's key
    nlohmann::json record;                                  // a copy of the record
    std::string backing;                                    // its "BackingBucket"
    const models::config::LocalOutpost* outpost = nullptr;  // its configured Outpost
};

// Whether `operation` is one of the eleven configuration-document operations on Outposts
// buckets (Put, Get and Delete of tagging, lifecycle and replication; Put and Get of
// versioning).
bool outposts_configuration_operation(std::string_view operation);

// Whether `operation` is one of the seventeen Outposts bucket operations (CreateBucket,
// GetBucket, DeleteBucket, the three of bucket policies and the eleven above).
bool outposts_bucket_operation(std::string_view operation);

}  // namespace quoravin::services::s3control::regional
