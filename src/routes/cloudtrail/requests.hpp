// The decoding of a LookupEvents body into its input (services/cloudtrail/requests.hpp), once
// per call. A pure function; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/cloudtrail/requests.hpp"

namespace quoravin::routes::cloudtrail {

// The members of `body` with their bounds. Throws "InvalidLookupAttributesException" (400)
// "Invalid CloudTrail history request" for a body that is no object; every other fault is
// the refusal of its member.
services::cloudtrail::LookupEvents lookup_events(const nlohmann::json& body);

}  // namespace quoravin::routes::cloudtrail
