// The operation table of the policy simulation actions: SimulatePrincipalPolicy and
// SimulateCustomPolicy, the two context-key listings and ListPoliciesGrantingServiceAccess. It
// assembles evaluation requests from the parameters and the IAM state, has the policy
// evaluator decide them and writes the outcome; it changes nothing and looks at no caller.
// Stateless functions over the shared IAM directory; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "routes/iam/iam.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::routes::iam::simulation {

using services::policy::EvaluationRequest;
using services::policy::EvaluationResult;

// The five actions.
std::span<const Operation> operations();

// What the one of the five actions named `action` answers; nothing for any other.
Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params);

// The request's policies: PolicyInputList.N (then, in principal mode, the policies of
// PolicySourceArn), PermissionsBoundaryPolicyInputList.N or else the principal's boundary,
// the "ResourcePolicy", and the principal (CallerArn, else PolicySourceArn). Every policy is
// read once here. Action, resource and context are left empty.
EvaluationRequest source(const IamComponents& iam, const QueryParams& params, bool principal_mode);

// SimulatePrincipalPolicy / SimulateCustomPolicy: one member per action, paged.
Nodes simulate(const IamComponents& iam, const QueryParams& params, bool principal_mode);

// GetContextKeysForPrincipalPolicy / GetContextKeysForCustomPolicy: ContextKeyNames.
Nodes context_keys(const IamComponents& iam, const QueryParams& params, bool principal_mode);

// ListPoliciesGrantingServiceAccess: per requested namespace, the identity policies of `Arn`
// with an Allow statement whose Action (or NotAction) covers it; paged.
Nodes service_access(const IamComponents& iam, const QueryParams& params);

// One "member" of EvaluationResults for the request's action and resource.
XmlNode result_node(const EvaluationRequest& request, const EvaluationResult& result);

// The list element `list_name` holding the page of `nodes` from the decimal offset `Marker`,
// at most `MaxItems` (1 to 1000, default 100) of them, then IsTruncated and, when items follow,
// the Marker of the next page.
Nodes page_named(const QueryParams& params, std::string list_name, Nodes nodes);

// True when `pattern`, a glob of "*" and "?", matches all of `name`, ignoring ASCII case.
bool namespace_match(std::string_view pattern, std::string_view name);

// The offset a Marker names: decimal digits with an optional leading "+", at most `count`.
// Throws "InvalidInput" "Invalid simulation marker".
std::size_t marker_offset(std::string_view marker, std::size_t count);

}  // namespace quoravin::routes::iam::simulation
