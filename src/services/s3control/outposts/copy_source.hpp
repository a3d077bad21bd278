// Copy sources on S3 on Outposts: a copy (CopyObject, UploadPartCopy) into an Outposts bucket
// names its source as an Outposts access point object ARN (or an access point by name), and a
// copy stays inside one Outposts bucket. `normalize_copy_source` checks the "x-amz-copy-source"
// of a request against these rules and rewrites it into the bucket-and-key form of the S3 copy
// handler, naming the backing bucket; `copy_permission_targets` gives the source side's
// permission targets of a rewritten copy. Pure functions over the lookups they are handed; they
// change only the request they are given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "models/s3control/resolution.hpp"

namespace quoravin::services::s3control::outposts {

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

}  // namespace quoravin::services::s3control::outposts
