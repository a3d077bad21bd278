/*
 * Shapes Task calls to Lambda, SQS and SNS: it vets messaging parameters, builds ARNs from
 * function names and queue URLs, and turns results and service errors into state output or a
 * StateError. The free functions keep no changing state and can be used on their own. Call splits
 * one piece of work in two: make() runs the stored function and keeps what it returns or throws,
 * then conclude() hands that over. The mutex guards only these handovers, so make() has to return
 * before conclude() is called.
 */
#include "services/states/task.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "models/aws/arn.hpp"
#include "models/lambda/arns.hpp"
#include "models/sqs/arns.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/topic_publisher.hpp"
#include "services/states/journal.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::task {

using nlohmann::json;

namespace {

// Exact, case-sensitive allowlists: one name outside the list for its kind fails the whole call in
// messaging_parameters.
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

// The region inside a full Lambda ARN wins over the one passed in, which serves other forms such
// as a bare name.
std::string region_of(std::string_view function, std::string_view region) {
    if (!models::lambda::lambda_arn(function)) return std::string(region);
    return std::string(models::aws::arn_region(function));
}

failure::StateError lambda_error(const AwsError& error) {
    return failure::StateError("Lambda." + error.code, error.message);
}

// A function's own error type becomes the state error name unprefixed, whereas lambda_error puts
// "Lambda." before a service code.
json settle(invocation::FunctionOutcome outcome) {
    if (auto* returned = std::get_if<invocation::Returned>(&outcome))
        return std::move(returned->payload);
    auto& failed = std::get<invocation::FunctionError>(outcome);
    // Written by hand: the members stand in this order whatever their names sort to.
    std::string cause = "{\"errorMessage\":";
    // No quotes are added around the value here, so compact has to deliver the string already
    // quoted and escaped.
    cause += payload::compact(json(failed.error_message));
    cause += ",\"errorType\":";
    cause += payload::compact(json(failed.error_type));
    cause += "}";
    throw failure::StateError(failed.error_type, std::move(cause));
}

json invoke_result(json payload) {
    // The doubled braces around HttpStatusCode make an object; with a single pair nlohmann would
    // build the array ["HttpStatusCode", 200].
    return json{{"ExecutedVersion", "$LATEST"},
                {"Payload", std::move(payload)},
                {"SdkHttpMetadata", {{"HttpStatusCode", 200}}},
                {"StatusCode", 200}};
}

// Details that are not an object, null included, are dropped for an empty one; existing "error"
// and "cause" members are overwritten.
json with_failure(json details, const failure::StateError& failure) {
    if (!details.is_object()) details = json::object();
    details["error"] = failure.error;
    details["cause"] = failure.cause;
    return details;
}

// The statics are built once and live until the program ends, so callers may keep the reference.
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
        // An object Message becomes its JSON text, so {"a":1} is sent as a string. Other types
        // pass unchanged, as does an SQS MessageBody.
        auto message = parameters.find("Message");
        if (message != parameters.end() && message->is_object())
            *message = payload::compact(*message);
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

std::string function_arn(std::string_view function, std::string_view region,
                         std::string_view role_arn) {
    if (function.starts_with("arn:")) return std::string(function);
    // The one account of the installation, as the role names it (the account field of an IAM
    // ARN).
    std::string account;
    // IAM ARNs carry no region, hence the empty check. If the role does not qualify, account stays
    // empty and is passed on that way.
    if (models::aws::installation_arn(role_arn, "iam") && models::aws::arn_region(role_arn).empty())
        account = std::string(models::aws::arn_account(role_arn));
    if (function.find(":function:") != std::string_view::npos) {
        // "{account}:function:{name}": the account, and the resource after it.
        const auto colon = function.find(':');
        // Splitting at the first colon turns "123456789012:function:resize:1" into account
        // "123456789012" and resource "function:resize:1", keeping the qualifier.
        return models::aws::arn_of("lambda", region, function.substr(0, colon),
                                   function.substr(colon + 1));
    }
    return models::lambda::function_arn(region, account, function);
}

std::string queue_arn(std::string_view queue_url, std::string_view region) {
    if (queue_url.starts_with("arn:")) return std::string(queue_url);
    // ".../{account}/{name}"
    const auto name_at = queue_url.rfind('/');
    // Without the zero check, name_at - 1 would wrap round and the search would find the same
    // slash again. Text with fewer than two slashes comes back unchanged.
    if (name_at == std::string_view::npos || name_at == 0) return std::string(queue_url);
    const auto account_at = queue_url.rfind('/', name_at - 1);
    if (account_at == std::string_view::npos) return std::string(queue_url);
    // For "host/123456789012/orders" the slashes are at 4 and 17, so the account is the 12
    // characters from 5 and the name is "orders".
    return models::sqs::queue_arn(region,
                                  queue_url.substr(account_at + 1, name_at - account_at - 1),
                                  queue_url.substr(name_at + 1));
}

failure::StateError refusal(std::string_view code, std::string_view role_arn,
                            std::string_view action, std::string_view resource) {
    return failure::StateError(
        std::string(code), "User: " + std::string(role_arn) + " is not authorized to perform: " +
                               std::string(action) + " on resource: " + std::string(resource));
}

void Call::make() {
    std::function<Conclusion()> make;
    {
        const std::lock_guard lock(mutex_);
        // Taking the function out under the lock means a second make() finds it empty and returns
        // at once, even while the first is still running.
        make = std::exchange(make_, nullptr);
    }
    if (!make) return;
    Conclusion conclusion;
    std::exception_ptr fault;
    try {
        // Runs unlocked, so a slow call does not hold up others that need the mutex.
        conclusion = make();
    } catch (...) {
        // Kept for conclude() to rethrow, so the failure surfaces in its caller rather than here.
        fault = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    conclusion_ = std::move(conclusion);
    fault_ = std::move(fault);
}

json Call::conclude() {
    Conclusion conclusion;
    std::exception_ptr fault;
    {
        const std::lock_guard lock(mutex_);
        // Both results are moved out, so a second conclude() ends in the logic_error below.
        conclusion = std::exchange(conclusion_, nullptr);
        fault = std::exchange(fault_, nullptr);
    }
    // The fault goes first: after a throw the conclusion is empty too, and testing that first
    // would hide the real error.
    if (fault) std::rethrow_exception(fault);
    if (!conclusion) throw std::logic_error("a Task call was concluded before it was made");
    return conclusion();
}

}  // namespace quoravin::services::states::task
