// The serving loop: runs the server on a data directory that the start-up guard already owns,
// until the shutdown signal. Called once per process by the serve mode.
#pragma once

#include "main/config_step.hpp"
#include "services/lifecycle/shutdown.hpp"

namespace quoravin {

// Returns when the serving has ended; throws Failure (or AwsError) when it cannot serve.
void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown);

}  // namespace quoravin
