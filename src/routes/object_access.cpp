#include "routes/object_access.hpp"

#include "models/internal_headers.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/components.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::routes {

namespace authorization = services::iam::authentication::authorization;

bool ObjectAccess::may_read(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                            std::string_view bucket, std::string_view key) const {
    return allowed(request, endpoint, "s3:GetObject",
                   "arn:aws:s3:::" + std::string(bucket) + "/" + std::string(key));
}

bool ObjectAccess::allowed(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                           std::string_view action, std::string_view resource) const {
    const auto arn = request.header(models::request::verified_arn_header);
    const auto access_key = request.header(models::request::verified_access_key_header);
    bool enforced = mode_ == models::config::IamEnforcement::All;
    // A session with its own scope is held to it in every mode, as the gateway holds it.
    if (!enforced && arn && access_key) {
        try {
            enforced = iam_->sessions().requires_session_authorization(*access_key);
        } catch (const AwsError&) {
            enforced = true;
        }
    }
    if (!enforced) return true;
    if (!arn || !access_key) return false;
    services::iam::authentication::VerifiedIdentity identity{
        request.header(models::request::verified_user_header).value_or(""), *arn, *access_key};
    const authorization::Targets targets{{std::string(action), std::string(resource)}};
    const auto outcome =
        authorization::evaluate_targets(*iam_, request, identity, targets, endpoint);
    return outcome.decision() == models::authorization::Verdict::Allowed;
}

std::string CheckedReader::get(std::string_view bucket, std::string_view key) const {
    if (!access_.may_read(request_, endpoint_, bucket, key)) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
    return inner_.get(bucket, key);
}

std::vector<std::string> CheckedReader::keys(std::string_view bucket,
                                             std::string_view prefix) const {
    return inner_.keys(bucket, prefix);
}

}  // namespace quoravin::routes
