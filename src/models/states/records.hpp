// The records of Step Functions that the service keeps and the request layer encodes: state
// machines, executions, and their two enumerations. Plain values: copy freely, safe to share
// once built.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "models/region.hpp"

namespace quoravin::models::states {

using region::Region;
using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

enum class MachineType { Standard, Express };

// "STANDARD" or "EXPRESS" (case-sensitive); none for any other text.
std::optional<MachineType> parse_machine_type(std::string_view text);
std::string_view machine_type_name(MachineType type);

// "TimedOut" is never produced: nothing has a time limit.
enum class ExecutionStatus { Running, Succeeded, Failed, TimedOut, Aborted };

// "RUNNING", "SUCCEEDED", "FAILED", "TIMED_OUT", "ABORTED" (case-sensitive); none otherwise.
std::optional<ExecutionStatus> parse_execution_status(std::string_view text);
std::string_view status_name(ExecutionStatus status);

struct StateMachine {
    std::string name;
    // state_machine_arn of its region, account and name
    std::string arn;
    Region region;
    // The definition text exactly as last accepted.
    std::string definition;
    std::string role_arn;
    Time creation_date;
    // The creation, then the latest update.
    Time update_date;
    MachineType machine_type = MachineType::Standard;

    bool operator==(const StateMachine&) const = default;
};

struct Execution {
    std::string name;
    // execution_arn of its region, account, machine name and name
    std::string execution_arn;
    std::string state_machine_arn;
    Region region;
    // The input text exactly as sent, "{}" when none was.
    std::string input;
    // The compact JSON text of the final output, once it succeeded.
    std::optional<std::string> output;
    // Of a failure or a stop.
    std::optional<std::string> error;
    std::optional<std::string> cause;
    Time start_date;
    // When it left RUNNING.
    std::optional<Time> stop_date;
    ExecutionStatus status = ExecutionStatus::Running;

    bool operator==(const Execution&) const = default;
};

}  // namespace quoravin::models::states
