#include "routes/logs/requests.hpp"

#include "models/json/members.hpp"

namespace quoravin::routes::logs {

services::logs::NamedGroup named_group(const nlohmann::json& input) {
    using models::json::string_member;
    return {string_member(input, "logGroupName"), string_member(input, "logGroupIdentifier")};
}

}  // namespace quoravin::routes::logs
