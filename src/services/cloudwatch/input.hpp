// The readers of CloudWatch's JSON members: the request layer decodes every operation's input
// through them (routes/cloudwatch/requests.hpp), so that one fault gets one message in every
// operation, and the service reads its stored records with them. Stateless functions over
// nlohmann::json values, safe from any thread; each throws AwsError (status 400) on the first
// refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "models/json/members.hpp"

namespace quoravin::models::error {
class AwsError;
}

namespace quoravin::services::cloudwatch {

// "InvalidParameterValue" (400) with the message: the refusal of most CloudWatch input faults.
models::error::AwsError invalid_value(std::string message);

// The member `name` of `object`, or nullptr when absent; an input that is not an object has no
// members. A member holding null is present.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name);
// As `member`, with a null value for an absent member.
using models::json::member_or_null;

// A member that is a JSON string. Else "MissingParameter" naming the member.
std::string_view text(const nlohmann::json& object, std::string_view name);

// A string of 1 to `maximum` bytes without control characters (below U+0020, U+007F to U+009F).
// Not a string: as `text`; otherwise "InvalidParameterValue" "Invalid " + name.
std::string string(const nlohmann::json& object, std::string_view name, std::size_t maximum);

// A JSON integer that fits a signed 64-bit number; `fallback` when absent. Else
// "InvalidParameterValue" with the member name as message.
std::int64_t integer(const nlohmann::json& object, std::string_view name, std::int64_t fallback);

// A member that is a JSON array. Else "InvalidParameterValue" name + " must be a list".
const nlohmann::json& array(const nlohmann::json& object, std::string_view name);

// Whether `value` is an array of at most `most` JSON strings.
bool text_list(const nlohmann::json& value, std::size_t most);

// Whole Unix seconds (rounded down) of an RFC 3339 text or of a finite number below 1e12 in
// magnitude. Anything else, null included: "InvalidParameterValue" "Invalid timestamp".
std::int64_t time(const nlohmann::json& value);
// The same instant in Unix milliseconds (a fraction rounded to the nearest millisecond).
std::int64_t time_millis(const nlohmann::json& value);

// Refuses the input when any of `names` is present, naming all of them in order:
// "Unsupported options: A, B".
void reject(const nlohmann::json& object, std::initializer_list<std::string_view> names);

}  // namespace quoravin::services::cloudwatch
