#include "models/apigateway/records.hpp"

namespace quoravin::models::apigateway {

Api::Api(nlohmann::json record, const std::string& root_id)
    : record(std::move(record)), resources_(std::make_shared<ResourceMap>()) {
    Resource root;
    root.record = {{"id", root_id}, {"path", "/"}};
    resources_->emplace(root_id, std::move(root));
}

ResourceMap& Api::edit_resources() {
    // Only this API holds the tree when the count is one: every other holder got its pointer
    // from share() or a copy of the API, under the same lock as this call.
    if (resources_.use_count() > 1) resources_ = std::make_shared<ResourceMap>(*resources_);
    return *resources_;
}

}  // namespace quoravin::models::apigateway
