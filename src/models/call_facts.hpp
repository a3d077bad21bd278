// CallFacts: the facts of one API call that the services deciding, noting and recording it read
// instead of the wire form, decoded once per call by the request layer (routes/gateway/
// call_facts.hpp): the service and region it is signed for, the operation it asks for, what it
// names, where it came from. A plain value; copies share nothing, and a made one is safe to read
// from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/audit_classification.hpp"
#include "models/authorization.hpp"
#include "models/observability/records.hpp"
#include "models/permission_target.hpp"
#include "models/request.hpp"

namespace quoravin::models::call_facts {

struct CallFacts {
    // The signing name of the service the call is for, and the region it is signed for.
    request::ServiceName service;
    Region region;
    std::string request_id;
    // The call carries no signature at all.
    bool anonymous = false;

    // The operation the operation registry names for the call; none when it names none.
    std::optional<audit::Operation> operation;
    // The allow-listed identifiers the call names, by parameter name, and the resources they
    // name: read only for a call whose operation is named.
    nlohmann::json identifiers = nlohmann::json::object();
    std::vector<observability::ResourceReference> resources;

    // The IAM targets of the call (its actions on the resources they name), and the condition
    // keys that the call itself gives every target's decision.
    std::vector<endpoint::PermissionTarget> targets;
    authorization::ConditionContext keys;

    // Where the call came from: the client's address as the gateway saw it, and its
    // "user-agent".
    std::optional<std::string> source_ip;
    std::optional<std::string> user_agent;
};

}  // namespace quoravin::models::call_facts
