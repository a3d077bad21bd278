// The resource policy of a function: the statements AddPermission stores, the test other services
// make before they invoke a function for an AWS service principal, and the wildcard match of
// source ARNs. Pure functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/lambda/function.hpp"

namespace quoravin::services::lambda::access {

// The statement that allows the permission's principal its action on `resource`; members in byte
// order of their names.
nlohmann::json statement(const models::lambda::Permission& permission, std::string_view resource);

// True when all of `value` matches all of `pattern`: "*" matches any run of characters (line feeds
// too), "?" one character other than a line feed, everything else only itself, case-sensitively.
// Iterative: time pattern length × value length at most, no backtracking beyond the last "*".
bool source_matches(std::string_view pattern, std::string_view value);

// True when one statement allows the service principal to invoke, its source conditions met.
bool allows(const std::vector<nlohmann::json>& statements, std::string_view service,
            std::string_view source_arn, std::string_view source_account);

// The policy document of the statements: {"Id":"default","Statement":[...],"Version":"2012-10-17"}
// as compact JSON.
std::string document(const std::vector<nlohmann::json>& statements);

}  // namespace quoravin::services::lambda::access
