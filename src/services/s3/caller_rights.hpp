// CallerRights: how the S3 service asks about the caller of the request at hand, for what it then
// does for her (a role it takes, a queue it sends to): the decision of the acting row on the
// resource, with the target's own policy.
#pragma once

#include <functional>
#include <string_view>

#include "models/iam/acting.hpp"

namespace quoravin::services::s3 {

// Whether the caller may have S3 act as `site` says on `resource` (an ARN). An empty one asks
// nothing.
using CallerRights =
    std::function<bool(const models::iam::acting::Site& site, std::string_view resource)>;

}  // namespace quoravin::services::s3
