// ServiceFunctions: what a service that calls functions as an AWS service principal (S3's event
// notifications and Object Lambda transforms) needs of the Lambda service beyond
// FunctionInvocation: a function's configuration, its policy and whether that lets the principal
// invoke it from a source, and a run with a payload text of the caller's making whose whole result
// (function error included) is read. Implemented by the Lambda service and handed over at
// assembly; shared between threads by its holders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/lambda/function.hpp"
#include "models/lambda/invocation.hpp"
#include "models/region.hpp"

namespace quoravin::services::invocation {

class ServiceFunctions {
  public:
    virtual ~ServiceFunctions() = default;
    // The configuration the reference names, shared with the stored record. Throws the
    // not-found errors.
    virtual std::shared_ptr<const models::lambda::LambdaFunction> resolve(
        const models::region::Region& region,
        const models::lambda::FunctionRef& reference) const = 0;
    // The policy document of the reference's qualifier; none when it has no statements. Throws
    // the not-found errors.
    virtual std::optional<std::string> function_policy(
        const models::region::Region& region,
        const models::lambda::FunctionRef& reference) const = 0;
    // Whether the function's policy lets the AWS service principal `service` invoke it from
    // `source_arn` of `source_account`.
    virtual bool allows_service(const models::region::Region& region,
                                const models::lambda::FunctionRef& reference,
                                std::string_view service, std::string_view source_arn,
                                std::string_view source_account) const = 0;
    // Runs the function now with `payload` and waits for its result; `request_id` names the
    // invocation to the runtime (a new one when empty). Throws the payload, lookup and runtime
    // errors; a function error or a time-out is a result.
    virtual models::lambda::InvocationResult invoke(const models::region::Region& region,
                                                    const models::lambda::FunctionRef& reference,
                                                    std::string_view payload, bool log_tail,
                                                    const std::string& request_id) const = 0;
    // As `invoke` in a container of its own (reaped after the invocation) whose environment has
    // `environment` in place of any variables of the same names.
    virtual models::lambda::InvocationResult invoke_with_environment(
        const models::region::Region& region, const models::lambda::FunctionRef& reference,
        std::string_view payload,
        const std::vector<std::pair<std::string, std::string>>& environment) const = 0;
};

}  // namespace quoravin::services::invocation
