/*
 * Turns an AWS request into the IAM actions and resources it is to be authorized for.
 * `ActionMap::targets` finds the service's rules, takes the operation name from the request, reads
 * the input as JSON or as query parameters, and hands both to the rules with the region and
 * account. The answer is "not handled" for a service without rules, "no mapping" for an operation
 * that is absent or unknown to the rules, and otherwise the targets.
 */
#include "services/iam/actions/action_map.hpp"

#include <algorithm>
#include <array>

#include "models/error.hpp"
#include "models/request_parameters.hpp"
#include "services/iam/actions/dynamodb.hpp"
#include "services/iam/actions/lambda.hpp"
#include "services/iam/actions/messaging.hpp"
#include "services/iam/request_parameters.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::services::iam::actions {

namespace {

using nlohmann::json;

// The services whose requests the map answers for, once their rules exist.
constexpr std::array<std::string_view, 15> mapped_services = {
    "dynamodb", "kinesis",        "lambda", "ecr",     "api.ecr",
    "ecs",      "states",         "events", "sns",     "sqs",
    "ssm",      "secretsmanager", "logs",   "route53", "monitoring"};

}  // namespace

// For example, service "sqs" and resource "jobs" in region us-east-1 of account 123456789012 give
// "arn:aws:sqs:us-east-1:123456789012:jobs".
std::string Scope::arn(std::string_view service, std::string_view resource) const {
    std::string out = "arn:aws:";
    out.append(service).append(":").append(region).append(":").append(account).append(":");
    out.append(resource);
    return out;
}

std::string Scope::name_or_arn(std::string_view service, std::string_view resource_prefix,
                               std::string_view value) const {
    // A full ARN is returned unchanged, with its own region and account; `resource_prefix` is put
    // only before a plain name.
    if (value.size() > 3 && value.starts_with("arn:")) return std::string(value);
    return arn(service, std::string(resource_prefix) + std::string(value));
}

Input Input::of(const AwsRequest& request, bool json_body) {
    json object = json::object();
    if (json_body) {
        // Bounded in nesting; anything that is not a JSON object reads as an empty input.
        const auto decoded = models::request::parameters_of(request);
        // The body is parsed here only if the request was decoded under another protocol;
        // otherwise the JSON already decoded is copied. An input left empty shows up later as a
        // missing parameter, once the rules call `required`.
        if (decoded->protocol() != models::request::Protocol::Json) {
            auto parsed = observability::registry::json_body(request.body);
            if (parsed.is_object()) object = std::move(parsed);
        } else if (decoded->json() && decoded->json()->is_object()) {
            object = *decoded->json();
        }
        return Input(std::move(object));
    }
    const auto params = iam::request_params(request);
    for (const auto& [name, value] : params.pairs()) {
        // The first value of a repeated parameter wins.
        if (!object.contains(name)) object[name] = value;
    }
    return Input(std::move(object));
}

// A member of another type reads as absent, so a number or a list under this name makes `required`
// report a missing parameter.
std::optional<std::string> Input::text(std::string_view name) const {
    auto found = object_.find(name);
    if (found == object_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string Input::required(std::string_view name) const {
    if (auto value = text(name)) return *value;
    throw AwsError::missing_parameter(std::string(name));
}

std::optional<std::string> operation(const AwsRequest& request) {
    // The header goes before the path and the `Action` parameter. Only the text after its last "."
    // names the operation: "AmazonSQS.SendMessage" gives "SendMessage", and a value without a dot
    // is used whole.
    if (auto header = request.header("x-amz-target")) {
        const auto dot = header->rfind('.');
        return dot == std::string::npos ? std::string(*header) : header->substr(dot + 1);
    }
    // Lambda's operation follows from the method and path; a path that matches none gives nothing,
    // which ends as "no mapping".
    if (request.service.as_str() == "lambda") {
        auto found =
            observability::registry::path_operation("lambda", request.method, request.path);
        if (!found) return std::nullopt;
        return found->name;
    }
    return iam::request_params(request).get("Action");
}

Target target(std::string action, std::string resource) {
    return Target{std::move(action), std::move(resource)};
}

// Prefix "sqs" and operation "SendMessage" give a list of one target with the action
// "sqs:SendMessage".
Targets same(std::string_view prefix, std::string_view operation, std::string resource) {
    std::string action(prefix);
    action.append(":").append(operation);
    return {target(std::move(action), std::move(resource))};
}

Target pass_role(std::string role_arn) { return target("iam:PassRole", std::move(role_arn)); }

// Null means that the service has no rules. The rules are function-local statics: each is built
// once, on the first call that reaches it, even with several threads calling, and lasts until the
// program ends, so callers may keep the pointer.
const Rules* rules_for(std::string_view service) {
    // Each service brings its rules when its request layer is built.
    static const Rules dynamodb_rules = [](std::string_view operation, const Scope& scope,
                                           const Input& input, const AwsRequest&) {
        return dynamodb::targets(operation, scope, input);
    };
    if (service == "dynamodb") return &dynamodb_rules;
    static const Rules sqs_rules = [](std::string_view operation, const Scope& scope,
                                      const Input& input, const AwsRequest&) {
        return messaging::sqs(operation, scope, input);
    };
    if (service == "sqs") return &sqs_rules;
    static const Rules sns_rules = [](std::string_view operation, const Scope& scope,
                                      const Input& input, const AwsRequest&) {
        return messaging::sns(operation, scope, input);
    };
    if (service == "sns") return &sns_rules;
    // Needs no wrapper, since `lambda::targets` takes the request as well.
    static const Rules lambda_rules = lambda::targets;
    if (service == "lambda") return &lambda_rules;
    return nullptr;
}

Mapping ActionMap::targets(const AwsRequest& request) const {
    const auto& service = request.service.as_str();
    if (std::find(mapped_services.begin(), mapped_services.end(), service) ==
        mapped_services.end()) {
        return Mapping::not_handled();
    }
    // Route 53 and CloudWatch answer through their own permission functions, which stand with
    // their request layers; every other service through its rules.
    const Rules* rules = rules_for(service);
    // A service on the list but without rules, such as "kinesis", gets the same answer as one that
    // is not listed.
    if (rules == nullptr) return Mapping::not_handled();

    auto name = operation(request);
    if (!name) return Mapping::no_mapping();
    // The header that names the operation also decides how the input is read; Lambda input is read
    // as JSON even without it.
    const bool json_body = request.header("x-amz-target").has_value() || service == "lambda";
    const auto input = Input::of(request, json_body);
    const Scope scope{request.region.name(), account_};
    // A missing required parameter throws from here and reaches the caller as an error, not as a
    // `Mapping`.
    auto targets = (*rules)(*name, scope, input, request);
    if (!targets) return Mapping::no_mapping();
    return Mapping::mapped(std::move(*targets));
}

}  // namespace quoravin::services::iam::actions
