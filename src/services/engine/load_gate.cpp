/*
 * Holds callers back while a service's state loads on another thread. `closed_` is the quick check
 * made without the lock; `loading_` and `failure_`, under the mutex, tell a caller that finds it
 * set whether to wait or to rethrow.
 */
#include "services/engine/load_gate.hpp"

#include <spdlog/spdlog.h>

#include "models/error.hpp"

namespace quoravin::services::engine {

void LoadGate::close() {
    {
        std::lock_guard lock(mutex_);
        loading_ = true;
        failure_ = nullptr;
    }
    closed_.store(true, std::memory_order_release);
}

void LoadGate::open(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        loading_ = false;
        failure_ = failure;
    }
    // After a failure the gate stays closed, so later callers still enter `wait` and get the
    // stored exception.
    if (!failure) closed_.store(false, std::memory_order_release);
    changed_.notify_all();
}

void LoadGate::wait() const {
    std::unique_lock lock(mutex_);
    // The loading thread would otherwise wait for itself until the bound ran out.
    if (loading_ && std::this_thread::get_id() == loader_) return;
    if (!changed_.wait_for(lock, wait_bound, [this] { return !loading_; })) {
        throw AwsError("ServiceUnavailable", name_ + " is still loading its stored state", 503);
    }
    if (failure_) std::rethrow_exception(failure_);
}

bool LoadGate::load(std::chrono::milliseconds pause, const std::function<void()>& load,
                    const std::function<void(std::exception_ptr)>& finished) {
    bool abandoned = false;
    {
        std::unique_lock lock(mutex_);
        // Answers `abandoned_` even for a pause of zero, so an `abandon` made before this point
        // still counts.
        abandoned = changed_.wait_for(lock, pause, [this] { return abandoned_; });
        loader_ = std::this_thread::get_id();
    }
    if (abandoned) {
        open(std::make_exception_ptr(
            AwsError("ServiceUnavailable", name_ + " is stopping before its state loaded", 503)));
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    try {
        load();
        spdlog::debug("{} state loaded in {} ms", name_,
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count());
    } catch (...) {
        failure = std::current_exception();
    }
    // Opened before `finished` runs, so the callback can call the service without waiting.
    open(failure);
    if (finished) finished(failure);
    return !failure;
}

void LoadGate::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

}  // namespace quoravin::services::engine
