// The validation of a request's resource tags. A pure function, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::services::s3files {

// The request's "tags" member (absent or null: none) as a resource keeps it: an array of
// {"key", "value"} objects. Throws "ValidationException" for tags that do not pass.
nlohmann::json tags(const nlohmann::json& value);

}  // namespace quoravin::services::s3files
