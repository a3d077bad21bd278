// Placeholder until the tag rules land: the tags as given.
#include "services/s3files/tags.hpp"

namespace quoravin::services::s3files {

nlohmann::json tags(const nlohmann::json& value) {
    return value.is_array() ? value : nlohmann::json::array();
}

}  // namespace quoravin::services::s3files
