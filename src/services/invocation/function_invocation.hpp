// FunctionInvocation: how other services run a function of the Lambda service, synchronously or
// as a queued event. Implemented by the Lambda service and handed over at assembly; shared
// between threads by the services that hold it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quoravin::services::invocation {

// What a synchronous invocation came to: the function returned a JSON payload, or it failed
// with an error type and message of its own.
struct Returned {
    nlohmann::json payload;
};
struct FunctionError {
    std::string error_type;
    std::string error_message;
};
using FunctionOutcome = std::variant<Returned, FunctionError>;

class FunctionInvocation {
  public:
    virtual ~FunctionInvocation() = default;
    // Runs the function (a name, a full or partial ARN, optionally qualified) of `region` with
    // `event` and waits for its outcome. Throws AwsError when it cannot be invoked; a function
    // reference that cannot be read is a status-400 error.
    virtual FunctionOutcome invoke(std::string_view region, std::string_view function,
                                   const nlohmann::json& event) const = 0;
    // Queues `event` for an asynchronous ("Event") invocation and returns once it is accepted.
    // Throws AwsError like `invoke`.
    virtual void invoke_async(std::string_view region, std::string_view function,
                              const nlohmann::json& event) const = 0;
};

}  // namespace quoravin::services::invocation
