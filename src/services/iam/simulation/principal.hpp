// The principal decision of a policy simulation: the policies that govern an IAM user, group or
// role put into an evaluation request, for SimulatePrincipalPolicy, and what the policy evaluator
// decides for it with a resource's own policies joining (an execution role reading a secret).
// A service that acts as a role on an acting target decides with the acting decision instead
// (services/iam/authentication/acting.hpp), which joins the target's own policy. Stateless
// functions over the shared IAM components; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::simulation {

// Appends the identity policies of the principal `source_arn` to the request's, takes its
// boundary when the request names none, and makes it the principal when the request has none.
// Throws "NoSuchEntity" (404) "Policy source does not exist" for an ARN that names no principal.
void add_principal(const directory::IamComponents& iam, std::string_view source_arn,
                   services::policy::EvaluationRequest& request);

// Puts the request's principal into the context as "aws:PrincipalArn" unless it has that key.
void name_principal(services::policy::EvaluationRequest& request);

// The first of `actions` that the principal's own policies, with the resource's own policies
// joining, do not allow on `resource`, in the order given, as the resource's endpoint decides a
// call of the principal: a Deny of either refuses, and within `resource_account` an Allow of
// either admits; none when all are allowed. A principal that does not exist is allowed nothing.
std::optional<std::string> first_denied(
    const directory::IamComponents& iam, std::string_view principal_arn,
    const std::vector<std::string>& actions, std::string_view resource,
    std::vector<services::policy::PolicyDocument> resource_policies, std::string resource_account);

}  // namespace quoravin::services::iam::simulation
