// The FunctionConfiguration document of the Lambda API. JSON objects keep their members in byte
// order of the names, as the service writes them. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/lambda/function.hpp"

namespace quoravin::routes::lambda::encode {

// "2024-05-01T12:00:00.250+0000": milliseconds truncated, never rounded.
std::string last_modified(models::lambda::Instant instant);

// The document with "FunctionArn" the unqualified ARN for "$LATEST", else the ARN ":" version.
nlohmann::json configuration(const models::lambda::LambdaFunction& function);
// The document with "FunctionArn" the ARN ":" version, also for "$LATEST".
nlohmann::json version_configuration(const models::lambda::LambdaFunction& function);
// The AliasConfiguration document.
nlohmann::json alias(const models::lambda::Alias& alias);
nlohmann::json configuration_at(const models::lambda::LambdaFunction& function,
                                std::string_view arn);

}  // namespace quoravin::routes::lambda::encode
