// The gateway's authorization decision under the enforcement mode and the audit attribution of
// a verified caller. Free functions over the shared caller authority and the request's capture;
// safe from any request thread.
#pragma once

#include <optional>
#include <string_view>

#include "models/caller_authority.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/endpoint.hpp"
#include "models/request.hpp"

namespace quoravin::services::observability {
class Capture;
}

namespace quoravin::routes::gateway {

using models::caller_authority::CallerAuthority;
using models::caller_authority::VerifiedIdentity;

// Decides the caller's request to `endpoint` and records the outcome (or, when the evaluation
// fails, its error code as unevaluated) in the capture with the enforce flag. With `enforce` a
// denied outcome throws "AccessDenied" (403) "Caller is not authorized to perform this
// operation" and a failed evaluation throws its error; without it the request always goes on.
void decide(const CallerAuthority& authority, const AwsRequest& request,
            const VerifiedIdentity& identity,
            const models::endpoint::Endpoint& endpoint, bool enforce,
            services::observability::Capture* capture);

// The authorization of a signed request after `prepare_request`, under the enforcement `mode`.
// The full check (a verified caller required, the decision enforced) applies under "all", to
// IAM under "iam-only", to calls that `always` need it (services checked in every mode,
// operations acting on a verified caller's behalf) and
// to callers whose stored role session has its own scope or cannot be read (an S3 multi-object
// delete is then decided object by object, `authorize_delete_items`); otherwise "record"
// decides without enforcing and the other modes decide nothing. Throws the refusal (AwsError).
void authorize(const CallerAuthority& authority, models::config::IamEnforcement mode,
               AwsRequest& request,
               const std::optional<VerifiedIdentity>& identity,
               bool always, const models::endpoint::Endpoint& endpoint,
               services::observability::Capture* capture);

// The full check of an S3 multi-object delete, object by object: each `Object` of the body is
// decided as a DELETE of its key (and version), and the refused ones are written to the request
// as the denied-deletes header ("[]" when none), for the delete to answer them one by one.
// Throws "MalformedXML" (400) for a root other than `Delete` or an `Object` without a `Key`
// text, the body decoder's errors, and any failure of a decision other than a refusal (403).
void authorize_delete_items(const CallerAuthority& authority, AwsRequest& request,
                            const VerifiedIdentity& identity,
                            const models::endpoint::Endpoint& endpoint);

// Records the verified caller in the capture and, for a role session, the session's issuer and
// workload.
void attribute(const CallerAuthority& authority, services::observability::Capture& capture,
               const VerifiedIdentity& identity);

}  // namespace quoravin::routes::gateway
