// The errors every Lambda lookup and check reports.
#pragma once

#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::lambda::errors {

// "ResourceNotFoundException" (404) "Function not found: {shown}".
AwsError function_not_found(std::string_view shown);
// "ResourceNotFoundException" (404) "Cannot find alias arn: {shown}".
AwsError alias_not_found(std::string_view shown);
// "InvalidParameterValueException" (400) with the message.
AwsError invalid_parameter(std::string message);
// "ValidationException" (400) with the message.
AwsError validation(std::string message);
// "NotImplemented" (501) with the message.
AwsError not_implemented(std::string message);

}  // namespace quoravin::services::lambda::errors
