/*
 * Works out which action and resource pairs one call needs. The operation name is compared with
 * the create case, the two tables and the list case in turn, and the match decides which input
 * member supplies the ARN. Create and update then pass through with_role, which may append a
 * second pair. A name that matches nothing gives nullopt.
 */
#include "routes/states/actions.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "models/iam/acting.hpp"

namespace quoravin::routes::states::actions {

namespace {

using routes::actions::same;

constexpr std::array<std::string_view, 5> machine_operations{
    "DescribeStateMachine", "UpdateStateMachine", "DeleteStateMachine", "StartExecution",
    "ListExecutions"};
constexpr std::array<std::string_view, 3> execution_operations{"DescribeExecution", "StopExecution",
                                                               "GetExecutionHistory"};

bool listed_in(std::span<const std::string_view> names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

// The machine's role is handed to it: the caller must be allowed to pass it.
Targets with_role(std::string_view operation, Targets targets, const Input& input) {
    // Without a role the list comes back unchanged, so an update that changes only the definition
    // needs no PassRole.
    if (auto role = input.text("roleArn")) {
        targets.push_back(
            models::iam::acting::pass_role("states", operation, std::move(*role)));
    }
    return targets;
}

}  // namespace

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (operation == "CreateStateMachine") {
        // The call to create a machine carries no machine ARN, so one is composed from the name:
        // "m" in us-east-1 under 000000000000 gives
        // "arn:aws:states:us-east-1:000000000000:stateMachine:m".
        const auto name = input.required("name");
        return with_role(operation,
                         same("states", operation, scope.arn("states", "stateMachine:" + name)),
                         input);
    }
    if (listed_in(machine_operations, operation)) {
        auto out = same("states", operation, input.required("stateMachineArn"));
        if (operation == "UpdateStateMachine") return with_role(operation, std::move(out), input);
        return out;
    }
    if (listed_in(execution_operations, operation)) {
        return same("states", operation, input.required("executionArn"));
    }
    if (operation == "ListStateMachines") return same("states", operation, "*");
    return std::nullopt;
}

}  // namespace quoravin::routes::states::actions
