// The Task state of the engine: the call it prepares for a function, a queue or a topic, with the
// task authority's decision on it and the events it records (task.hpp holds the pure parts).
#include <memory>
#include <utility>

#include "models/lambda/arns.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/topic_publisher.hpp"
#include "services/states/engine.hpp"
#include "services/states/journal.hpp"
#include "services/states/payload.hpp"
#include "services/states/task.hpp"

namespace quoravin::services::states::engine {

using nlohmann::json;
using task::Call;
using Conclusion = task::Call::Conclusion;

namespace {

// Both ways of calling a function ask the authority about this one action, so a lambda:invoke task
// is judged exactly as a task that names the function's ARN.
constexpr std::string_view invoke_action = "lambda:InvokeFunction";
constexpr std::string_view lambda_denied = "Lambda.AccessDeniedException";

// A call's end that failed before any answer: `failed` recorded with the failure, which is
// thrown.
Conclusion failing(std::shared_ptr<journal::Journal> journal, std::string_view failed,
                   json identity, failure::StateError error) {
    // The closure runs after the catch block that built it has ended, so it owns all it uses: the
    // journal by shared pointer, and the event name copied out of its view into a string.
    return [journal = std::move(journal), failed = std::string(failed),
            identity = std::move(identity), error = std::move(error)]() -> json {
        // Recording waits until the conclusion runs, so a call that fails on another thread does
        // not touch the journal there.
        journal->record(failed, task::with_failure(identity, error));
        throw error;
    };
}

// What `answer` gives, recorded: `succeeded` with its output, or `failed` with the failure of
// the state, which is thrown again.
template <class Answer>
json recorded(journal::Journal& journal, const json& identity, std::string_view succeeded,
              std::string_view failed, Answer&& answer) {
    // The answer is produced inside the try, so whatever StateError it throws, a function's own
    // error or the size bound alike, leaves the `failed` event. Any other exception passes through
    // with no event recorded here.
    try {
        json result = answer();
        journal.record(succeeded, journal::with_data(identity, "output", result));
        return result;
    } catch (const failure::StateError& error) {
        journal.record(failed, task::with_failure(identity, error));
        throw;
    }
}

// Everything before the return runs on the walk. The Scheduled event is recorded before the
// authority is asked, so a refusal leaves LambdaFunctionScheduled followed by
// LambdaFunctionStartFailed, and no Call is created.
std::shared_ptr<Call> call_function(const Engine& engine, const std::string& arn, json input,
                                    const run::Run& run) {
    auto& journal = *run.journal;
    journal.record("LambdaFunctionScheduled",
                   journal::with_data(json{{"resource", arn}}, "input", input));
    // A full ARN decides the region itself: one that names eu-west-1 is called there even when the
    // run is in us-east-1.
    const auto region = task::region_of(arn, run.region);
    if (!engine.authority().allows(run.role_arn, invoke_action, arn)) {
        auto error = task::refusal(lambda_denied, run.role_arn, invoke_action, arn);
        journal.record("LambdaFunctionStartFailed", task::with_failure(json::object(), error));
        throw error;
    }
    // Captures are owned copies or shared pointers, since `make` can run on another thread after
    // this frame is gone. In particular, the closure takes `run.journal` itself and not the local
    // reference made from it.
    return std::make_shared<Call>([functions = engine.function_invocation(), journal = run.journal,
                                   region, arn, input = std::move(input)]() -> Conclusion {
        invocation::FunctionOutcome outcome;
        try {
            outcome = functions->invoke(region, arn, input);
        } catch (const AwsError& failed) {
            // An AwsError means that the invocation never produced an outcome, hence StartFailed
            // and no Started. A function that ran and reported an error arrives as an ordinary
            // outcome and is dealt with in the conclusion.
            return failing(journal, "LambdaFunctionStartFailed", json::object(),
                           task::lambda_error(failed));
        }
        // Mutable because the outcome is moved out when it is settled, which leaves it usable for
        // one conclusion only.
        return [journal, outcome = std::move(outcome)]() mutable -> json {
            // Recorded once the function has already answered, because only here is it known that
            // the start did not fail.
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

// Bad parameters throw before any event of the task is recorded. After that the order is
// TaskScheduled, TaskStarted, then the authority's decision, so a refusal ends in TaskFailed after
// both.
std::shared_ptr<Call> lambda_invoke(const Engine& engine, json parameters, const run::Run& run) {
    const auto name = parameters.is_object() ? parameters.find("FunctionName") : parameters.end();
    // The order of the tests matters: `name` may be the end iterator, which must not be
    // dereferenced by is_string.
    if (!parameters.is_object() || name == parameters.end() || !name->is_string())
        throw failure::StateError(std::string(failure::names::runtime),
                                  "lambda:invoke requires the FunctionName parameter");
    std::string function = name->get<std::string>();
    const auto payload_at = parameters.find("Payload");
    // A missing Payload sends an empty object, while an explicit null is sent as null. It is
    // copied and not moved out, because the parameters are still to be recorded whole below.
    json payload = payload_at == parameters.end() ? json::object() : *payload_at;
    auto region = task::region_of(function, run.region);
    json identity{{"resource", "invoke"}, {"resourceType", "lambda"}};
    auto& journal = *run.journal;
    auto scheduled = identity;
    scheduled["region"] = region;
    scheduled["parameters"] = payload::compact(parameters);
    journal.record("TaskScheduled", std::move(scheduled));
    journal.record("TaskStarted", identity);
    // The authority needs a full ARN, but the call further down still passes the reference as it
    // was written. With the name "order" in us-east-1, the account in the ARN comes from the role.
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
                // The bound applies to the wrapped result, so the members put around the payload
                // count towards it too.
                if (!payload::fits(result)) throw payload::exceeded("The function's result");
                return result;
            });
        };
    });
}

std::shared_ptr<Call> message_task(const Engine& engine, json parameters, const run::Run& run,
                                   task::Messaging kind) {
    const auto& names = task::names_of(kind);
    // Parameters are checked before the services are looked for, so a bad member gives
    // States.Runtime even on an engine without messaging.
    parameters = task::messaging_parameters(kind, std::move(parameters));
    auto services = engine.messaging();
    // Both services must be present, whichever of them this task uses.
    if (!services || !services->sns || !services->sqs)
        throw failure::StateError(std::string(failure::names::task_failed),
                                  "Messaging services are unavailable");
    json identity{{"resource", names.resource}, {"resourceType", names.resource_type}};
    auto& journal = *run.journal;
    auto scheduled = identity;
    scheduled["region"] = run.region;
    scheduled["parameters"] = payload::compact(parameters);
    journal.record("TaskScheduled", std::move(scheduled));
    journal.record("TaskStarted", identity);
    // Relies on messaging_parameters having rejected a target that is absent or not a string. The
    // copy leaves the target in the parameters, where the topic call still needs it.
    auto target = parameters.at(names.target).get<std::string>();
    // A topic's target is already an ARN. A queue URL ending in /123456789012/orders becomes
    // arn:aws:sqs:us-east-1:123456789012:orders for a run in us-east-1.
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
            // The queue call is handed its target separately, while the topic call finds TopicArn
            // among the parameters.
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

// For a function resource `input` is the event itself; for the other kinds it is the parameters
// object that describes the call.
std::shared_ptr<Call> Engine::task(const asl::TaskResource& resource, json input,
                                   const run::Run& run) const {
    return std::visit(
        [&](const auto& kind) -> std::shared_ptr<Call> {
            using Kind = std::decay_t<decltype(kind)>;
            // The final else takes each kind not named before it, so a kind added to the variant
            // would be published to SNS unless it gets its own branch.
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
