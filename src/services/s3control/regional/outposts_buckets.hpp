// The Outposts bucket as the S3 Control operations on it see it: the record under its ARN in
// `regional` (models::s3control::OutpostsBucketRecord) and the name of its backing bucket
// on the S3 service (outposts_storage.hpp). Plain values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/config/local_regional_config.hpp"
#include "models/s3control/regional_records.hpp"
#include "services/s3control/call.hpp"

namespace quoravin::services::s3control::regional {

// The "Kind" of an Outposts bucket record.
inline constexpr std::string_view outposts_bucket_kind = models::s3control::OutpostsBucketRecord::kind;

// An Outposts bucket found by its ARN (Outposts::bucket).
struct OutpostsBucket {
    std::string arn;                                        // the bucket ARN, the record's key
    nlohmann::json record;                                  // a copy of the record
    std::string backing;                                    // its "BackingBucket"
    const models::config::LocalOutpost* outpost = nullptr;  // its configured Outpost
};

// The regional operations of S3 Control (rows of routes/s3control/table.cpp), each on the call's
// region. Throw AwsError.
// The listings (regional/dispatch.cpp).
nlohmann::json list_regional_buckets(const Call& call);
nlohmann::json list_access_points_for_directory_buckets(const Call& call);
// The Outposts bucket itself and its policy (regional/outposts_bucket_operations.cpp); all but
// CreateBucket on the bucket Outposts::bucket finds.
nlohmann::json create_bucket(const Call& call);
nlohmann::json delete_bucket(const Call& call);
nlohmann::json get_bucket(const Call& call);
nlohmann::json put_bucket_policy(const Call& call);
nlohmann::json delete_bucket_policy(const Call& call);
nlohmann::json get_bucket_policy(const Call& call);
// The configuration documents kept on its backing bucket (regional/outposts_configurations.cpp).
nlohmann::json put_bucket_versioning(const Call& call);
nlohmann::json get_bucket_versioning(const Call& call);
nlohmann::json put_bucket_tagging(const Call& call);
nlohmann::json get_bucket_tagging(const Call& call);
nlohmann::json delete_bucket_tagging(const Call& call);
nlohmann::json put_bucket_lifecycle(const Call& call);
nlohmann::json get_bucket_lifecycle(const Call& call);
nlohmann::json delete_bucket_lifecycle(const Call& call);
nlohmann::json put_bucket_replication(const Call& call);
nlohmann::json get_bucket_replication(const Call& call);
nlohmann::json delete_bucket_replication(const Call& call);
// The S3 on Outposts endpoint API (regional/outposts.cpp), rows of the Outposts table.
nlohmann::json list_outposts_with_s3(const Call& call);
nlohmann::json list_endpoints(const Call& call);
nlohmann::json list_shared_endpoints(const Call& call);
nlohmann::json create_endpoint(const Call& call);
nlohmann::json delete_endpoint(const Call& call);

}  // namespace quoravin::services::s3control::regional
