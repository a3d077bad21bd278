// EcsEndpoint: ECS's request layer over JSON 1.1. "x-amz-target" names the operation after
// "AmazonEC2ContainerServiceV20141113.", the body is its input; one operation table routes each
// operation to its handler, which runs it against the shared ECS components (ListTasks and
// DescribeTasks and the service operations after a reconciliation pass of the region,
// DeleteService without one). Every list is returned whole. Keeps no state of its own; safe for
// concurrent requests.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/endpoint.hpp"
#include "models/operation_table.hpp"
#include "models/region.hpp"
#include "routes/ecs/role_access.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::ecs {
class EcsComponents;
}

namespace quoravin::routes::ecs {

// The operation a call names: everything after the prefix of "x-amz-target" (possibly empty);
// "UnknownOperationException" (400) "Unknown X-Amz-Target '{target}'" for a missing target or
// another prefix.
std::string action(const AwsRequest& request);

// {"tasks": the task forms, "failures": the failure forms}, both always written.
nlohmann::json tasks_reply(const std::vector<models::ecs::Task>& tasks,
                           const std::vector<models::ecs::Failure>& failures);

class EcsEndpoint final : public protocol::JsonEndpoint<services::ecs::EcsComponents> {
  public:
    using JsonEndpoint::JsonEndpoint;

    // The check RunTask, CreateService and UpdateService make on the roles of the revision they
    // use; without one, every role may be passed.
    EcsEndpoint& with_role_access(RoleAccess access);

    // The action map's targets ("ecs:{Operation}" on "*", with the roles a registration hands
    // over); for RunTask, CreateService and UpdateService also "iam:PassRole" on the task role
    // and then the execution role of the definition the body's "taskDefinition" names now, when
    // it names one.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // The target's error first (even when the body is not JSON), then the body's
    // "SerializationException", then "InvalidAction" for a name the API does not have.
    AwsResponse respond(AwsRequest request) const override;

    // The operation table: each row's handler runs the operation for the call (ecs_endpoint.cpp).
    struct Call;
    using Handler = nlohmann::json (*)(const Call& call);
    // Whether the operation's task definition hands its roles to the tasks it launches: its
    // permission targets and its admission look at the roles of that definition. A body longer
    // than `longest_body` (when not 0) is refused by `oversized` unread.
    struct Terms {
        bool launches = false;
        std::size_t longest_body = 0;
        AwsError (*oversized)(std::size_t length) = nullptr;
    };
    using Operation = models::operation_table::Operation<Handler, Terms>;
    // The row of `name`, compared exactly; null for a name the endpoint does not serve.
    static const Operation* operation_named(std::string_view name);
    // Every row, in the table's order.
    static std::span<const Operation> operation_rows();

  private:
    // The role check of a launch, on the revision the operation resolved; none without access.
    std::function<void(const models::ecs::TaskDefinition&)> admission(
        const AwsRequest& request) const;

    std::optional<RoleAccess> role_access_;
};

}  // namespace quoravin::routes::ecs
