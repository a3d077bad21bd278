// What S3 Control's Outposts buckets need of S3: each Outposts bucket's objects and
// configuration documents live in an ordinary S3 bucket, its backing bucket, marked with the
// settings "x-quoravin-outposts-arn" (the Outposts bucket ARN), "x-quoravin-owner-account" and
// "x-quoravin-outposts-capacity". A configuration document is kept twice in the backing bucket:
// the S3 XML document under its S3 setting name ("tagging", "lifecycle", "replication",
// "versioning") and the client's JSON under "x-quoravin-outposts-config-" + that name; both are
// written and removed in one commit under the bucket's gate. S3 implements it
// (services/s3/outposts_storage.hpp) and the assembly hands it to S3 Control at start-up; the
// implementation is shared and called from request threads and start-up steps at once.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/config/local_regional_config.hpp"

namespace quoravin::services::invocation {

// The marker setting of a backing bucket, whose value is the Outposts bucket ARN.
inline constexpr std::string_view outposts_marker = "x-quoravin-outposts-arn";
// The prefix of the JSON copies of configuration documents.
inline constexpr std::string_view outposts_config_prefix = "x-quoravin-outposts-config-";

// A backing bucket's marker (the Outposts bucket ARN) and region.
struct BackingMarker {
    std::string arn;
    std::string region;
};

class OutpostsStorage {
  public:
    virtual ~OutpostsStorage() = default;

    // Under the gate of `name`: creates the backing bucket in `region` with the three marker
    // settings and nothing else; an existing bucket marked with this same ARN is success
    // without a change. Throws "AccessDenied" (403) "Access denied" for an existing bucket that
    // is ordinary or marked for another ARN, "InternalFailure" (500) "Bucket gate failed", or
    // the commit's error.
    virtual void create_marked_bucket(std::string_view name, std::string_view region,
                                      std::string_view bucket_arn,
                                      std::uint64_t capacity_bytes) const = 0;

    // The configuration document `setting` of the backing bucket as the JSON the client sent.
    // Throws "NoSuchBucket", S3's absent-setting error for `setting` ("NoSuchTagSet",
    // "NoSuchLifecycleConfiguration", "ReplicationConfigurationNotFoundError", ...),
    // "InternalFailure" (500) "Outposts configuration missing" / "Outposts configuration
    // invalid".
    virtual nlohmann::json setting(std::string_view bucket, std::string_view setting) const = 0;

    // Validates `xml` as the setting `setting` of the bucket (S3's setting rules; for
    // "lifecycle" also the provider's check, well-formed UTF-8 XML ("InvalidRequest" (400)
    // "Invalid lifecycle XML") and no transitions ("NotImplemented" (501) "Outposts lifecycle
    // archive transitions are unavailable"); for "replication" S3's delivery check), then stores
    // `xml` and the compact text of `configuration` in one commit under the bucket's gate.
    // Throws the first refusal or the commit's error; nothing is stored then.
    virtual void put_setting(std::string_view bucket, std::string_view setting,
                             const std::string& xml, const nlohmann::json& configuration) const = 0;

    // Removes both forms of `setting` in one commit (absent forms are no error). Throws
    // "NoSuchBucket" or the commit's error.
    virtual void delete_setting(std::string_view bucket, std::string_view setting) const = 0;

    // The marker of S3's bucket `bucket`; none for an ordinary bucket. Throws the bucket's own
    // error ("NoSuchBucket") when it is missing.
    virtual std::optional<BackingMarker> marker(std::string_view bucket) const = 0;

    // Sets "x-quoravin-outposts-capacity" of every bucket marked as on a configured Outpost to
    // that Outpost's capacity, one bucket update each; other buckets are left alone. Throws
    // "InternalFailure" (500) "Invalid Outposts marker" for a marker that is not UTF-8, or the
    // first failing update's error (the updates before it stay).
    virtual void refresh_capacities(const models::config::LocalRegionalConfig& config) const = 0;

    // Stores the backing bucket's S3 "versioning" document as S3 stores a bucket's versioning
    // (the S3 document alone). Throws "NoSuchBucket" or the store's error.
    virtual void put_versioning(std::string_view bucket, std::string xml) const = 0;
    // The stored "versioning" document; none when never set. Throws "NoSuchBucket".
    virtual std::optional<std::string> versioning(std::string_view bucket) const = 0;

    // Nothing when S3's bucket `bucket` exists; throws its own error ("NoSuchBucket") otherwise.
    virtual void require_bucket(std::string_view bucket) const = 0;
    // Deletes S3's bucket `bucket` as S3's DeleteBucket does. Throws its errors.
    virtual void delete_bucket(std::string_view bucket) const = 0;
};

}  // namespace quoravin::services::invocation
