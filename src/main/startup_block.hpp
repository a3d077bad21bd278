// The lines the start prints after "quoravin listening on …": where to point a client, where the
// state lives, how requests are decided, whose credentials sign them (never the secret), which
// engine programs were found and which other listeners are open.
#pragma once

#include <string>
#include <vector>

namespace quoravin {

struct StartupFacts {
    std::string endpoint;     // "http://127.0.0.1:4566"
    std::string data_dir;     // absolute
    std::string enforcement;  // the mode's name in the configuration
    // The root user's access key id from the environment; empty when none was set there.
    std::string root_access_key_id;
    struct Engine {
        std::string name;     // "docker"
        std::string program;  // as configured
        bool found = false;   // an executable of that name or path
        std::string needed_by;
    };
    std::vector<Engine> engines;
    std::vector<std::string> listeners;  // "HTTPS on 127.0.0.1:4567", "DNS on udp …"
};

std::vector<std::string> startup_block(const StartupFacts& facts);

// Whether `program` names an executable file: a path as it stands, else a name found on PATH.
bool executable_found(const std::string& program);

}  // namespace quoravin
