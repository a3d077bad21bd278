// The collection of every policy that governs one IAM user, group or role: its identity
// policies (attached and inline, for a user also those of its groups) and its permissions
// boundary, read from one IAM state inside a catalog read. Stateless functions, safe from any
// thread; they never call the catalog.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "services/iam/catalog/state.hpp"
#include "services/iam/evaluation/evaluator.hpp"

namespace quoravin::services::iam::evaluation::principal {

struct PrincipalPolicies {
    std::vector<PolicyDocument> identity;
    std::vector<PolicyDocument> boundary;  // empty or one
};

using Policies = catalog::Section<models::iam::ManagedPolicy>;

// The policies of the role, user or group whose ARN is exactly `arn`. Throws "NoSuchEntity"
// (404) "Policy source does not exist" when none has it, "InvalidInput" (400) "Attached policy
// was not found" when an attachment or boundary names a policy that does not exist, and
// "InvalidInput" for malformed attachment or inline records.
PrincipalPolicies collect(const catalog::IamState& state, std::string_view arn);

// Appends the attached, then the inline policies of a user or group record; inline sources are
// `prefix`, "/" and the policy name.
void collect_entity(const Policies& policies, const nlohmann::json& entity, std::string_view prefix,
                    std::vector<PolicyDocument>& out);

// Appends the boundary of a user record or role metadata object, if it has one.
void collect_boundary(const Policies& policies, const nlohmann::json& owner,
                      PrincipalPolicies& out);

// The managed policy stored under exactly `arn`, with its ARN as source.
PolicyDocument managed(const Policies& policies, std::string_view arn);

}  // namespace quoravin::services::iam::evaluation::principal
