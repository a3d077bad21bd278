// The process-wide shutdown signal: a flag that turns true once and never back, with waiters.
// Every sleep, period and long poll in the system waits on it with a deadline, so stopping never
// waits for a full period. Safe to share between threads (held through std::shared_ptr).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quoravin::services::lifecycle {

class ShutdownSignal {
public:
    ShutdownSignal() = default;
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

    // Sets the flag and wakes every waiter; later calls change nothing.
    void request();
    bool requested() const;
    // Blocks until shutdown is requested.
    void wait() const;
    // Blocks until shutdown is requested or the timeout passes; true when shutdown was requested.
    bool wait_for(std::chrono::steady_clock::duration timeout) const;
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;
    // Runs `hook` once shutdown is requested (at once when it was requested already), on the
    // requesting thread after the flag is set, for waits that cannot park on this signal. A hook
    // must be quick and must not request shutdown itself.
    void on_request(std::function<void()> hook);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool requested_ = false;
    std::vector<std::function<void()>> hooks_;
};

using ShutdownHandle = std::shared_ptr<ShutdownSignal>;

}  // namespace quoravin::services::lifecycle
