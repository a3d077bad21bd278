// The result of one synchronous function invocation as the Invoke operation answers it. A plain
// value; copying copies everything.
#pragma once

#include <optional>
#include <string>

namespace quoravin::models::lambda {

struct InvocationResult {
    // What the caller receives as the function's response body.
    std::string payload;
    // "$LATEST" or a version number.
    std::string executed_version;
    // "Unhandled", or the value the runtime reported, when the invocation is a function error.
    std::optional<std::string> function_error;
    // Standard base64 of the last 4096 bytes of the invocation's log, when a log was read.
    std::optional<std::string> log_result;
};

}  // namespace quoravin::models::lambda
