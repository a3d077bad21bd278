// How a state, or a whole walk, ends without success: StateError is the failure of one state as
// Retry and Catch match it and as an execution reports it; Halt is why a walk or a state stopped.
// The error names raised inside the engine live here so that producers and matchers share them.
// Plain values: copy freely, safe to share between threads once built.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace quoravin::services::states::failure {

// Error names raised by the engine and its modules, and the matchers of ErrorEquals lists.
namespace names {
inline constexpr std::string_view runtime = "States.Runtime";
inline constexpr std::string_view no_choice_matched = "States.NoChoiceMatched";
inline constexpr std::string_view result_path_match_failure = "States.ResultPathMatchFailure";
inline constexpr std::string_view intrinsic_failure = "States.IntrinsicFailure";
inline constexpr std::string_view task_failed = "States.TaskFailed";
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

// Why a walk or a state attempt ended without a result.
struct Halt {
    // A StateError that nothing caught.
    struct Failed {
        StateError error;
    };
    // The execution's stop flag was seen.
    struct Stopped {};

    std::variant<Failed, Stopped> reason;

    static Halt failed(StateError error) { return Halt{Failed{std::move(error)}}; }
    static Halt stopped() { return Halt{Stopped{}}; }
    bool is_stopped() const { return std::holds_alternative<Stopped>(reason); }
    // The uncaught error, or null for a stop.
    const StateError* failure() const {
        const auto* failed = std::get_if<Failed>(&reason);
        return failed ? &failed->error : nullptr;
    }
};

}  // namespace quoravin::services::states::failure
