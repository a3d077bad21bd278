// Faces: what one component of the ELBv2 service asks of another, each an abstract interface that
// the component owning the thing implements and the service (`Elbv2`, elbv2.hpp) hands to the
// components that need it when it builds them. No component calls another but through these.
// Every face is safe to use from any thread, as the components are, and none takes the ELBv2
// lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "models/elbv2/records.hpp"
#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::services::elbv2 {

namespace lambda_targets {
struct LambdaTargets;
}

// The checks of function targets (FunctionTargets, lambda.hpp).
class FunctionChecks {
  public:
    // Whether Lambda was handed over at assembly.
    virtual bool functions_configured() const = 0;
    // The target must be a function ARN of this account and region (and, with `check`, an
    // existing function whose policy lets the group invoke it): LambdaTargets::validate.
    virtual void validate_lambda_target(const models::region::Region& region,
                                        const std::string& group_arn,
                                        const models::elbv2::Target& target, bool check) const = 0;

  protected:
    ~FunctionChecks() = default;
};

// The calls of function targets (FunctionTargets, lambda.hpp).
class FunctionCalls {
  public:
    // The function's reply to `event` as the response; every failure is an "ALB HTTP {status}"
    // reply: LambdaTargets::invoke.
    virtual AwsResponse invoke_lambda_target(const models::region::Region& region,
                                             const std::string& group_arn,
                                             const models::elbv2::Target& target,
                                             const nlohmann::json& event) const = 0;
    // What checking and invoking a function target takes, copied, so that an invocation that
    // outlives its caller keeps all it uses alive.
    virtual lambda_targets::LambdaTargets function_targets() const = 0;

  protected:
    ~FunctionCalls() = default;
};

}  // namespace quoravin::services::elbv2
