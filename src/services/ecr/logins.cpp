// Registry logins: tokens for clients and passwords for the container engine's pulls.
#include "services/ecr/logins.hpp"

#include "models/base64.hpp"
#include "models/ecr/records.hpp"

namespace quoravin::services::ecr {

namespace {

constexpr std::chrono::hours authorization_lifetime{12};

}  // namespace

Authorization Logins::authorization(const tokens::Principal& principal) const {
    // Comes first so that a registry that fails to start throws before any password is made or
    // kept; the port for the endpoint is read afterwards.
    host_->ensure();
    // 122 random bits from the kernel's source; only their digest is kept.
    const auto password = ids_->uuid();
    // One clock reading serves both the expiry and the table's notion of now, so the two cannot
    // disagree.
    const auto now = clock_->now();
    const auto expires_at = now + authorization_lifetime;
    tokens_.keep(password, tokens::Grant{principal, expires_at}, now);
    const auto token = models::base64::encode("AWS:" + password);
    return Authorization{
        token, expires_at,
        "http://" + std::string(models::ecr::loopback_host) + ":" + std::to_string(host_->port())};
}

std::optional<tokens::Grant> Logins::grant(std::string_view password) const {
    return tokens_.find(password, clock_->now());
}

std::string Logins::engine_pull_password(std::chrono::milliseconds lifetime) const {
    const auto password = ids_->uuid();
    const auto now = clock_->now();
    // The principal stays empty because the server acts for itself here, and engine_pull tells
    // this grant from a client's. The cast truncates any part of the lifetime finer than WallTime
    // can hold.
    tokens::Grant grant{{}, now + std::chrono::duration_cast<clock::WallTime::duration>(lifetime)};
    grant.engine_pull = true;
    tokens_.keep(password, grant, now);
    return password;
}

void Logins::end_engine_pull(std::string_view password) const { tokens_.drop(password); }

}  // namespace quoravin::services::ecr
