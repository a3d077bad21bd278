// The factories of ECR, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "clients/docker/docker_cli.hpp"
#include "main/factory.hpp"
#include "models/config/config.hpp"

namespace quoravin {

// The repository catalog in memory only, over the registry container of the `ecr` settings
// (started on first need, never at start, listening on a socket in data_dir/ecr/registry, mode
// 0700) and its HTTP client over that socket; keeps services::ecr::Ecr and its endpoint. Its stop
// (once drained) removes the registry container this start ran and keeps its volume. Throws
// Failure "ecr.registry_port must be 1-65535" for port 0, and when that directory cannot be made
// or the socket's path is too long.
BuiltService ecr(Build& build);
// Nothing for a registry port of 1 to 65535; Failure "ecr.registry_port must be 1-65535" for 0.
void check_registry_port(const models::config::EcrConfig& settings);
// The ECR endpoint once more, for the requests of its API host "api.ecr"; takes the endpoint
// `ecr` kept.
BuiltService api_ecr(Build& build);
// The login of the engine's pulls from the registry's public port ("localhost:{port}/…"): a
// docker configuration of the server's own (data_dir/ecr/engine, mode 0700) whose config.json
// names the credential helper docker-credential-quoravin for that host, found beside the
// server's program; each pull gets a fresh password of the server's own in the environment of
// that one docker client, ended once the pull is over. Takes the Ecr that `ecr` kept; throws
// Failure when the configuration cannot be written.
clients::docker::PullLogin engine_pulls(Build& build);

}  // namespace quoravin
