// The Step Functions reply values: state machines, executions and history events as the JSON
// 1.0 replies carry them, and their timestamps as epoch seconds. Pure functions, safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "models/states/history_event.hpp"
#include "models/states/records.hpp"

namespace quoravin::routes::states::encode {

// Milliseconds since the epoch divided by 1000: digits below the millisecond are dropped, not
// rounded, and a whole second is written with ".0".
double epoch(models::states::Time time);

// `object` with `name` set to `value` when it is present; unchanged otherwise.
nlohmann::json with(nlohmann::json object, std::string_view name,
                    std::optional<nlohmann::json> value);

// A ListStateMachines item: "stateMachineArn", "name", "type", "creationDate".
nlohmann::json machine_item(const models::states::StateMachine& machine);
// DescribeStateMachine: the item's members with "status" "ACTIVE", "definition", "roleArn", and
// logging and tracing off.
nlohmann::json machine(const models::states::StateMachine& machine);
// A ListExecutions item: ARNs, name, status, "startDate", "stopDate" once stopped.
nlohmann::json execution_item(const models::states::Execution& execution);
// DescribeExecution: the item's members with "input", and "output", "error" and "cause" when
// present.
nlohmann::json execution(const models::states::Execution& execution);
// A history event: "timestamp", "type", "id", "previousEventId", and its details under
// HistoryEvent::details_key unless it has none (null).
nlohmann::json event(const models::states::HistoryEvent& event);

}  // namespace quoravin::routes::states::encode
