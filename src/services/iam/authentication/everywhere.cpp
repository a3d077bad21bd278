/*
 * Looks a refusal up under a shared lock by access key, ARN, service prefix and flag; a miss is
 * judged with no lock held, then stored under the exclusive one.
 */
#include "services/iam/authentication/everywhere.hpp"

#include "services/iam/authentication/authorization.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"

namespace quoravin::services::iam::authentication {

std::optional<models::authorization::Verdict> EverywhereRefusals::refused(
    const directory::IamComponents& iam, const VerifiedIdentity& identity, std::string_view prefix,
    bool resource_policies) const {
    auto state = iam.catalog().snapshot();
    std::string key = identity.access_key_id + '\n' + identity.arn + '\n' + std::string(prefix) +
                      (resource_policies ? "\n+" : "\n-");
    {
        std::shared_lock lock(mutex_);
        if (state_ == state) {
            if (auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
        }
    }
    // Judged on a state no older than `state`: a newer one, installed meanwhile, is judged anew
    // at the next call.
    auto verdict = authorization::refused_everywhere(iam, identity, prefix, resource_policies);
    std::unique_lock lock(mutex_);
    // A full map is emptied whole, even for the same state, so it never holds more than `capacity`
    // entries.
    if (state_ != state || verdicts_.size() >= capacity) {
        verdicts_.clear();
        state_ = std::move(state);
    }
    // Two threads may judge the same key at once; `emplace` keeps the verdict stored first.
    verdicts_.emplace(std::move(key), verdict);
    return verdict;
}

}  // namespace quoravin::services::iam::authentication
