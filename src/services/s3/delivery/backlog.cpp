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

bool Backlog::in_flight(std::string_view bucket, std::string_view id) const {
    std::lock_guard lock(mutex_);
    return flying_.contains(std::pair{std::string(bucket), std::string(id)});
}

bool Backlog::begin(const std::string& bucket, const std::string& id,
                    std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return flying_.size() < kAttempts; })) {
        return false;
    }
    return flying_.emplace(bucket, id).second;
}

void Backlog::end(const std::string& bucket, const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        flying_.erase(std::pair{bucket, id});
    }
    changed_.notify_all();
}

void Backlog::await_idle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return flying_.empty(); });
}

}  // namespace quoravin::services::s3::delivery
