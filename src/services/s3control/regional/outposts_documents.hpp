// The rules of the configuration documents of Outposts buckets that S3 does not know: the tag
// set of PutBucketTagging, the refusal of MFA Delete, the reading of a stored versioning
// document, and the rewriting of a replication configuration that names Outposts access points
// into one whose rules copy from backing bucket to backing bucket. Pure functions over the
// lookups they are handed; none stores anything.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3control/resolution.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"

namespace quoravin::services::s3control::regional::documents {

// The input's `Tagging`: a "TagSet" array ("InvalidRequest" (400) "TagSet required") of at
// most 50 tags ("Too many tags"), each with a "Key" ("Missing Key") that is new, at most 128
// bytes and not "aws:"-prefixed, and a "Value" text of at most 256 bytes ("Invalid tags").
void check_tagging(const nlohmann::json& tagging);

// "NotImplemented" (501) "MFA Delete is unavailable for local Outposts" for a request with "MFA"
// (`mfa`) or a `versioning_configuration` with "MFADelete".
void check_versioning(bool mfa, const nlohmann::json& versioning_configuration);

// GetBucketVersioning's answer for the stored document text (none: never set): {"Status":
// "Enabled"} or {"Status": "Suspended"} by what the text holds, else an empty object.
nlohmann::json versioning_status(const std::optional<std::string>& stored);

// "NotImplemented" (501) "Outposts lifecycle archive transitions are unavailable" for a
// `LifecycleConfiguration` that names a transition anywhere ("Transitions",
// "NoncurrentVersionTransitions", or either in the singular): S3's document has no element for
// the clients' lists of them.
void check_lifecycle(const nlohmann::json& configuration);

// What the replication rewrite looks up.
struct ReplicaLookups {
    // An access point by name, alias or ARN: none, or its AwsError.
    std::function<std::optional<models::s3control::AccessPointResolution>(std::string_view)>
        resolve;
    // The data route to the access point's bucket through it; throws the refusal.
    std::function<void(const models::s3control::AccessPointResolution&)> route;
    // The Outposts bucket ARN behind a backing bucket; none for an ordinary bucket.
    std::function<std::optional<std::string>(const std::string& bucket)> outposts_resource;
    // A copy of the Outposts bucket record under an ARN; none when there is none.
    std::function<std::optional<nlohmann::json>(const std::string& arn)> record;
    // The replica's Outpost, usable in its region, and its route answering; throws the refusal.
    std::function<void(const std::string& outpost, const std::string& region)> replica_outpost;
};

// The S3 document's JSON of a `ReplicationConfiguration` of `bucket`: 1 to 1000 rules, each
// naming an Outposts access point of this bucket as "Bucket" (removed; kept as
// "LocalSourceAccessPoint") and an Outposts access point of another Outposts bucket of
// `account` as "Destination.Bucket" (kept as "LocalTargetAccessPoint"; replaced by
// "arn:<partition>:s3:::" + the replica's backing bucket, without "Account" and "StorageClass",
// which must be "OUTPOSTS" when given). Throws "InvalidRequest" (400): "Replication
// requires 1..1000 rules", "Replication Rule.Bucket requires the source Outposts access point ARN",
// "Replication Destination.Bucket requires an Outposts access point ARN", "Self replication
// is forbidden", "Outposts replica storage class must be OUTPOSTS"; "AccessDenied" (403)
// "Access denied"; "NoSuchBucket" (404) "Replica Outposts bucket does not exist"; "Missing
// <member>"; and the lookups' errors.
nlohmann::json rewrite_replication(const nlohmann::json& configuration,
                                   const OutpostsBucket& bucket, const std::string& account,
                                   const ReplicaLookups& lookups);

}  // namespace quoravin::services::s3control::regional::documents
