// The collection of every policy that governs one IAM user, group or role: its identity
// policies (attached and inline, for a user also those of its groups) and its permissions
// boundary, read from one IAM state through the index kept with it. Stateless functions, safe
// from any thread; they never call the catalog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/iam/catalog/state.hpp"
#include "services/iam/catalog/principal_index.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::evaluation::principal {

struct PrincipalPolicies {
    std::vector<PolicyDocument> identity;
    std::vector<PolicyDocument> boundary;  // empty or one
};

// The policies of the role, user or group whose ARN is exactly `arn`, found through the state's
// index (built here for a state that has none, such as a transaction's working copy). Throws
// "NoSuchEntity" (404) "Policy source does not exist" when none has it, "InvalidInput" (400)
// "Attached policy was not found" when an attachment or boundary names a policy that does not
// exist, and "InvalidInput" for malformed attachment or inline records.
PrincipalPolicies collect(const catalog::IamState& state, std::string_view arn);

// Appends the attached, then the inline policies an entity holds.
void collect_entity(const PrincipalIndex& index, const std::vector<HeldPolicy>& held,
                    std::vector<PolicyDocument>& out);

// Appends the boundary named by `arn`, if any.
void collect_boundary(const PrincipalIndex& index, const std::optional<std::string>& arn,
                      PrincipalPolicies& out);

// The managed policy stored under exactly `arn`, with its ARN as source.
const PolicyDocument& managed(const PrincipalIndex& index, std::string_view arn);

}  // namespace quoravin::services::iam::evaluation::principal
