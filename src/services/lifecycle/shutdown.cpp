#include "services/lifecycle/shutdown.hpp"

namespace quoravin::services::lifecycle {

void ShutdownSignal::request() {
    {
        std::lock_guard lock(mutex_);
        if (requested_) return;
        requested_ = true;
    }
    changed_.notify_all();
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
