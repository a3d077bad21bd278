/*
 * Settles what a console client starts with: its region, its credentials and the server's URL.
 * environment_credentials passes three variables through environment_text to explicit_credentials,
 * where present turns empty text into none, so an unset, wrongly encoded or empty variable counts
 * the same. Choices that cannot be met are thrown as Failure.
 */
#include "console/console.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "models/failure.hpp"
#include "models/utf8.hpp"

namespace quoravin::console {
namespace {

std::optional<std::string> present(const std::optional<std::string>& value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !models::utf8::valid(value)) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(value);
}

std::string initial_region(const models::config::Config& config,
                           const std::optional<std::string>& requested,
                           const std::optional<std::string>& fallback) {
    // Only an absent request falls back. An empty or unknown one is still looked up, and refused,
    // rather than replaced by the fallback.
    const auto& wanted = requested ? requested : fallback;
    if (wanted) {
        for (const auto& region : config.regions)
            if (region.name() == *wanted) return *wanted;
        throw Failure("The selected AWS region is not configured locally");
    }
    if (config.regions.empty()) throw Failure("At least one region must be configured");
    return config.regions.front().name();
}

std::optional<Credentials> explicit_credentials(const std::optional<std::string>& access_key_id,
                                                const std::optional<std::string>& secret_access_key,
                                                const std::optional<std::string>& session_token) {
    auto id = present(access_key_id);
    auto secret = present(secret_access_key);
    auto token = present(session_token);
    if (!id && !secret && !token) return std::nullopt;
    if (id && secret) return Credentials{*id, *secret, token};
    // Reached with half a pair or a lone token: a key id with an empty secret and a token ends
    // here.
    throw Failure(
        "incomplete credential pair: supply AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (and "
        "optional AWS_SESSION_TOKEN)");
}

std::optional<Credentials> environment_credentials() {
    return explicit_credentials(environment_text("AWS_ACCESS_KEY_ID"),
                                environment_text("AWS_SECRET_ACCESS_KEY"),
                                environment_text("AWS_SESSION_TOKEN"));
}

std::string endpoint(const models::socket_address::SocketAddress& address) {
    auto target = address;
    if (target.unspecified()) {
        target.bytes = {};
        if (target.v6)
            target.bytes[15] = 1;
        else
            target.bytes = {127, 0, 0, 1};
    }
    return "http://" + target.to_string();
}

}  // namespace quoravin::console
