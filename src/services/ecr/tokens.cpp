/*
 * Keeps credentials in two containers under one lock, grants by password hash for lookup and
 * hashes by expiry for sweeping, so that expired ones are found without walking every grant.
 */
#include "services/ecr/tokens.hpp"

#include "models/digest.hpp"

namespace quoravin::services::ecr::tokens {

void RegistryTokens::keep(std::string_view password, const Grant& grant, clock::WallTime now) {
    auto key = models::digest::sha256_hex(password);
    std::lock_guard lock(mutex_);
    while (!expiries_.empty() && expiries_.begin()->first <= now) {
        grants_.erase(expiries_.begin()->second);
        expiries_.erase(expiries_.begin());
    }
    expiries_.emplace(grant.expires_at, key);
    grants_.insert_or_assign(std::move(key), grant);
}

std::optional<Grant> RegistryTokens::find(std::string_view password, clock::WallTime now) const {
    const auto key = models::digest::sha256_hex(password);
    std::lock_guard lock(mutex_);
    const auto found = grants_.find(key);
    // Lookup removes nothing, so an expired grant can still be here until a later keep; a grant
    // expiring exactly at `now` counts as expired.
    if (found == grants_.end() || found->second.expires_at <= now) return std::nullopt;
    return found->second;
}

void RegistryTokens::drop(std::string_view password) {
    const auto key = models::digest::sha256_hex(password);
    std::lock_guard lock(mutex_);
    const auto found = grants_.find(key);
    if (found == grants_.end()) return;
    // Several credentials may share one expiry, so the hash picks out the right entry.
    auto [at, end] = expiries_.equal_range(found->second.expires_at);
    while (at != end && at->second != key) ++at;
    if (at != end) expiries_.erase(at);
    grants_.erase(found);
}

std::size_t RegistryTokens::size() const {
    std::lock_guard lock(mutex_);
    return grants_.size();
}

}  // namespace quoravin::services::ecr::tokens
