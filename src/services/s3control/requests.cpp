/*
 * Builds the object a record stores for a scope; a list given empty becomes an empty array.
 */
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control {

nlohmann::json Scope::to_json() const {
    auto out = nlohmann::json::object();
    if (prefixes) out["Prefixes"] = *prefixes;
    if (permissions) out["Permissions"] = *permissions;
    return out;
}

}  // namespace quoravin::services::s3control
