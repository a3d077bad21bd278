// The checks a function's settings pass before they reach a record. Pure functions; each throws
// one AwsError when its check fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/lambda/function.hpp"

namespace quoravin::services::lambda::validation {

using Runtimes = std::map<std::string, std::string>;

void check_role(std::string_view role);
void check_limits(std::optional<std::uint32_t> timeout, std::optional<std::uint32_t> memory_size);
void check_runtime(std::string_view runtime, const Runtimes& runtimes);
void check_alias_name(std::string_view name);
// Names match [a-zA-Z][a-zA-Z0-9_]+ and values hold no NUL: a name with "=" or a NUL in a value
// would turn into another variable in the function's process. Then the variables as one compact
// JSON object are at most environment_bytes long (InvalidParameterValueException, 400).
inline constexpr std::size_t environment_bytes = 4096;
void check_environment(const std::map<std::string, std::string>& variables);
// At most 50 tags; keys of 1 to 128 characters not starting with "aws:", values of at most 256.
void check_tags(const std::map<std::string, std::string>& tags);
// The name, role, limits, environment, tag and package checks of CreateFunction, in that order.
void check_new(const models::lambda::NewFunction& function, const Runtimes& runtimes);

}  // namespace quoravin::services::lambda::validation
