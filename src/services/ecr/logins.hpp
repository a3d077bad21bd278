// Logins: the credentials of the local registry: the tokens GetAuthorizationToken issues to
// clients and the passwords the server makes for the container engine's pulls. A component of the
// Ecr service (ecr.hpp), which owns it; safe from any thread (the token table guards itself).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/clock/clock.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/tokens.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ecr {

// What a client needs to log in to the local registry.
struct Authorization {
    std::string token;  // standard base64 of "AWS:{password}"
    clock::WallTime expires_at;
    std::string proxy_endpoint;  // "http://{loopback host}:{port}"
};

class Logins {
  public:
    Logins(std::shared_ptr<const host::RegistryHost> host, std::shared_ptr<const ids::IdSource> ids,
           std::shared_ptr<const clock::Clock> clock)
        : host_(std::move(host)), ids_(std::move(ids)), clock_(std::move(clock)) {}
    Logins(const Logins&) = delete;
    Logins& operator=(const Logins&) = delete;

    // Login data for the local registry, once its container answers: a fresh token, valid for
    // twelve hours from now, and the registry's plain-HTTP address. The registry's front takes
    // it as Basic credentials "AWS" and the password, on behalf of `principal`.
    Authorization authorization(const tokens::Principal& principal) const;
    // The grant of a password that authorization issued, while it has not expired.
    std::optional<tokens::Grant> grant(std::string_view password) const;
    // A password of the server's own for one pull by the container engine, valid for `lifetime`
    // unless ended sooner: the front lets it read images (and nothing else) without an IAM
    // decision. Only its digest is kept; the caller hands it to the engine's client in memory.
    std::string engine_pull_password(std::chrono::milliseconds lifetime) const;
    void end_engine_pull(std::string_view password) const;

  private:
    const std::shared_ptr<const host::RegistryHost> host_;
    const std::shared_ptr<const ids::IdSource> ids_;
    const std::shared_ptr<const clock::Clock> clock_;
    mutable tokens::RegistryTokens tokens_;
};

}  // namespace quoravin::services::ecr
