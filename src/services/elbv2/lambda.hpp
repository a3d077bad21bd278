// Lambda targets of ELBv2 groups: the reading of a function's reply, and the check and invocation
// of a group's function (the event it receives is models/elbv2/target_calls.hpp's). Free functions
// and a small value without shared state, and the FunctionTargets component, which holds Lambda;
// all safe to call from any thread. Nothing here takes the ELBv2 lock: the Lambda service locks its
// own catalog.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/elbv2/records.hpp"
#include "models/region.hpp"
#include "services/elbv2/faces.hpp"
#include "services/elbv2/shared.hpp"
#include "services/engine/component.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/service_functions.hpp"

namespace quoravin::services::elbv2::lambda_targets {

using models::elbv2::Target;
using models::region::Region;

// The largest request body a function is sent and the largest reply it may give (as JSON text).
inline constexpr std::size_t max_payload = 1'048'576;
// The principal whose permission a function's policy must grant to the group.
inline constexpr std::string_view principal = "elasticloadbalancing.amazonaws.com";

// The response a function's reply asks for; none for a reply that is not a JSON object with an
// integer `statusCode` of 200 to 599 and a boolean `isBase64Encoded`, whose `body` is not a
// string (or not base64 when it says so), whose `headers` are not an object of token names and
// string values without control characters, or that is longer than `max_payload` as JSON text.
// Hop-by-hop headers (and those its "connection" header lists) are dropped.
std::optional<AwsResponse> decode_response(const nlohmann::json& payload);

// What checking and invoking a function target takes, copied out of the service so that an
// invocation abandoned by a probe's time limit keeps all it uses alive.
struct LambdaTargets {
    std::string account;
    std::uint16_t http_port = 0;
    std::optional<std::uint16_t> tls_port;  // none without a local TLS listener
    // Lambda: its checks and its runs (both or neither).
    std::shared_ptr<const invocation::ServiceFunctions> functions;
    std::shared_ptr<const invocation::FunctionInvocation> invocation;

    // The target must be a function ARN of this account and region without a port
    // ("ValidationError" "Lambda target must be a function ARN in the same account and region")
    // that reads as a function reference ("Invalid Lambda function ARN"); with `check`, Lambda
    // must be configured ("Lambda targets are not configured"), the function must exist ("Lambda
    // target does not exist") and its policy must let the group invoke it ("AccessDenied" "Lambda
    // policy does not allow this target group to invoke the function", 403). Throws AwsError.
    void validate(const Region& region, const std::string& group_arn, const Target& target,
                  bool check) const;
    // The function's reply to `event` (models/elbv2/target_calls.hpp: the event of one request)
    // as a response; 502 for a target no longer valid, a failed invocation, a function error or a
    // malformed reply. Never throws.
    AwsResponse invoke(const Region& region, const std::string& group_arn, const Target& target,
                       const nlohmann::json& event) const;
};

}  // namespace quoravin::services::elbv2::lambda_targets

namespace quoravin::services::elbv2 {

// FunctionTargets: Lambda as the groups of ELBv2 reach it, for their checks and calls. A
// component of the ELBv2 service, which owns it; Lambda is handed over once at assembly, before
// the service is shared.
class FunctionTargets final : public FunctionChecks,
                              public FunctionCalls,
                              engine::Component<Shared> {
  public:
    using Component::Component;

    // Lambda's checks and its runs. Once, at assembly.
    void with_lambda(std::shared_ptr<const invocation::ServiceFunctions> functions,
                     std::shared_ptr<const invocation::FunctionInvocation> invocation);

    // FunctionChecks, FunctionCalls (faces.hpp).
    bool functions_configured() const override;
    void validate_lambda_target(const Region& region, const std::string& group_arn,
                                const Target& target, bool check) const override;
    AwsResponse invoke_lambda_target(const Region& region, const std::string& group_arn,
                                     const Target& target,
                                     const nlohmann::json& event) const override;
    lambda_targets::LambdaTargets function_targets() const override;

  private:
    std::shared_ptr<const invocation::ServiceFunctions> functions_;
    std::shared_ptr<const invocation::FunctionInvocation> invocation_;
};

}  // namespace quoravin::services::elbv2
