// The ARNs of EventBridge's buses and rules in the installation's partition: the one place that
// writes them. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::events {

// "arn:<partition>:events:<region>:<account>:event-bus/<name>".
std::string event_bus_arn(std::string_view region, std::string_view account, std::string_view name);

// "arn:<partition>:events:<region>:<account>:rule/[<bus>/]<name>", without the bus for
// "default".
std::string rule_arn(std::string_view region, std::string_view account, std::string_view bus,
                     std::string_view name);

// Whether `text` begins "arn:<partition>:events:".
bool events_arn(std::string_view text);

}  // namespace quoravin::models::events
