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
#include "models/service_descriptor.hpp"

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

// Whether a call gets the full check (a verified caller required, the decision enforced): under
// "all", for the services `checked_under_iam_only` under "iam-only", for calls that `always`
// need it (services checked in every mode, operations acting on a verified caller's behalf) and
// for callers whose stored role session has its own scope or cannot be read.
bool checked_in_full(const CallerAuthority& authority, models::config::IamEnforcement mode,
                     const std::optional<VerifiedIdentity>& identity, bool always,
                     const models::service::ServiceDescriptor& service);

// The authorization of a signed request after `prepare_request`, under the enforcement `mode`.
// The full check applies as checked_in_full tells; a call that the service decides item by item
// (its descriptor's `item_authorization`) is then decided so.
// Otherwise "record" decides without enforcing and the other modes decide nothing. Throws the
// refusal (AwsError).
void authorize(const CallerAuthority& authority, models::config::IamEnforcement mode,
               AwsRequest& request, const std::optional<VerifiedIdentity>& identity, bool always,
               const models::service::ServiceDescriptor& service,
               const models::endpoint::Endpoint& endpoint,
               services::observability::Capture* capture);

// Records the verified caller in the capture and, for a role session, the session's issuer and
// workload.
void attribute(const CallerAuthority& authority, services::observability::Capture& capture,
               const VerifiedIdentity& identity);

}  // namespace quoravin::routes::gateway
