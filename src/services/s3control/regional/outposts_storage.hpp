// The storage of Outposts buckets on the S3 service: each Outposts bucket's objects and
// configuration documents live in an ordinary S3 bucket, its backing bucket, marked with the
// settings "x-quoravin-outposts-arn" (the Outposts bucket ARN), "x-quoravin-owner-account" and
// "x-quoravin-outposts-capacity". A configuration document is kept twice in the backing bucket:
// the S3 XML document under its S3 setting name ("tagging", "lifecycle", "replication",
// "versioning") and the client's JSON under "x-quoravin-outposts-config-" + that name; both are
// written and removed in one commit under the bucket's gate. Free functions on the S3 service;
// safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/config/local_regional_config.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::regional {

// The marker setting of a backing bucket, whose value is the Outposts bucket ARN.
inline constexpr std::string_view outposts_marker = "x-quoravin-outposts-arn";
// The prefix of the JSON copies of configuration documents.
inline constexpr std::string_view outposts_config_prefix = "x-quoravin-outposts-config-";

// "arn:<partition>:s3-outposts:" + region + ":" + account + ":outpost/" + outpost + "/bucket/" +
// name.
std::string outpost_arn(std::string_view region, std::string_view account, std::string_view outpost,
                        std::string_view name);

// "outposts-" + the first 40 lower-case hexadecimal digits of SHA-256(bucket ARN).
std::string backing_bucket_name(std::string_view bucket_arn);

// Under the gate of `name`: creates the backing bucket in `region` with the three marker
// settings and nothing else; an existing bucket marked with this same ARN is success without a
// change. Throws "AccessDenied" (403) "Access denied" for an existing bucket that is ordinary or
// marked for another ARN, "InternalFailure" (500) "Bucket gate failed", or the commit's error.
void create_marked_outposts_bucket(const s3::S3Components& s3, std::string_view name,
                                   std::string_view region, std::string_view bucket_arn,
                                   std::uint64_t capacity_bytes);

// The configuration document `setting` of the backing bucket as the JSON the client sent.
// Throws "NoSuchBucket", the S3 service's absent-setting error for `setting` ("NoSuchTagSet",
// "NoSuchLifecycleConfiguration", "ReplicationConfigurationNotFoundError", ...),
// "InternalFailure" (500) "Outposts configuration missing" / "Outposts configuration invalid".
nlohmann::json outposts_setting(const s3::S3Components& s3, std::string_view bucket,
                                std::string_view setting);

// Validates `xml` as the setting `setting` of the bucket (S3's setting rules; for "lifecycle"
// also the provider's check, well-formed UTF-8 XML ("InvalidRequest" (400) "Invalid lifecycle
// XML") and no transitions ("NotImplemented" (501) "Outposts lifecycle archive transitions are
// unavailable"); for "replication" S3's delivery check), then stores `xml` and the compact text
// of `configuration` in one commit under the bucket's gate. Throws the first refusal or the
// commit's error; nothing is stored then.
void put_outposts_setting(const s3::S3Components& s3, std::string_view bucket,
                          std::string_view setting, const std::string& xml,
                          const nlohmann::json& configuration);

// Removes both forms of `setting` in one commit (absent forms are no error). Throws
// "NoSuchBucket" or the commit's error.
void delete_outposts_setting(const s3::S3Components& s3, std::string_view bucket,
                             std::string_view setting);

// A backing bucket's marker (the Outposts bucket ARN) and region.
struct BackingMarker {
    std::string arn;
    std::string region;
};

// The marker of S3's bucket `bucket`; none for an ordinary bucket. Throws the bucket's own
// error ("NoSuchBucket") when it is missing.
std::optional<BackingMarker> backing_marker(const s3::S3Components& s3, std::string_view bucket);

// Sets "x-quoravin-outposts-capacity" of every bucket marked ("x-quoravin-outposts-arn") as on a
// configured Outpost to that Outpost's capacity, one bucket update each; other buckets are left
// alone. Throws "InternalFailure" (500) "Invalid Outposts marker" for a marker that is not
// UTF-8, or the first failing update's error (the updates before it stay).
void refresh_capacities(const s3::S3Components& s3,
                        const models::config::LocalRegionalConfig& config);

// The backing bucket's S3 "versioning" document, stored as S3 stores a bucket's versioning
// (the S3 document alone). Throws "NoSuchBucket" or the store's error.
void put_outposts_versioning(const s3::S3Components& s3, std::string_view bucket, std::string xml);
// The stored "versioning" document; none when never set. Throws "NoSuchBucket".
std::optional<std::string> outposts_versioning(const s3::S3Components& s3, std::string_view bucket);

// Nothing when S3's bucket `bucket` exists; throws its own error ("NoSuchBucket") otherwise.
void require_backing_bucket(const s3::S3Components& s3, std::string_view bucket);
// Deletes S3's bucket `bucket` as S3's DeleteBucket does. Throws its errors.
void delete_backing_bucket(const s3::S3Components& s3, std::string_view bucket);

}  // namespace quoravin::services::s3control::regional
