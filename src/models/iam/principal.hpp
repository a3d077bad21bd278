// The principal a verified caller ARN stands for when what it holds is counted per principal:
// the ARN itself, or for a role's session its role's IAM ARN, so that new sessions of one role
// share what the role holds. A stateless function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/aws/arn.hpp"
#include "models/iam/arns.hpp"

namespace quoravin::models::iam {

inline std::string principal_of(std::string_view caller_arn) {
    const auto arn = models::aws::Arn::parse(caller_arn);
    if (!arn || arn->service != "sts" || arn->resource_type() != "assumed-role") {
        return std::string(caller_arn);
    }
    const auto rest = arn->resource_id().value_or("");
    return role_arn(arn->account, "/", rest.substr(0, rest.find('/')));
}

}  // namespace quoravin::models::iam
