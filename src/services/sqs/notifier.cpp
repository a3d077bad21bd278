/*
 * Each queue key maps to a counter and a condition variable under one shared mutex: `changed`
 * advances the counter and notifies, and `wait` sleeps until the counter leaves the value the
 * caller read earlier through `generation`, the deadline passes or `stop` is called.
 */
#include "services/sqs/notifier.hpp"

namespace quoravin::services::sqs {

QueueNotifier::Channel& QueueNotifier::channel(const std::string& key) const {
    // Inserts a channel at generation 0 for a new key, so callers must hold `mutex_`.
    return channels_[key];
}

std::uint64_t QueueNotifier::generation(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find(key);
    return found == channels_.end() ? 0 : found->second.generation;
}

bool QueueNotifier::wait(const std::string& key, std::uint64_t seen,
                         std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    auto& waited = channel(key);
    return waited.moved.wait_until(lock, deadline, [&] {
        return stopped_ || waited.generation != seen;
    }) && !stopped_;
}

void QueueNotifier::changed(const std::set<std::string>& keys) {
    if (keys.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& key : keys) {
        auto& changed = channel(key);
        ++changed.generation;
        changed.moved.notify_all();
    }
}

bool QueueNotifier::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void QueueNotifier::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [key, waited] : channels_) waited.moved.notify_all();
}

}  // namespace quoravin::services::sqs
