// The authorization decision on a call: takes the targets its facts name (or names them by IAM's
// own rows), evaluates each with the policy engine for the verified caller and gathers the
// verdicts into one outcome. Free functions over the shared IAM directory; they keep no state
// and read IAM through the catalog one read at a time, so any number of requests may decide at
// once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/authorization.hpp"
#include "models/call_facts.hpp"
#include "models/iam/acting.hpp"
#include "services/iam/identity.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::evaluation::principal {
struct PrincipalPolicies;
}

namespace quoravin::services::iam::authentication::authorization {

using directory::IamComponents;
using models::authorization::AuthorizationOutcome;
using models::authorization::Verdict;
using Targets = std::vector<models::endpoint::PermissionTarget>;

// The built-in "not covered" refusal: "AccessDenied" (403) "Caller is not authorized to perform
// this operation". Tables answer it for requests they do not map; the decision turns it into an
// unmapped outcome. Denied outcomes are refused with the same error.
using models::authorization::not_authorized;

// The outcome of a call by its facts (routes/gateway/call_facts.hpp decodes them): unmapped
// (on the candidate action) when no row maps it or IAM's own rows do not cover it, empty when it
// has nothing to decide, else every target evaluated (evaluate_targets). Throws AwsError (IAM's
// own rows' "MissingParameter", every failure of the evaluation).
AuthorizationOutcome evaluate_call(const IamComponents& iam,
                                   const models::call_facts::CallFacts& facts,
                                   const VerifiedIdentity& identity,
                                   const models::call_facts::TargetAuthorization& authorization);

// IAM's own rows, which read the directory (the entities a call names, the owner of an access
// key) and the caller (the actions on one's own user). Throws the built-in "not covered"
// refusal for an action they do not list.
Targets iam_targets(const IamComponents& iam, const models::call_facts::IamMembers& call,
                    const VerifiedIdentity& identity);

// What the owner of the acting row's target kind hands for `action` on `resource` of `region`
// (IamComponents::target_policies): the target's own policies and context keys, as for a direct
// call on it. Empty for a row of no kind, or while IAM has no target policies. Throws the
// owner's errors.
models::authorization::ResourceAuthorization target_authorization(
    const IamComponents& iam, const models::iam::acting::Site& site, std::string_view region,
    std::string_view action, std::string_view resource);

// Evaluates every target in order for the caller, with the call's own keys and each target's
// authorization; a target of an acting row of the call's judged operation
// (models/iam/acting.hpp) takes its target's own policies from their owner instead, as every
// acting decision does. Any failure ends the whole decision (no partial outcome).
AuthorizationOutcome evaluate_targets(const IamComponents& iam,
                                      const models::call_facts::CallFacts& facts,
                                      const VerifiedIdentity& identity, const Targets& targets,
                                      const models::call_facts::TargetAuthorization& authorization);

// CallerAuthority::refused_everywhere for the caller of the IAM directory: its identity
// policies and boundary (the root's allow-all for the root) and its stored session's policies.
// Nothing for a session decided by a scope of its own (a directory or access-grant session).
std::optional<Verdict> refused_everywhere(const IamComponents& iam,
                                          const VerifiedIdentity& identity, std::string_view prefix,
                                          bool resource_policies);

// The verdict of a policy decision.
Verdict verdict(services::policy::Decision decision);

// The verdict on one evaluation request, narrowed by the caller's stored session.
Verdict decide(const IamComponents& iam, const VerifiedIdentity& identity,
               services::policy::EvaluationRequest evaluation);

}  // namespace quoravin::services::iam::authentication::authorization
