#include "routes/gateway/decisions.hpp"

#include "services/iam/authentication/authorization.hpp"
#include "services/iam/directory.hpp"
#include "services/observability/capture.hpp"

namespace quoravin::routes::gateway {

using models::config::IamEnforcement;

bool always_checked(std::string_view service) {
    return service == "s3express" || service == "s3-outposts" || service == "s3-object-lambda";
}

void authorize(const services::iam::directory::Iam& iam, IamEnforcement mode,
               const AwsRequest& request,
               const std::optional<services::iam::authentication::VerifiedIdentity>& identity,
               bool session_bound, const models::endpoint::Endpoint& endpoint,
               services::observability::Capture* capture) {
    const auto& service = request.service.as_str();
    bool full_check = session_bound || always_checked(service) || mode == IamEnforcement::All ||
                      (mode == IamEnforcement::IamOnly && service == "iam");
    // A caller whose stored role session carries its own scope (session policies or an access
    // grant) is always checked, and so is one whose session cannot be read.
    if (!full_check && identity) {
        try {
            full_check = iam.requires_session_authorization(identity->access_key_id);
        } catch (const AwsError&) {
            full_check = true;
        }
    }
    if (full_check) {
        if (!identity) throw AwsError("AccessDenied", "A verified identity is required", 403);
        // S3 DeleteObjects is authorized key by key instead, once the S3 request layer stands.
        decide(iam, request, *identity, endpoint, true, capture);
        return;
    }
    if (mode == IamEnforcement::Record && identity) {
        decide(iam, request, *identity, endpoint, false, capture);
    }
}

void decide(const services::iam::directory::Iam& iam, const AwsRequest& request,
            const services::iam::authentication::VerifiedIdentity& identity,
            const models::endpoint::Endpoint& endpoint, bool enforce,
            services::observability::Capture* capture) {
    models::authorization::AuthorizationOutcome outcome;
    try {
        outcome = iam.evaluate_endpoint_request(request, identity, endpoint);
    } catch (const AwsError& error) {
        if (capture) capture->unevaluated(error.code, enforce);
        if (enforce) throw;
        return;
    }
    const bool denied = outcome.decision() != models::authorization::Verdict::Allowed;
    if (capture) capture->authorization(std::move(outcome), enforce);
    if (enforce && denied) throw services::iam::authentication::authorization::not_authorized();
}

void attribute(const services::iam::directory::Iam& iam, services::observability::Capture& capture,
               const services::iam::authentication::VerifiedIdentity& identity) {
    capture.verified(identity);
    if (identity.arn.find(":assumed-role/") == std::string::npos) return;
    if (auto attribution = iam.session_attribution(identity.access_key_id)) {
        capture.session(attribution->identity, attribution->workload);
    }
}

}  // namespace quoravin::routes::gateway
