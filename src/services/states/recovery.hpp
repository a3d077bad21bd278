// Retry and Catch of a failed state attempt: `matches` of an ErrorEquals list, the retry
// bookkeeping of one visit (RetryBudget) with its back-off delay, and `caught`, the catcher that
// takes an error. Plain values and pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/states/asl.hpp"
#include "services/states/failure.hpp"
#include "services/states/run.hpp"

namespace quoravin::services::states::recovery {

// Whether an ErrorEquals list takes `error`: "States.ALL" takes all but "States.Runtime" and
// "States.DataLimitExceeded", "States.TaskFailed" takes (in a Task state only) all but those two
// and "States.Timeout", any other entry takes exactly its own name.
bool matches(std::span<const std::string> error_equals, std::string_view error, bool is_task);

struct Retry;

// The retries granted so far in one visit of a state: one counter per retrier.
struct RetryBudget {
    std::vector<std::uint32_t> attempts;

    // All counters zero, one per retrier of `state`.
    static RetryBudget fresh(const asl::State& state);
    // The sum of the counters: the context object's "RetryCount".
    std::uint32_t retry_count() const;
    // Whether the first retrier that matches `error` grants another attempt, and after what
    // delay (interval × backoff^count, capped by MaxDelaySeconds; negative counts as zero, and
    // one beyond what a duration holds saturates). This budget is left as it is.
    std::optional<Retry> next(std::span<const asl::Retrier> retriers,
                              const failure::StateError& error, bool is_task) const;
};

struct Retry {
    std::chrono::nanoseconds delay;
    RetryBudget budget;  // with this retry counted
};

// The first catcher of `state` that matches `error`, as its Step: the error output {"Cause",
// "Error"} placed at the catcher's ResultPath into `input`. The error itself when none matches,
// or ("States.ResultPathMatchFailure", ...) when the placement fails.
std::variant<run::Step, failure::StateError> caught(const asl::State& state,
                                                    const nlohmann::json& state_input,
                                                    failure::StateError error, bool is_task);

}  // namespace quoravin::services::states::recovery
