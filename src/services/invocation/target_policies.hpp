// TargetPolicies: what the owner of an acting target (an ECR repository, an SNS topic, an S3
// bucket, a Lambda function ...) hands the decision on it: the target's own policies and context
// keys, exactly as its own endpoint hands them for a direct call on it. Implemented at assembly
// over each owner (main/target_policies.hpp) and handed to IAM, whose acting decision is its only
// reader; safe to share between threads once the services are built.
#pragma once

#include <string_view>

#include "models/authorization.hpp"
#include "models/iam/acting.hpp"

namespace quoravin::services::invocation {

class TargetPolicies {
  public:
    virtual ~TargetPolicies() = default;
    // The resource authorization of `resource` (a target of kind `kind` in `region`) for
    // `action`; empty when its owner is not built or hands nothing. Throws the owner's errors.
    virtual models::authorization::ResourceAuthorization authorization(
        models::iam::acting::TargetPolicy kind, std::string_view region, std::string_view action,
        std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
