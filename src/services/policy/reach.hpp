// What a set of policies can do for a family of actions on any resource at all, judged from the
// statements alone, before any request names its resource: the gateway refuses a call that its
// caller's policies allow nowhere before it decodes the call. Free functions over immutable
// policies; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "services/policy/evaluator.hpp"

namespace quoravin::services::policy {

struct Reach {
    // Some statement may allow some action of the family, on some resource, in some context.
    bool may_allow = false;
    // A statement with no condition denies every action of the family on every resource.
    bool denies_all = false;
};

// The reach of identity policies (or a boundary, or session policies) over the actions that begin
// with `prefix` ("iam:"; matched ignoring case, as actions are). Sound for the refusal: a set
// that may not allow is never found allowing, and one that denies all denies every request of
// the family. Throws the AwsError of a malformed policy, as its decision would.
Reach reach(const std::vector<PolicyDocument>& set, std::string_view prefix);

}  // namespace quoravin::services::policy
