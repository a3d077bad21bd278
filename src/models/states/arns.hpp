// The ARNs of Step Functions' resources in the installation's partition: the one place that
// writes them, for the service and for every service that names a state machine. Stateless
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::states {

// "arn:<partition>:states:<region>:<account>:stateMachine:<name>".
std::string state_machine_arn(std::string_view region, std::string_view account,
                              std::string_view name);

// "arn:<partition>:states:<region>:<account>:execution:<machine>:<name>".
std::string execution_arn(std::string_view region, std::string_view account,
                          std::string_view machine, std::string_view name);

// The resource of a service integration a Task state names, "arn:<partition>:states:::<action>"
// ("lambda:invoke" ...).
std::string integration_arn(std::string_view action);

// Whether `text` begins "arn:<partition>:states:".
bool states_arn(std::string_view text);

}  // namespace quoravin::models::states
