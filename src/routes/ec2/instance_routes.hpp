// The one operator route of EC2's own routes under "/_quoravin/ec2/instances/", which hands each
// path to the instance events or console route. Immutable once built; safe from any request
// thread.
#pragma once

#include <memory>

#include "routes/gateway/gateway.hpp"

namespace quoravin::routes::ec2::events {
class InstanceEventsRoute;
}
namespace quoravin::routes::ec2::console {
class InstanceConsoleRoute;
}

namespace quoravin::routes::ec2::quoravin {

using console::InstanceConsoleRoute;
using events::InstanceEventsRoute;

// The operator route of the family: GET ".../{id}/events" and ".../{id}/console" (the id
// percent-decoded); any other path under the prefix 404 "NotFound", another method 405
// "MethodNotAllowed", as JSON errors.
gateway::AdmittedAnswer instance_routes(std::shared_ptr<const InstanceEventsRoute> events,
                                        std::shared_ptr<const InstanceConsoleRoute> console);

}  // namespace quoravin::routes::ec2::quoravin
