// How a state, or a whole walk, ends without success: StateError is the failure of one state as
// Retry and Catch match it and as an execution reports it; Halt is why a walk or a state stopped.
// The error names raised inside the engine live here so that producers and matchers share them.
// Plain values: copy freely, safe to share between threads once built.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoravin::services::states::task {
class Call;
}

namespace quoravin::services::states::failure {

// Error names raised by the engine and its modules, and the matchers of ErrorEquals lists.
namespace names {
inline constexpr std::string_view runtime = "States.Runtime";
inline constexpr std::string_view no_choice_matched = "States.NoChoiceMatched";
inline constexpr std::string_view result_path_match_failure = "States.ResultPathMatchFailure";
inline constexpr std::string_view intrinsic_failure = "States.IntrinsicFailure";
inline constexpr std::string_view task_failed = "States.TaskFailed";
// A state's input, result or output past max_payload_bytes; like "States.Runtime", neither
// "States.ALL" nor "States.TaskFailed" takes it.
inline constexpr std::string_view data_limit_exceeded = "States.DataLimitExceeded";
// Matchers only: "States.ALL" matches every name (with the rules of Retry and Catch), and
// "States.Timeout" is never raised, since no state has a time limit.
inline constexpr std::string_view all = "States.ALL";
inline constexpr std::string_view timeout = "States.Timeout";
}  // namespace names

// The failure of one state: an error name such as "States.Runtime" and a cause, which may be
// empty. Both are kept exactly as given. Thrown by the modules that evaluate a state's data
// (templates, paths, choice rules); what() is "{error}: {cause}".
class StateError : public std::runtime_error {
  public:
    StateError(std::string error, std::string cause);

    std::string error;
    std::string cause;

    bool operator==(const StateError& other) const {
        return error == other.error && cause == other.cause;
    }
};

// Where a parked walk continues: the state it was in, with what it needs to go on as if it had
// waited on its thread.
struct ResumePoint {
    // What the walk was waiting for: the pause of a Wait state, which then finishes, the delay
    // before a retry, after which the state is attempted again, a wait inside a Parallel
    // branch or Map iteration of the state (`nested`), whose walk then goes on from `inner`, or
    // the answer of a Task state's call (`call`), with which the state's attempt then ends.
    enum class Reason : std::uint8_t { wait, retry, nested, call };

    Reason reason = Reason::wait;
    std::string state;
    // The raw input with which the state was entered.
    nlohmann::json input;
    // The retry counters of the visit, one per retrier, this retry already counted.
    std::vector<std::uint32_t> attempts;
    // The end of the wait on the engine's Pace (its monotonic time); for `nested`, that of
    // `inner`; none (zero) for `call`.
    std::chrono::nanoseconds until{0};

    // For `nested` only: the branch or item whose walk parked, the state's own input to its
    // branches or its items (as the state computed it on entry), the outputs of the branches or
    // items before it, and where that walk goes on.
    std::size_t index = 0;
    nlohmann::json prepared{};
    nlohmann::json outputs{};
    std::shared_ptr<const ResumePoint> inner{};

    // For `call`: the Task's call, which whoever parked the walk makes before taking it up, and
    // the context object of the attempt that called; for `nested`, the call of `inner` (none
    // when that waits for time).
    std::shared_ptr<task::Call> call{};
    nlohmann::json context{};
};

// Why a walk or a state attempt ended without a result.
struct Halt {
    // A StateError that nothing caught.
    struct Failed {
        StateError error;
    };
    // The execution's stop flag was seen.
    struct Stopped {};
    // The process is stopping: the walk ends at once and records nothing more.
    struct Interrupted {};
    // A wait (of a Wait state or before a retry, at any depth) longer than the run's parking
    // threshold, or a Task call of a run that parks its calls: the walk gave its thread back
    // and goes on from `point` (Engine::walk with a ResumePoint).
    struct Parked {
        ResumePoint point;
    };

    std::variant<Failed, Stopped, Interrupted, Parked> reason;

    static Halt failed(StateError error) { return Halt{Failed{std::move(error)}}; }
    static Halt stopped() { return Halt{Stopped{}}; }
    static Halt interrupted() { return Halt{Interrupted{}}; }
    static Halt parked(ResumePoint point) { return Halt{Parked{std::move(point)}}; }
    bool is_stopped() const { return std::holds_alternative<Stopped>(reason); }
    bool is_interrupted() const { return std::holds_alternative<Interrupted>(reason); }
    // The uncaught error, or null for any other halt.
    const StateError* failure() const {
        const auto* failed = std::get_if<Failed>(&reason);
        return failed ? &failed->error : nullptr;
    }
    // Where a parked walk goes on, or null.
    const ResumePoint* parked_at() const {
        const auto* parked = std::get_if<Parked>(&reason);
        return parked ? &parked->point : nullptr;
    }
};

}  // namespace quoravin::services::states::failure
