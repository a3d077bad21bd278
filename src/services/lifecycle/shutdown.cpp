#include "services/lifecycle/shutdown.hpp"

namespace quoravin::services::lifecycle {

void ShutdownSignal::request() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (requested_) return;
        requested_ = true;
        hooks.swap(hooks_);
    }
    changed_.notify_all();
    for (auto& hook : hooks) hook();
}

void ShutdownSignal::on_request(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        if (!requested_) {
            hooks_.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

bool ShutdownSignal::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void ShutdownSignal::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return requested_; });
}

bool ShutdownSignal::wait_for(std::chrono::steady_clock::duration timeout) const {
    return wait_until(std::chrono::steady_clock::now() + timeout);
}

bool ShutdownSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return requested_; });
}

}  // namespace quoravin::services::lifecycle
