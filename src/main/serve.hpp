// The serving loop: runs the server on a data directory that the start-up guard already owns,
// until the shutdown signal. Called once per process by the serve mode.
#pragma once

#include <optional>

#include "main/config_step.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "ui/ui.hpp"

namespace quoravin {

// Returns when the serving has ended; throws Failure (or AwsError) when it cannot serve. With
// web-interface settings, Velmaris runs beside the server: its exit stops the server, and the
// server's stop stops it.
void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown,
                 std::optional<ui::Settings> web = std::nullopt);

}  // namespace quoravin
