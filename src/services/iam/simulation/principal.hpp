// The principal decision of a policy simulation: the policies that govern an IAM user, group or
// role put into an evaluation request, for SimulatePrincipalPolicy. A service that acts as a
// role decides with the acting decision instead (services/iam/authentication/acting.hpp), which
// joins the target's own policy. Stateless functions over the shared IAM components; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace quoravin::services::iam::simulation
