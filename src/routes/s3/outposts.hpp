// The S3 front's reading of S3 on Outposts: the permission targets of a request on a backing
// bucket name its Outposts ARNs with "s3-outposts:" actions, and a target on an Outposts bucket
// ARN is decided on its backing bucket's keys with the Outposts bucket's policy.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "services/s3/components.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3::outposts {

using models::request::AwsRequest;
using Targets = std::vector<models::endpoint::PermissionTarget>;

// `targets` with every bucket or object ARN of an Outposts bucket's backing bucket replaced by
// its Outposts ARN and every target on an Outposts ARN given its "s3-outposts:" action; none
// when no target was rewritten. "NoSuchBucket" leaves a target as it is; S3 Control's other
// errors pass.
std::optional<Targets> rewrite(const services::s3control::S3Control& control, Targets targets);

// The resource side of a target on an Outposts bucket ARN (optionally + "/object/" + key, no
// access point): S3's keys of the backing resource with the Outposts bucket's policy and keys
// merged in. None for any other resource; "NotImplemented" (501) "Operation is not supported"
// when the ARN names no Outposts bucket.
std::optional<models::authorization::ResourceAuthorization> authorization(
    const services::s3::S3Components& s3, const services::s3control::S3Control& control,
    const AwsRequest& request, std::string_view action, std::string_view resource);

}  // namespace quoravin::routes::s3::outposts
