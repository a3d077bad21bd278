// The configuration step of the modes that need one: reads the file that QUORAVIN_CONFIG names.
// Stand-in until the full configuration reader is connected: it reads only what the start-up
// guard and the serving need. Stateless functions.
#pragma once

#include <string>

namespace quoravin {

struct Config {
    std::string listen;
    // May be relative or empty, as written.
    std::string data_dir;
};

// Throws Failure: "environment variable QUORAVIN_CONFIG is not set", or the file's path, ": "
// and the cause.
Config load_config();

}  // namespace quoravin
