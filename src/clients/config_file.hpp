// The configuration source: the interface start-up loads its Config through, the JSON file
// implementation, the in-memory parser, and load_config, which finds the file through the
// environment. Loading is stateless; sources are safe to share between threads.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "models/config/config.hpp"

namespace quoravin::clients::config_file {

// A refused configuration; what() is the whole text meant for a person, for example
// "invalid config bad.json: iam.enforcement: unknown variant `Record`, expected ...".
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConfigSource {
public:
    virtual ~ConfigSource() = default;
    // The configuration, or ConfigError.
    virtual models::config::Config load() const = 0;
};

class JsonConfigFile : public ConfigSource {
public:
    explicit JsonConfigFile(std::filesystem::path path) : path(std::move(path)) {}
    // "cannot read {path}: {error}" for a missing, unreadable or non-UTF-8 file, else
    // "invalid config {path}: {parse error}".
    models::config::Config load() const override;

    std::filesystem::path path;
};

// Parses a whole configuration text; ConfigError "{key path}: {reader message}".
models::config::Config parse(std::string_view text);

// Loads the file named by QUORAVIN_CONFIG; ConfigError "environment variable QUORAVIN_CONFIG
// is not set" when it is unset, otherwise the file's own errors.
models::config::Config load_config();

}  // namespace quoravin::clients::config_file
