// The terminal console's settings and its attach-or-own decision: whether `--tui` attaches to
// the server that already owns the data directory or starts one of its own. A plain value; the
// decision reads the pid file, the host's processes and the network.
#pragma once

#include <optional>
#include <string>

#include "clients/processes/pid_file.hpp"
#include "clients/processes/processes.hpp"
#include "console/console.hpp"
#include "models/config/config.hpp"

namespace quoravin::tui_runtime {

struct Settings {
    std::string base_url;  // "http://" and the server's address, from console::endpoint
    std::string region;
    std::optional<console::Credentials> credentials;

    // Checks the terminal, the account, the listen address, the credentials and the region.
    // Throws Failure with the text to show.
    static Settings load(const models::config::Config& config);

    // True to attach to the live owner of the configured data directory, false to own a server.
    // Throws Failure with the refusal text when neither is safe.
    bool attaches(const models::config::Config& config) const;
    // The same with the pid file and the host's processes given.
    bool attaches(const clients::processes::PidFile& pid_file,
                  const clients::processes::Processes& processes) const;
};

}  // namespace quoravin::tui_runtime
