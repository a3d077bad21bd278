// The web-interface launcher of the `--ui` mode: runs the companion program Velmaris (a Python
// application found beside the executable or through QUORAVIN_UI_DIR) as a child process pointed
// at this server's AWS endpoint. `Settings::load` checks everything before the data directory is
// touched; `Settings::start` spawns the child once the services stand; the serving loop owns the
// child, watches it with `wait` and ends it with `stop`. Stateless functions around one child.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clients/child_process.hpp"
#include "models/config/config.hpp"

namespace quoravin::ui {

// An access key id and its secret access key.
using AccessKeyPair = std::pair<std::string, std::string>;

// Issues the UI's access key when the environment supplies none: the IAM directory's
// `ui_credentials` for the enforcement mode. Throws AwsError (or Failure) when it refuses.
using CredentialIssuer = std::function<AccessKeyPair(models::config::IamEnforcement)>;

struct Settings {
    std::filesystem::path ui_dir;       // the Velmaris directory; the child's working directory
    std::string interpreter;            // an absolute path or a bare command name
    std::filesystem::path ui_data_dir;  // "ui" under the data directory
    std::string endpoint;               // this server's AWS endpoint URL
    std::string region;                 // the first configured region
    std::optional<AccessKeyPair> credentials;  // explicit, from the environment
    std::uint16_t port = 8080;                 // the web UI's HTTP port
    // The address the web UI listens on: loopback unless VELMARIS_HOST names another, since the
    // UI acts with an IAM access key for whoever reaches it.
    std::string host = "127.0.0.1";

    // Reads the environment and checks the files; throws Failure with the text to show.
    static Settings load(const models::config::Config& config);

    // Spawns Velmaris with its environment and prints "Velmaris UI (pid N): …" on standard
    // error. `issuer` may be empty when no IAM directory exists; explicit credentials are then
    // required. Throws Failure with the text to show. The child is killed when its owner goes.
    std::unique_ptr<clients::child_process::ChildProcess> start(
        const CredentialIssuer& issuer, models::config::IamEnforcement enforcement) &&;
};

// The Python text run with "-c": refreshes Velmaris's saved "quoravin" endpoint and serves the
// application with uvicorn on the host and port given as arguments.
const std::string& launcher_text();

// Waits at most `limit` for the child: none while it runs, else the text that stops the server
// ("Velmaris exited (…); …" or "cannot monitor Velmaris: …").
std::optional<std::string> wait(clients::child_process::ChildProcess& child,
                                std::chrono::milliseconds limit);

// Ends the child: SIGTERM, up to 3 seconds, then SIGKILL and a wait. Never fails.
void stop(clients::child_process::ChildProcess& child);

}  // namespace quoravin::ui
