// The emulator's own routes under "/_quoravin/": each is wired to the gateway by one line of the
// table in main/operator_routes.cpp, the way main/services.cpp registers services; the routes
// matched on their exact paths before the gateway reach it through its one hook for them
// (`GatewayRoute::with_routes`), those it answers once a call is admitted through
// `GatewayRoute::with_admitted_route`. Runs once, in the gateway step of the start.
#pragma once

#include <span>
#include <string_view>

#include "routes/server/router.hpp"

namespace quoravin {

struct Foundation;
struct Assembly;

namespace routes::gateway {
class GatewayRoute;
}

// What a route is wired with: the gateway, the fixed routes it will be handed, and what the
// start built.
struct OperatorWiring {
    routes::gateway::GatewayRoute& gateway;
    routes::server::Router& fixed;
    const Foundation& foundation;
    const Assembly& assembly;
};

// One operator route: its path (a prefix for a family of paths), and how it is wired.
struct OperatorRoute {
    std::string_view path;
    void (*wire)(OperatorWiring& wiring);
};

// Wires every operator route, then hands the gateway the fixed routes. Throws Failure when a
// route's settings are refused.
void attach_operator_routes(routes::gateway::GatewayRoute& gateway, const Foundation& foundation,
                            const Assembly& assembly);

}  // namespace quoravin
