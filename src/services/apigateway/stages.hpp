// The stages of a REST API: the named faces that point at one deployment each. Stage names and
// the update of a stage, used by the stage routes and by CreateDeployment. Called under the API
// lock; the functions keep no state of their own.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "models/apigateway/records.hpp"
#include "services/apigateway/requests.hpp"

namespace quoravin::services::apigateway::stages {

// 1 to 128 ASCII letters, digits, "_" and "-"; else 400 "Invalid stage name".
void validate_name(std::string_view name);

// UpdateStage: the patch operations on a copy of the stage, which must then still name an
// existing deployment; gives the stage as stored. 404 for an unknown stage or deployment.
nlohmann::json update(models::apigateway::Api& api, std::string_view name,
                      const PatchOperations& patch);

}  // namespace quoravin::services::apigateway::stages
