// The resource side of requests for S3 Access Grants resources: the instance's resource policy
// for the instance, its locations and grants (their tags come with every record through the
// endpoint's ARN index). Reads a snapshot; safe from any thread.
#pragma once

#include <string_view>

#include "models/authorization.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::grants {

// The resource policy of `region`'s instance when `resource` is that instance's ARN or lies
// under it; nothing for another region's or account's resource.
models::authorization::ResourceAuthorization grants_resource_authorization(
    const ControlComponents& control, std::string_view region, std::string_view resource);

}  // namespace quoravin::services::s3control::grants
