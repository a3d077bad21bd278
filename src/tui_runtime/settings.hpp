// The terminal console's settings and its attach-or-own decision: whether `--tui` attaches to
// the server that already owns the data directory or starts one of its own. A plain value; the
// decision reads the pid file, the host's processes and the network.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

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

    // The console's key pair for an owned server, from `issue` (the IAM directory's console
    // credentials under `mode`) unless the environment gave one. Throws Failure with the display
    // text of the IAM refusal.
    using Issuer =
        std::function<std::pair<std::string, std::string>(models::config::IamEnforcement)>;
    void bootstrap(const Issuer& issue, models::config::IamEnforcement mode);
    // The session: the signed client, the identity check (10 s), the console state and the
    // terminal loop until the user quits or `stop` is requested. Throws Failure with the text
    // to show; nothing before the loop touches the terminal.
    void run(const models::config::Config& config, bool owned, std::stop_token stop = {}) &&;
};

}  // namespace quoravin::tui_runtime
