// The facts of a call that the services deciding, noting and recording it read, read from its
// wire form once by the gateway (models/call_facts.hpp), and the decisions and captures opened on
// them. Pure functions of the request, the serving endpoint and the installed operation registry
// and descriptors; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/call_facts.hpp"
#include "models/caller_authority.hpp"
#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::gateway {

using models::call_facts::CallFacts;

// True for a call of a service that names its operations in the call itself (an "x-amz-target"
// header or an "Action" parameter) when it names one and no reading of it names an operation the
// service serves: its endpoint refuses the call as unserved, and a decision on an action that does
// not exist would only hide that answer, from the root too. Every decision asks this first; a call
// that names no operation is decided.
bool unserved(const AwsRequest& request);

// The action an unmapped request would need: the service's action prefix, ":" and the
// operation (as the registry names it, else as the activity records name the call).
std::string candidate(const AwsRequest& request);

// The targets of a request by its service's rows, into `facts`: none to decide for a call its
// service judges itself (`decides_itself`, `needs_no_decision` of its descriptor), else its
// service's rows in the action map; for an IAM call that no row maps, IAM's members (`iam`) for
// IAM's own rows; nothing when the rows do not list the operation. Throws AwsError: the built-in
// "not covered" refusal for another service without rows, "AccessDenied" "No authorization
// target" for rows that name no target (both mark a request the rows do not cover), and the
// rows' own errors ("MissingParameter" for an IAM call without "Action").
void add_targets(CallFacts& facts, const AwsRequest& request, const std::string& account);

// What the decision on `request` to `endpoint` reads: its targets (none to decide for an
// unserved call and for one its service judges itself; else the endpoint's own, else its
// those of add_targets; none when they do not list or cover the operation), the candidate
// action of a call left unmapped, its own condition keys (IAM's "iam:PolicyARN",
// "iam:PermissionsBoundary" and "iam:AWSServiceName" of an IAM call, and the request tags its
// service decodes) and its operation. Throws AwsError: "AccessDenied" "No authorization target"
// when the endpoint names an empty target list, and the rows' errors other than "AccessDenied".
CallFacts decision_facts(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                         const std::string& account);
// The facts of `request` for a decision on `targets`, named already: its service, region,
// own keys and operation.
CallFacts target_facts(const AwsRequest& request,
                       const std::vector<models::endpoint::PermissionTarget>& targets);

// The decision of `authority` on a verified caller's request to `endpoint`, not enforced: its
// decision_facts, each target's resource authorization the endpoint's; an outcome left unmapped
// without a candidate action gets the request's. Throws AwsError when the
// decision cannot be made.
models::authorization::AuthorizationOutcome evaluate_request(
    const models::caller_authority::CallerAuthority& authority, const AwsRequest& request,
    const models::caller_authority::VerifiedIdentity& identity,
    const models::endpoint::Endpoint& endpoint);
// The same decision enforced: a denied outcome throws "AccessDenied" (403) "Caller is not
// authorized to perform this operation".
void authorize_request(const models::caller_authority::CallerAuthority& authority,
                       const AwsRequest& request,
                       const models::caller_authority::VerifiedIdentity& identity,
                       const models::endpoint::Endpoint& endpoint);
// The resource authorization of each target as `endpoint` hands it for `request`; alive while
// both are.
models::call_facts::TargetAuthorization endpoint_authorization(
    const AwsRequest& request, const models::endpoint::Endpoint& endpoint);

// Opens the audit capture of `request` from `client_ip` (Observability::begin), its facts read
// only for a call that `hub` audits: its operation as the registry names it (none for a call of
// a JSON protocol whose JSON body does not parse), and its identifiers as the registry picks
// them only where the settings keep its kind of event. Nothing without a hub. Never fails.
std::optional<services::observability::Capture> audit_capture(
    std::shared_ptr<const services::observability::Observability> hub, const AwsRequest& request,
    const std::optional<std::string>& client_ip);

// The capture of an EC2 instance action served outside the API pipeline: `action` on the
// instance `instance_id`, as a query call of `region` would name it.
std::optional<services::observability::Capture> instance_capture(
    std::shared_ptr<const services::observability::Observability> hub, const std::string& region,
    const std::string& action, const std::string& instance_id);

// The action a verified caller's successful call is noted under: the operation the operation
// registry names for `request`, else "Unknown". Only names the registry knows reach IAM's
// activity records.
std::string recorded_action(const AwsRequest& request);

}  // namespace quoravin::routes::gateway
