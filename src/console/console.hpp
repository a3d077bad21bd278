// Console attachment helpers, shared by the terminal console and the web-interface launcher:
// the starting region, explicit credentials from the environment, the server's base URL and
// terminal-safe display of untrusted text. Stateless functions; they read the environment and
// the configuration only and are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/config/config.hpp"
#include "models/console_text.hpp"
#include "models/socket_address.hpp"

namespace quoravin::console {

// Explicit AWS credentials of a client; the key id and the secret are never empty.
using models::console_text::Credentials;

// The requested region (the first given of `requested` and `fallback`) when it is configured,
// else the first configured region when none is requested. Throws Failure "The selected AWS
// region is not configured locally" or "At least one region must be configured".
std::string initial_region(const models::config::Config& config,
                           const std::optional<std::string>& requested,
                           const std::optional<std::string>& fallback);

// Empty values count as absent. None at all: no credentials; the pair (with the token when
// given): credentials; anything else throws Failure "incomplete credential pair: …".
std::optional<Credentials> explicit_credentials(const std::optional<std::string>& access_key_id,
                                                const std::optional<std::string>& secret_access_key,
                                                const std::optional<std::string>& session_token);

// explicit_credentials of AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN.
std::optional<Credentials> environment_credentials();

// "http://" and the address with its port; an unspecified address becomes the loopback address
// of its family.
std::string endpoint(const models::socket_address::SocketAddress& address);

// At most 8192 characters of `text`, control and bidirectional formatting characters shown as
// "\u{hex}", with "… [truncated]" appended when characters were dropped.
using models::console_text::safe;

// The environment variable's value; none when unset or not valid UTF-8.
std::optional<std::string> environment_text(const char* name);

}  // namespace quoravin::console
