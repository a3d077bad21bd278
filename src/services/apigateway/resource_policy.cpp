/*
 * Prepares a REST API's policy text for the policy evaluator and turns the evaluator's decision on
 * an anonymous call into a response. The function of() expands the shorthand in a parsed copy, and
 * anonymous_refusal takes that result with an ARN of the form invoke_arn builds. Both forms start
 * from api_prefix, so expanded patterns and requested ARNs agree up to the stage. A missing result
 * from anonymous_refusal means the call may go on.
 */
#include "services/apigateway/resource_policy.hpp"

#include "models/apigateway/arns.hpp"
#include "models/json/reader.hpp"
#include "services/apigateway/apis.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::apigateway::resource_policy {

namespace {

using nlohmann::json;

constexpr std::string_view invoke_action = "execute-api:Invoke";
constexpr std::string_view shorthand = "execute-api:/";

// The API's stages: the execute-api ARN of "{api}/".
std::string api_prefix(const ApiScope& scope) {
    return models::apigateway::execute_api_arn(scope.region, scope.account, scope.api + "/");
}

// Rewrites in place and recurses into lists; values of other types stay as they are.
void expand(json& value, const std::string& prefix) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The new text is complete before the assignment replaces the string that `text` refers
        // to; `text` must not be used after it.
        if (text.starts_with(shorthand)) value = prefix + text.substr(shorthand.size());
        return;
    }
    if (!value.is_array()) return;
    for (auto& each : value) expand(each, prefix);
}

void expand_statement(json& statement, const std::string& prefix) {
    if (!statement.is_object()) return;
    for (const auto* name : {"Resource", "NotResource"}) {
        if (const auto found = statement.find(name); found != statement.end()) {
            expand(*found, prefix);
        }
    }
}

}  // namespace

std::string invoke_arn(const ApiScope& scope, std::string_view stage, std::string_view method,
                       std::string_view path) {
    auto arn = api_prefix(scope);
    arn.append(stage).append("/").append(method);
    // The path brings its own leading "/", so no separator is added: stage "beta", method "GET"
    // and an empty path end in "beta/GET/".
    arn.append(path.empty() ? std::string_view("/") : path);
    return arn;
}

std::optional<models::authorization::ResourcePolicy> of(const json& record, const ApiScope& scope) {
    const auto policy = record.find("policy");
    if (policy == record.end() || !policy->is_string()) return std::nullopt;
    const auto& text = policy->get_ref<const std::string&>();
    // Names the API itself, without the trailing "/" that the prefix for its stages has.
    const auto source = models::apigateway::execute_api_arn(scope.region, scope.account, scope.api);
    json document;
    try {
        document = models::json::parse(text);
    } catch (const models::json::SyntaxError&) {
        // The evaluator refuses the text as it is.
        return models::authorization::ResourcePolicy{source, text};
    }
    const auto prefix = api_prefix(scope);
    if (document.is_object()) {
        if (const auto statements = document.find("Statement"); statements != document.end()) {
            // "Statement" may be a list or a single statement, and both forms need the expansion.
            if (statements->is_array()) {
                for (auto& statement : *statements) expand_statement(statement, prefix);
            } else {
                expand_statement(*statements, prefix);
            }
        }
    }
    // Only the parsed copy was changed; the record keeps the shorthand as it was written.
    return models::authorization::ResourcePolicy{source, document.dump()};
}

void validate(const json& record) {
    const auto policy = record.find("policy");
    // A null policy counts as none here, just as of() returns nothing for it.
    if (policy == record.end() || policy->is_null()) return;
    if (!policy->is_string()) throw bad_request("Invalid policy document");
    try {
        // Called only for its exception: the parsed statements are dropped, and whatever AwsError
        // it raises is replaced by the one message callers see.
        policy::document::statements(policy->get_ref<const std::string&>());
    } catch (const AwsError&) {
        throw bad_request("Invalid policy document");
    }
}

std::optional<AwsResponse> anonymous_refusal(const models::authorization::ResourcePolicy& policy,
                                             const std::string& arn) {
    policy::EvaluationRequest request;
    request.action = std::string(invoke_action);
    request.resource = arn;
    request.resource_policies.emplace_back(policy.source, policy.document);
    // Starts as a denial, so a policy that makes the evaluator throw leads to a refusal without
    // the "explicit deny" ending.
    policy::Decision decision = policy::Decision::ImplicitDeny;
    try {
        decision = policy::PolicyEvaluator().evaluate(request).decision;
    } catch (const AwsError&) {
        // A policy the evaluator cannot read allows nothing.
    }
    if (decision == policy::Decision::Allowed) return std::nullopt;
    return refusal("anonymous", arn, decision == policy::Decision::ExplicitDeny);
}

AwsResponse refusal(std::string_view caller, std::string_view arn, bool explicit_deny) {
    auto text = "User: " + std::string(caller) +
                " is not authorized to perform: " + std::string(invoke_action) +
                " on resource: " + std::string(arn);
    if (explicit_deny) text += " with an explicit deny";
    // Building the body through json escapes quotes and backslashes that the ARN's path may
    // contain.
    return AwsResponse(403, "application/json", json{{"Message", text}}.dump())
        .with_header("x-amzn-ErrorType", "AccessDeniedException");
}

}  // namespace quoravin::services::apigateway::resource_policy
