// StepFunctions: the service object of state machines and executions. It validates, stores,
// updates, deletes, describes and lists machines over the catalog; starts executions, each a
// walk of the engine on the background runner, settles them with the walk's end and stops them
// on request; and answers descriptions, lists and history pages. Walks run on a bounded pool of
// the service's own, never the process-wide one: a walk that waits (a Wait state or a retry
// delay, in a branch too) gives its thread back and waits in one timer queue (one thread on the
// injected pace) until it goes on, or until a stop takes it out; a walk at a Task state gives its
// thread back too while the call is made on a second pool of the service's own, at most
// `walk_threads` calls of one role at once (the rest wait their turn in the call queue, without a
// thread), and goes on on the walk pool with the answer; a stop drops a call that waits and the
// answer of one under way. Past the walk pool's bound walks wait their turn. It is also the
// ExecutionLaunch through which EventBridge starts executions. Nothing is persisted. Built once
// by its factory and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/states/history_event.hpp"
#include "models/states/records.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/execution_launch.hpp"
#include "services/loops/pace.hpp"
#include "services/states/catalog.hpp"
#include "services/states/engine.hpp"

namespace quoravin::services {
namespace invocation {
class FunctionInvocation;
class MessageQueues;
class TopicPublisher;
}  // namespace invocation
}  // namespace quoravin::services

namespace quoravin::services::states::parking {
class ParkingQueue;
}
namespace quoravin::services::states::calls {
class CallQueue;
}

namespace quoravin::services::states::service {

using models::states::Execution;
using models::states::ExecutionStatus;
using models::states::HistoryEvent;
using models::states::MachineType;
using models::states::Region;
using models::states::StateMachine;

// A wait longer than this parks its walk instead of holding a thread: every wait does.
inline constexpr std::chrono::nanoseconds parking_threshold = std::chrono::nanoseconds::zero();
// The threads of the walks' own pool, and the Task calls that the executions of one role may
// have under way at once: each role may call as much at once as the whole pool could.
inline constexpr std::size_t walk_threads = 32;
// The threads of the calls' own pool, across every role.
inline constexpr std::size_t call_threads = 4096;

// 1 to 80 characters (scalar values), none of them a control or white-space character or one of
// ` "#$%&*,/:;<>?[\]^`{|}~`; otherwise "InvalidName" "Invalid Name: '{name}'". Text that is
// not UTF-8 is refused the same way.
void valid_name(std::string_view name);
// At least 13 bytes, an IAM ARN of no region and ":role/" somewhere; otherwise "InvalidArn"
// "Invalid Arn: 'Resource type not valid in this context: {role}'".
void valid_role(std::string_view role);
// At least 7 ":"-separated fields: "arn", "aws", "states", then field 6 `kind` ("stateMachine"
// or "execution"); otherwise "InvalidArn" "Invalid Arn: '{arn}'".
void valid_arn(std::string_view arn, std::string_view kind);
// The parsed definition, or "InvalidDefinition" with the parser's message.
std::shared_ptr<const asl::Definition> valid_definition(std::string_view text);
// "InvalidDefinition" (400) "Invalid State Machine Definition: '{message}'".
AwsError invalid_definition(std::string_view message);

// What the assembly hands to the service.
struct StepFunctionsParts {
    // The twelve digits of the installation's account.
    std::string account;
    std::shared_ptr<const ids::IdSource> ids;
    clock::ClockHandle clock;
    // Where walks and their Task calls run; none gives them two pools of their own, of
    // `walk_threads` and `call_threads` threads.
    std::shared_ptr<background::Background> background;
    std::shared_ptr<const invocation::FunctionInvocation> functions;
    // What the walks' pauses and the timer queue wait on; its stop ends them.
    loops::PaceHandle pace;
    std::chrono::nanoseconds parking_threshold = service::parking_threshold;
    // The bound on RUNNING executions and what is kept of ended ones.
    catalog::Limits limits{};
    std::size_t walk_threads = service::walk_threads;
};

// A CreateStateMachine request as the request layer decoded it.
struct NewMachine {
    std::string name;
    std::string definition;
    std::string role_arn;
    MachineType machine_type = MachineType::Standard;
};

// One page of an execution's history and how many events it holds in all.
struct HistoryPage {
    std::vector<HistoryEvent> events;
    std::size_t total = 0;
};

class StepFunctions final : public invocation::ExecutionLaunch,
                            public std::enable_shared_from_this<StepFunctions> {
  public:
    explicit StepFunctions(StepFunctionsParts parts);
    ~StepFunctions() override;
    StepFunctions(const StepFunctions&) = delete;
    StepFunctions& operator=(const StepFunctions&) = delete;

    // At assembly, before the service is shared: the SNS and SQS that messaging Tasks call, and
    // who decides each Task call (every call allowed without it).
    StepFunctions& with_messaging(std::shared_ptr<invocation::TopicPublisher> sns,
                                  std::shared_ptr<invocation::MessageQueues> sqs);
    StepFunctions& with_authority(std::shared_ptr<const engine::TaskAuthority> authority);

    // Starts the timer queue's thread. Once, after the setters.
    void start_parking();
    // Ends the timer queue within `grace`: parked executions are dropped (they stay RUNNING),
    // with the Task calls that wait their turn; walks under way end Interrupted through the
    // pace's stop, and calls under way no longer take their walks up.
    void stop(std::chrono::milliseconds grace);

    // Every operation takes the caller's region first and throws AwsError (400) as its checks
    // find; a refused call changes nothing.
    StateMachine create_machine(const Region& region, NewMachine machine) const;
    // "MissingRequiredParameter" when neither definition nor role is given, before any check.
    StateMachine update_machine(const Region& region, const std::string& arn,
                                std::optional<std::string> definition,
                                std::optional<std::string> role_arn) const;
    void delete_machine(const Region& region, const std::string& arn) const;
    StateMachine machine(const Region& region, const std::string& arn) const;
    // The region's machines in ascending ARN order.
    std::vector<StateMachine> machines(const Region& region) const;

    Execution execution(const Region& region, const std::string& arn) const;
    // The machine's executions, newest first (the machine must exist), only those of `status`
    // when one is given; the second form gives one page of them (catalog::ExecutionPage).
    std::vector<Execution> executions(const Region& region, const std::string& machine_arn,
                                      std::optional<ExecutionStatus> status) const;
    catalog::ExecutionPage executions(const Region& region, const std::string& machine_arn,
                                      std::optional<ExecutionStatus> status, std::size_t offset,
                                      std::size_t count) const;
    // Every event of the execution in recording order; or one page of them (newest first when
    // `reverse`) from `offset`, at most `count`.
    std::vector<HistoryEvent> history(const Region& region, const std::string& arn) const;
    HistoryPage history(const Region& region, const std::string& arn, std::size_t offset,
                        std::size_t count, bool reverse) const;

    // Registers and launches an execution (a UUID name when none is given, "{}" when no input
    // is); the identical one still running is returned and nothing starts. An input of more than
    // payload::max_payload_bytes is "InvalidExecutionInput"; one more than Limits::running
    // RUNNING executions, or past their bytes bound or the share of them one holder may take,
    // is "ExecutionLimitExceeded". The holder is the verified `caller` (an assumed role's
    // sessions all count as the role, the account's root as none), and without one the role
    // the machine runs as.
    Execution start_execution(const Region& region, const std::string& machine_arn,
                              std::optional<std::string> name, std::optional<std::string> input,
                              std::string_view caller = {}) const;
    // Ends a running execution as ABORTED, at once: a parked walk is dropped, a Task call that
    // waits its turn is never made, and the answer of one under way is dropped unrecorded. A
    // final one is returned unchanged.
    Execution stop_execution(const Region& region, const std::string& arn,
                             std::optional<std::string> error,
                             std::optional<std::string> cause) const;

    // ExecutionLaunch: start_execution with the compact text of `input` and a UUID name.
    void start(std::string_view region, std::string_view state_machine_arn,
               const nlohmann::json& state_input) const override;

    const catalog::Catalog& catalog() const { return *catalog_; }
    // How many parsed definitions are kept: one per distinct text of a stored machine.
    std::size_t parsed_definitions() const;
    const std::string& account() const { return account_; }

  private:
    struct Launch;
    // The parsed definition of `text`, one per distinct text (`known` when given and none is
    // kept yet); it is kept only while a stored machine has the text.
    std::shared_ptr<const asl::Definition> parsed(
        const std::string& text, std::shared_ptr<const asl::Definition> known = nullptr) const;
    // Drops the parsed definition of `text` unless a stored machine still has it.
    void forget(const std::string& text) const;
    void report(const Execution& execution) const;
    // Runs (or continues) a walk on this thread and settles or parks what it came to.
    void run(std::shared_ptr<Launch> launch, std::optional<failure::ResumePoint> resume) const;
    // Hands the Task call of a parked walk to the call queue, which makes it in the role's
    // turn; the walk then goes on from `point` on the walk pool.
    void call(std::shared_ptr<Launch> launch, failure::ResumePoint point) const;
    void settle(const std::string& arn, const engine::Walked& outcome) const;

    std::string account_;
    // The walks' and the calls' own pools, when the parts named no runner; each outlives the
    // runner over it.
    std::unique_ptr<background::ElasticPool> pool_;
    std::unique_ptr<background::ElasticPool> call_pool_;
    std::shared_ptr<const ids::IdSource> ids_;
    clock::ClockHandle clock_;
    std::shared_ptr<background::Background> background_;
    loops::PaceHandle pace_;
    std::chrono::nanoseconds threshold_;
    std::shared_ptr<engine::Engine> engine_;
    std::shared_ptr<catalog::Catalog> catalog_;
    std::shared_ptr<parking::ParkingQueue> parking_;
    std::shared_ptr<calls::CallQueue> calls_;
    // Taken before the catalog's lock, never after it.
    mutable std::mutex definitions_mutex_;
    mutable catalog::TextMap<std::shared_ptr<const asl::Definition>> definitions_;
};

}  // namespace quoravin::services::states::service
