/*
 * Decides from the verified identity headers of a request whether its caller passes, along two
 * paths: one evaluates the caller's policies together with the serving endpoint's resource
 * authorization, the other hands a site and a target to the acting decision. Both first ask
 * whether anything is enforced for the caller, and let her pass unevaluated if not. The IAM
 * components and the mode are set at construction, and the decisions keep nothing between calls.
 * CheckedReader puts the acting path in front of an object fetch.
 */
#include "routes/object_access.hpp"

#include <stdexcept>

#include "models/aws/arn.hpp"
#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "routes/gateway/call_facts.hpp"
#include "services/iam/authentication/acting.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/components.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::routes {

namespace authorization = services::iam::authentication::authorization;

bool ObjectAccess::may_read(const AwsRequest& request, const models::iam::acting::Site& site,
                            std::string_view bucket, std::string_view key) const {
    return acting_allowed(request, site, models::s3::object_arn(bucket, key));
}

bool ObjectAccess::enforced(const AwsRequest& request) const {
    // Under All even a request without identity headers is enforced, and decided then refuses it;
    // in the other modes such a request passes.
    if (mode_ == models::config::IamEnforcement::All) return true;
    const auto arn = request.header(models::request::verified_arn_header);
    const auto access_key = request.header(models::request::verified_access_key_header);
    // A session with its own scope is held to it in every mode, as the gateway holds it.
    if (!arn || !access_key) return false;
    try {
        return iam_->sessions().requires_session_authorization(*access_key);
    } catch (const AwsError&) {
        // A failed session lookup counts as enforced, so the caller goes on to a full decision
        // instead of passing unevaluated. Exceptions of other types leave this method.
        return true;
    }
}

bool ObjectAccess::decided(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                           std::string_view action, std::string_view resource) const {
    const auto arn = request.header(models::request::verified_arn_header);
    const auto access_key = request.header(models::request::verified_access_key_header);
    // Without both an ARN and an access key there is no identity to evaluate, which is a refusal.
    // Only All leads here from allowed, since enforced is false for such a request in the other
    // modes.
    if (!arn || !access_key) return false;
    services::iam::authentication::VerifiedIdentity identity{
        request.header(models::request::verified_user_header).value_or(""), *arn, *access_key};
    // One action on one resource; the same targets must feed both the facts and the evaluation, so
    // that the two describe the same call.
    const authorization::Targets targets{{std::string(action), std::string(resource)}};
    const auto outcome = authorization::evaluate_targets(
        *iam_, gateway::target_facts(request, targets), identity, targets,
        gateway::endpoint_authorization(request, endpoint));
    // Any verdict other than Allowed is a refusal, not just an explicit deny.
    return outcome.decision() == models::authorization::Verdict::Allowed;
}

bool ObjectAccess::allowed(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                           std::string_view action, std::string_view resource) const {
    // The target of an acting row of the request's operation is never decided on the serving
    // endpoint, which holds none of the target's own policy: that is acting_allowed's.
    if (request.operation) {
        // Looked up before enforced is asked, so a wrong call site throws in every mode, even for
        // a caller who would pass. For lambda's CreateFunction, "ecr:BatchGetImage" throws here,
        // while "iam:PassRole" and "lambda:CreateFunction" go on to the decision.
        const auto* row =
            models::iam::acting::find(request.service.as_str(), request.operation->name, action);
        if (row != nullptr && row->policy != models::iam::acting::TargetPolicy::none) {
            throw std::logic_error("the acting target of " + std::string(row->service) + " " +
                                   std::string(row->operation) + " " + std::string(action) +
                                   " is decided by acting_allowed");
        }
    }
    return !enforced(request) || decided(request, endpoint, action, resource);
}

bool ObjectAccess::allowed_for(const models::caller::Caller& caller,
                               const models::region::Region& region, std::string_view service,
                               const models::endpoint::Endpoint& endpoint,
                               std::string_view action, std::string_view resource) const {
    // The operation stays unset, so the acting row check in allowed does not apply to this
    // request.
    AwsRequest judged;
    judged.region = region;
    judged.service = models::request::ServiceName(std::string(service));
    // With no ARN the headers are left out altogether, which makes the request unverified: refused
    // under All, passed in the other modes.
    if (!caller.arn.empty()) {
        judged.headers[std::string(models::request::verified_arn_header)] = caller.arn;
        judged.headers[std::string(models::request::verified_user_header)] = caller.user;
        judged.headers[std::string(models::request::verified_access_key_header)] =
            caller.access_key_id;
    }
    return allowed(judged, endpoint, action, resource);
}

bool ObjectAccess::acting_allowed(const AwsRequest& request, const models::iam::acting::Site& site,
                                  std::string_view resource, std::string_view source_arn) const {
    if (!enforced(request)) return true;
    // An ARN with an empty region field, such as arn:aws:s3:::bucket/key, is judged in the
    // request's region; one naming us-east-1 is judged there, wherever the request was sent.
    const auto own = models::aws::arn_region(resource);
    const std::string region = own.empty() ? request.region.name() : std::string(own);
    return services::iam::authentication::acting::allows(
        *iam_, site, services::invocation::Actor::of(models::caller::Caller::request(request)),
        region, resource, source_arn);
}

bool ObjectAccess::site_allowed(const AwsRequest& request,
                                const models::endpoint::Endpoint& endpoint,
                                const models::iam::acting::Site& site,
                                std::string_view resource) const {
    // A role handed over has no target policy to join, so allowed accepts its row; sending another
    // site's action there would throw.
    if (site.action == models::iam::acting::pass_role_action) {
        return allowed(request, endpoint, site.action, resource);
    }
    return acting_allowed(request, site, resource);
}

std::string ObjectAccess::acting_principal(const AwsRequest& request) const {
    const auto arn = request.header(models::request::verified_arn_header);
    const auto access_key = request.header(models::request::verified_access_key_header);
    // Only the ARN is required here, unlike in decided: a missing user or access key becomes an
    // empty string in the identity.
    if (!arn) return {};
    const services::iam::authentication::VerifiedIdentity identity{
        request.header(models::request::verified_user_header).value_or(""), *arn,
        access_key.value_or("")};
    try {
        return iam_->sessions().identity_policy_arn(identity);
    } catch (const AwsError&) {
        // When the session's role cannot be found out, the caller's own ARN stands as the
        // principal.
        return *arn;
    }
}

std::string not_authorized_text(const AwsRequest& request, std::string_view action,
                                std::string_view resource) {
    const auto caller = request.header(models::request::verified_arn_header);
    return "User: " + std::string(caller.value_or("anonymous")) +
           " is not authorized to perform: " + std::string(action) +
           " on resource: " + std::string(resource);
}

std::string CheckedReader::get(std::string_view bucket, std::string_view key) const {
    // Asked before the inner reader is touched, so a refused caller gets the same answer whether
    // or not the object exists.
    if (!access_.may_read(request_, site_, bucket, key)) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
    return inner_.get(bucket, key);
}

std::vector<std::string> CheckedReader::keys(std::string_view bucket,
                                             std::string_view prefix) const {
    return inner_.keys(bucket, prefix);
}

}  // namespace quoravin::routes
