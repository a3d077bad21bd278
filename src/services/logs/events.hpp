// The views of log events that more than one reader shares: the log record of one event and the
// reader of a time member. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/logs/records.hpp"
#include "services/logs/requests.hpp"

namespace quoravin::services::logs {

// {"@timestamp", "@message", "@ingestionTime", "@logStream", "@log" (= `group`), "@ptr"} and,
// when the message is a JSON object, its members flattened under dotted names (replacing
// those of the same name).
nlohmann::json record(const std::string& group, const std::string& stream,
                      const models::logs::StoredLogEvent& event);

// The member as a time in milliseconds: a non-negative integer below 2^63. Throws the member's
// refusal, or "InvalidParameterException" "Time is too large".
std::optional<std::int64_t> millis(const Count& member);

}  // namespace quoravin::services::logs
