// The CloudWatch Logs request layer's decoding of a call's members (the JSON 1.1 body) into the
// values the service takes (services/logs/requests.hpp). Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/logs/requests.hpp"

namespace quoravin::routes::logs {

// The group `input` names (no group for an input that is no JSON object).
services::logs::NamedGroup named_group(const nlohmann::json& input);

}  // namespace quoravin::routes::logs
