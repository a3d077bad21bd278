// LoadGate: where the callers of a service whose stored state loads in the background (after the
// server answers) wait until it is loaded. Owned by the service whose state it guards; safe to
// share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quoravin::services::engine {

class LoadGate {
  public:
    // How long a caller waits for a load before it is answered "ServiceUnavailable" (503),
    // which clients retry: below their usual read timeout.
    static constexpr std::chrono::seconds wait_bound{30};

    // `name` is the service's, for the refusal's message.
    explicit LoadGate(std::string name) : name_(std::move(name)) {}
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    // A load is under way: callers wait from now on. Before the service is shared.
    void close();
    // The load ended, well (null) or with `failure`, which every caller gets from then on.
    void open(std::exception_ptr failure);
    // Returns at once when no load is under way, and on the loading thread itself (the load may
    // finish its work through the service's own calls); else waits for it and throws its failure,
    // or "ServiceUnavailable" past `wait_bound`.
    void pass() const {
        if (closed_.load(std::memory_order_acquire)) wait();
    }
    // Whether the state is loaded and usable: always, unless a load is under way or failed.
    bool loaded() const { return !closed_.load(std::memory_order_acquire); }

    // The loading thread's whole part, once, after `close`: waits `pause` (tests watch a load
    // run late), runs `load`, logs "<name> state loaded in N ms", opens the gate with how it
    // ended and tells `finished` (null or the load's exception). When `abandon` cut the pause
    // short, nothing loads, `finished` hears nothing and callers get "ServiceUnavailable".
    // Answers whether the state loaded.
    bool load(std::chrono::milliseconds pause, const std::function<void()>& load,
              const std::function<void(std::exception_ptr)>& finished);
    // Cuts the pause of `load` short: the service is going away.
    void abandon();

  private:
    void wait() const;

    const std::string name_;
    // True from `close` until a load ended well: callers of a loaded state pay one atomic load.
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool loading_ = false;      // under mutex_
    bool abandoned_ = false;    // under mutex_
    std::thread::id loader_;    // under mutex_: the thread running `load`
    std::exception_ptr failure_;  // under mutex_
};

}  // namespace quoravin::services::engine
