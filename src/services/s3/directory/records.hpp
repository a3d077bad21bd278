// The records of directory buckets (single-zone express buckets): the installation's zone
// configuration, the directory facts a bucket carries in its setting "x-quoravin-directory", the
// bucket's ARN and the continuation token of ListDirectoryBuckets. Plain values and stateless
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::directory {

// The bucket setting that marks a directory bucket and holds its facts.
inline constexpr std::string_view kSetting = "x-quoravin-directory";
// The suffix every directory bucket name ends with, after its zone.
inline constexpr std::string_view kNameSuffix = "--x-s3";

// The stored header counting the parts an appended object is made of.
inline constexpr std::string_view kAppendParts = "x-quoravin-append-parts";
// The bucket setting holding the receipts of its renames with a client token.
inline constexpr std::string_view kRenames = "x-quoravin-directory-renames";

// An unsigned 64-bit decimal of digits only; none for anything else or an overflow.
std::optional<std::uint64_t> decimal(std::string_view text);
// The parts of the current object before an append: its "x-quoravin-append-parts", else the
// number after the last "-" of its ETag (a completed multipart upload), else 1; 0 for none.
std::uint64_t append_parts(const models::s3::Object* current);

// Zones enabled on this installation: zone identifier → the one region it belongs to.
struct DirectoryConfig {
    std::map<std::string, std::string, std::less<>> zones;
};

// Nothing when every zone identifier is 1 to 32 bytes of "-", "0"-"9" and "a"-"z" and every
// region is non-empty. Throws "InvalidRequest" "Invalid local directory zone configuration" (400)
// at the first entry, in key order, that breaks a rule.
void validate_config(const DirectoryConfig& config);

// The facts of a directory bucket, fixed when it is created.
struct DirectoryBucket {
    std::string zone;
    std::string incarnation;  // a UUID made at creation; a re-created bucket gets a new one
    // The token of the session that created the bucket, when one fetched before the bucket
    // existed did (its binding's "incarnation"): that session, and no other made earlier,
    // serves the bucket.
    std::optional<std::string> creator;

    bool operator==(const DirectoryBucket&) const = default;
};

// Compact JSON {"zone":…,"incarnation":…} (then "creator" when there is one), members in that
// order.
std::string encode(const DirectoryBucket& facts);
// None for a bucket without the setting, else its parsed facts (members in any order, unknown
// ones ignored). Throws "InternalFailure" "Corrupt directory bucket metadata" (500) for a value
// that is not such an object.
std::optional<DirectoryBucket> metadata(const models::s3::Bucket& bucket);

// The zone a directory bucket name carries ("<base>--<zone>--x-s3"); none for another name.
std::optional<std::string> name_zone(std::string_view name);

// The directory bucket ARN (`models::s3::directory_bucket_arn`) of the bucket.
std::string arn(std::string_view account, const models::s3::Bucket& bucket);
// The same ARN of a bucket named `name` in `region` (one that may not exist yet).
std::string arn(std::string_view account, std::string_view region, std::string_view name);

// The ListDirectoryBuckets token: the shared paging token (models/aws/paging.hpp) of the name
// the next page starts behind, bound to the account, the region and the kind "directory-v1".
std::string encode_token(std::string_view account, std::string_view region,
                         std::string_view after);
// The name the page after `token` starts behind. Throws "InvalidRequest" "Invalid directory
// continuation token" (400) for a text that is not such a token of a name, and "InvalidRequest"
// "Directory continuation token scope mismatch" (400) for one of another account, region or
// kind. Bounded: a token longer than 4096 bytes is invalid.
std::string decode_token(std::string_view token, std::string_view account,
                         std::string_view region);

}  // namespace quoravin::services::s3::directory
