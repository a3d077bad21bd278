// The serving loop of the test drivers that put endpoints of their own behind the real gateway:
// signed calls are verified like the server does, with the account-root key pair of the
// environment and the configured enforcement mode over an IAM directory without stored state.
// Prints "quoravin listening on " like the server and serves until the process is killed.
#pragma once

#include <iostream>
#include <memory>
#include <stdexcept>

#include "main/config_step.hpp"
#include "main/iam_factory.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/server/http_server.hpp"
#include "services/iam/directory.hpp"
#include "test_support/service_registry.hpp"

namespace quoravin::test_support {

inline void serve_gateway(const Config& config, routes::gateway::EndpointTable endpoints) {
    auto ids = std::make_shared<services::ids::RandomIds>();
    auto iam = std::make_shared<services::iam::directory::Iam>(
        config.account_id, ids, std::make_shared<services::clock::SystemClock>());
    if (auto root = root_credentials_from_environment()) iam->with_root_credentials(*root);
    routes::gateway::GatewayRoute gateway(registry_of(std::move(endpoints)),
                                          models::region::RegionCatalog(config.regions), ids);
    gateway.with_iam(iam, config.iam.enforcement);
    auto route = std::make_shared<const routes::gateway::GatewayRoute>(std::move(gateway));
    auto router = std::make_shared<const routes::server::Router>(
        routes::gateway::GatewayRoute::router(route));
    routes::server::HttpServer server(clients::net::TcpListener::bind(config.listen), router);
    std::cout << "quoravin listening on " << server.local_address() << std::endl;
    if (auto failure = server.serve()) throw std::runtime_error(*failure);
}

}  // namespace quoravin::test_support
