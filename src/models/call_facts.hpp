// CallFacts: the facts of one API call that the services deciding, noting and recording it read
// instead of the wire form, decoded once per call by the request layer (routes/gateway/
// call_facts.hpp): the service and region it is signed for, the operation it asks for, what it
// names, where it came from. A plain value; copies share nothing, and a made one is safe to read
// from any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/audit_classification.hpp"
#include "models/authorization.hpp"
#include "models/observability/records.hpp"
#include "models/permission_target.hpp"
#include "models/request.hpp"

namespace quoravin::models::call_facts {

// The members of an IAM call that IAM's own rows read to name its targets, named as the API's
// model names them: each the first parameter of its name ("UserName" the verified user's name for
// a GetUser that names none).
struct IamMembers {
    std::string action;
    std::optional<std::string> path;
    std::optional<std::string> role_name;
    std::optional<std::string> user_name;
    std::optional<std::string> group_name;
    std::optional<std::string> instance_profile_name;
    std::optional<std::string> server_certificate_name;
    std::optional<std::string> policy_arn;
    std::optional<std::string> open_id_connect_provider_arn;
    std::optional<std::string> saml_provider_arn;
    std::optional<std::string> serial_number;
    std::optional<std::string> arn;
    std::optional<std::string> policy_source_arn;
    std::optional<std::string> policy_name;
    std::optional<std::string> name;
    std::optional<std::string> virtual_mfa_device_name;
    std::optional<std::string> url;
    std::optional<std::string> access_key_id;
};

struct CallFacts {
    // The signing name of the service the call is for, and the region it is signed for.
    request::ServiceName service;
    Region region;
    std::string request_id;
    // The call carries no signature at all.
    bool anonymous = false;

    // The operation the call asks for: for the audit, as the operation registry names it; for
    // a decision, as the service's classifier judged it (AwsRequest::operation), else as the
    // registry names it. None when neither names one.
    std::optional<audit::Operation> operation;
    // The service's classifier judged the operation: only then do the owners of an acting row's
    // target decide that target's authorization.
    bool judged = false;
    // The allow-listed identifiers the call names, as an object by parameter name, and the
    // resources they name: read only for a call whose operation is named (null otherwise).
    nlohmann::json identifiers;
    std::vector<observability::ResourceReference> resources;

    // The IAM targets of the call (its actions on the resources they name): none when no row
    // maps the call, whose decision is then unmapped on `candidate`; an empty list when the call
    // has nothing to decide. An IAM call that no service's rows map has its targets named by
    // IAM's own rows from `iam` instead.
    std::optional<std::vector<endpoint::PermissionTarget>> targets;
    std::optional<IamMembers> iam;
    // The action an unmapped call would need: the service's action prefix, ":" and the
    // operation. Empty for a call left to IAM's own rows: the request layer reads its candidate
    // only once they leave it unmapped.
    std::string candidate;
    // The condition keys that the call itself gives every target's decision.
    authorization::ConditionContext keys;

    // Where the call came from: the client's address as the gateway saw it, and its
    // "user-agent".
    std::optional<std::string> source_ip;
    std::optional<std::string> user_agent;
};

// The policies and keys of one target of the call as its resource's owner hands them (the
// serving endpoint's, for a decision the request layer asks for).
using TargetAuthorization =
    std::function<authorization::ResourceAuthorization(const endpoint::PermissionTarget&)>;

}  // namespace quoravin::models::call_facts
