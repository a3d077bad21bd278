// The branches of the serving loop's wait: each activity (a server, a listener, the web UI's
// child) runs on a thread of its own, and the first to end gives the outcome of the serving and
// asks for the shutdown, which ends the wait. Outcome is safe from any thread; a Branch is owned
// by the serving thread.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "models/signal_stack.hpp"
#include "services/lifecycle/shutdown.hpp"

namespace quoravin {

// The end of the wait: the first activity to end gives the outcome; the shutdown signal alone
// gives success.
class Outcome {
  public:
    void finish(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = std::move(failure);
    }
    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return first_ ? *first_ : std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::optional<std::string>> first_;
};

// An activity of the wait, on a thread of its own: its end ends the wait. An end that came
// before any stop was asked for is logged with what ended (`what`, such as "the HTTP server"),
// so that a server never stops without saying why.
class Branch {
  public:
    template <class Activity>
    Branch(Outcome& outcome, const services::lifecycle::ShutdownHandle& shutdown, std::string what,
           Activity activity) {
        thread_ = std::thread([&outcome, shutdown, what = std::move(what),
                               activity = std::move(activity), this]() mutable {
            // Listeners answer on their branch (DNS) as connection threads do.
            models::ensure_signal_stack();
            auto failure = activity();
            if (!shutdown->requested()) {
                if (failure)
                    spdlog::error("quoravin stopping: {} ended: {}", what, *failure);
                else
                    spdlog::info("quoravin stopping: {} ended", what);
            }
            outcome.finish(std::move(failure));
            ended_.request();
            shutdown->request();
        });
    }
    Branch(const Branch&) = delete;
    Branch& operator=(const Branch&) = delete;
    ~Branch() {
        if (thread_.joinable()) thread_.join();
    }

    bool wait_for(std::chrono::steady_clock::duration timeout) const {
        return ended_.wait_for(timeout);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    services::lifecycle::ShutdownSignal ended_;
    std::thread thread_;
};

}  // namespace quoravin
