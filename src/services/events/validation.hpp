// The refusals of EventBridge requests' values that the service and its buses share:
// "ValidationException" with a message, and the check of a bus or rule name. Pure functions;
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::events::service {

// "ValidationException" (400) with `message`.
AwsError validation(std::string message);

// Checks a name: 1 to `longest` bytes of ASCII letters, digits, ".", "-", "_" (and "/" when
// `slash`); otherwise "ValidationException" naming `field` and the value.
void valid_name(std::string_view field, const std::string& value, std::size_t longest, bool slash);

}  // namespace quoravin::services::events::service
