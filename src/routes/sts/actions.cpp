#include "routes/sts/actions.hpp"

#include "models/authorization.hpp"
#include "routes/actions/request_parameters.hpp"

namespace quoravin::routes::sts::actions {

bool needs_no_decision(const AwsRequest& request) {
    const auto action = routes::actions::request_params(request)->get("Action");
    return action == "AssumeRole" || action == "GetCallerIdentity";
}

models::endpoint::PermissionTargets targets(const AwsRequest& request, const std::string&) {
    static_cast<void>(routes::actions::request_params(request)->required("Action"));
    throw models::authorization::not_authorized();
}

}  // namespace quoravin::routes::sts::actions
