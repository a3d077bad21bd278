/*
 * Turns state machine, execution and history event records into JSON objects. The fuller describe
 * forms start from the list item of the same record and add members, so a change to an item also
 * changes its describe reply. Optional members go through with(), which leaves an absent one out
 * instead of writing null.
 */
#include "routes/states/encode.hpp"

#include <string>

#include "routes/protocol/reply.hpp"

namespace quoravin::routes::states::encode {

using nlohmann::json;

double epoch(models::states::Time time) { return protocol::reply::epoch_seconds(time); }

json with(json object, std::string_view name, std::optional<json> value) {
    // Presence is what counts, not content: an optional that holds a JSON null still writes the
    // member, as null. A member already there under this name is replaced.
    if (value) object[std::string(name)] = std::move(*value);
    return object;
}

json machine_item(const models::states::StateMachine& machine) {
    return {{"stateMachineArn", machine.arn},
            {"name", machine.name},
            {"type", models::states::machine_type_name(machine.machine_type)},
            {"creationDate", epoch(machine.creation_date)}};
}

json machine(const models::states::StateMachine& machine) {
    auto out = machine_item(machine);
    out["status"] = "ACTIVE";
    out["definition"] = machine.definition;
    out["roleArn"] = machine.role_arn;
    out["loggingConfiguration"] = {{"level", "OFF"}, {"includeExecutionData", false}};
    out["tracingConfiguration"] = {{"enabled", false}};
    return out;
}

namespace {

// An optional text as an optional member value.
std::optional<json> text(const std::optional<std::string>& value) {
    // Only an absent text is dropped. An empty one is a value, so an error of "" is still written
    // as "".
    if (!value) return std::nullopt;
    return json(*value);
}

}  // namespace

json execution_item(const models::states::Execution& execution) {
    json out = {{"executionArn", execution.execution_arn},
                {"stateMachineArn", execution.state_machine_arn},
                {"name", execution.name},
                {"status", models::states::status_name(execution.status)},
                {"startDate", epoch(execution.start_date)}};
    // An execution without a stop date gets no "stopDate" member at all, which is how a running
    // one looks.
    return with(
        std::move(out), "stopDate",
        execution.stop_date ? std::optional<json>(epoch(*execution.stop_date)) : std::nullopt);
}

json execution(const models::states::Execution& execution) {
    auto out = execution_item(execution);
    out["input"] = execution.input;
    out["inputDetails"] = {{"included", true}};
    // "output" and "outputDetails" appear together or not at all, whereas "inputDetails" always
    // goes with the input.
    if (execution.output) {
        out["output"] = *execution.output;
        out["outputDetails"] = {{"included", true}};
    }
    out = with(std::move(out), "error", text(execution.error));
    return with(std::move(out), "cause", text(execution.cause));
}

json event(const models::states::HistoryEvent& event) {
    json out = {{"timestamp", epoch(event.timestamp)},
                {"type", event.event_type},
                {"id", event.id},
                {"previousEventId", event.previous_event_id}};
    // Null means no details, and then details_key is not asked. An empty object is not null, so it
    // is still written under its key as {}.
    if (event.details.is_null()) return out;
    return with(std::move(out), event.details_key(), event.details);
}

}  // namespace quoravin::routes::states::encode
