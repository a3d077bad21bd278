// Lambda groups of ELBv2 and their function targets: creation, the check of a target against the
// function's policy, and the invocation of the function for one request (FunctionTargets).
#include "services/elbv2/lambda.hpp"

#include <algorithm>
#include <variant>

#include "clients/alb_http/alb_http.hpp"
#include "models/aws/arn.hpp"
#include "models/base64.hpp"
#include "models/lambda/function.hpp"
#include "services/elbv2/catalog.hpp"
#include "services/elbv2/components.hpp"
#include "services/elbv2/forwarding.hpp"

namespace quoravin::services::elbv2 {

namespace lambda_targets {

namespace {

using models::request::ascii_lower;

// An HTTP token character (RFC 9110): letters, digits and !#$%&'*+-.^_`|~.
bool token_character(char c) {
    static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           others.find(c) != std::string_view::npos;
}

bool token(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), token_character);
}

// No control character other than tab.
bool clean_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && byte != '\t') || byte == 127;
    });
}

}  // namespace

std::optional<AwsResponse> decode_response(const nlohmann::json& payload) {
    std::string text;
    try {
        text = payload.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (text.size() > max_payload || !payload.is_object()) return std::nullopt;

    const auto status = payload.find("statusCode");
    if (status == payload.end() || !status->is_number_integer()) return std::nullopt;
    const bool in_range =
        status->is_number_unsigned()
            ? status->get<std::uint64_t>() >= 200 && status->get<std::uint64_t>() <= 599
            : status->get<std::int64_t>() >= 200 && status->get<std::int64_t>() <= 599;
    if (!in_range) return std::nullopt;
    const auto code = status->get<std::int64_t>();
    const auto encoded = payload.find("isBase64Encoded");
    if (encoded == payload.end() || !encoded->is_boolean()) return std::nullopt;

    std::string body;
    if (const auto given = payload.find("body"); given != payload.end()) {
        if (!given->is_string()) return std::nullopt;
        const auto& value = given->get_ref<const std::string&>();
        if (encoded->get<bool>()) {
            auto decoded = models::base64::decode(value);
            if (!decoded) return std::nullopt;
            body = std::move(*decoded);
        } else {
            body = value;
        }
    }
    AwsResponse reply(static_cast<std::uint16_t>(code), "application/octet-stream",
                      std::move(body));

    const auto headers = payload.find("headers");
    if (headers == payload.end()) return reply;
    if (!headers->is_object()) return std::nullopt;
    std::optional<std::string> connection;
    for (const auto& member : headers->items()) {
        if (ascii_lower(member.key()) == "connection" && member.value().is_string()) {
            connection = member.value().get<std::string>();
            break;
        }
    }
    for (const auto& member : headers->items()) {
        if (!member.value().is_string() || !token(member.key())) return std::nullopt;
        const auto& value = member.value().get_ref<const std::string&>();
        if (!clean_value(value)) return std::nullopt;
        auto name = ascii_lower(member.key());
        if (!clients::alb_http::end_to_end(name, connection)) continue;
        if (name == "content-type") {
            reply.content_type = value;
        } else {
            reply.headers.emplace_back(std::move(name), value);
        }
    }
    return reply;
}

void LambdaTargets::validate(const Region& region, const std::string& group_arn,
                             const Target& target, bool check) const {
    const auto prefix = models::aws::arn_of("lambda", region.name(), account, "function:");
    if (target.port != 0 || !target.id.starts_with(prefix) || target.id.size() == prefix.size()) {
        throw catalog::invalid(
            "Lambda target must be a function ARN in the same account and region");
    }
    auto parsed = models::lambda::FunctionRef::parse(target.id, std::nullopt);
    if (std::holds_alternative<std::string>(parsed)) {
        throw catalog::invalid("Invalid Lambda function ARN");
    }
    const auto& reference = std::get<models::lambda::FunctionRef>(parsed);
    if (!check) return;
    if (!functions || !invocation) throw catalog::invalid("Lambda targets are not configured");
    try {
        functions->resolve(region, reference);
    } catch (const AwsError&) {
        throw catalog::invalid("Lambda target does not exist");
    }
    if (!functions->allows_service(region, reference, principal, group_arn, account)) {
        throw AwsError("AccessDenied",
                       "Lambda policy does not allow this target group to invoke the function",
                       403);
    }
}

AwsResponse LambdaTargets::invoke(const Region& region, const std::string& group_arn,
                                  const Target& target, const nlohmann::json& event) const {
    try {
        validate(region, group_arn, target, true);
        const auto outcome = invocation->invoke(region.name(), target.id, event);
        const auto* returned = std::get_if<invocation::Returned>(&outcome);
        if (returned == nullptr) return forwarding::response(502);
        auto reply = decode_response(returned->payload);
        return reply ? std::move(*reply) : forwarding::response(502);
    } catch (const std::exception&) {
        return forwarding::response(502);
    }
}

}  // namespace lambda_targets

TargetGroup TargetGroups::create_lambda(const Region& region, const std::string& name,
                                        const HealthCheck& health_check, bool enabled) {
    catalog::check_name(name);
    if (!functions_.functions_configured())
        throw catalog::invalid("Lambda targets are not configured");
    TargetGroup group;
    group.target_type = "lambda";
    group.arn = state_.arn(region, "targetgroup", name);
    group.name = name;
    group.health_check = health_check;
    group.port = 0;
    group.health_check_enabled = enabled;
    return store(region, std::move(group));
}

void FunctionTargets::with_lambda(
    std::shared_ptr<const invocation::ServiceFunctions> functions,
    std::shared_ptr<const invocation::FunctionInvocation> invocation) {
    functions_ = std::move(functions);
    invocation_ = std::move(invocation);
}

bool FunctionTargets::functions_configured() const { return functions_ != nullptr; }

void FunctionTargets::validate_lambda_target(const Region& region, const std::string& group_arn,
                                             const Target& target, bool check) const {
    function_targets().validate(region, group_arn, target, check);
}

AwsResponse FunctionTargets::invoke_lambda_target(const Region& region,
                                                  const std::string& group_arn,
                                                  const Target& target,
                                                  const nlohmann::json& event) const {
    return function_targets().invoke(region, group_arn, target, event);
}

lambda_targets::LambdaTargets FunctionTargets::function_targets() const {
    return {state_.account, state_.http_port, state_.tls_port(), functions_, invocation_};
}

}  // namespace quoravin::services::elbv2
