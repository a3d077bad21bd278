// The registry that tests put their own endpoints behind: each endpoint registered under its
// name with the rules the server gives that name (main/services.hpp). A pure function.
#pragma once

#include "main/services.hpp"
#include "routes/gateway/gateway.hpp"

namespace quoravin::test_support {

// The services not built yet (rules only), then every entry of `endpoints` described as the
// server registers that name.
inline models::service::ServiceRegistry registry_of(routes::gateway::EndpointTable endpoints) {
    std::vector<BuiltService> built;
    for (auto& [name, endpoint] : endpoints) built.push_back({name, std::move(endpoint)});
    return register_services(built);
}

}  // namespace quoravin::test_support
