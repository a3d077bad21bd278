#include "routes/object_access.hpp"

#include <stdexcept>

#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/components.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::routes {

namespace authorization = services::iam::authentication::authorization;

bool ObjectAccess::may_read(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                            const models::iam::acting::Site& site,
                            std::string_view bucket, std::string_view key) const {
    return allowed(request, endpoint, site.action, models::s3::object_arn(bucket, key));
}

bool ObjectAccess::enforced(const AwsRequest& request) const {
    if (mode_ == models::config::IamEnforcement::All) return true;
    const auto arn = request.header(models::request::verified_arn_header);
    const auto access_key = request.header(models::request::verified_access_key_header);
    // A session with its own scope is held to it in every mode, as the gateway holds it.
    if (!arn || !access_key) return false;
    try {
        return iam_->sessions().requires_session_authorization(*access_key);
    } catch (const AwsError&) {
        return true;
    }
}

bool ObjectAccess::decided(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                           std::string_view action, std::string_view resource) const {
    const auto arn = request.header(models::request::verified_arn_header);
    const auto access_key = request.header(models::request::verified_access_key_header);
    if (!arn || !access_key) return false;
    services::iam::authentication::VerifiedIdentity identity{
        request.header(models::request::verified_user_header).value_or(""), *arn, *access_key};
    const authorization::Targets targets{{std::string(action), std::string(resource)}};
    const auto outcome =
        authorization::evaluate_targets(*iam_, request, identity, targets, endpoint);
    return outcome.decision() == models::authorization::Verdict::Allowed;
}

bool ObjectAccess::allowed(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                           std::string_view action, std::string_view resource) const {
    return !enforced(request) || decided(request, endpoint, action, resource);
}

bool ObjectAccess::allowed_for(const models::caller::Caller& caller,
                               const models::region::Region& region, std::string_view service,
                               const models::endpoint::Endpoint& endpoint,
                               std::string_view action, std::string_view resource) const {
    AwsRequest judged;
    judged.region = region;
    judged.service = models::request::ServiceName(std::string(service));
    if (!caller.arn.empty()) {
        judged.headers[std::string(models::request::verified_arn_header)] = caller.arn;
        judged.headers[std::string(models::request::verified_user_header)] = caller.user;
        judged.headers[std::string(models::request::verified_access_key_header)] =
            caller.access_key_id;
    }
    return allowed(judged, endpoint, action, resource);
}

namespace {

// The endpoint's resource authorization, with the target's own policy on the target.
class WithTargetPolicy final : public models::endpoint::Endpoint {
  public:
    WithTargetPolicy(const models::endpoint::Endpoint& inner, std::string_view resource,
                     const std::optional<std::string>& policy)
        : inner_(inner), resource_(resource), policy_(policy) {}

    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override {
        auto out = inner_.authorization(request, action, resource);
        if (policy_ && resource == resource_) {
            out.policies.push_back({std::string(resource_), *policy_});
        }
        return out;
    }
    AwsResponse respond(AwsRequest) const override {
        throw std::logic_error("a decision's endpoint answers no request");
    }

  private:
    const models::endpoint::Endpoint& inner_;
    std::string_view resource_;
    const std::optional<std::string>& policy_;
};

// Whether `policy` lets the site's principal take its action on `resource`.
bool lets_service(const models::iam::acting::Site& site, std::string_view resource,
                  const std::optional<std::string>& policy, const std::string& account,
                  std::string_view source_arn) {
    if (!policy) return false;
    services::policy::EvaluationRequest evaluation;
    evaluation.action = std::string(site.action);
    evaluation.resource = std::string(resource);
    evaluation.principal = std::string(site.principal);
    evaluation.context["aws:SourceAccount"] = {account};
    evaluation.context["aws:SourceArn"] = {std::string(source_arn)};
    evaluation.resource_policies.emplace_back(std::string(resource), *policy);
    return services::policy::PolicyEvaluator().evaluate(evaluation).decision ==
           services::policy::Decision::Allowed;
}

}  // namespace

bool ObjectAccess::acting_allowed(const AwsRequest& request,
                                  const models::endpoint::Endpoint& endpoint,
                                  const models::iam::acting::Site& site,
                                  std::string_view resource,
                                  const std::optional<std::string>& target_policy,
                                  std::string_view source_arn) const {
    using models::iam::acting::Need;
    if (!enforced(request)) return true;
    const WithTargetPolicy judged(endpoint, resource, target_policy);
    const auto caller = [&] { return decided(request, judged, site.action, resource); };
    const auto service = [&] {
        return lets_service(site, resource, target_policy, iam_->account(), source_arn);
    };
    switch (site.need) {
        case Need::caller:
            return caller();
        case Need::caller_or_target_policy:
            return caller() || service();
        case Need::caller_and_target_policy:
            return caller() && service();
    }
    return false;
}

std::string not_authorized_text(const AwsRequest& request, std::string_view action,
                                std::string_view resource) {
    const auto caller = request.header(models::request::verified_arn_header);
    return "User: " + std::string(caller.value_or("anonymous")) +
           " is not authorized to perform: " + std::string(action) +
           " on resource: " + std::string(resource);
}

std::string CheckedReader::get(std::string_view bucket, std::string_view key) const {
    if (!access_.may_read(request_, endpoint_, site_, bucket, key)) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
    return inner_.get(bucket, key);
}

std::vector<std::string> CheckedReader::keys(std::string_view bucket,
                                             std::string_view prefix) const {
    return inner_.keys(bucket, prefix);
}

}  // namespace quoravin::routes
