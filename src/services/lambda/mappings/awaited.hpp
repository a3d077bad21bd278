// AwaitedInvocations: the function invocations that a conveyor's loops wait for, each run on the
// background pool while its loop waits on the pace; the stop interrupts every wait under way and
// ends later ones at once. Owned by one conveyor; safe to share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "services/lambda/forward.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::lambda::mappings {

class AwaitedInvocations {
  public:
    AwaitedInvocations() = default;
    AwaitedInvocations(const AwaitedInvocations&) = delete;
    AwaitedInvocations& operator=(const AwaitedInvocations&) = delete;

    // What one invocation needs: who runs it, where it runs, and the pace its loop waits on.
    struct Parts {
        const std::shared_ptr<const invocation::FunctionInvocation>& invoker;
        background::Background& background;
        const loops::Pace& pace;
    };

    // Invokes `function` of `region` with `payload` on the background pool and waits for the
    // outcome (an error that kept the function from running, or any other exception, becomes
    // the outcome as an "InternalFailure"); each time `period` passes first, `elapsed` runs
    // (when given), and a throw of it abandons the invocation. None when the stop ended the
    // wait or came before it.
    std::optional<queues::Invoked> invoke(const Parts& parts, const std::string& region,
                                          const std::string& function, nlohmann::json payload,
                                          std::chrono::nanoseconds period,
                                          const std::function<void()>& elapsed = {}) const;

    // Interrupts every wait under way; later invocations return none at once.
    void stop();

  private:
    struct Pending;

    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    mutable std::set<std::shared_ptr<Pending>> pending_;
};

}  // namespace quoravin::services::lambda::mappings
