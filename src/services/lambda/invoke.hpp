// The steps of one invocation that need no service state: the payload check, the container's
// name and environment, and the copy of a function's log lines to a log destination. Pure
// functions but `capture_logs`, which calls the destination. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/lambda/function.hpp"

namespace quoravin::services::lambda::invoke {

// Where function output is kept (CloudWatch Logs): appends one event to the group and stream of
// the region, creating them when missing; may return before it is stored (the invocation's
// reply does not wait for it). Throws AwsError. Shared between threads.
class FunctionLogs {
  public:
    virtual ~FunctionLogs() = default;
    virtual void capture(const std::string& region, const std::string& group,
                         const std::string& stream, std::int64_t timestamp_ms,
                         std::string_view message) const = 0;
};

// The bytes posted to the function: "{}" for an empty payload, else the payload itself once it
// reads as one JSON value. Throws "InvalidRequestContentException" (400) "Could not parse
// request body into json: Could not parse payload into json".
std::string event_of(std::string_view payload);

// The runtime's variables, then the function's own in name order; those whose value holds a line
// break travel packed in one variable at the end, which the function runtime unpacks.
std::vector<std::pair<std::string, std::string>> environment(
    const models::lambda::LambdaFunction& function);

// "quoravin-lambda-{region}-{name}-{latest|version}-{revision after its last '-'}".
std::string container_name(const models::lambda::LambdaFunction& function);

// Sends `text` in pieces to "/aws/lambda/{name}", stream "{version}/runtime"; a piece that fails
// is logged as a warning and the next one is still tried. Nothing without logs or text.
void capture_logs(const FunctionLogs* logs, const std::string& region, const std::string& name,
                  const std::string& version, std::int64_t timestamp_ms,
                  const std::optional<std::string>& text);

}  // namespace quoravin::services::lambda::invoke
