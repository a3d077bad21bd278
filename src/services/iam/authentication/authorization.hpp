// The endpoint authorization decision: turns a request into authorization targets (from the
// endpoint's own hook, the services' rows in the action map or IAM's own rows), evaluates each with the policy
// engine for the verified caller and gathers the verdicts into one outcome. Free functions over
// the shared IAM directory; they keep no state and read IAM through the catalog one read at a
// time, so any number of requests may decide at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/authorization.hpp"
#include "models/endpoint.hpp"
#include "models/iam/acting.hpp"
#include "models/request.hpp"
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

// True for a call of a service that names its operations in the call itself (an "x-amz-target"
// header or an "Action" parameter) when it names one and no reading of it names an operation the
// service serves: its endpoint refuses the call as unserved, and a decision on an action that does
// not exist would only hide that answer, from the root too. Every decision asks this first; a call
// that names no operation is decided.
bool unserved(const AwsRequest& request);

// The targets of a request: none for a call its service judges itself (`decides_itself`,
// `needs_no_decision` of its descriptor), else its service's rows in the action map, else IAM's
// own rows. Nothing when the service's rows do not list the operation. Throws AwsError (the
// rows' "AccessDenied" marks a request they do not cover).
std::optional<Targets> targets(const IamComponents& iam, const AwsRequest& request,
                               const VerifiedIdentity& identity);

// IAM's own rows, which read the directory (the entities a call names, the owner of an access
// key) and the caller (the actions on one's own user); every other service's request is not
// covered.
Targets iam_targets(const IamComponents& iam, const AwsRequest& request,
                    const VerifiedIdentity& identity);

// The action an unmapped request would need: the service's action prefix, ":" and the
// operation.
std::string candidate(const AwsRequest& request);

// The outcome on the built-in targets: unmapped (a candidate action) when no table maps the
// request.
AuthorizationOutcome evaluate_with(const IamComponents& iam, const AwsRequest& request,
                                   const VerifiedIdentity& identity,
                                   const models::endpoint::Endpoint& endpoint);

// What the owner of the acting row's target kind hands for `action` on `resource` of `region`
// (IamComponents::target_policies): the target's own policies and context keys, as for a direct
// call on it. Empty for a row of no kind, or while IAM has no target policies. Throws the
// owner's errors.
models::authorization::ResourceAuthorization target_authorization(
    const IamComponents& iam, const models::iam::acting::Site& site, std::string_view region,
    std::string_view action, std::string_view resource);

// Evaluates every target in order for the caller, with the request's context keys and the
// endpoint's resource authorization; a target of an acting row of the request's operation
// (models/iam/acting.hpp) takes its target's own policies from their owner instead, as every
// acting decision does. Any failure ends the whole decision (no partial outcome).
AuthorizationOutcome evaluate_targets(const IamComponents& iam, const AwsRequest& request,
                                      const VerifiedIdentity& identity, const Targets& targets,
                                      const models::endpoint::Endpoint& endpoint);

// CallerAuthority::refused_everywhere for the caller of the IAM directory: its identity
// policies and boundary (the root's allow-all for the root) and its stored session's policies.
// Nothing for a session decided by a scope of its own (a directory or access-grant session).
std::optional<Verdict> refused_everywhere(const IamComponents& iam,
                                          const VerifiedIdentity& identity, std::string_view prefix,
                                          bool resource_policies);

// The verdict of a policy decision.
Verdict verdict(services::policy::Decision decision);

// The verdict on one evaluation request, narrowed by the caller's stored session.
Verdict decide(const IamComponents& iam, const AwsRequest& request,
               const VerifiedIdentity& identity, services::policy::EvaluationRequest evaluation);

}  // namespace quoravin::services::iam::authentication::authorization
