// The S3 front's reading of multi-region access points: an address (a Host header value, a path
// segment, an ARN) resolves to an MRAP first and to an access point after, and a request
// through an MRAP is authorized with the MRAP's policy on its member bucket.
#pragma once

#include <optional>
#include <string_view>

#include "models/authorization.hpp"
#include "models/request.hpp"
#include "models/s3control/resolution.hpp"
#include "services/s3/components.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3::mrap {

using models::request::AwsRequest;

// `MultiRegion::resolve`, then `S3Control::resolve_access_point` when that finds
// nothing; either's error unchanged.
std::optional<models::s3control::AccessPointResolution> resolve_address(
    const services::s3control::S3Control& control, std::string_view reference);

// Through a multi-region access point: keeps the region the client addressed in
// "x-quoravin-s3-requested-region" and sets the request's region to the member bucket's (the
// bucket's "NoSuchBucket" unchanged). Nothing for another access point.
void reroute(const services::s3::S3Components& s3, AwsRequest& request,
             const models::s3control::AccessPointResolution& found);

// The resource side of a target on an MRAP resource (its ARN, optionally + "/object/" + key):
// S3's keys of the member bucket's resource with the MRAP's policy in place of the bucket's,
// "s3:DataAccessPointArn", "s3:DataAccessPointAccount" and "aws:RequestedRegion". None when
// the resource names no MRAP.
std::optional<models::authorization::ResourceAuthorization> authorization(
    const services::s3::S3Components& s3, const services::s3control::S3Control& control,
    const AwsRequest& request, std::string_view action, std::string_view resource);

// The region the client addressed: "x-quoravin-s3-requested-region", else the request's.
std::string requested_region(const AwsRequest& request);

}  // namespace quoravin::routes::s3::mrap
