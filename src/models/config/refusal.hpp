// The texts that refuse a setting at start. Each names the setting (its key path in the
// configuration file, or its environment variable) and what the setting accepts; none shows the
// value it was given, which may be a secret. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::models::config {

// "{setting} must be {accepted}".
std::string refusal(std::string_view setting, std::string_view accepted);

// "a whole number from {least} to {most}", what a number setting accepts.
std::string whole_number(std::uint64_t least, std::uint64_t most);

// "{setting}: cannot bind {address}: {cause}", the refusal of a listen address that cannot be
// bound (in use, not an address of the host, a privileged port).
std::string bind_refusal(std::string_view setting, std::string_view address,
                         std::string_view cause);

// Runs `check` on the value of `setting`: an AwsError it throws is thrown again with its message
// after "{setting}: ", so that a check written for a value names the setting it refuses.
template <class Check>
void within(std::string_view setting, Check&& check) {
    try {
        check();
    } catch (const AwsError& error) {
        throw AwsError(error.code, std::string(setting) + ": " + error.message, error.status);
    }
}

}  // namespace quoravin::models::config
