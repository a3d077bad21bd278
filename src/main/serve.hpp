// The serving loop: runs the server on a data directory that the start-up guard already owns,
// until the shutdown signal or the end of one of its listeners. Called once per process by the
// serve mode.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "main/config_step.hpp"
#include "main/services.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "tui_runtime/settings.hpp"
#include "ui/ui.hpp"

namespace quoravin::routes::tls {
class CertificateResolver;
}

namespace quoravin {

struct ServeOptions {
    // Replaces the certificates the services attach to host names; set by test programs only.
    std::shared_ptr<const routes::tls::CertificateResolver> certificates;
    // Velmaris runs beside the server (`--ui`): its exit stops the server and the server's stop
    // stops it.
    std::optional<ui::Settings> web;
    // Services served beside the shipped ones, started after them; set by test programs only.
    std::vector<Registration> services;
    // The terminal console owns this server (`--tui`): the services are assembled within 10
    // seconds, the console runs beside the server once it serves, and its end stops the server.
    std::optional<tui_runtime::Settings> console;
};

// Returns when the serving has ended; throws Failure (or AwsError) when it cannot serve, or with
// the text of the listener whose failure ended it.
void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown,
                 const ServeOptions& options = {});

}  // namespace quoravin
