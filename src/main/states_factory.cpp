#include "main/states_factory.hpp"

#include <string>
#include <utility>
#include <vector>

#include "main/foundation.hpp"
#include "routes/sns/local_topics.hpp"
#include "routes/sqs/local_queues.hpp"
#include "routes/states/descriptor.hpp"
#include "routes/states/states_endpoint.hpp"
#include "services/iam/authentication/acting.hpp"
#include "services/iam/directory.hpp"
#include "services/invocation/execution_launch.hpp"
#include "services/lambda/lambda.hpp"
#include "services/states/engine.hpp"
#include "services/states/service.hpp"

namespace quoravin {

namespace {

// Decides a Task call by the acting decision of its row for the machine's role: its own policies
// with the function's, queue's or topic's own policy, as that service decides a direct call.
class IamTaskAuthority final : public services::states::engine::TaskAuthority {
  public:
    explicit IamTaskAuthority(std::shared_ptr<const services::iam::directory::IamComponents> iam)
        : roles_(std::move(iam), "states", "CreateStateMachine") {}
    bool allows(std::string_view role_arn, std::string_view action,
                std::string_view resource_arn) const override {
        return !roles_.first_denied(role_arn, {std::string(action)}, resource_arn);
    }

  private:
    services::iam::authentication::acting::OperationRoles roles_;
};

}  // namespace

BuiltService states(Build& build) {
    namespace service = services::states::service;
    const auto& foundation = *build.foundation;
    service::StepFunctionsParts parts;
    parts.account = foundation.account.as_str();
    parts.ids = foundation.ids;
    parts.clock = foundation.clock;
    // Walks run on a pool of the service's own, never the process-wide one.
    parts.limits.running = foundation.config.states.max_running_executions;
    parts.limits.ended_bytes = foundation.config.states.max_ended_execution_bytes;
    parts.limits.running_bytes = foundation.config.states.max_running_execution_bytes;
    parts.functions = build.shared.need<services::lambda::Lambda>("Lambda");
    parts.pace = foundation.pace;
    auto built = std::make_shared<service::StepFunctions>(std::move(parts));
    built->with_messaging(build.shared.need<routes::sns::LocalTopics>("SNS"),
                          build.shared.need<routes::sqs::LocalQueues>("SQS"));
    if (foundation.config.iam.enforcement == models::config::IamEnforcement::All) {
        built->with_authority(std::make_shared<IamTaskAuthority>(
            build.shared.need<services::iam::directory::Iam>("IAM")));
    }
    build.shared.keep(built);
    // EventBridge, built after it, starts executions for its targets through it.
    build.shared.keep(std::shared_ptr<services::invocation::ExecutionLaunch>(built));
    return {std::string(routes::states::name),
            std::make_shared<routes::states::StepFunctionsEndpoint>(built),
            [built](const models::service::Serving&) { built->start_parking(); },
            [built](models::service::Stopping stage, const models::service::Serving& serving) {
                if (stage == models::service::Stopping::requested) built->stop(serving.drain_grace);
            }};
}

}  // namespace quoravin
