// The readers every SQS operation uses on its JSON input, the page cut of the two queue
// listings with its scoped tokens, and the tag rules. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

// "InvalidParameterValue" (400) with the message as given.
AwsError invalid_value(std::string message);

// Absent: "MissingParameter"; not a string: "Expected string".
std::string required(const nlohmann::json& input, std::string_view name);
// Absent: nothing; anything but a string (null too): "Expected string".
std::optional<std::string> optional(const nlohmann::json& input, std::string_view name);
// Absent: `fallback`; not a JSON integer fitting 64 signed bits: "Expected integer"; outside
// min..max: "Expected {min}..{max}".
std::int64_t integer(const nlohmann::json& input, std::string_view name, std::int64_t fallback,
                     std::int64_t min, std::int64_t max);
// Absent: empty; "Expected array of strings" / "Expected string".
std::vector<std::string> strings(const nlohmann::json& input, std::string_view name);
// A missing value (nullptr) is empty; "Expected string map" / "Map values must be strings".
Texts string_map(const nlohmann::json* value);
// The member `name` of the input, or nullptr.
const nlohmann::json* member(const nlohmann::json& input, std::string_view name);

// One page of `items` under `member`, with "NextToken" when more follow; the token (the shared
// paging token of models/aws/paging.hpp) is refused by any other scope.
nlohmann::json paginate(std::vector<std::string> items, const nlohmann::json& input,
                        std::string_view member, std::string_view scope);
// The NextToken that resumes the listing of `scope` at `offset`.
std::string page_token(std::string_view scope, std::size_t offset);

// Throws "Invalid tags or more than 50 tags" for the complete tag map that would be stored.
void validate_tags(const Texts& tags);

}  // namespace quoravin::services::sqs
