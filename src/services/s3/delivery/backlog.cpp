/*
 * Keeps the delivery worker's shared bookkeeping behind one mutex: noted buckets, taken intents,
 * running work per bucket and the count of slots in use. An attempt goes through `begin`, then
 * `leave`, and its intent stays taken until `release`. Both of the latter wake waiters, since
 * either can satisfy `await_idle`.
 */
#include "services/s3/delivery/backlog.hpp"

namespace quoravin::services::s3::delivery {

void Backlog::note(std::string_view bucket) {
    std::lock_guard lock(mutex_);
    buckets_.emplace(bucket);
}

std::vector<std::string> Backlog::buckets() const {
    std::lock_guard lock(mutex_);
    return {buckets_.begin(), buckets_.end()};
}

bool Backlog::taken(std::string_view bucket, std::string_view id) const {
    std::lock_guard lock(mutex_);
    return taken_.contains(std::pair{std::string(bucket), std::string(id)});
}

void Backlog::take(const std::string& bucket, const std::string& id) {
    std::lock_guard lock(mutex_);
    taken_.emplace(bucket, id);
}

bool Backlog::begin(const std::string& bucket, const std::string& id,
                    std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    // The slot is awaited before the intent is taken, so a timeout or a duplicate returns with
    // nothing changed.
    if (!changed_.wait_for(lock, patience, [&] { return attempts_ < kAttempts; })) return false;
    if (!taken_.emplace(bucket, id).second) return false;
    ++attempts_;
    ++running_[bucket];
    return true;
}

void Backlog::release(const std::string& bucket, const std::vector<std::string>& ids) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) taken_.erase(std::pair{bucket, id});
    }
    changed_.notify_all();
}

void Backlog::enter(const std::string& bucket) {
    std::lock_guard lock(mutex_);
    ++running_[bucket];
}

bool Backlog::leave(const std::string& bucket, bool attempt) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        if (attempt) --attempts_;
        const auto found = running_.find(bucket);
        // The pass counts as well: with its `enter` and two attempts the count is 3, and only the
        // third `leave` returns true.
        if (found != running_.end() && --found->second == 0) {
            running_.erase(found);
            last = true;
        }
    }
    changed_.notify_all();
    return last;
}

void Backlog::await_idle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return attempts_ == 0 && running_.empty() && taken_.empty(); });
}

}  // namespace quoravin::services::s3::delivery
