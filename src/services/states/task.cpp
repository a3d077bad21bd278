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
#include "services/states/engine.hpp"
#include "services/states/journal.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::task {

using nlohmann::json;

namespace {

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
    if (!models::lambda::lambda_arn(function)) return std::string(region);
    return std::string(models::aws::arn_region(function));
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

std::string function_arn(std::string_view function, std::string_view region,
                         std::string_view role_arn) {
    if (function.starts_with("arn:")) return std::string(function);
    // The one account of the installation, as the role names it (the account field of an IAM
    // ARN).
    std::string account;
    if (models::aws::installation_arn(role_arn, "iam") && models::aws::arn_region(role_arn).empty())
        account = std::string(models::aws::arn_account(role_arn));
    if (function.find(":function:") != std::string_view::npos) {
        // "{account}:function:{name}": the account, and the resource after it.
        const auto colon = function.find(':');
        return models::aws::arn_of("lambda", region, function.substr(0, colon),
                                   function.substr(colon + 1));
    }
    return models::lambda::function_arn(region, account, function);
}

std::string queue_arn(std::string_view queue_url, std::string_view region) {
    if (queue_url.starts_with("arn:")) return std::string(queue_url);
    // ".../{account}/{name}"
    const auto name_at = queue_url.rfind('/');
    if (name_at == std::string_view::npos || name_at == 0) return std::string(queue_url);
    const auto account_at = queue_url.rfind('/', name_at - 1);
    if (account_at == std::string_view::npos) return std::string(queue_url);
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
        make = std::exchange(make_, nullptr);
    }
    if (!make) return;
    Conclusion conclusion;
    std::exception_ptr fault;
    try {
        conclusion = make();
    } catch (...) {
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
        conclusion = std::exchange(conclusion_, nullptr);
        fault = std::exchange(fault_, nullptr);
    }
    if (fault) std::rethrow_exception(fault);
    if (!conclusion) throw std::logic_error("a Task call was concluded before it was made");
    return conclusion();
}

}  // namespace quoravin::services::states::task

namespace quoravin::services::states::engine {

using nlohmann::json;
using task::Call;
using Conclusion = task::Call::Conclusion;

namespace {

constexpr std::string_view invoke_action = "lambda:InvokeFunction";
constexpr std::string_view lambda_denied = "Lambda.AccessDeniedException";

// A call's end that failed before any answer: `failed` recorded with the failure, which is
// thrown.
Conclusion failing(std::shared_ptr<journal::Journal> journal, std::string_view failed,
                   json identity, failure::StateError error) {
    return [journal = std::move(journal), failed = std::string(failed),
            identity = std::move(identity), error = std::move(error)]() -> json {
        journal->record(failed, task::with_failure(identity, error));
        throw error;
    };
}

// What `answer` gives, recorded: `succeeded` with its output, or `failed` with the failure of
// the state, which is thrown again.
template <class Answer>
json recorded(journal::Journal& journal, const json& identity, std::string_view succeeded,
              std::string_view failed, Answer&& answer) {
    try {
        json result = answer();
        journal.record(succeeded, journal::with_data(identity, "output", result));
        return result;
    } catch (const failure::StateError& error) {
        journal.record(failed, task::with_failure(identity, error));
        throw;
    }
}

std::shared_ptr<Call> call_function(const Engine& engine, const std::string& arn, json input,
                                    const run::Run& run) {
    auto& journal = *run.journal;
    journal.record("LambdaFunctionScheduled",
                   journal::with_data(json{{"resource", arn}}, "input", input));
    const auto region = task::region_of(arn, run.region);
    if (!engine.authority().allows(run.role_arn, invoke_action, arn)) {
        auto error = task::refusal(lambda_denied, run.role_arn, invoke_action, arn);
        journal.record("LambdaFunctionStartFailed", task::with_failure(json::object(), error));
        throw error;
    }
    return std::make_shared<Call>([functions = engine.function_invocation(), journal = run.journal,
                                   region, arn, input = std::move(input)]() -> Conclusion {
        invocation::FunctionOutcome outcome;
        try {
            outcome = functions->invoke(region, arn, input);
        } catch (const AwsError& failed) {
            return failing(journal, "LambdaFunctionStartFailed", json::object(),
                           task::lambda_error(failed));
        }
        return [journal, outcome = std::move(outcome)]() mutable -> json {
            journal->record("LambdaFunctionStarted", json::object());
            return recorded(*journal, json::object(), "LambdaFunctionSucceeded",
                            "LambdaFunctionFailed", [&] {
                                auto payload = task::settle(std::move(outcome));
                                // A function may answer far more than a state may carry; such
                                // an answer is not kept.
                                if (!payload::fits(payload))
                                    throw payload::exceeded("The function's result");
                                return payload;
                            });
        };
    });
}

std::shared_ptr<Call> lambda_invoke(const Engine& engine, json parameters, const run::Run& run) {
    const auto name = parameters.is_object() ? parameters.find("FunctionName") : parameters.end();
    if (!parameters.is_object() || name == parameters.end() || !name->is_string())
        throw failure::StateError(std::string(failure::names::runtime),
                                  "lambda:invoke requires the FunctionName parameter");
    std::string function = name->get<std::string>();
    const auto payload_at = parameters.find("Payload");
    json payload = payload_at == parameters.end() ? json::object() : *payload_at;
    auto region = task::region_of(function, run.region);
    json identity{{"resource", "invoke"}, {"resourceType", "lambda"}};
    auto& journal = *run.journal;
    auto scheduled = identity;
    scheduled["region"] = region;
    scheduled["parameters"] = task::compact(parameters);
    journal.record("TaskScheduled", std::move(scheduled));
    journal.record("TaskStarted", identity);
    const auto arn = task::function_arn(function, region, run.role_arn);
    if (!engine.authority().allows(run.role_arn, invoke_action, arn)) {
        auto error = task::refusal(lambda_denied, run.role_arn, invoke_action, arn);
        journal.record("TaskFailed", task::with_failure(identity, error));
        throw error;
    }
    return std::make_shared<Call>([functions = engine.function_invocation(), journal = run.journal,
                                   region = std::move(region), function = std::move(function),
                                   payload = std::move(payload),
                                   identity = std::move(identity)]() -> Conclusion {
        invocation::FunctionOutcome outcome;
        try {
            outcome = functions->invoke(region, function, payload);
        } catch (const AwsError& failed) {
            return failing(journal, "TaskFailed", identity, task::lambda_error(failed));
        }
        return [journal, identity, outcome = std::move(outcome)]() mutable -> json {
            return recorded(*journal, identity, "TaskSucceeded", "TaskFailed", [&] {
                auto result = task::invoke_result(task::settle(std::move(outcome)));
                if (!payload::fits(result)) throw payload::exceeded("The function's result");
                return result;
            });
        };
    });
}

std::shared_ptr<Call> message_task(const Engine& engine, json parameters, const run::Run& run,
                                   task::Messaging kind) {
    const auto& names = task::names_of(kind);
    parameters = task::messaging_parameters(kind, std::move(parameters));
    auto services = engine.messaging();
    if (!services || !services->sns || !services->sqs)
        throw failure::StateError(std::string(failure::names::task_failed),
                                  "Messaging services are unavailable");
    json identity{{"resource", names.resource}, {"resourceType", names.resource_type}};
    auto& journal = *run.journal;
    auto scheduled = identity;
    scheduled["region"] = run.region;
    scheduled["parameters"] = task::compact(parameters);
    journal.record("TaskScheduled", std::move(scheduled));
    journal.record("TaskStarted", identity);
    auto target = parameters.at(names.target).get<std::string>();
    const auto resource =
        kind == task::Messaging::Sqs ? task::queue_arn(target, run.region) : target;
    if (!engine.authority().allows(run.role_arn, names.action, resource)) {
        auto error = task::refusal(names.access_denied, run.role_arn, names.action, resource);
        journal.record("TaskFailed", task::with_failure(identity, error));
        throw error;
    }
    return std::make_shared<Call>([services = std::move(*services), journal = run.journal,
                                   region = run.region, target = std::move(target),
                                   parameters = std::move(parameters),
                                   identity = std::move(identity), kind]() -> Conclusion {
        json reply;
        try {
            reply = kind == task::Messaging::Sqs ? services.sqs->send(region, target, parameters)
                                                 : services.sns->publish(region, parameters);
        } catch (const AwsError& failed) {
            return failing(journal, "TaskFailed", identity, task::messaging_error(kind, failed));
        }
        return [journal, identity, reply = std::move(reply)]() mutable -> json {
            return recorded(*journal, identity, "TaskSucceeded", "TaskFailed",
                            [&] { return std::move(reply); });
        };
    });
}

}  // namespace

std::shared_ptr<Call> Engine::task(const asl::TaskResource& resource, json input,
                                   const run::Run& run) const {
    return std::visit(
        [&](const auto& kind) -> std::shared_ptr<Call> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, asl::TaskResource::Function>)
                return call_function(*this, kind.arn, std::move(input), run);
            else if constexpr (std::is_same_v<Kind, asl::TaskResource::LambdaInvoke>)
                return lambda_invoke(*this, std::move(input), run);
            else if constexpr (std::is_same_v<Kind, asl::TaskResource::SqsSendMessage>)
                return message_task(*this, std::move(input), run, task::Messaging::Sqs);
            else
                return message_task(*this, std::move(input), run, task::Messaging::Sns);
        },
        resource.kind);
}

}  // namespace quoravin::services::states::engine
