// The IAM areas whose route modules are not built yet. Each stands in the dispatch chain where
// its module will go and answers its own actions with an explicit "NotImplemented" error naming
// the area, so that a client learns the action is known but not served. Constant tables; safe
// from any thread.
#pragma once

#include <string_view>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::pending {

enum class Area {
    Reports,
};

// Nothing when `action` is not one of the area's; otherwise throws "NotImplemented" (501)
// "IAM <area> actions are not implemented yet".
Outcome route(Area area, std::string_view action);

}  // namespace quoravin::routes::iam::pending
