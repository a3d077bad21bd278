/*
 * Delegates to the configuration reader and turns its ConfigError into Failure with the text
 * unchanged.
 */
#include "main/config_step.hpp"

#include "clients/config_file.hpp"
#include "models/failure.hpp"

namespace quoravin {

Config load_config() {
    try {
        return clients::config_file::load_config();
    } catch (const clients::config_file::ConfigError& error) {
        throw Failure(error.what());
    }
}

}  // namespace quoravin
