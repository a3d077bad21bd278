#include "services/states/recovery.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "services/states/flow.hpp"

namespace quoravin::services::states::recovery {

namespace {

// The errors that end an execution past the wildcards: only their own names take them.
bool terminal(std::string_view error) {
    return error == failure::names::runtime || error == failure::names::data_limit_exceeded;
}

bool takes(std::string_view entry, std::string_view error, bool is_task) {
    if (entry == failure::names::all) return !terminal(error);
    if (entry == failure::names::task_failed) {
        return is_task && !terminal(error) && error != failure::names::timeout;
    }
    return entry == error;
}

// `seconds` as a duration rounded to the nanosecond: a negative one is zero, one beyond the
// largest duration (or not a number) is the largest, which a pause treats as "until stopped".
std::chrono::nanoseconds duration_of(double seconds) {
    if (!(seconds > 0))
        return std::isnan(seconds) ? std::chrono::nanoseconds::max()
                                   : std::chrono::nanoseconds::zero();
    const double nanos = std::round(seconds * 1e9);
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (nanos >= 9223372036854775808.0) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

}  // namespace

bool matches(std::span<const std::string> error_equals, std::string_view error, bool is_task) {
    for (const std::string& entry : error_equals) {
        if (takes(entry, error, is_task)) return true;
    }
    return false;
}

RetryBudget RetryBudget::fresh(const asl::State& state) {
    return RetryBudget{std::vector<std::uint32_t>(state.retry.size(), 0)};
}

std::uint32_t RetryBudget::retry_count() const {
    // Each counter stays below its retrier's MaxAttempts, so only a definition with many
    // retriers near the 32-bit bound could overflow; the count saturates there.
    std::uint64_t sum = std::accumulate(attempts.begin(), attempts.end(), std::uint64_t{0});
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<Retry> RetryBudget::next(std::span<const asl::Retrier> retriers,
                                       const failure::StateError& error, bool is_task) const {
    for (std::size_t k = 0; k < retriers.size(); ++k) {
        const asl::Retrier& retrier = retriers[k];
        if (!matches(retrier.error_equals, error.error, is_task)) continue;
        const std::uint32_t made = k < attempts.size() ? attempts[k] : 0;
        if (made >= retrier.max_attempts) return std::nullopt;
        double seconds = retrier.interval_seconds * std::pow(retrier.backoff_rate, made);
        if (retrier.max_delay_seconds) {
            const double cap = *retrier.max_delay_seconds;
            seconds = std::isnan(seconds) ? cap : std::min(seconds, cap);
        }
        Retry retry{duration_of(seconds), *this};
        retry.budget.attempts.resize(retriers.size(), 0);
        retry.budget.attempts[k] = made + 1;
        return retry;
    }
    return std::nullopt;
}

std::variant<run::Step, failure::StateError> caught(const asl::State& state,
                                                    const nlohmann::json& state_input,
                                                    failure::StateError error, bool is_task) {
    for (const asl::Catcher& catcher : state.catch_) {
        if (!matches(catcher.error_equals, error.error, is_task)) continue;
        nlohmann::json output = {{"Cause", error.cause}, {"Error", error.error}};
        try {
            return run::Step{catcher.next,
                             flow::place(catcher.result_path, state_input, std::move(output))};
        } catch (failure::StateError& placement) {
            return std::move(placement);
        }
    }
    return error;
}

}  // namespace quoravin::services::states::recovery
