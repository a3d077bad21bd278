// Engine: runs parsed state machine definitions. One walk per execution goes from the start
// state to the end on the caller's thread, performs each state by its kind, records the state
// events in the run's journal, applies Retry and Catch, and ends with the output or a Halt.
// Parallel branches and Map iterations are nested walks of the same engine (walk_branch), run
// one after another on the same thread. Every wait longer than the run's parking threshold, at
// any depth, parks the walk: it returns Halt::Parked with where it goes on, holding no thread;
// so does every Task call of a run that parks its calls, with the call for its caller to make.
// Built once by the service with its collaborators and shared (std::shared_ptr) by every running
// execution; safe to use from any number of threads (the messaging pair is set once, under its
// lock).
//
// Caller's side: build the Engine, then `with_messaging` and `with_authority` at assembly; per
// execution build a run::Run and call `walk`. A walk that ends Parked is continued later by
// `walk` with its ResumePoint. Stopped means StopExecution's stop was seen; Interrupted means
// the process is stopping, and nothing more was recorded.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <variant>

#include "services/clock/clock.hpp"
#include "services/loops/pace.hpp"
#include "services/states/asl.hpp"
#include "services/states/failure.hpp"
#include "services/states/run.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
class MessageQueues;
class TopicPublisher;
}  // namespace quoravin::services::invocation

namespace quoravin::services::states::engine {

// How a walk ended: the output, or why not.
using Walked = std::variant<nlohmann::json, failure::Halt>;
// How one state attempt ended: a Step, or a Halt (Failed goes to Retry and Catch).
using Performed = std::variant<run::Step, failure::Halt>;

// Whether an execution's role may make one Task call. Asked before every call with the run's
// role ARN, the action ("lambda:InvokeFunction", "sqs:SendMessage", "sns:Publish") and the ARN
// of the function, queue or topic. Implementations are safe to call from any thread.
class TaskAuthority {
  public:
    virtual ~TaskAuthority() = default;
    virtual bool allows(std::string_view role_arn, std::string_view action,
                        std::string_view resource_arn) const = 0;
};

// The default authority: every call is allowed.
class AllowEveryTask final : public TaskAuthority {
  public:
    bool allows(std::string_view, std::string_view, std::string_view) const override {
        return true;
    }
};

// The services that messaging Task states call: SNS topics, then SQS queues.
struct Messaging {
    std::shared_ptr<invocation::TopicPublisher> sns;
    std::shared_ptr<invocation::MessageQueues> sqs;
};

// How long a Wait state waits from `now` on its effective input: Seconds as given, a Timestamp
// less now (zero when past), SecondsPath a non-negative JSON integer, TimestampPath an RFC 3339
// text with offset. Saturates at the largest duration (a pause of that waits until stopped).
// Throws ("States.Runtime", "The Wait path '{path}' does not reference a valid value").
std::chrono::nanoseconds wait_duration(const asl::WaitFor& wait, const nlohmann::json& state_input,
                                       clock::WallTime now);

class Engine {
  public:
    // `pace` times every pause (Wait states, retry delays) and tells when the process stops;
    // `clock` stamps "EnteredTime" and is the "now" of Wait timestamps (in tests the ManualClock
    // that a ManualPace moves).
    Engine(std::shared_ptr<const invocation::FunctionInvocation> functions, loops::PaceHandle pace,
           clock::ClockHandle clock);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sets the messaging pair once, at assembly; a messaging Task before it fails
    // "States.TaskFailed".
    void with_messaging(std::shared_ptr<invocation::TopicPublisher> sns,
                        std::shared_ptr<invocation::MessageQueues> sqs);
    void with_authority(std::shared_ptr<const TaskAuthority> authority);

    // A whole machine's walk from its start state with `input`. Its Waits and retry delays,
    // in nested walks too, park when the run's threshold says so, and its Task calls when the
    // run parks its calls; a state's output past
    // payload::max_payload_bytes fails the walk ("States.DataLimitExceeded") before it is
    // recorded.
    Walked walk(const asl::Definition& definition, const run::Run& run, nlohmann::json input) const;
    // Continues a parked walk: a Wait finishes its state once `point.until` has passed
    // (WaitStateExited, then its Next); a retry delay attempts the state again with the recorded
    // counters; a call point ends its Task attempt with what the made call concludes to (then
    // Retry and Catch as on the walk); a nested point takes up its Parallel or Map state inside
    // the branch or item that parked. No second "{Kind}StateEntered" is recorded.
    Walked walk(const asl::Definition& definition, const run::Run& run,
                failure::ResumePoint point) const;
    // A nested walk (a Parallel branch, a Map iteration) on the same run: the same journal,
    // stop and parking. The second form takes up one that parked.
    Walked walk_branch(const asl::Definition& definition, const run::Run& run,
                       nlohmann::json input) const;
    Walked walk_branch(const asl::Definition& definition, const run::Run& run,
                       failure::ResumePoint point) const;

    // One attempt of one state by its kind. A StateError of the state is Halt::Failed.
    Performed perform(const run::Visit& visit) const;

    // Blocks for `delay` (saturating: a delay beyond what the Pace holds waits until stopped).
    // Halt::Stopped when the run's stop comes first or came in between (a tie goes to the stop),
    // Halt::Interrupted when the process stops; nothing when the delay passed.
    std::optional<failure::Halt> pause(std::chrono::nanoseconds delay, const run::Run& run) const;
    // The same up to a deadline on the Pace.
    std::optional<failure::Halt> pause_until(std::chrono::nanoseconds deadline,
                                             const run::Run& run) const;
    // The check at every state entry: Stopped, Interrupted, or Failed ("States.Runtime") once
    // the journal has reached its bound of events; nothing when the walk may go on.
    std::optional<failure::Halt> check(const run::Run& run) const;

    // Parallel and Map states (composite.cpp): run their branches or items with walk_branch,
    // record their own events, and finish the visit with the array of outputs. A branch or
    // item that parks parks the state (a ResumePoint of reason `nested`); a visit with `resume`
    // goes on from it. Outputs that together pass the payload bound fail the state.
    Performed parallel(const run::Visit& visit) const;
    Performed map(const run::Visit& visit) const;
    // The call of a Task state (task.cpp) with its effective input, checked and ready to be
    // made, or throws failure::StateError. Records the task's first events in the run's journal
    // and asks the authority; the call records the rest as it concludes.
    std::shared_ptr<task::Call> task(const asl::TaskResource& resource, nlohmann::json input,
                                     const run::Run& run) const;

    const invocation::FunctionInvocation& functions() const { return *functions_; }
    // The same, for a call that is made away from the walk.
    const std::shared_ptr<const invocation::FunctionInvocation>& function_invocation() const {
        return functions_;
    }
    // A copy of the messaging pair, read under its lock; none before with_messaging.
    std::optional<Messaging> messaging() const;
    const TaskAuthority& authority() const { return *authority_; }
    const loops::Pace& pace() const { return *pace_; }
    const clock::Clock& clock() const { return *clock_; }

  private:
    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    loops::PaceHandle pace_;
    clock::ClockHandle clock_;
    std::shared_ptr<const TaskAuthority> authority_;
    mutable std::shared_mutex messaging_mutex_;
    std::optional<Messaging> messaging_;
};

}  // namespace quoravin::services::states::engine
