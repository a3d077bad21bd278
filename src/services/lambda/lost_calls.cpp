/*
 * Each loss goes into a map for lookup and a queue for expiry, both under one mutex. Only
 * remember() sweeps, so lost() has to check the age itself.
 */
#include "services/lambda/lost_calls.hpp"

namespace quoravin::services::lambda {

LostCalls::LostCalls(std::shared_ptr<const clock::Clock> clock) : clock_(std::move(clock)) {}

std::optional<AwsError> LostCalls::lost(const std::string& call) const {
    const auto now = clock_->monotonic_now();
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(call);
    if (found == entries_.end() || now - found->second.at >= keep) return std::nullopt;
    return found->second.error;
}

void LostCalls::remember(const std::string& call, const AwsError& error) {
    const auto now = clock_->monotonic_now();
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(call, Entry{now, error});
    order_.emplace_back(now, call);
    sweep(now);
}

void LostCalls::sweep(std::chrono::nanoseconds now) {
    // Runs under the caller's lock. At 10,001 entries the front pair goes; a replaced call's pair
    // frees nothing, so the loop continues.
    while (!order_.empty() && (now - order_.front().first >= keep || entries_.size() > most)) {
        const auto& [at, call] = order_.front();
        const auto found = entries_.find(call);
        // Only the pair of the call's latest loss removes it.
        if (found != entries_.end() && found->second.at == at) entries_.erase(found);
        // Popped last, because at and call refer into this pair.
        order_.pop_front();
    }
}

}  // namespace quoravin::services::lambda
