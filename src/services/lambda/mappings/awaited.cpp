/*
 * Turns an invocation on the background pool into a blocking call. The caller and the worker share
 * a Pending through a shared pointer, and the set of registered ones lets stop() reach every
 * waiting caller.
 */
#include "services/lambda/mappings/awaited.hpp"

#include "services/background/background.hpp"
#include "services/invocation/function_invocation.hpp"

namespace quoravin::services::lambda::mappings {

// One invocation under way: the worker writes the result, then finishes the completion.
struct AwaitedInvocations::Pending {
    loops::Completion done;
    std::optional<queues::Invoked> result;
};

std::optional<queues::Invoked> AwaitedInvocations::invoke(
    const Parts& parts, const std::string& region, const std::string& function,
    nlohmann::json payload, std::chrono::nanoseconds period,
    const std::function<void()>& elapsed) const {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        pending_.insert(pending);
    }
    // Unregisters on every way out, including a throw of elapsed.
    struct Forget {
        const AwaitedInvocations& awaited;
        const std::shared_ptr<Pending>& pending;
        ~Forget() {
            std::lock_guard lock(awaited.mutex_);
            awaited.pending_.erase(pending);
        }
    } forget{*this, pending};
    // A stop that came before the registration has interrupted nothing.
    if (stopping_) return std::nullopt;
    // The task owns copies of all it uses, since the caller may return on a stop while the
    // invocation still runs.
    parts.background.submit_correlated(
        [invoker = parts.invoker, pending, region, function, payload = std::move(payload)] {
            queues::Invoked result = AwsError("InternalFailure", "Function invocation failed", 500);
            try {
                result = invoker->invoke(region, function, payload);
            } catch (const AwsError& error) {
                result = error;
            } catch (const std::exception& error) {
                result = AwsError("InternalFailure",
                                  std::string("Function invocation failed: ") + error.what(), 500);
            }
            // Written before finish(), because the waiting side reads the result only once woken
            // as finished.
            pending->result = std::move(result);
            pending->done.finish();
        });
    for (;;) {
        // The deadline is taken anew each round, so time spent in elapsed does not shorten the
        // next period.
        switch (parts.pace.wait_until(parts.pace.now() + period, pending->done)) {
            case loops::Wake::finished:
                return std::move(pending->result);
            case loops::Wake::stopping:
                return std::nullopt;
            case loops::Wake::elapsed:
                break;
        }
        if (elapsed) elapsed();
    }
}

void AwaitedInvocations::stop() {
    // Set before the set is walked, while invoke() registers before it reads the flag: a racing
    // invocation is either interrupted here or sees the flag itself.
    stopping_ = true;
    std::lock_guard lock(mutex_);
    for (const auto& pending : pending_) pending->done.interrupt();
}

}  // namespace quoravin::services::lambda::mappings
