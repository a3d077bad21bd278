/*
 * Runs an Object Lambda transform as a Lambda call behind a chain of checks. invoke starts with
 * validate, which resolves the function and requires that its execution role may write responses;
 * it then takes the access point from the event, asks the Lambda service whether Object Lambda may
 * call the function for it, and only after that issues a session and starts the function. Both
 * paths turn the ARN into a region and reference through function_reference, so a malformed or
 * foreign ARN is refused before any lookup.
 */
#include "services/s3/production_transform/local_transform.hpp"

#include <variant>
#include <vector>

#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "models/region.hpp"
#include "services/invocation/service_functions.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

namespace quoravin::services::s3::production_transform {

namespace {

// Splits at every colon and keeps empty fields: "a::b" gives "a", "" and "b", and an empty text
// gives one empty field. The views point into `text`, which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        out.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) return out;
        start = colon + 1;
    }
}

}  // namespace

AwsError execution_denied() {
    return AwsError("AccessDenied", "Object Lambda execution permission denied", 403);
}

bool writer_matches(std::string_view account, std::string_view writer_role,
                    std::string_view caller_arn) {
    const auto role_prefix = models::iam::iam_arn(account, "role/");
    if (!writer_role.starts_with(role_prefix)) return false;
    const auto rest = writer_role.substr(role_prefix.size());
    // The role's path is dropped because session ARNs leave it out: "team/Transformer" becomes
    // "Transformer".
    const auto name = rest.substr(rest.rfind('/') + 1);  // npos + 1 is 0: no path
    // An empty session makes the ARN a prefix that ends after the name's slash, so role "fn-role"
    // does not match a session of "fn-roles".
    const auto caller_prefix = models::iam::assumed_role_arn(account, name, "");
    if (name.empty() || !caller_arn.starts_with(caller_prefix)) return false;
    const auto session = caller_arn.substr(caller_prefix.size());
    return !session.empty() && session.find('/') == std::string_view::npos;
}

std::pair<std::string, models::lambda::FunctionRef> function_reference(
    std::string_view account, std::string_view function_arn) {
    const auto parts = fields(function_arn);
    // A full ARN has at least seven fields, with the service at 2, the region at 3 and the account
    // at 4. The size test comes first so that the indexing stays in range.
    if (parts.size() < 7 || parts[2] != "lambda" || parts[4] != account) {
        throw execution_denied();
    }
    auto parsed = models::lambda::FunctionRef::parse(function_arn, std::nullopt);
    if (!std::holds_alternative<models::lambda::FunctionRef>(parsed)) throw execution_denied();
    // The region is copied because `parts` only views the caller's text.
    return {std::string(parts[3]), std::get<models::lambda::FunctionRef>(std::move(parsed))};
}

LocalTransform::LocalTransform(std::string origin, invocation::ServiceRolesHandle iam,
                               std::shared_ptr<const invocation::ServiceFunctions> lambda)
    : origin_(std::move(origin)), iam_(std::move(iam)), lambda_(std::move(lambda)) {
    // Tests the members, since the parameters have been moved from. The other methods dereference
    // both handles without a check and rely on this.
    if (!iam_ || !lambda_) throw std::invalid_argument("LocalTransform needs IAM and Lambda");
}

std::shared_ptr<const models::lambda::LambdaFunction> LocalTransform::function(
    std::string_view function_arn) const {
    const auto [region, reference] = function_reference(iam_->role_account(), function_arn);
    return lambda_->resolve(models::region::Region(region), reference);
}

std::string LocalTransform::validate(std::string_view function_arn, std::string_view) const {
    const auto found = function(function_arn);
    role_authorizer::ServiceRoleAuthorizer(iam_, std::string(role_authorizer::kLambdaPrincipal))
        .require_context(found->role, "s3-object-lambda:WriteGetObjectResponse", "*", {});
    return found->role;
}

void LocalTransform::invoke(std::string_view function_arn, const nlohmann::json& event,
                            std::chrono::milliseconds) const {
    const auto role = validate(function_arn, {});
    const auto [region, reference] = function_reference(iam_->role_account(), function_arn);
    const nlohmann::json* access_point = nullptr;
    if (const auto found = event.find("configuration");
        found != event.end() && found->is_object()) {
        if (const auto arn = found->find("accessPointArn"); arn != found->end()) access_point = &*arn;
    }
    // One refusal covers a missing or non-object "configuration", a missing "accessPointArn" and
    // one that is not a string; without it the get below would throw a JSON error instead.
    if (!access_point || !access_point->is_string()) throw execution_denied();
    const models::region::Region where(region);
    if (!lambda_->allows_service(where, reference, role_authorizer::kObjectLambdaPrincipal,
                                 access_point->get<std::string>(), iam_->role_account())) {
        throw execution_denied();
    }
    // Issued only after every check has passed, so a refused call leaves no session behind. The
    // role is the one validate returned.
    const auto session = iam_->issue_role_session(
        role, role_authorizer::kLambdaPrincipal, "object-lambda", session_policy, 60, std::nullopt);
    // The function gets the session's credentials, and its endpoint variables name origin_, so
    // that an SDK honouring them sends its calls there.
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"AWS_ACCESS_KEY_ID", session.key},
        {"AWS_SECRET_ACCESS_KEY", session.secret},
        {"AWS_SESSION_TOKEN", session.token},
        {"AWS_ENDPOINT_URL", origin_},
        {"AWS_ENDPOINT_URL_S3", origin_},
        {"AWS_ENDPOINT_URL_S3_OBJECT_LAMBDA", origin_}};
    const auto result =
        lambda_->invoke_with_environment(where, reference, event.dump(), environment);
    // Only the error flag is looked at; whatever else the function returned is not used here.
    if (result.function_error) {
        throw AwsError("LambdaInvocationFailed", "Object Lambda transformation failed", 502);
    }
}

bool LocalTransform::writer_matches(std::string_view writer_role,
                                    std::string_view caller_arn) const {
    return production_transform::writer_matches(iam_->role_account(), writer_role, caller_arn);
}

}  // namespace quoravin::services::s3::production_transform
