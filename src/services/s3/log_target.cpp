// Whether a bucket's policy lets the S3 logging service write access-log objects into it, asked
// when logging is configured and again before each delivery of log records.
#include "models/json/writer.hpp"
#include "models/s3/arns.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

// Asks only the target bucket's own policy: it builds the write that the logging service would
// make and evaluates it. A target without a stored policy is refused before any evaluation, with
// the same 403 as a policy that does not allow the write.
void delivery::Deliveries::authorize_log_target(std::string_view target_bucket,
                                                std::string_view target_prefix,
                                                std::string_view source_bucket) const {
    const BucketPtr target = state_.bucket(target_bucket);
    const auto stored = target->settings.find("policy");
    if (stored == target->settings.end()) throw AwsError("AccessDenied", "Access Denied", 403);
    if (!models::json::is_utf8(stored->second)) {
        throw AwsError("InvalidArgument", "Invalid log policy", 400);
    }
    services::policy::EvaluationRequest request;
    request.action = "s3:PutObject";
    request.resource = models::s3::object_arn(target_bucket, std::string(target_prefix) + "*");
    request.principal = std::string(role_authorizer::kLoggingPrincipal);
    // The two context values let a policy limit its grant to one source bucket or to this account.
    request.context.insert_or_assign(
        "aws:SourceArn", std::vector<std::string>{models::s3::bucket_arn(source_bucket)});
    request.context.insert_or_assign("aws:SourceAccount",
                                     std::vector<std::string>{state_.account_});
    request.resource_policies.push_back(
        state_.access_control().policies().get(stored->second)->document("logging-destination"));
    // Only an explicit `Allowed` passes; any other decision is a refusal.
    if (services::policy::PolicyEvaluator().evaluate(request).decision !=
        services::policy::Decision::Allowed) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
}

}  // namespace quoravin::services::s3
