// RegistryTokens: the registry credentials that GetAuthorizationToken issued, and those the server
// issues itself for the engine's own pulls, each kept under the SHA-256 of its password (never the
// password itself) with the principal that asked for it and when it expires. A check is one lookup;
// expired credentials are dropped as new ones come. Owned by the Ecr service; safe from any thread
// (one lock, a leaf).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/clock/clock.hpp"

namespace quoravin::services::ecr::tokens {

// Who asked for a credential, as the gateway verified the call; all empty for an unverified one.
struct Principal {
    std::string user;
    std::string arn;
    std::string access_key;
    bool operator==(const Principal&) const = default;
};

struct Grant {
    Principal principal;
    clock::WallTime expires_at;
    // A credential of the server's own, for one pull by the container engine: it reads images
    // without an IAM decision and does nothing else.
    bool engine_pull = false;
};

class RegistryTokens {
  public:
    // Keeps `password` for `grant` until it expires; credentials already expired at `now` go.
    void keep(std::string_view password, const Grant& grant, clock::WallTime now);
    // The grant of `password` while it has not expired at `now`; nothing otherwise.
    std::optional<Grant> find(std::string_view password, clock::WallTime now) const;
    // Forgets `password` before it expires; nothing when it is not kept.
    void drop(std::string_view password);
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Grant, std::less<>> grants_;  // by the password's SHA-256 (hex)
    std::multimap<clock::WallTime, std::string> expiries_;
};

}  // namespace quoravin::services::ecr::tokens
