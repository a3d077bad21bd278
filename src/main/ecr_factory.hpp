// The factories of ECR, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"
#include "models/config/config.hpp"

namespace quoravin {

// The repository catalog in memory only, over the registry container of the `ecr` settings
// (started on first need, never at start) and its HTTP client on 127.0.0.1; keeps
// services::ecr::Ecr and its endpoint. Throws Failure "ecr.registry_port must be 1-65535" for
// port 0.
BuiltService ecr(Build& build);
// Nothing for a registry port of 1 to 65535; Failure "ecr.registry_port must be 1-65535" for 0.
void check_registry_port(const models::config::EcrConfig& settings);
// The ECR endpoint once more, for the requests of its API host "api.ecr"; takes the endpoint
// `ecr` kept.
BuiltService api_ecr(Build& build);
// What the engine's pulls of the registry's images name in place of "localhost:{public port}/":
// the registry container's own port, "localhost:{private port}/", which asks for no
// credentials; takes the Ecr that `ecr` kept.
std::string engine_pulls(Build& build);

}  // namespace quoravin
