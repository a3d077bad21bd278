/*
 * Decides whether a caller's request may go on and writes the result to the audit capture when
 * there is one. The entry point first asks whether the call needs the full check; if so, the
 * service's own item-by-item hook gets the first chance, and the general evaluation runs when it
 * declines, with refusals thrown. Otherwise the general evaluation runs just for the record, and
 * just in record mode. Attributing the caller is separate and decides nothing.
 */
#include "routes/gateway/decisions.hpp"

#include "routes/gateway/call_facts.hpp"
#include "services/observability/capture.hpp"

namespace quoravin::routes::gateway {

using models::config::IamEnforcement;

bool checked_in_full(const CallerAuthority& authority, IamEnforcement mode,
                     const std::optional<VerifiedIdentity>& identity, bool always,
                     const models::service::ServiceDescriptor& service) {
    if (always || mode == IamEnforcement::All ||
        (mode == IamEnforcement::IamOnly && service.checked_under_iam_only)) {
        return true;
    }
    // A caller whose stored role session carries its own scope (session policies or an access
    // grant) is always checked, and so is one whose session cannot be read.
    if (!identity) return false;
    try {
        return authority.requires_session_authorization(identity->access_key_id);
    } catch (const AwsError&) {
        return true;
    }
}

void authorize(const CallerAuthority& authority, IamEnforcement mode, AwsRequest& request,
               const std::optional<VerifiedIdentity>& identity, bool always,
               const models::service::ServiceDescriptor& service,
               const models::endpoint::Endpoint& endpoint,
               services::observability::Capture* capture) {
    if (checked_in_full(authority, mode, identity, always, service)) {
        if (!identity) throw AwsError("AccessDenied", "A verified identity is required", 403);
        // A true result means the hook has settled the call, so no decision on the whole request
        // follows; false, or no hook, falls through to decide.
        if (service.item_authorization &&
            service.item_authorization(authority, request, *identity, endpoint)) {
            return;
        }
        decide(authority, request, *identity, endpoint, true, capture);
        return;
    }
    if (mode == IamEnforcement::Record && identity) {
        decide(authority, request, *identity, endpoint, false, capture);
    }
}

void decide(const CallerAuthority& authority, const AwsRequest& request,
            const VerifiedIdentity& identity,
            const models::endpoint::Endpoint& endpoint, bool enforce,
            services::observability::Capture* capture) {
    models::authorization::AuthorizationOutcome outcome;
    try {
        outcome = evaluate_request(authority, request, identity, endpoint);
    } catch (const AwsError& error) {
        // Recorded before the rethrow, so a failed evaluation leaves its trace whether or not it
        // stops the request.
        if (capture) capture->unevaluated(error.code, enforce);
        if (enforce) throw;
        return;
    }
    // Taken before the outcome is moved into the capture. A verdict other than Allowed counts as
    // denied, so under enforcement an Unmapped call is refused just like an ImplicitDeny.
    const bool denied = outcome.decision() != models::authorization::Verdict::Allowed;
    if (capture) capture->authorization(std::move(outcome), enforce);
    if (enforce && denied) throw models::authorization::not_authorized();
}

void attribute(const CallerAuthority& authority, services::observability::Capture& capture,
               const VerifiedIdentity& identity) {
    capture.verified(identity);
    // A user ARN such as arn:aws:iam::123456789012:user/alice stops here;
    // arn:aws:sts::123456789012:assumed-role/builder/ci goes on to the session lookup, which may
    // still yield nothing.
    if (identity.arn.find(":assumed-role/") == std::string::npos) return;
    if (auto attribution = authority.session_attribution(identity.access_key_id)) {
        capture.session(attribution->identity, attribution->workload);
    }
}

}  // namespace quoravin::routes::gateway
