#include "services/states/task.hpp"

#include <algorithm>
#include <array>

namespace quoravin::services::states::task {

using nlohmann::json;

namespace {

constexpr std::string_view function_arn_prefix = "arn:aws:lambda:";

constexpr std::array<std::string_view, 7> sqs_members = {
    "DelaySeconds",   "MessageAttributes",       "MessageBody", "MessageDeduplicationId",
    "MessageGroupId", "MessageSystemAttributes", "QueueUrl"};
constexpr std::array<std::string_view, 7> sns_members = {
    "Message", "MessageAttributes", "MessageDeduplicationId", "MessageGroupId", "MessageStructure",
    "Subject", "TopicArn"};

failure::StateError runtime(std::string cause) {
    return failure::StateError(std::string(failure::names::runtime), std::move(cause));
}

}  // namespace

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string region_of(std::string_view function, std::string_view region) {
    if (function.size() < 15 || !function.starts_with(function_arn_prefix))
        return std::string(region);
    const auto rest = function.substr(function_arn_prefix.size());
    return std::string(rest.substr(0, rest.find(':')));
}

failure::StateError lambda_error(const AwsError& error) {
    return failure::StateError("Lambda." + error.code, error.message);
}

json settle(invocation::FunctionOutcome outcome) {
    if (auto* returned = std::get_if<invocation::Returned>(&outcome))
        return std::move(returned->payload);
    auto& failed = std::get<invocation::FunctionError>(outcome);
    // Written by hand: the members stand in this order whatever their names sort to.
    std::string cause = "{\"errorMessage\":";
    cause += compact(json(failed.error_message));
    cause += ",\"errorType\":";
    cause += compact(json(failed.error_type));
    cause += "}";
    throw failure::StateError(failed.error_type, std::move(cause));
}

json invoke_result(json payload) {
    return json{{"ExecutedVersion", "$LATEST"},
                {"Payload", std::move(payload)},
                {"SdkHttpMetadata", {{"HttpStatusCode", 200}}},
                {"StatusCode", 200}};
}

json with_failure(json details, const failure::StateError& failure) {
    if (!details.is_object()) details = json::object();
    details["error"] = failure.error;
    details["cause"] = failure.cause;
    return details;
}

const MessagingNames& names_of(Messaging kind) {
    static const MessagingNames sqs{"sqs", "sendMessage",     "QueueUrl",
                                    "SQS", "sqs:SendMessage", "SQS.AccessDenied"};
    static const MessagingNames sns{"sns", "publish",     "TopicArn",
                                    "SNS", "sns:Publish", "SNS.AuthorizationError"};
    return kind == Messaging::Sqs ? sqs : sns;
}

json messaging_parameters(Messaging kind, json parameters) {
    if (!parameters.is_object()) throw runtime("Messaging Parameters must be an object");
    const auto accepted = [kind](std::string_view name) {
        const auto& list = kind == Messaging::Sqs ? sqs_members : sns_members;
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const auto& [name, value] : parameters.items())
        if (!accepted(name)) throw runtime("Unsupported messaging integration parameter");
    if (kind == Messaging::Sns) {
        auto message = parameters.find("Message");
        if (message != parameters.end() && message->is_object()) *message = compact(*message);
    }
    const auto target = parameters.find(names_of(kind).target);
    if (target == parameters.end() || !target->is_string())
        throw runtime("Messaging target parameter is required");
    return parameters;
}

failure::StateError messaging_error(Messaging kind, const AwsError& error) {
    return failure::StateError(std::string(names_of(kind).prefix) + "." + error.code,
                               error.message);
}

}  // namespace quoravin::services::states::task
