/*
 * Assembles the Lambda service and forwards its public calls to the part that does the work. One
 * LambdaState is shared by all the parts; functions and invocations also get a reference to this
 * object, through which they reach their siblings. The with_ methods fill optional collaborators
 * into that state after construction, and the parts read them at each use. They take no lock, so
 * call them before the service handles requests.
 */
#include "services/lambda/lambda.hpp"

#include <nlohmann/json.hpp>

#include "services/lambda/aliases.hpp"
#include "services/lambda/execution_roles.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/invocations.hpp"
#include "services/lambda/policy.hpp"

namespace quoravin::services::lambda {

// Members are initialised in declaration order, so state_ has to be declared before the parts that
// dereference it. `*this` is handed out while still under construction, which works because
// Functions and Invocations only store the reference. parts_ is filled last, when each pointer
// exists, and owns nothing.
Lambda::Lambda(LambdaParts parts)
    : state_(std::make_unique<LambdaState>(std::move(parts))),
      functions_(std::make_unique<Functions>(*state_, *this)),
      aliases_(std::make_unique<Aliases>(*state_)),
      policy_(std::make_unique<ResourcePolicy>(*state_)),
      invocations_(std::make_unique<Invocations>(*state_, *this)),
      roles_(std::make_unique<ExecutionRoles>(*state_)) {
    parts_ = Parts{state_.get(),  functions_.get(),   aliases_.get(),
                   policy_.get(), invocations_.get(), roles_.get()};
}

// Defined here because deleting through unique_ptr needs the complete types of the parts, which
// the includes above supply.
Lambda::~Lambda() = default;

// The state does not keep the hub alive: queued invocations lock it at use and fall back to the
// general observer once it is gone. The caller must hold on to it.
Lambda& Lambda::with_observability(const std::shared_ptr<observability::Observability>& hub) {
    state_->observability = hub;
    return *this;
}

Lambda& Lambda::with_pool(std::shared_ptr<pool::WarmPool> pool) {
    state_->pool = std::move(pool);
    return *this;
}

// Without a destination, output is collected only for callers who ask for a log tail, and nothing
// is stored.
Lambda& Lambda::with_logs(std::shared_ptr<const invoke::FunctionLogs> logs) {
    state_->logs = std::move(logs);
    return *this;
}

Lambda& Lambda::with_workload_credentials(workload_identity::WorkloadCredentialSource source) {
    // Reads source.sessions, so it must stay ahead of the line that moves `source` into the state.
    state_->leases =
        std::make_shared<credentials::Leases>(source.sessions, state_->clock, state_->ids);
    state_->workload = std::move(source);
    return *this;
}

std::shared_ptr<const LambdaFunction> Lambda::resolve(const Region& region,
                                                      const FunctionRef& reference) const {
    return functions_->resolve(region, reference);
}

std::optional<std::string> Lambda::function_policy(const Region& region,
                                                   const FunctionRef& reference) const {
    return policy_->stored(region, reference);
}

bool Lambda::allows_service(const Region& region, const FunctionRef& reference,
                            std::string_view service, std::string_view source_arn,
                            std::string_view source_account) const {
    return policy_->allows_service(region, reference, service, source_arn, source_account);
}

models::lambda::InvocationResult Lambda::invoke(const Region& region, const FunctionRef& reference,
                                                std::string_view payload, bool log_tail,
                                                const std::string& request_id) const {
    return invocations_->invoke(region, reference, payload, log_tail, request_id);
}

models::lambda::InvocationResult Lambda::invoke_with_environment(
    const Region& region, const FunctionRef& reference, std::string_view payload,
    const std::vector<std::pair<std::string, std::string>>& environment) const {
    return invocations_->invoke_with_environment(region, reference, payload, environment);
}

invocation::FunctionOutcome Lambda::invoke(std::string_view region, std::string_view function,
                                           const nlohmann::json& event) const {
    return invocations_->invoke(region, function, event);
}

void Lambda::invoke_async(std::string_view region, std::string_view function,
                          const nlohmann::json& event) const {
    invocations_->invoke_async(region, function, event);
}

void Lambda::stop(std::chrono::milliseconds deadline) const {
    // A service without a pool has no containers to stop, so the call then does nothing. The
    // pointer stays set afterwards.
    if (state_->pool) state_->pool->stop(deadline);
}

}  // namespace quoravin::services::lambda
