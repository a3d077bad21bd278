// Invocations: the runs of Lambda functions: synchronous, queued ("Event") and dry runs, runs
// with a changed environment, and what the pool runs for a configuration. Part of the service
// (components.hpp); safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/lambda/invocation.hpp"
#include "services/engine/component.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/lambda/components.hpp"
#include "services/lambda/state.hpp"

namespace quoravin::services::lambda {

class Invocations : engine::Component<LambdaState> {
  public:
    Invocations(LambdaState& state, const LambdaComponents& lambda)
        : Component(state), lambda_(lambda) {}

    // Runs the function now and waits for its result. `request_id` names the invocation to the
    // runtime (a new one when empty). Throws the payload, lookup and runtime errors; a function
    // error or a time-out is a result.
    models::lambda::InvocationResult invoke(const Region& region, const FunctionRef& reference,
                                            std::string_view payload, bool log_tail,
                                            const std::string& request_id = {}) const;
    // `invoke` for one call of a client whose SDK may send it again: `call` is the
    // "amz-sdk-invocation-id" that all its attempts carry (empty: none). Once an attempt lost
    // its runtime after the event reached it (500 "ServiceException"), the later attempts of
    // the call run nothing and get that error again, so that the function runs at most once.
    models::lambda::InvocationResult invoke_call(const Region& region,
                                                 const FunctionRef& reference,
                                                 std::string_view payload, bool log_tail,
                                                 const std::string& request_id,
                                                 const std::string& call) const;
    // Queues the invocation and returns the version that will run. Throws the checks' errors
    // and events::rate_exceeded() when the queues are full.
    std::string invoke_event(const Region& region, const FunctionRef& reference,
                             std::string_view payload, const std::string& request_id = {}) const;
    // Runs the function now in a container of its own (a fresh name, reaped after the
    // invocation), whose environment has `environment` in place of any variables of the same
    // names, and waits for its result. Throws as `invoke`; a function error is a result.
    models::lambda::InvocationResult invoke_with_environment(
        const Region& region, const FunctionRef& reference, std::string_view payload,
        const std::vector<std::pair<std::string, std::string>>& environment) const;
    // The version an invocation would run; nothing is started.
    std::string dry_run(const Region& region, const FunctionRef& reference,
                        std::string_view payload) const;
    // What the pool runs for the configuration. Throws "InvalidParameterValueException" for a
    // zip function without a runtime or with one the installation has no image for.
    pool::RuntimeTarget target(const LambdaFunction& function) const;

    // The calls of other services (FunctionInvocation): `function` is a name or ARN, parsed
    // as the Invoke operation does.
    invocation::FunctionOutcome invoke(std::string_view region, std::string_view function,
                                       const nlohmann::json& event) const;
    void invoke_async(std::string_view region, std::string_view function,
                      const nlohmann::json& event) const;

  private:
    // The configuration, its target with credentials, and the posted event.
    struct Prepared {
        std::shared_ptr<const LambdaFunction> function;
        pool::RuntimeTarget target;
        std::string event;
        clients::invocation_channel::Headers headers;
    };
    Prepared prepare(const Region& region, const FunctionRef& reference, std::string_view payload,
                     const std::string& request_id) const;

    const LambdaComponents& lambda_;
};

}  // namespace quoravin::services::lambda
