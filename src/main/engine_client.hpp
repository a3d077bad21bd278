// The docker client configurations of the server's own, under which the engine pulls images: the
// credential helper docker-credential-quoravin found beside the server's program, and the
// configuration of the pulls of task images outside the local registry. Built at assembly; the
// functions they give are safe to call from many threads at once.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "clients/docker/docker_cli.hpp"

namespace quoravin {

// Whether the credential helper lies beside the server's program.
bool credential_helper_beside();
// The PATH on which the docker client finds the helper: its folder, then the server's own PATH.
std::string credential_helper_path();

// Writes `settings` as `directory`/config.json; throws Failure when it cannot.
void write_client_configuration(const std::filesystem::path& directory,
                                const nlohmann::json& settings);

// The environment of the pulls of images outside the local registry: a docker configuration of
// the server's own (data_dir/ecs/engine, mode 0700), holding no login, whose credential store is
// the helper; a pull without credentials finds none there and is anonymous, one with credentials
// has them in the environment of that one docker client, never in a file or on a command line.
// Never the configuration of the host's user (~/.docker) nor a DOCKER_CONFIG the server was
// started with. Without the helper the configuration names no store, and a pull with
// credentials goes without them (a warning at start says so). Throws Failure when the
// configuration cannot be written.
clients::docker::OutsidePull outside_pulls(const std::filesystem::path& data_dir);

}  // namespace quoravin
