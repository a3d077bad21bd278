// Lambda: the Lambda service, one per server. It owns the state its parts share (`LambdaState`,
// state.hpp) and hands out the components (`LambdaComponents`, components.hpp) that the request
// layer and the tests call; other services reach it through the invocation interfaces it
// implements. Built once by the assembly (the `with_` steps before it is shared), then safe for
// concurrent calls.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/invocation/function_invocation.hpp"
#include "services/invocation/service_functions.hpp"
#include "services/lambda/components.hpp"
#include "services/lambda/state.hpp"

namespace quoravin::services::lambda {

class Lambda final : public invocation::FunctionInvocation,
                     public invocation::ServiceFunctions,
                     public LambdaComponents {
  public:
    explicit Lambda(LambdaParts parts);
    ~Lambda() override;

    // Change notices go to this hub while it exists; the service does not keep it alive.
    Lambda& with_observability(const std::shared_ptr<observability::Observability>& hub);
    // Functions run in this pool's containers; without one every invocation fails.
    Lambda& with_pool(std::shared_ptr<pool::WarmPool> pool);
    // Function output is copied there; without it logs are read only for a log tail.
    Lambda& with_logs(std::shared_ptr<const invoke::FunctionLogs> logs);
    // Containers receive credentials of their execution role from this source; without one they
    // get none and no environment name is reserved. Replaces an earlier source and its leases.
    Lambda& with_workload_credentials(workload_identity::WorkloadCredentialSource source);

    // ServiceFunctions and FunctionInvocation, for other services: `Functions::resolve`,
    // `ResourcePolicy::stored` and `allows_service` and the calls of `Invocations`.
    std::shared_ptr<const LambdaFunction> resolve(const Region& region,
                                                  const FunctionRef& reference) const override;
    std::optional<std::string> function_policy(const Region& region,
                                               const FunctionRef& reference) const override;
    bool allows_service(const Region& region, const FunctionRef& reference,
                        std::string_view service, std::string_view source_arn,
                        std::string_view source_account) const override;
    models::lambda::InvocationResult invoke(const Region& region, const FunctionRef& reference,
                                            std::string_view payload, bool log_tail,
                                            const std::string& request_id = {}) const override;
    models::lambda::InvocationResult invoke_with_environment(
        const Region& region, const FunctionRef& reference, std::string_view payload,
        const std::vector<std::pair<std::string, std::string>>& environment) const override;
    invocation::FunctionOutcome invoke(std::string_view region, std::string_view function,
                                       const nlohmann::json& event) const override;
    void invoke_async(std::string_view region, std::string_view function,
                      const nlohmann::json& event) const override;

    // Removes the idle function containers, waiting at most `deadline`.
    void stop(std::chrono::milliseconds deadline) const;

    const validation::Runtimes& runtimes() const { return state_->runtimes; }
    const packages::Packages& packages() const { return state_->packages; }

  private:
    std::unique_ptr<LambdaState> state_;
    std::unique_ptr<Functions> functions_;
    std::unique_ptr<Aliases> aliases_;
    std::unique_ptr<ResourcePolicy> policy_;
    std::unique_ptr<Invocations> invocations_;
    std::unique_ptr<ExecutionRoles> roles_;
};

}  // namespace quoravin::services::lambda
