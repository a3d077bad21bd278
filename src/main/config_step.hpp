// The configuration step of the modes that need one: the file that QUORAVIN_CONFIG names, read
// by the configuration reader. Stateless functions.
#pragma once

#include "models/config/config.hpp"

namespace quoravin {

using Config = models::config::Config;

// Throws Failure: "environment variable QUORAVIN_CONFIG is not set", or the reader's text.
Config load_config();

}  // namespace quoravin
