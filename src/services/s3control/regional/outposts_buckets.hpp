// The Outposts bucket as the S3 Control operations on it see it: the record under its ARN in
// `regional` (models::s3control::OutpostsBucketRecord) and the name of its backing bucket
// on the S3 service (outposts_storage.hpp). Plain values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/config/local_regional_config.hpp"
#include "models/s3control/regional_records.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/requests.hpp"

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

// The regional operations of S3 Control (rows of routes/s3control/table.cpp), each on `region`,
// the call's. Throw AwsError.
// The listings (regional/dispatch.cpp).
nlohmann::json list_regional_buckets(ControlComponents& control, const ListRegionalBuckets& input,
                                     const std::string& region);
nlohmann::json list_access_points_for_directory_buckets(
    ControlComponents& control, const ListAccessPointsForDirectoryBuckets& input,
    const std::string& region);
// The Outposts bucket itself and its policy (regional/outposts_bucket_operations.cpp); all but
// CreateBucket on the bucket Outposts::bucket finds.
nlohmann::json create_bucket(ControlComponents& control, const CreateBucket& input,
                             const std::string& region);
nlohmann::json delete_bucket(ControlComponents& control, const OutpostsBucketName& input,
                             const std::string& region);
nlohmann::json get_bucket(ControlComponents& control, const OutpostsBucketName& input,
                          const std::string& region);
nlohmann::json put_bucket_policy(ControlComponents& control, const PutBucketPolicy& input,
                                 const std::string& region);
nlohmann::json delete_bucket_policy(ControlComponents& control, const OutpostsBucketName& input,
                                    const std::string& region);
nlohmann::json get_bucket_policy(ControlComponents& control, const OutpostsBucketName& input,
                                 const std::string& region);
// The configuration documents kept on its backing bucket (regional/outposts_configurations.cpp).
nlohmann::json put_bucket_versioning(ControlComponents& control, const PutBucketVersioning& input,
                                     const std::string& region);
nlohmann::json get_bucket_versioning(ControlComponents& control, const OutpostsBucketName& input,
                                     const std::string& region);
nlohmann::json put_bucket_tagging(ControlComponents& control, const PutBucketTagging& input,
                                  const std::string& region);
nlohmann::json get_bucket_tagging(ControlComponents& control, const OutpostsBucketName& input,
                                  const std::string& region);
nlohmann::json delete_bucket_tagging(ControlComponents& control, const OutpostsBucketName& input,
                                     const std::string& region);
nlohmann::json put_bucket_lifecycle(ControlComponents& control,
                                    const PutBucketLifecycleConfiguration& input,
                                    const std::string& region);
nlohmann::json get_bucket_lifecycle(ControlComponents& control, const OutpostsBucketName& input,
                                    const std::string& region);
nlohmann::json delete_bucket_lifecycle(ControlComponents& control, const OutpostsBucketName& input,
                                       const std::string& region);
nlohmann::json put_bucket_replication(ControlComponents& control, const PutBucketReplication& input,
                                      const std::string& region);
nlohmann::json get_bucket_replication(ControlComponents& control, const OutpostsBucketName& input,
                                      const std::string& region);
nlohmann::json delete_bucket_replication(ControlComponents& control,
                                         const OutpostsBucketName& input,
                                         const std::string& region);
// The S3 on Outposts endpoint API (regional/outposts.cpp), rows of the Outposts table.
nlohmann::json list_outposts_with_s3(ControlComponents& control, const ListOutpostsWithS3& input,
                                     const std::string& region);
nlohmann::json list_endpoints(ControlComponents& control, const ListEndpoints& input,
                              const std::string& region);
nlohmann::json list_shared_endpoints(ControlComponents& control, const ListSharedEndpoints& input,
                                     const std::string& region);
nlohmann::json create_endpoint(ControlComponents& control, const CreateEndpoint& input,
                               const std::string& region);
nlohmann::json delete_endpoint(ControlComponents& control, const DeleteEndpoint& input,
                               const std::string& region);

}  // namespace quoravin::services::s3control::regional
