/*
 * Lets a call through to authorization only when its target header is present and names
 * LookupEvents, and gives it one row on "*".
 */
#include "routes/cloudtrail/actions.hpp"

#include "models/authorization.hpp"

namespace quoravin::routes::cloudtrail::actions {

std::optional<routes::actions::Targets> targets(const AwsRequest& request, const std::string&) {
    if (!request.header("x-amz-target") || routes::actions::operation(request) != "LookupEvents") {
        throw models::authorization::not_authorized();
    }
    return routes::actions::same("cloudtrail", "LookupEvents", "*");
}

}  // namespace quoravin::routes::cloudtrail::actions
