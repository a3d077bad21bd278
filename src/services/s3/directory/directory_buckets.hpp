// DirectoryBuckets: the component of the S3 service that holds its directory-bucket (single-zone
// express bucket) operations: the zone configuration, creation and listing, the rules of a
// request, appends and renames. Its own state is the zone configuration, under its own lock;
// everything else is the S3 state's, read through the components and changed under its gates
// through the face the state hands it (stored_changes.hpp). Safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/stored_changes.hpp"

namespace quoravin::services::s3::directory {

struct DirectoryCall;
struct RenameRequest;

class DirectoryBuckets : engine::Component<S3Components> {
  public:
    using BucketPtr = models::s3::BucketPtr;
    using ObjectPtr = models::s3::ObjectPtr;
    using Headers = models::s3::Headers;

    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    DirectoryBuckets(S3Components& s3, StoredChanges& changes) : Component(s3), changes_(changes) {}

    // Zones and buckets (directory/buckets.cpp).
    // Validates `zones` (directory::validate_config) and installs it as the zone configuration,
    // replacing an earlier one. Throws "InvalidRequest"; nothing is installed then.
    void set_directory_config(std::map<std::string, std::string, std::less<>> zones);
    // Whether a zone configuration is installed that maps `zone` to exactly `region`.
    bool directory_zone_enabled(std::string_view zone, std::string_view region) const;
    // Creates the directory bucket `name` in `zone` of `region`: the name must carry the zone
    // ("--<zone>--x-s3", "Directory name must include its configured zone"), its base must be a
    // valid bucket name of 3 bytes or more without "." and the whole name under 64 bytes
    // ("Invalid directory bucket name"), and the zone must be enabled for the region
    // ("Local directory zone is not configured for this region"). Throws those
    // "InvalidBucketName"/"InvalidRequest" (400), "BucketAlreadyOwnedByYou" (409) for any
    // existing bucket of that name, or the commit's error. `creator` is the token of the
    // session fetched before the bucket existed that creates it, kept in its facts.
    void create_directory_bucket(std::string_view name, std::string_view region,
                                 std::string_view zone,
                                 const std::optional<std::string>& creator = std::nullopt);
    // The name rules of create_directory_bucket alone; changes nothing. Throws their AwsError.
    void check_directory_name(std::string_view name, std::string_view region,
                              std::string_view zone) const;
    struct DirectoryPage {
        std::vector<BucketPtr> buckets;
        std::optional<std::string> next_token;
    };
    // One page of at most `max_buckets` (0..1000) directory buckets of `region` in name order,
    // after the one `token` names. Takes a snapshot; holds no lock while it filters. Throws
    // "InvalidArgument" "MaxDirectoryBuckets must be 0..1000", the token's refusals
    // (directory::decode_token) or a corrupt bucket's "InternalFailure".
    DirectoryPage list_directory_buckets(std::string_view region, std::uint64_t max_buckets,
                                         const std::optional<std::string>& token) const;

    // Appends the request's decoded `body` to the object at `key` of a directory bucket
    // (directory/appends.cpp), `request` its headers as sent (lower-case names: its checksum,
    // MD5, tagging, condition and content-type headers, and the SSE-C key headers the read of
    // the current content takes): `offset` must be its size, the whole new content (at most
    // 32 MiB, 10,000 parts) is written as one new blob and published when the object did not
    // change meanwhile. `put_headers` are the headers a PutObject of the request would store;
    // an existing object must already hold them. At most four run at once. Throws "SlowDown"
    // (503), "InvalidWriteOffset", "TooManyParts", "NotImplemented" (501), "InvalidRequest",
    // "PreconditionFailed", "ConditionalRequestConflict" (409) and the store's AwsError.
    ObjectPtr append_directory_object(const Headers& request, std::string_view body,
                                      std::string_view bucket, const std::string& key,
                                      std::uint64_t offset, const Headers& put_headers);
    // Moves the object at `source` to `destination` in one commit of a directory bucket
    // (directory/renames.cpp), under the conditions the route read from the request, recording
    // a receipt for its "x-amz-client-token" so that a retry with the same parameters succeeds
    // unchanged for 24 hours. Throws "InvalidRequest", "InvalidArgument", "NoSuchKey",
    // "PreconditionFailed" (412), "IdempotencyParameterMismatch" and the commit's AwsError.
    void rename_directory_object(const directory::RenameRequest& rename, std::string_view bucket,
                                 const std::string& destination, const std::string& source);

    // The directory-bucket rules of a request on `bucket` (`key` empty for bucket-level
    // requests) with the caller's directory-session `binding` (null: ordinary credentials), in
    // order, the first broken one answering (directory/precheck.cpp): a general-purpose bucket
    // only refuses express addressing ("Express endpoint requires a directory bucket"); a
    // directory bucket checks its zone, endpoint, region, headers, copies, completion parts,
    // features, storage class, operation, listing shape, session scope and configuration
    // documents. Throws "NoSuchBucket" and the rules' AwsError; changes nothing.
    void directory_precheck(const directory::DirectoryCall& request, std::string_view bucket,
                            std::string_view key, const nlohmann::json* binding = nullptr) const;

  private:
    S3Components& s3() const { return state_; }

    StoredChanges& changes_;

    // The zone configuration (none until installed); the lock is held only for the replacement
    // or one lookup.
    mutable std::mutex zones_mutex_;
    std::optional<std::map<std::string, std::string, std::less<>>> zones_;
};

}  // namespace quoravin::services::s3::directory
