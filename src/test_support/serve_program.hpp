// The serve mode's loop for a test program that sets its own ServeOptions: logging on standard
// output, the shutdown signal on SIGTERM and SIGINT, the configuration of QUORAVIN_CONFIG, and a
// failure printed as "quoravin: <text>" on standard error. Called once, from the program's entry.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>

#include "main/config_step.hpp"
#include "main/logging.hpp"
#include "main/serve.hpp"
#include "main/shutdown_notifications.hpp"
#include "models/error.hpp"

namespace quoravin::test_support {

// Serves until the shutdown signal with the options `options` gives; returns the exit status.
inline int serve_program(const std::function<ServeOptions()>& options) {
    try {
        ignore_broken_pipes();
        install_stdout_logging();
        auto shutdown = shutdown_notifications();
        auto config = load_config();
        serve_owned(config, shutdown, options());
        return 0;
    } catch (const AwsError& error) {
        std::fprintf(stderr, "quoravin: %s\n", error.to_string().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quoravin: %s\n", error.what());
    }
    return 1;
}

}  // namespace quoravin::test_support
