// The policy decision: whether a caller may perform one action on one resource, from its
// identity policies, the resource's policies and a permissions boundary. Its requests and results
// are the plain values of request.hpp; PolicyEvaluator keeps no state and may be shared by any
// number of threads.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/policy/request.hpp"

namespace quoravin::services::policy {

class PolicyEvaluator {
  public:
    // Throws AwsError "InvalidInput" (400) for more than one boundary and for any malformed
    // policy of the three sets; a failed decision gives no result. The resource policies are
    // left out of the decision of a call the owning account's root may always make.
    EvaluationResult evaluate(const EvaluationRequest& request) const;
};

}  // namespace quoravin::services::policy
