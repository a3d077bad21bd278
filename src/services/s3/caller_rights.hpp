// CallerRights: how the S3 service asks about the caller of the request at hand, for the checks
// that depend on the caller's own policies rather than on a resource's.
#pragma once

#include <functional>
#include <string_view>

namespace quoravin::services::s3 {

// Whether the caller may take `action` on `resource` (an ARN), by the caller's own policies. An
// empty one asks nothing.
using CallerRights = std::function<bool(std::string_view action, std::string_view resource)>;

}  // namespace quoravin::services::s3
