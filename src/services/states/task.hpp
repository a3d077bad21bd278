// The calls a Task state makes (Engine::task, defined in task_state.cpp, prepares them as a Call
// and records their events): what the function, queue and topic answer turns into (a result or a
// failure::StateError), the details of the task events, the checks of messaging parameters and
// the ARNs the task authority is asked about. Pure functions over plain values, safe from any
// thread, and the Call that carries one call from its walk to the thread that makes it.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/states/failure.hpp"

namespace quoravin::services::states::task {

// One Task call, its checks passed and its first events recorded. `make` calls the function,
// queue or topic and keeps what it came to, on whichever thread (the walk's own, or one of the
// service's while the walk is parked); `conclude`, on the walk, records the call's last events
// and gives its result, or throws failure::StateError (a fault that is neither a service error
// nor a state error is thrown again as it was). Each once, `make` first; safe to hand between
// threads.
class Call {
  public:
    // What a made call came to: records its last events, then gives the result or throws.
    using Conclusion = std::function<nlohmann::json()>;

    explicit Call(std::function<Conclusion()> make) : make_(std::move(make)) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Blocks for as long as the call takes; never throws.
    void make();
    nlohmann::json conclude();

  private:
    std::mutex mutex_;
    std::function<Conclusion()> make_;
    Conclusion conclusion_;
    std::exception_ptr fault_;
};

// The region a function reference names: the region field of a Lambda ARN
// (possibly empty), else `region` (a plain name or a partial ARN).
std::string region_of(std::string_view function, std::string_view region);

// A failed invocation as a state failure: "Lambda." and the error code, the message as cause.
failure::StateError lambda_error(const AwsError& error);

// The payload of a function that returned; throws failure::StateError named by the function's
// error type, with {"errorMessage":...,"errorType":...} (compact) as its cause, for one that
// failed.
nlohmann::json settle(invocation::FunctionOutcome outcome);

// lambda:invoke's result object around a payload.
nlohmann::json invoke_result(nlohmann::json payload);

// `details` with the failure's "error" and "cause".
nlohmann::json with_failure(nlohmann::json details, const failure::StateError& failure);

// The two messaging integrations.
enum class Messaging { Sqs, Sns };

// What each messaging kind is called in events, which member names its target, and the prefix of
// its error names.
struct MessagingNames {
    std::string_view resource_type;  // "sqs", "sns"
    std::string_view resource;       // "sendMessage", "publish"
    std::string_view target;         // "QueueUrl", "TopicArn"
    std::string_view prefix;         // "SQS", "SNS"
    std::string_view action;         // "sqs:SendMessage", "sns:Publish"
    std::string_view access_denied;  // "SQS.AccessDenied", "SNS.AuthorizationError"
};
const MessagingNames& names_of(Messaging kind);

// The parameters as the call takes them: an object of accepted members only, SNS's object
// "Message" as its compact text. Throws failure::StateError ("States.Runtime") for parameters
// that are not an object, a member outside the kind's list, or a target that is not a string.
nlohmann::json messaging_parameters(Messaging kind, nlohmann::json parameters);

// A refused call as a state failure: "{prefix}." and the code, the message as cause.
failure::StateError messaging_error(Messaging kind, const AwsError& error);

// The ARN that the task authority is asked about: a function reference as an ARN (a plain name
// in `region` and the account of `role_arn`), a queue URL (".../{account}/{name}") as the
// queue's ARN in `region`.
std::string function_arn(std::string_view function, std::string_view region,
                         std::string_view role_arn);
std::string queue_arn(std::string_view queue_url, std::string_view region);

// A call that the task authority refused, named by the target's access-denied code.
failure::StateError refusal(std::string_view code, std::string_view role_arn,
                            std::string_view action, std::string_view resource);

}  // namespace quoravin::services::states::task
