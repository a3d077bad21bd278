// Function variables that an env file cannot carry (a value with a line feed or a carriage
// return, such as a PEM key) travel to the function container packed into one variable, which
// the function runtime unpacks into its bootstrap's environment. Pure functions; used by the
// server and by quoravin-lambda-runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::models::lambda::packed_environment {

// The variable that carries the packed ones.
inline constexpr std::string_view variable = "QUORAVIN_PACKED_ENVIRONMENT";

// Whether a value must travel packed.
inline bool needs_packing(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos;
}

// Base64 of "NAME=value" entries, each ended by a NUL byte.
std::string pack(const std::vector<std::pair<std::string, std::string>>& variables);

// The entries of a packed text in order; none when it is not one.
std::optional<std::vector<std::pair<std::string, std::string>>> unpack(std::string_view text);

}  // namespace quoravin::models::lambda::packed_environment
