/*
 * Decides whether batch work may go ahead, in one of two ways: role checks are handed to S3's
 * require_role, while lens exports are evaluated here against the destination's bucket policy.
 * invoke_lambda passes a role check before it calls the function and returns the parsed reply. The
 * checks return nothing and refuse by throwing, so a caller goes on only when they come back
 * normally.
 */
#include "services/s3control/production/local_batch.hpp"

#include <variant>
#include <vector>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/lambda/function.hpp"
#include "models/region.hpp"
#include "models/s3/service_principals.hpp"
#include "models/s3control/arns.hpp"
#include "services/invocation/batch_objects.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::s3control::production {

using models::error::AwsError;
using nlohmann::json;

namespace {

AwsError worker_denied() { return AwsError("AccessDenied", "Batch worker permission denied", 403); }

// Keeps empty parts so that positions stay fixed: "arn:aws:s3:::b" gives six parts, with parts[3]
// and parts[4] empty. The views point into `text`, which must outlive them.
std::vector<std::string_view> colon_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        // For the last part `colon` is npos, and substr cuts the oversized count to what remains.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts;
}

}  // namespace

LocalBatch::LocalBatch(std::string account, std::shared_ptr<const invocation::BatchObjects> s3,
                       std::shared_ptr<const invocation::ServiceFunctions> lambda)
    : account_(std::move(account)), s3_(std::move(s3)), lambda_(std::move(lambda)) {}

void LocalBatch::require_version(std::string_view role, std::string_view action,
                                 std::string_view resource,
                                 const std::optional<std::string>& version) const {
    s3_->require_role(role, action, resource, version);
}

void LocalBatch::require(std::string_view role, std::string_view action,
                         std::string_view resource) const {
    require_version(role, action, resource, std::nullopt);
}

void LocalBatch::require_lens_export(std::string_view source_arn, std::string_view bucket,
                                     std::string_view key) const {
    const auto record = s3_->bucket(bucket);
    const auto policy = record->settings.find("policy");
    if (policy == record->settings.end() || !models::json::parse_if(policy->second)) throw worker_denied();
    const std::string bucket_arn = models::s3control::bucket_arn(bucket);
    services::policy::EvaluationRequest request;
    request.action = "s3:PutObject";
    request.resource = bucket_arn + "/" + std::string(key);
    request.principal = std::string(models::s3::kS3Principal);
    // These two keys give a policy's conditions on the source something to compare, so a bucket
    // owner can limit the grant to one account or one export.
    request.context["aws:SourceArn"] = {std::string(source_arn)};
    request.context["aws:SourceAccount"] = {account_};
    request.resource_policies.emplace_back(bucket_arn, policy->second);
    const auto result = services::policy::PolicyEvaluator().evaluate(request);
    // A policy that merely fails to allow the write refuses it, just as an explicit Deny does.
    if (result.decision != services::policy::Decision::Allowed) throw worker_denied();
}

json LocalBatch::invoke_lambda(std::string_view role, std::string_view function_arn,
                               const json& payload) const {
    require(role, "lambda:InvokeFunction", function_arn);
    const auto parts = colon_parts(function_arn);
    // "arn:aws:lambda:us-east-1:000000000000:function:f" has exactly seven parts. The size test
    // must come first, as it makes the indexing valid.
    if (parts.size() < 7 || parts[2] != "lambda" || parts[4] != account_) throw worker_denied();
    auto parsed = models::lambda::FunctionRef::parse(function_arn, std::nullopt);
    const auto* reference = std::get_if<models::lambda::FunctionRef>(&parsed);
    if (reference == nullptr) throw worker_denied();
    if (!lambda_) throw AwsError("NotImplemented", "Batch provider unavailable", 501);
    const auto result = lambda_->invoke(models::region::Region(std::string(parts[3])), *reference,
                                        payload.dump(), false, {});
    // Tested before the payload is parsed, so a failed function's output is not returned as a
    // reply.
    if (result.function_error) {
        throw AwsError("LambdaInvocationFailed", "Batch function failed", 503);
    }
    auto reply = models::json::parse_if(result.payload);
    if (!reply) {
        throw AwsError("InvalidLambdaResponse", "Batch function returned malformed JSON", 502);
    }
    return std::move(*reply);
}

}  // namespace quoravin::services::s3control::production
