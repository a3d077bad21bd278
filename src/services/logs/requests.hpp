// The inputs of CloudWatch Logs as the request layer decodes them (routes/logs/requests.hpp),
// with the members of the API's model. Plain values, made once per call and read only after;
// safe to share between threads.
#pragma once

#include <optional>
#include <string>

namespace quoravin::services::logs {

// The group a call names, as its members stand: "logGroupName" and "logGroupIdentifier" each
// when it is a JSON string (absent, or of another type, none).
struct NamedGroup {
    std::optional<std::string> log_group_name;
    std::optional<std::string> log_group_identifier;
};

}  // namespace quoravin::services::logs
