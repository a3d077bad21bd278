// Copy sources on S3 on Outposts, as S3's request layer reads them: a copy (CopyObject,
// UploadPartCopy) into an Outposts bucket names its source as an Outposts access point object ARN
// (or an access point by name), and a copy stays inside one Outposts bucket.
// `normalize_copy_source` checks the "x-amz-copy-source" of a request against these rules and
// rewrites it into the bucket-and-key form of the S3 copy handler, naming the backing bucket;
// `copy_permission_targets` gives the source side's permission targets of a rewritten copy. Pure
// functions over the lookups they are handed (S3 Control's, `control_lookups`); they change only
// the request they are given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "models/s3control/resolution.hpp"
#include "services/s3/forward.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::routes::s3::outposts {

using models::request::AwsRequest;
using models::s3control::AccessPointResolution;

// The ARN of the Outposts access point of a rewritten copy source.
inline constexpr std::string_view copy_access_point_header = "x-quoravin-s3-copy-access-point";

struct CopySourceLookups {
    // The bucket's Outposts marker, none for a bucket without; throws the bucket's AwsError
    // ("NoSuchBucket").
    std::function<std::optional<std::string>(const std::string& bucket)> marker;
    // An access point by name, alias or ARN: none, or its AwsError.
    std::function<std::optional<AccessPointResolution>(std::string_view reference)> resolve;
    // The data route and network admission of the request to the access point's bucket through
    // the access point; throws the refusal.
    std::function<void(const AwsRequest& request, const AccessPointResolution& access_point)> admit;
    // The access point's own rules (scope, block, policy) for a request, key and action; throws
    // the refusal.
    std::function<void(const AwsRequest& request, const AccessPointResolution& access_point,
                       std::string_view key, std::string_view action)>
        check;
};

// Leaves a request without "x-amz-copy-source", one rewritten already, or one with an ordinary
// copy between general-purpose buckets unchanged. A source that names an Outposts access point (by
// its object ARN, by name, or through the destination Outpost's ARN and the request's own access
// point) is checked and then, only once every check passed, rewritten to "/" + backing bucket +
// "/" + the encoded key (+ "?versionId=" …), with `copy_access_point_header` naming the source
// access point. Throws "InvalidRequest" (400): "Copy source only supports versionId", "Outposts
// source must identify an object", "Outposts copy requires the same source and destination
// bucket", "Copy source requires bucket and key", "Outposts copies require an Outposts source
// access point", "Outposts copies are limited to the same bucket", "Copy source key is empty";
// "NoSuchMultiRegionAccessPoint" (404) "Regional resource does not exist"; "AccessDenied" (403)
// "Access denied"; the key decoding's, the lookups' and the checks' errors unchanged.
void normalize_copy_source(AwsRequest& request, const CopySourceLookups& lookups);

// The source-side target of a copy whose source was rewritten: "s3-outposts:GetObject" (or
// "s3-outposts:GetObjectVersion" with a "versionId") on the access point's ARN + "/object/" +
// key; empty without `copy_access_point_header`. Throws "NoSuchMultiRegionAccessPoint" (404)
// for an access point that no longer resolves, "AccessDenied" (403) "Access denied" for a
// source outside its bucket, and the lookups' errors.
std::vector<models::endpoint::PermissionTarget> copy_permission_targets(
    const AwsRequest& request, const CopySourceLookups& lookups);

// A key in the form the rewritten copy source carries it: form-urlencoded bytes (letters,
// digits and "*-._" kept), a blank as "%20".
std::string encode_copy_key(std::string_view key);

// The lookups of `control`: S3's Outposts markers, its access points, the Outposts route and
// network admission (on the request's facts, control_facts.hpp) and the access point's checks
// (on the facts of the read of the source). Valid while `control` and `s3` are.
CopySourceLookups control_lookups(const services::s3control::S3Control& control,
                                  const services::s3::S3Components& s3);

// `normalize_copy_source` over `control`'s lookups; nothing without the S3 storage of Outposts
// buckets, or without "x-amz-copy-source". Throws AwsError; the request is unchanged then.
void normalize_copy_source(const services::s3control::S3Control& control,
                           const services::s3::S3Components& s3, AwsRequest& request);
// The refusal of a copy source that preparing the request left as it was (the gateway drops
// what preparing throws), so that the client reads it in the copy rules' words: the same
// checks on a copy of the request.
void check_copy_source(const services::s3control::S3Control& control,
                       const services::s3::S3Components& s3, const AwsRequest& request);
// `copy_permission_targets` over `control`'s lookups; empty for a request not rewritten.
std::vector<models::endpoint::PermissionTarget> copy_permission_targets(
    const services::s3control::S3Control& control, const services::s3::S3Components& s3,
    const AwsRequest& request);

}  // namespace quoravin::routes::s3::outposts
