// The bucket-policy deny checks: whatever the caller's own policies allow, an explicit Deny of
// the bucket policy refuses the request. Allows and implicit denies pass.
#include "models/aws/arn.hpp"
#include "models/s3/arns.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

std::string resource_arn(std::string_view bucket, std::string_view key) {
    return key.empty() ? models::s3::bucket_arn(bucket) : models::s3::object_arn(bucket, key);
}

}  // namespace

// Throws only on an explicit Deny. An empty bucket name, a bucket that does not exist and a bucket
// without a policy all pass, which leaves the reporting of a missing bucket to other code.
void policy::AccessControl::check_policy_deny_context(
    std::string_view bucket_name, std::string_view key, std::string_view action,
    std::string_view principal, models::authorization::ConditionContext context) {
    if (bucket_name.empty()) return;
    BucketPtr record;
    try {
        record = s3().bucket(bucket_name);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return;
        throw;
    }
    const auto stored = record->settings.find("policy");
    if (stored == record->settings.end()) return;
    services::policy::EvaluationRequest request;
    request.action = "s3:" + std::string(action);
    request.resource = resource_arn(bucket_name, key);
    request.principal = std::string(principal);
    request.context = std::move(context);
    request.resource_account = s3().account();
    // The bucket policy is the only document in the request, so a result other than ExplicitDeny
    // says nothing about whether the caller is allowed; that needs a separate decision.
    request.resource_policies.push_back(policies_.get(stored->second)->document("bucket"));
    const auto result = services::policy::PolicyEvaluator().evaluate(request);
    if (result.decision == services::policy::Decision::ExplicitDeny) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
}

void policy::AccessControl::check_policy_deny_request(
    const std::function<request_keys::RequestFacts()>& facts, std::string_view bucket_name,
    std::string_view key, std::string_view action, std::string_view principal) {
    // Without a stored policy nothing can deny: the context is not built.
    if (bucket_name.empty()) return;
    // The facts callback runs only after this test finds a policy. check_policy_deny_context looks
    // the bucket up again, so a bucket or policy removed in between simply passes there.
    try {
        if (!s3().bucket(bucket_name)->settings.contains("policy")) return;
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return;
        throw;
    }
    auto context = authorization(facts(), resource_arn(bucket_name, key)).context;
    // The given principal replaces whatever principal values the context already holds, and the
    // account is taken from the same ARN so that the two keys agree. For
    // arn:aws:iam::111122223333:user/a the account is 111122223333. An empty principal leaves the
    // context as authorization built it.
    if (!principal.empty()) {
        context.insert_or_assign("aws:PrincipalArn",
                                 std::vector<std::string>{std::string(principal)});
        context.insert_or_assign(
            "aws:PrincipalAccount",
            std::vector<std::string>{std::string(models::aws::arn_account(principal))});
    }
    check_policy_deny_context(bucket_name, key, action, principal, std::move(context));
}

}  // namespace quoravin::services::s3
